#pragma once

#include <array>
#include <cstddef>

namespace tarnel {

// A run of bytes owned elsewhere.
struct BytePiece {
    const char* data = nullptr;
    size_t size = 0;
};

// The bytes of one second as they go out, in order: the reader's ring holds a second in up to two
// runs (it wraps around once at most), and an inserted chunk splits one of them and adds its own.
struct SecondPieces {
    static constexpr size_t kMostPieces = 4;
    std::array<BytePiece, kMostPieces> pieces{};
    size_t count = 0;

    // Appends a run; an empty one is left out. More than kMostPieces is a caller's fault.
    void add(const char* data, size_t size) {
        if (size > 0) {
            pieces.at(count++) = BytePiece{data, size};
        }
    }
    size_t total() const {
        size_t bytes = 0;
        for (size_t i = 0; i < count; ++i) {
            bytes += pieces[i].size;
        }
        return bytes;
    }
};

}  // namespace tarnel
