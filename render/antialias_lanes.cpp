// The anti-aliasing's steps in vector lanes: the 32 byte lanes of a scratch
// row widened to 16 bits, the nine samples of every lane summed at once. A
// step's new row stays in registers for the four steps that read it, so a
// step loads only old rows, which no store of the steps before it holds up;
// the left column's new rows come from those registers moved along by one
// lane. Also the lane shifts of the copies into and out of the scratch.

#include "render/antialias_lanes.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "render/internal/processor.h"

// The lanes in the processor's vectors: AVX2's 16 words, chosen at run time,
// or WebAssembly's 8, which every browser the page is for runs. This file is
// built only for the targets that have one of them (see CMakeLists.txt); the
// anti-aliasing keeps to its portable steps elsewhere.
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#define ALIAS_AVX2 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#else
#error "the anti-aliasing's lanes are for AVX2 or WebAssembly's 128-bit vectors"
#endif

namespace {

using antialias_lanes::width;

// Every loop over a row's vectors is unrolled, so that they stay in
// registers.
#define PARTS _Pragma("GCC unroll 4")

// The weight of the nine samples, (S × 58196) >> 19, which equals
// weigh_nine for every sum of nine bytes.
constexpr unsigned weight = 58196;
constexpr unsigned weight_shift = 19;
constexpr bool weight_is_exact() {
    for (int S = 0; S <= 9 * 255; ++S)
        if (static_cast<int>((S * weight) >> weight_shift) != weigh_nine(S)) return false;
    return true;
}
static_assert(weight_is_exact());

#ifdef ALIAS_AVX2
// What the steps need of a vector of 16-bit lanes, for AVX2 ...
#define TARGET __attribute__((target("avx2")))
#define VECTOR __attribute__((target("avx2"), always_inline)) inline
using vec = __m256i;
VECTOR vec widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
VECTOR vec load_words(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VECTOR vec add(vec a, vec b) { return _mm256_add_epi16(a, b); }
VECTOR vec weigh(vec S) {
    return _mm256_srli_epi16(_mm256_mulhi_epu16(S, _mm256_set1_epi16(static_cast<short>(weight))),
                             weight_shift - 16);
}
// b where m is set, else a.
VECTOR vec select(vec m, vec a, vec b) { return _mm256_blendv_epi8(a, b, m); }
// Vectors a row's 32 lanes take.
constexpr int parts = 2;
// Each lane takes its left neighbour's value; lane 0 takes 0.
VECTOR void to_the_right(const vec* in, vec* out) {
    out[0] = _mm256_alignr_epi8(in[0], _mm256_permute2x128_si256(in[0], in[0], 0x08), 14);
    out[1] = _mm256_alignr_epi8(in[1], _mm256_permute2x128_si256(in[1], in[0], 0x03), 14);
}
// The row's lanes as bytes, saturated (only rows no kept pixel reads can
// exceed a byte).
VECTOR void narrow_store(uint8_t* p, const vec* o) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p),
                        _mm256_permute4x64_epi64(_mm256_packus_epi16(o[0], o[1]), 0xD8));
}

bool have_vectors() { return processor_has_avx2(); }
#else
// ... and for WebAssembly.
#define TARGET
#define VECTOR __attribute__((always_inline)) inline
using vec = v128_t;
VECTOR vec widen(const uint8_t* p) { return wasm_u16x8_load8x8(p); }
VECTOR vec load_words(const uint16_t* p) { return wasm_v128_load(p); }
VECTOR vec add(vec a, vec b) { return wasm_i16x8_add(a, b); }
VECTOR vec weigh(vec S) {
    const vec k = wasm_i16x8_splat(static_cast<int16_t>(weight));
    return wasm_u16x8_narrow_i32x4(wasm_u32x4_shr(wasm_u32x4_extmul_low_u16x8(S, k), weight_shift),
                                   wasm_u32x4_shr(wasm_u32x4_extmul_high_u16x8(S, k), weight_shift));
}
VECTOR vec select(vec m, vec a, vec b) { return wasm_v128_bitselect(b, a, m); }
constexpr int parts = 4;
VECTOR void to_the_right(const vec* in, vec* out) {
    out[0] = wasm_i16x8_shuffle(wasm_i16x8_splat(0), in[0], 7, 8, 9, 10, 11, 12, 13, 14);
    PARTS for (int h = 1; h < parts; ++h) out[h] =
        wasm_i16x8_shuffle(in[h - 1], in[h], 7, 8, 9, 10, 11, 12, 13, 14);
}
VECTOR void narrow_store(uint8_t* p, const vec* o) {
    wasm_v128_store(p, wasm_u8x16_narrow_i16x8(o[0], o[1]));
    wasm_v128_store(p + 16, wasm_u8x16_narrow_i16x8(o[2], o[3]));
}

