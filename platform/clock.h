#pragma once
// A cheap millisecond clock for rate limits on the hot paths: the coarse
// monotonic clock costs a few nanoseconds and ticks every few milliseconds.
// And the wall clock's seconds, which the random generator is seeded from.

#include <time.h>

#ifdef __EMSCRIPTEN__
// The browser has no coarse clock; its one monotonic clock is cheap enough.
inline constexpr clockid_t coarse_clock = CLOCK_MONOTONIC;
#else
inline constexpr clockid_t coarse_clock = CLOCK_MONOTONIC_COARSE;
#endif

inline long coarse_ms() {
    timespec ts;
    clock_gettime(coarse_clock, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

// Seconds since the epoch; a web page's link may name them instead.
long clock_seconds();
