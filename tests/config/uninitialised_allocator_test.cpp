#include "config/uninitialised_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tarnel::test {
namespace {

struct Growth {
    size_t held;      // elements written before growing
    size_t reserved;  // capacity before growing (at least held)
    size_t wanted;
};

class GrowUninitialisedTest : public ::testing::TestWithParam<Growth> {};

// Whatever the vector held is kept, in order, and it holds at least what was asked for; a move
// to a larger block leaves room for at least as much again, so small steps move it rarely.
TEST_P(GrowUninitialisedTest, KeepsWhatItHeldAndHoldsWhatWasAskedFor) {
    const Growth growth = GetParam();
    UninitialisedVector<std::uint32_t> vector;
    vector.reserve(growth.reserved);
    for (size_t i = 0; i < growth.held; ++i) {
        vector.push_back(static_cast<std::uint32_t>(i * 2654435761U));
    }
    const size_t capacity_before = vector.capacity();

    grow_uninitialised(vector, growth.wanted);

    EXPECT_EQ(vector.size(), std::max(growth.held, growth.wanted));
    for (size_t i = 0; i < growth.held; ++i) {
        ASSERT_EQ(vector[i], static_cast<std::uint32_t>(i * 2654435761U)) << "element " << i;
    }
    if (growth.wanted > capacity_before) {
        EXPECT_GE(vector.capacity(), 2 * capacity_before);
    } else {
        EXPECT_EQ(vector.capacity(), capacity_before) << "moved without need";
    }
}

INSTANTIATE_TEST_SUITE_P(Steps, GrowUninitialisedTest,
                         ::testing::Values(Growth{0, 0, 0},             // nothing asked
                                           Growth{0, 0, 100000},        // first allocation
                                           Growth{1000, 1000, 500},     // never shrinks
                                           Growth{1000, 4000, 3000},    // within the capacity
                                           Growth{1000, 1000, 1001},    // a small step: doubles
                                           Growth{33000, 33000, 90000}  // a large step
                                           ));

}  // namespace
}  // namespace tarnel::test