bool have_vectors() { return true; }
#endif

// Lanes a vector holds.
constexpr int words = width / parts;

// All ones at word 64 alone: a window into it masks one lane, or none.
constexpr struct one_hot_words {
    uint16_t w[128] = {};
    constexpr one_hot_words() { w[64] = 0xFFFF; }
} one_hot;
// The mask of lane L (none for L = 64).
constexpr int no_lane = 64;
VECTOR void lane_mask(int L, vec* m) {
    PARTS for (int h = 0; h < parts; ++h) m[h] = load_words(one_hot.w + 64 - L + words * h);
}

// The old lanes of scratch row r (`own`), and those of their right
// neighbours.
VECTOR void own(const uint8_t* q, int r, vec* v) {
    PARTS for (int h = 0; h < parts; ++h) v[h] = widen(q + r * width + words * h);
}
VECTOR void right(const uint8_t* q, int r, vec* v) {
    PARTS for (int h = 0; h < parts; ++h) v[h] = widen(q + r * width + 1 + words * h);
}

// Which rows a run of steps may find a lane on that takes the window of the
// row inside it.
enum class edge { none, top, bottom };

// The new rows s - 1 to s - 5 of every lane, carried from step to step.
struct new_rows {
    vec o1[parts], o2[parts], o3[parts], o4[parts], o5[parts];
};

// Steps [from, to), the rows before `from` done. A step loads no row that
// a step of the run has stored: the new rows come from registers, so no
// load waits on a store.
template <edge rows>
VECTOR void run(uint8_t* q, int from, int to, int n, int H) {
    new_rows c;
    own(q, from - 1, c.o1);
    own(q, from - 2, c.o2);
    own(q, from - 3, c.o3);
    own(q, from - 4, c.o4);
    if (rows == edge::bottom) own(q, from - 5, c.o5);
    const vec lane0 = load_words(one_hot.w + 64);
    const vec last_lane = load_words(one_hot.w + 64 - (width - 1) + words * (parts - 1));
    for (int s = from; s < to; ++s) {
        vec a0[parts], a1[parts], b2[parts], b3[parts], b4[parts], left[parts], sum[parts], o[parts];
        own(q, s, a0);
        own(q, s + 1, a1);
        right(q, s + 2, b2);
        right(q, s + 3, b3);
        right(q, s + 4, b4);
        // The left column's new rows s - 4 to s - 2, moved one lane on.
        PARTS for (int h = 0; h < parts; ++h) sum[h] = add(add(c.o4[h], c.o3[h]), c.o2[h]);
        to_the_right(sum, left);
        PARTS for (int h = 0; h < parts; ++h) {
            const vec old = add(add(a0[h], a1[h]), add(add(b2[h], b3[h]), b4[h]));
            o[h] = weigh(add(add(old, left[h]), c.o1[h]));
        }
        if (rows != edge::none) {
            // The lane on row 0 takes the window of rows 0 to 2: its left
            // neighbour's new rows s - 3 to s - 1, its own old rows s to
            // s + 2, its right neighbour's s + 3 to s + 5. The lane on row
            // H - 1 takes that of rows H - 3 to H - 1: the left neighbour's
            // new rows s - 5 to s - 3, its own new rows s - 2 and s - 1 and
            // old row s, the right neighbour's s + 1 to s + 3.
            vec e[parts], m[parts];
            if (rows == edge::top) {
                vec a2[parts], b5[parts];
                own(q, s + 2, a2);
                right(q, s + 5, b5);
                PARTS for (int h = 0; h < parts; ++h) sum[h] = add(add(c.o3[h], c.o2[h]), c.o1[h]);
                to_the_right(sum, left);
                PARTS for (int h = 0; h < parts; ++h) e[h] =
                    weigh(add(add(add(left[h], a0[h]), add(a1[h], a2[h])), add(add(b3[h], b4[h]), b5[h])));
            } else {
                vec b1[parts];
                right(q, s + 1, b1);
                PARTS for (int h = 0; h < parts; ++h) sum[h] = add(add(c.o5[h], c.o4[h]), c.o3[h]);
                to_the_right(sum, left);
                PARTS for (int h = 0; h < parts; ++h) e[h] = weigh(
                    add(add(add(left[h], c.o2[h]), add(c.o1[h], a0[h])), add(add(b1[h], b2[h]), b3[h])));
            }
            const int L = antialias_lanes::lane_on_row(s, rows == edge::top ? 0 : H - 1, n);
            lane_mask(L ? L : no_lane, m);
            PARTS for (int h = 0; h < parts; ++h) o[h] = select(m[h], o[h], e[h]);
        }
        // Lane 0 is the finished column on the left of the strip; the last
        // lane is stored as it was, though its new rows go on to no lane.
        o[0] = select(lane0, o[0], a0[0]);
        vec kept[parts];
        PARTS for (int h = 0; h < parts; ++h) kept[h] =
            h == parts - 1 ? select(last_lane, o[h], a0[h]) : o[h];
        narrow_store(q + s * width, kept);
        PARTS for (int h = 0; h < parts; ++h) {
            if (rows == edge::bottom) c.o5[h] = c.o4[h];
            c.o4[h] = c.o3[h];
            c.o3[h] = c.o2[h];
            c.o2[h] = c.o1[h];
            c.o1[h] = o[h];
        }
    }
}

