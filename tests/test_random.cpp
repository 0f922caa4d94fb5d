// The generator and the draws built on it.

#include <gtest/gtest.h>

#include <ctime>
#include <set>

#include "platform/system/random.h"

namespace {

// The tests share one global generator, so a test that draws seeds it first and then compares what
// follows: rt::rand with the recurrence worked out here, random and random2 with the draws they
// consume. One draw too many or too few in any of them would shift every later value of a seeded
// sequence.
TEST(Generator, FollowsItsRecurrenceFromTheSeed) {
    rt::srand(1);
    uint32_t state = 1;
    for (int k = 0; k < 1000; ++k) {
        // Unsigned arithmetic wraps modulo 2^32, as the recurrence needs. The draw is bits 16 to
        // 30: seed 1 steps to 1103527590, which gives 16838.
        state = state * 1103515245u + 12345u;
        ASSERT_EQ(rt::rand(), static_cast<int16_t>((state >> 16) & 0x7FFF));
    }
    rt::srand(1);
    EXPECT_EQ(rt::rand(), 16838);
}

TEST(Generator, SameSeedSameSequence) {
    rt::srand(65535);
    int16_t first[50];
    for (auto& v : first) v = rt::rand();
    rt::srand(65535);
    for (auto v : first) EXPECT_EQ(rt::rand(), v);
}

// The wanted values are r * n / 32768 rounded down: 16384 of 2 gives 1, 16383 of 2 gives 0. The
// largest draw thus stays below any positive n.
TEST(Random, ScalesTheDrawIntoItsRange) {
    const struct {
        int16_t r, n, want;
    } cases[] = {{32767, 1024, 1023}, {32767, 768, 767}, {0, 1024, 0},  {0, 768, 0},           {32767, 0, 0},
                 {32767, 1, 0},       {16384, 2, 1},     {16383, 2, 0}, {32767, 32767, 32766}, {32767, 7, 6}};
    for (const auto& c : cases) EXPECT_EQ(rt::scale(c.r, c.n), c.want) << c.r << " of " << c.n;
}

TEST(Random, TakesOneValueWhateverN) {
    for (int16_t n : {0, 1, 7, 32767}) {
        rt::srand(99);
        random(n);
        const uint32_t after = rt::state();
        rt::srand(99);
        rt::rand();
        EXPECT_EQ(rt::state(), after) << n;
    }
}

TEST(Random, PairedDrawsEqualTwoCallsInOrder) {
    rt::srand(31337);
    int16_t expected[2000];
    for (int k = 0; k < 2000; k += 2) {
        expected[k] = random(7);
        expected[k + 1] = random(3);
    }
    rt::srand(31337);
    for (int k = 0; k < 2000; k += 2) {
        int16_t a, b;
        random2(7, a, 3, b);
        ASSERT_EQ(a, expected[k]);
        ASSERT_EQ(b, expected[k + 1]);
    }
}

TEST(Randomize, SeedsFromTheLow16BitsOfTheClock) {
    // The clock read on both sides: randomize read it at one of the two
    // seconds, the same one unless the second turned in between.
    const std::time_t before = std::time(nullptr);
    randomize();
    // Drawn before the loop below, which reseeds the generator.
    const int16_t got = rt::rand();
    const std::time_t after = std::time(nullptr);
    std::set<int16_t> could_be;
    for (std::time_t t = before; t <= after; ++t) {
        rt::srand(static_cast<uint16_t>(t & 0xFFFF));
        could_be.insert(rt::rand());
    }
    EXPECT_TRUE(could_be.contains(got)) << got << " from a clock between " << before << " and " << after;
}

}  // namespace
