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

// coarse_ms() for the rate limits asked once a column: in the browser a
// clock read is a call out of WebAssembly that costs more than a column of a
// pass, so there the clock is read at every 32nd question only.
inline long hot_ms() {
#ifdef __EMSCRIPTEN__
    static int unread = 0;
    static long last = 0;
    if (--unread < 0) {
        unread = 31;
        last = coarse_ms();
    }
    return last;
#else
    return coarse_ms();
#endif
}

// Seconds since the epoch; a web page's link may name them instead.
long clock_seconds();
