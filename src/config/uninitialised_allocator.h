#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarnel {

// An allocator whose default construction leaves a char (or any trivial type) unset, so that a
// std::vector<char, UninitialisedAllocator<char>> grows without clearing: for buffers that are
// always written before they are read (a second of media, the reader's ring), where clearing
// hundreds of kilobytes would be work for nothing, and would also make every page of them take
// memory at once.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    explicit UninitialisedAllocator(const UninitialisedAllocator<U>& /*other*/) {}

    template <typename U>
    void construct(U* place) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

template <typename T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

// Makes the vector hold at least size elements, keeping those it holds; throws std::bad_alloc.
// std::vector moves its elements into a larger block one construct() at a time when the
// allocator has a construct() of its own: a loop over every byte, which made a growth take about
// twice as long (130 KB: 50 us against 29 us; 4 MiB: 4.3 ms against 2.3 ms, the new block's page
// faults included). Here they go in one memcpy, into at least twice the old capacity (as the
// vector's own growth), so a buffer that grows in small steps is moved only a few times.
template <typename T>
void grow_uninitialised(UninitialisedVector<T>& vector, size_t size) {
    static_assert(std::is_trivially_copyable_v<T>, "moved with memcpy");
    if (size <= vector.size()) {
        return;
    }
    if (size > vector.capacity()) {
        UninitialisedVector<T> larger;
        larger.reserve(std::max(size, 2 * vector.capacity()));
        larger.resize(vector.size());
        if (!vector.empty()) {
            std::memcpy(larger.data(), vector.data(), vector.size() * sizeof(T));
        }
        vector.swap(larger);
    }
    vector.resize(size);
}

}  // namespace tarnel
