#pragma once
// What this processor has of the vector instructions the passes' lanes are
// built for, each asked of it once.

#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
inline bool processor_has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

// AVX-512's foundation and its byte and word instructions.
inline bool processor_has_avx512bw() {
    static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return yes;
}
#endif
