#pragma once
// What this processor has of the vector instructions the passes' lanes are
// built for, each asked of it once.

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#if __has_include(<sys/platform/x86.h>)
// The C library asked the processor as it started: in a virtual machine
// each question costs microseconds, and libgcc's own answers would ask a
// dozen more at every start.
#include <sys/platform/x86.h>

inline bool processor_has_avx2() {
    static const bool yes = CPU_FEATURE_ACTIVE(AVX2);
    return yes;
}

// AVX-512's foundation and its byte and word instructions.
inline bool processor_has_avx512bw() {
    static const bool yes = CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
    return yes;
}
#else
inline bool processor_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

inline bool processor_has_avx512bw() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes;
}
#endif
#endif
