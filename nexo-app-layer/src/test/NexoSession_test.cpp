/*
 * Checks the identifier sequence of `NexoSession` from fixed starts, including the wrap after the
 * largest identifier and starts beyond it, and from a start of 0, which gives a random first
 * identifier.
 */
#include <quorvel/driver/nexo/NexoAppLayer.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvel::driver::nexo {
namespace {

// One start value, with the identifiers that successive `nextServiceId` calls must return.
struct SequenceCase {
    std::uint64_t start;
    std::vector<std::uint64_t> expected;
};

TEST(NexoSession, SequencesFromAGivenStart) {
    // A start above the largest identifier is still issued once, then the sequence wraps to 1, as
    // the 20000000000 case shows.
    const SequenceCase cases[] = {
        {5, {5, 6, 7}},
        {1, {1, 2}},
        {9999999998ULL, {9999999998ULL, 9999999999ULL, 1, 2}},
        {9999999999ULL, {9999999999ULL, 1}},
        // Beyond the 32-bit range and beyond the largest identifier.
        {4294967295ULL, {4294967295ULL, 4294967296ULL}},
        {20000000000ULL, {20000000000ULL, 1, 2}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.start);
        // A fresh session for each case, so the cases share no counter.
        NexoSession session(c.start);
        for (std::uint64_t expected : c.expected) {
            EXPECT_EQ(session.nextServiceId(), expected);
        }
    }
}

TEST(NexoSession, RandomStartLiesInRangeAndCountsUp) {
    for (int i = 0; i < 200; ++i) {
        // A start of 0 gives a first identifier in 1..10000; 200 rounds exercise the random
        // choice, and each must then count up by one.
        NexoSession session(0);
        const std::uint64_t first = session.nextServiceId();
        EXPECT_GE(first, 1u);
        EXPECT_LE(first, 10000u);
        EXPECT_EQ(session.nextServiceId(), first + 1);
    }
}

} // namespace
} // namespace quorvel::driver::nexo
