#pragma once
// The random numbers: the program's own run-time generator (rand, srand) and
// the draws built on it. Inline, since the wind smear draws twice a pixel.

#include <cstdint>

namespace rt {
inline constexpr uint32_t multiplier = 1103515245u;
inline constexpr uint32_t increment = 12345u;

// Multiplier and increment that take the generator k steps at once.
constexpr uint32_t multiplier_k(int k) { return k == 0 ? 1u : multiplier * multiplier_k(k - 1); }
constexpr uint32_t increment_k(int k) { return k == 0 ? 0u : increment_k(k - 1) * multiplier + increment; }

// The multiplier and increment of k steps for any k, by squaring: one
// multiply and one add then take a state k steps on.
struct jump {
    uint32_t mul = 1, add = 0;
};
constexpr jump jump_k(uint64_t k) {
    jump total, step{multiplier, increment};
    for (; k; k >>= 1) {
        if (k & 1) total = {total.mul * step.mul, total.add * step.mul + step.add};
        step = {step.mul * step.mul, step.add * step.mul + step.add};
    }
    return total;
}
static_assert(jump_k(5).mul == multiplier_k(5) && jump_k(5).add == increment_k(5));
static_assert(jump_k(12).mul == multiplier_k(12) && jump_k(12).add == increment_k(12));

// The generator's whole state.
inline uint32_t rand_state = 1;
// The seed it was last restarted from, so a picture can be made again.
inline uint16_t rand_seed = 1;

// Restarts the sequence; the same seed always gives the same sequence.
inline void srand(uint16_t seed) {
    rand_state = seed;
    rand_seed = seed;
}

// The seed of the sequence now running.
inline uint16_t seeded() { return rand_seed; }

// 0 to 32767, and one step of the state.
inline int16_t rand() {
    rand_state = rand_state * multiplier + increment;
    return static_cast<int16_t>((rand_state >> 16) & 0x7FFF);
}

// The draw of random(n) from the value r of rand().
constexpr int16_t scale(int16_t r, int16_t n) {
    return static_cast<int16_t>(static_cast<int32_t>(r) * static_cast<int32_t>(n) / 0x8000);
}
}  // namespace rt

// 0 to n - 1 for n from 1 to 32767, 0 for n = 0; one draw whatever n is.
inline int16_t random(int16_t n) { return rt::scale(rt::rand(), n); }

// random(n1), then random(n2): the same two draws as two calls in that order,
// but with the second state computed straight from the one before the first,
// so that the two steps of the generator need not wait for each other.
inline void random2(int16_t n1, int16_t& r1, int16_t n2, int16_t& r2) {
    // Constants, so that no compiler leaves a call to work them out in the loop.
    constexpr uint32_t multiplier2 = rt::multiplier_k(2), increment2 = rt::increment_k(2);
    const uint32_t s = rt::rand_state;
    const uint32_t first = s * rt::multiplier + rt::increment;
    const uint32_t second = s * multiplier2 + increment2;
    rt::rand_state = second;
    r1 = rt::scale(static_cast<int16_t>((first >> 16) & 0x7FFF), n1);
    r2 = rt::scale(static_cast<int16_t>((second >> 16) & 0x7FFF), n2);
}

// Seeds the generator from the low 16 bits of the clock's seconds.
void randomize();
