#pragma once
// The random numbers: the run-time generator (rand, srand), a service of the
// platform, and the draws built on it that the main sequence and the stages
// share. Inline, since the wind smear draws twice a pixel.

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

void srand(uint16_t seed);
uint16_t seeded();
int16_t rand();
uint32_t state();
void set_state(uint32_t s);

// The generator's state, which only its own functions below reach.
class generator {
    // The whole state of the sequence.
    static inline uint32_t state_ = 1;
    // The seed it was last restarted from, so a picture can be made again.
    static inline uint16_t seed_ = 1;
    friend void srand(uint16_t seed);
    friend uint16_t seeded();
    friend int16_t rand();
    friend uint32_t state();
    friend void set_state(uint32_t s);
};

// Restarts the sequence; the same seed always gives the same sequence.
inline void srand(uint16_t seed) {
    generator::state_ = seed;
    generator::seed_ = seed;
}

// The seed of the sequence now running.
inline uint16_t seeded() { return generator::seed_; }

// 0 to 32767, and one step of the state.
inline int16_t rand() {
    generator::state_ = generator::state_ * multiplier + increment;
    return static_cast<int16_t>((generator::state_ >> 16) & 0x7FFF);
}

// The state as it stands, for draws worked out ahead of the generator.
inline uint32_t state() { return generator::state_; }

// Takes the generator on to a state worked out ahead from state(), as the
// draws that were made from it would have left it.
inline void set_state(uint32_t s) { generator::state_ = s; }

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
    const uint32_t s = rt::state();
    const uint32_t first = s * rt::multiplier + rt::increment;
    const uint32_t second = s * multiplier2 + increment2;
    rt::set_state(second);
    r1 = rt::scale(static_cast<int16_t>((first >> 16) & 0x7FFF), n1);
    r2 = rt::scale(static_cast<int16_t>((second >> 16) & 0x7FFF), n2);
}

// The seed the clock gives: the low 16 bits of its seconds.
uint16_t clock_seed();

// Seeds the generator from the clock.
void randomize();
