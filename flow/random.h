#pragma once
// The random numbers: the program's own run-time generator (rand, srand) and
// the draws built on it. Inline, since the wind smear draws twice a pixel.

#include <cstdint>

namespace rt {
// The generator's whole state.
inline uint32_t rand_state = 1;

// Restarts the sequence; the same seed always gives the same sequence.
inline void srand(uint16_t seed) { rand_state = seed; }

// 0 to 32767, and one step of the state.
inline int16_t rand() {
    rand_state = rand_state * 1103515245u + 12345u;
    return static_cast<int16_t>((rand_state >> 16) & 0x7FFF);
}
}  // namespace rt

// 0 to n - 1 for n from 1 to 32767, 0 for n = 0; one draw whatever n is.
inline int16_t random(int16_t n) {
    const int32_t product = static_cast<int32_t>(rt::rand()) * static_cast<int32_t>(n);
    return static_cast<int16_t>(product / 0x8000);
}

// Seeds the generator from the low 16 bits of the clock's seconds.
void randomize();