// Where the steps [from, to) of a strip of n columns split into the three
// runs: the end of those that may find a lane on the top row, and the first
// of those that may find one on the bottom row. Lane L is on row 0 in step
// top + skew × L, on row H - 1 in step top + H - 1 + skew × L; at least 100
// rows keep the two runs apart.
std::pair<int, int> edge_runs(int from, int to, int n, int H) {
    using antialias_lanes::skew, antialias_lanes::top;
    const int top_end = std::clamp(top + skew * n + 1, from, to);
    return {top_end, std::clamp(top + H - 1 + skew, top_end, to)};
}

// The steps in three runs: those that may find a lane on the top row, those
// that find none on either, and those that may find one on the bottom row.
TARGET void vector_steps(uint8_t* q, int from, int to, int n, int H) {
    const auto [top_end, bottom_from] = edge_runs(from, to, n, H);
    if (from < top_end) run<edge::top>(q, from, top_end, n, H);
    if (top_end < bottom_from) run<edge::none>(q, top_end, bottom_from, n, H);
    if (bottom_from < to) run<edge::bottom>(q, bottom_from, to, n, H);
}

#ifdef ALIAS_AVX2
// The same steps in AVX-512's 32 words, where the processor has them: a
// row's lanes in one vector, half the instructions of AVX2's two.
#define TARGET512 __attribute__((target("avx512f,avx512bw")))
#define VECTOR512 __attribute__((target("avx512f,avx512bw"), always_inline)) inline
using zvec = __m512i;
VECTOR512 zvec widen512(const uint8_t* p) {
    return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
VECTOR512 zvec own512(const uint8_t* q, int r) { return widen512(q + r * width); }
VECTOR512 zvec right512(const uint8_t* q, int r) { return widen512(q + r * width + 1); }
VECTOR512 zvec add3(zvec a, zvec b, zvec c) { return _mm512_add_epi16(_mm512_add_epi16(a, b), c); }
VECTOR512 zvec weigh512(zvec S) {
    return _mm512_srli_epi16(_mm512_mulhi_epu16(S, _mm512_set1_epi16(static_cast<short>(weight))),
                             weight_shift - 16);
}

// The steps of N strips of the same width side by side: each step's chain
// waits on the one before it, and the other strips' steps fill the wait.
template <edge rows, int N>
VECTOR512 void run512(uint8_t* const* q, int from, int to, int n, int H) {
    // The new rows s - 1 to s - 5, and the same rows as they were, for lane 0.
    zvec o1[N], o2[N], o3[N], o4[N], o5[N], k1[N], k2[N], k3[N], k4[N], k5[N];
#pragma GCC unroll 2
    for (int j = 0; j < N; ++j) {
        o1[j] = own512(q[j], from - 1);
        o2[j] = own512(q[j], from - 2);
        o3[j] = own512(q[j], from - 3);
        o4[j] = own512(q[j], from - 4);
        o5[j] = rows == edge::bottom ? own512(q[j], from - 5) : o4[j];
        k1[j] = o1[j];
        k2[j] = o2[j];
        k3[j] = o3[j];
        k4[j] = o4[j];
        k5[j] = o5[j];
    }
    // Each lane takes its left neighbour's word (lane 0 its own, which it
    // does not keep).
    alignas(64) uint16_t before[width];
    for (int i = 0; i < width; ++i) before[i] = static_cast<uint16_t>(i > 0 ? i - 1 : 0);
    const zvec on = _mm512_load_si512(before);
    for (int s = from; s < to; ++s) {
        const int L =
            rows == edge::none ? 0 : antialias_lanes::lane_on_row(s, rows == edge::top ? 0 : H - 1, n);
#pragma GCC unroll 2
        for (int j = 0; j < N; ++j) {
            uint8_t* const p = q[j];
            const zvec a0 = own512(p, s), a1 = own512(p, s + 1);
            const zvec b2 = right512(p, s + 2), b3 = right512(p, s + 3), b4 = right512(p, s + 4);
            // The steps' chains kept short: the rows of the last two steps
            // are added last, and lane 0 (the finished column on the left of
            // the strip, which the steps do not keep) comes into the left
            // neighbours' sum from its old rows.
            const zvec old =
                add3(_mm512_add_epi16(a0, a1), add3(b2, b3, b4),
                     _mm512_permutexvar_epi16(on, _mm512_mask_mov_epi16(_mm512_add_epi16(o4[j], o3[j]), 1,
                                                                        _mm512_add_epi16(k4[j], k3[j]))));
            const zvec left = _mm512_permutexvar_epi16(on, _mm512_mask_mov_epi16(o2[j], 1, k2[j]));
            zvec o = weigh512(_mm512_add_epi16(_mm512_add_epi16(old, left), o1[j]));
            if (rows != edge::none && L) {
                // As in run(): the windows of rows 0 to 2 and H - 3 to H - 1.
                zvec e;
                if (rows == edge::top)
                    e = add3(_mm512_permutexvar_epi16(on, _mm512_mask_mov_epi16(add3(o3[j], o2[j], o1[j]), 1,
                                                                                add3(k3[j], k2[j], k1[j]))),
                             add3(a0, a1, own512(p, s + 2)), add3(b3, b4, right512(p, s + 5)));
                else
                    e = add3(_mm512_permutexvar_epi16(on, _mm512_mask_mov_epi16(add3(o5[j], o4[j], o3[j]), 1,
                                                                                add3(k5[j], k4[j], k3[j]))),
                             add3(o2[j], o1[j], a0), add3(right512(p, s + 1), b2, b3));
                o = _mm512_mask_mov_epi16(o, __mmask32{1} << L, weigh512(e));
            }
            // Lanes 0 and the last are stored as they were. Only rows no kept
            // pixel reads can exceed a byte.
            const __mmask32 kept = 1 | __mmask32{1} << (width - 1);
            _mm256_storeu_si256(
                reinterpret_cast<__m256i*>(p + s * width),
                _mm512_maskz_cvtepi16_epi8(~__mmask32{0}, _mm512_mask_mov_epi16(o, kept, a0)));
            if (rows == edge::bottom) {
                o5[j] = o4[j];
                k5[j] = k4[j];
            }
            o4[j] = o3[j];
            o3[j] = o2[j];
            o2[j] = o1[j];
            o1[j] = o;
            k4[j] = k3[j];
            k3[j] = k2[j];
            k2[j] = k1[j];
            k1[j] = a0;
        }
    }
}

template <int N>
TARGET512 void vector_steps512(uint8_t* const* q, int from, int to, int n, int H) {
    const auto [top_end, bottom_from] = edge_runs(from, to, n, H);
    if (from < top_end) run512<edge::top, N>(q, from, top_end, n, H);
    if (top_end < bottom_from) run512<edge::none, N>(q, top_end, bottom_from, n, H);
    if (bottom_from < to) run512<edge::bottom, N>(q, bottom_from, to, n, H);
}

// vector_shift() two rows at a time, the moving lanes stored through a mask.
TARGET512 void vector_shift512(uint8_t* q, int b, int shift, int end) {
    uint32_t bits = 0;
    for (int L = 0; L < width; ++L) bits |= ((L >> b) & 1u) << L;
    const __mmask64 two = bits | uint64_t{bits} << 32;
    auto row = [q](int r) { return q + r * width; };
    if (shift > 0) {
        int r = end - 2;
        for (; r >= shift; r -= 2) _mm512_mask_storeu_epi8(row(r), two, _mm512_loadu_si512(row(r - shift)));
        // A row left over: the first half of a vector alone.
        if (r + 1 == shift) _mm512_mask_storeu_epi8(row(shift), bits, _mm512_maskz_loadu_epi8(bits, row(0)));
    } else {
        int r = 0;
        for (; r + 1 < end + shift; r += 2)
            _mm512_mask_storeu_epi8(row(r), two, _mm512_loadu_si512(row(r - shift)));
        if (r < end + shift)
            _mm512_mask_storeu_epi8(row(r), bits, _mm512_maskz_loadu_epi8(bits, row(r - shift)));
    }
}

bool have_wide_vectors() { return processor_has_avx512bw(); }
#else
bool have_wide_vectors() { return false; }
#endif

// Row r of the scratch takes the masked lanes of row `from`.
#ifdef ALIAS_AVX2
VECTOR void take_row(uint8_t* q, int r, int from, const uint8_t* bits) {
    __m256i* const to = reinterpret_cast<__m256i*>(q + r * width);
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + from * width));
    const __m256i mask = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bits));
    _mm256_storeu_si256(to, _mm256_blendv_epi8(_mm256_loadu_si256(to), v, mask));
}
#else
VECTOR void take_row(uint8_t* q, int r, int from, const uint8_t* bits) {
    for (int h = 0; h < 2; ++h) {
        uint8_t* const to = q + r * width + 16 * h;
        wasm_v128_store(to, wasm_v128_bitselect(wasm_v128_load(q + from * width + 16 * h), wasm_v128_load(to),
                                                wasm_v128_load(bits + 16 * h)));
    }
}
#endif

