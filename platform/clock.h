#pragma once
// A cheap millisecond clock for rate limits on the hot paths: the coarse
// monotonic clock costs a few nanoseconds and ticks every few milliseconds.

#include <time.h>

inline long coarse_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}