// The lanes whose bit b is set moved by `shift` rows (down when it is
// positive), on rows [0, end).
TARGET void vector_shift(uint8_t* q, int b, int shift, int end) {
    alignas(32) uint8_t bits[width];
    for (int L = 0; L < width; ++L) bits[L] = (L >> b) & 1 ? 0xFF : 0;
    if (shift > 0) {
#pragma GCC unroll 4
        for (int r = end - 1; r >= shift; --r) take_row(q, r, r - shift, bits);
    } else {
#pragma GCC unroll 4
        for (int r = 0; r < end + shift; ++r) take_row(q, r, r - shift, bits);
    }
}

}  // namespace

namespace antialias_lanes {

bool vectors_here() { return have_vectors(); }

bool wide_vectors_here() { return have_wide_vectors(); }

void steps(uint8_t* q, int from, int to, int n, int H, [[maybe_unused]] bool wide) {
#ifdef ALIAS_AVX2
    if (wide) {
        vector_steps512<1>(&q, from, to, n, H);
        return;
    }
#endif
    vector_steps(q, from, to, n, H);
}

void steps_together(uint8_t* qa, uint8_t* qb, int from, int to, int n, int H, [[maybe_unused]] bool wide) {
#ifdef ALIAS_AVX2
    if (wide) {
        uint8_t* const both[2] = {qa, qb};
        vector_steps512<2>(both, from, to, n, H);
        return;
    }
#endif
    vector_steps(qa, from, to, n, H);
    vector_steps(qb, from, to, n, H);
}

void shift_lanes(uint8_t* q, int b, int shift, int end, [[maybe_unused]] bool wide) {
#ifdef ALIAS_AVX2
    if (wide) {
        vector_shift512(q, b, shift, end);
        return;
    }
#endif
    vector_shift(q, b, shift, end);
}

}  // namespace antialias_lanes
