// The wind smear in 64 byte lanes: 64 neighbouring columns worked at once,
// each two rows behind its left neighbour. Pixel (x, y) needs the columns to
// its left done down to row y + 1, and its own column down to row y - 1;
// with that lag every pixel of a step has all it needs from earlier steps, so
// a step is a handful of vector loads, selects and one store. The columns are
// copied into a skewed scratch, where each step's 64 pixels lie side by side
// and every one of the 21 places a pixel may take its colour from lies at
// the same offset, then copied back. With AVX-512 the skew is made and
// undone as the rows stream past, through a few kilobytes of rings.

#include "render/smear_lanes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "render/internal/processor.h"

// The lanes in the processor's vectors: AVX2's 32 bytes, chosen at run
// time, or WebAssembly's 16, which every browser the page is for runs. This
// file is built only for the targets that have one of them (see
// CMakeLists.txt); the smear keeps to its portable form elsewhere.
#if defined(__x86_64__) && !defined(__EMSCRIPTEN__)
#include <immintrin.h>
#define SMEAR_AVX2 1
#elif defined(__wasm_simd128__)
#include <wasm_simd128.h>
#else
#error "the smear's lanes are for AVX2 or WebAssembly's 128-bit vectors"
#endif

namespace {

// Scratch row of picture row y in lane L: y + 1 + 2L, so that the row above
// the screen (which reads as 0) has a place too.
inline size_t scratch_row(int L, int y) { return static_cast<size_t>(y + 1 + 2 * L); }

// One row of the scratch per step, and a row before the first for the reads
// of lanes left of lane 0, which no kept result uses.
thread_local std::vector<uint8_t> scratch;

uint8_t* size_scratch(int H) {
    const size_t rows = static_cast<size_t>(H) + 2 * smear_lanes::width + 4;
    if (scratch.size() < (rows + 1) * smear_lanes::width) scratch.assign((rows + 1) * smear_lanes::width, 0);
    return scratch.data() + smear_lanes::width;
}

// All-ones bytes from 0 to 127, zeros from 128 to 255: a window into it is a
// mask of the lanes below or from a given lane.
constexpr std::array<uint8_t, 256> ramp_bytes() {
    std::array<uint8_t, 256> b{};
    for (int i = 0; i < 128; ++i) b[i] = 0xFF;
    return b;
}
alignas(64) constexpr std::array<uint8_t, 256> ramp = ramp_bytes();

#ifdef SMEAR_AVX2
// What the passes need of a vector, for AVX2 ...
#define TARGET __attribute__((target("avx2")))
#define VECTOR __attribute__((target("avx2"), always_inline)) inline
#define PARTS_UNROLLED _Pragma("GCC unroll 2")
using vec = __m256i;
VECTOR vec load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VECTOR void store(uint8_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
VECTOR vec load32(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
VECTOR void store32(uint32_t* p, vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
// b where the top bit of m's byte is set, else a.
VECTOR vec select(vec m, vec a, vec b) { return _mm256_blendv_epi8(a, b, m); }
// Bit `bit` of each byte as a mask that select() reads.
VECTOR vec bit_mask(vec v, int bit) { return _mm256_slli_epi16(v, 7 - bit); }
VECTOR vec zero_bytes(vec v) { return _mm256_cmpeq_epi8(v, _mm256_setzero_si256()); }
VECTOR vec and_not(vec a, vec b) { return _mm256_andnot_si256(a, b); }
VECTOR vec both(vec a, vec b) { return _mm256_and_si256(a, b); }

// Where lane L's generator state sits among the eight vectors of states, so
// that packing the draws down to bytes leaves lane L in byte L: the packs
// interleave their inputs by halves of 128 bits. So 32 lanes go to each
// half of the eight vectors (`half`), in groups of four (`q`) dealt round its
// four vectors and then round their two 128-bit halves, each group's four
// states side by side (`i`).
inline int state_slot(int L) {
    const int half = L / 32, q = (L % 32) / 4, i = L % 4;
    return (4 * half + q % 4) * 8 + 4 * (q / 4) + i;
}

// One row's two draws for each of the 64 lanes, random(7) then random(3),
// as bytes, the states taken on by two steps.
VECTOR void draw(vec* states, vec* draw7, vec* draw3) {
    const vec mul1 = _mm256_set1_epi32(static_cast<int>(rt::multiplier));
    const vec add1 = _mm256_set1_epi32(static_cast<int>(rt::increment));
    const vec mul2 = _mm256_set1_epi32(static_cast<int>(rt::multiplier_k(2)));
    const vec add2 = _mm256_set1_epi32(static_cast<int>(rt::increment_k(2)));
    const vec low15 = _mm256_set1_epi16(0x7FFF);
    // r × n div 32768 as the high half of r × 2n.
    const vec by7 = _mm256_set1_epi16(14), by3 = _mm256_set1_epi16(6);
    vec r7[4], r3[4];
#pragma GCC unroll 4
    for (int v = 0; v < 8; v += 2) {
        const vec a0 = _mm256_add_epi32(_mm256_mullo_epi32(states[v], mul1), add1);
        const vec a1 = _mm256_add_epi32(_mm256_mullo_epi32(states[v + 1], mul1), add1);
        states[v] = _mm256_add_epi32(_mm256_mullo_epi32(states[v], mul2), add2);
        states[v + 1] = _mm256_add_epi32(_mm256_mullo_epi32(states[v + 1], mul2), add2);
        const vec w7 = _mm256_packus_epi32(_mm256_srli_epi32(a0, 16), _mm256_srli_epi32(a1, 16));
        const vec w3 =
            _mm256_packus_epi32(_mm256_srli_epi32(states[v], 16), _mm256_srli_epi32(states[v + 1], 16));
        r7[v / 2] = _mm256_mulhi_epu16(_mm256_and_si256(w7, low15), by7);
        r3[v / 2] = _mm256_mulhi_epu16(_mm256_and_si256(w3, low15), by3);
    }
    draw7[0] = _mm256_packus_epi16(r7[0], r7[1]);
    draw7[1] = _mm256_packus_epi16(r7[2], r7[3]);
    draw3[0] = _mm256_packus_epi16(r3[0], r3[1]);
    draw3[1] = _mm256_packus_epi16(r3[2], r3[3]);
}

bool have_vectors() { return processor_has_avx2(); }
#else
// ... and for WebAssembly.
#define TARGET
#define VECTOR __attribute__((always_inline)) inline
// Kept rolled: the browser first runs a function as quickly compiled code
// until its optimised code is ready, which comes sooner for a small one.
#define PARTS_UNROLLED _Pragma("GCC unroll 1")
using vec = v128_t;
VECTOR vec load(const uint8_t* p) { return wasm_v128_load(p); }
VECTOR void store(uint8_t* p, vec v) { wasm_v128_store(p, v); }
VECTOR vec load32(const uint32_t* p) { return wasm_v128_load(p); }
VECTOR void store32(uint32_t* p, vec v) { wasm_v128_store(p, v); }
VECTOR vec select(vec m, vec a, vec b) { return wasm_v128_bitselect(b, a, m); }
// Bytes have no shifts here of their own: a test of the bit is cheaper.
VECTOR vec bit_mask(vec v, int bit) {
    const vec b = wasm_i8x16_splat(static_cast<int8_t>(1 << bit));
    return wasm_i8x16_eq(wasm_v128_and(v, b), b);
}
VECTOR vec zero_bytes(vec v) { return wasm_i8x16_eq(v, wasm_i8x16_splat(0)); }
VECTOR vec and_not(vec a, vec b) { return wasm_v128_andnot(b, a); }
VECTOR vec both(vec a, vec b) { return wasm_v128_and(a, b); }

// The narrowing keeps the lanes in order.
inline int state_slot(int L) { return L; }

VECTOR void draw(vec* states, vec* draw7, vec* draw3) {
    const vec mul1 = wasm_i32x4_splat(static_cast<int>(rt::multiplier));
    const vec add1 = wasm_i32x4_splat(static_cast<int>(rt::increment));
    const vec mul2 = wasm_i32x4_splat(static_cast<int>(rt::multiplier_k(2)));
    const vec add2 = wasm_i32x4_splat(static_cast<int>(rt::increment_k(2)));
    const vec low15 = wasm_i32x4_splat(0x7FFF);
    // r × 7 and r × 3 as shifts and adds.
    auto by7 = [&](vec s) {
        const vec r = wasm_v128_and(wasm_u32x4_shr(s, 16), low15);
        return wasm_u32x4_shr(wasm_i32x4_sub(wasm_i32x4_shl(r, 3), r), 15);
    };
    auto by3 = [&](vec s) {
        const vec r = wasm_v128_and(wasm_u32x4_shr(s, 16), low15);
        return wasm_u32x4_shr(wasm_i32x4_add(wasm_i32x4_shl(r, 1), r), 15);
    };
    for (int q = 0; q < 4; ++q) {
        vec w7[2], w3[2];
        for (int p = 0; p < 2; ++p) {
            vec a[2], b[2];
            for (int i = 0; i < 2; ++i) {
                vec& s = states[4 * q + 2 * p + i];
                a[i] = by7(wasm_i32x4_add(wasm_i32x4_mul(s, mul1), add1));
                s = wasm_i32x4_add(wasm_i32x4_mul(s, mul2), add2);
                b[i] = by3(s);
            }
            w7[p] = wasm_u16x8_narrow_i32x4(a[0], a[1]);
            w3[p] = wasm_u16x8_narrow_i32x4(b[0], b[1]);
        }
        draw7[q] = wasm_u8x16_narrow_i16x8(w7[0], w7[1]);
        draw3[q] = wasm_u8x16_narrow_i16x8(w3[0], w3[1]);
    }
}

bool have_vectors() { return true; }
#endif

// Bytes and generator states a vector holds.
constexpr int vec_bytes = sizeof(vec);
constexpr int vec_states = vec_bytes / 4;
// Vectors a step's 64 lanes take.
constexpr int parts = smear_lanes::width / vec_bytes;

// The lanes from `from` up to but not including `to`, of part h.
VECTOR vec lanes_between(int from, int to, int h) {
    return and_not(load(ramp.data() + 128 - from + vec_bytes * h),
                   load(ramp.data() + 128 - to + vec_bytes * h));
}

// The byte of lane L - k on the row d - 2k steps on from `at`, lane L's.
VECTOR vec source(const uint8_t* at, int k, int d) { return load(at + (d - 2 * k) * smear_lanes::width - k); }

// Of column k's three rows, the one random(3) picks (0: the row below, 1:
// this one, 2: the one above), its bits given as masks d0 and d1.
VECTOR vec pick_row(const uint8_t* at, int k, vec d0, vec d1) {
    return select(d1, select(d0, source(at, k, 1), source(at, k, 0)), source(at, k, -1));
}

// Steps [from, to) of a group of n columns (from 2 × reach on), the lanes'
// generator states taken from `lane_states` and left there for the next.
TARGET void steps(uint8_t* q, int n, int H, uint32_t* lane_states, int from, int to) {
    constexpr int W = smear_lanes::width, reach = smear_lanes::reach;
    vec states[W / vec_states];
#pragma GCC unroll 16
    for (int v = 0; v < W / vec_states; ++v) states[v] = load32(lane_states + vec_states * v);
    // The lanes this group works: reach to reach + n - 1.
    vec lanes[parts];
#pragma GCC unroll 4
    for (int h = 0; h < parts; ++h) lanes[h] = lanes_between(reach, reach + n, h);
    for (int t = from; t < to; ++t) {
        // Row r of the step's lanes (t - 2L) in range [0, H - 2]: L <= t / 2
        // and L >= (t - H + 2) / 2, rounded up.
        const int hi = std::min(t / 2, W), lo = std::max(0, std::min((t - H + 3) / 2, W));
        vec draw7[parts], draw3[parts];
        draw(states, draw7, draw3);
        uint8_t* const row = q + static_cast<size_t>(t + 1) * W;
        PARTS_UNROLLED
        for (int h = 0; h < parts; ++h) {
            const uint8_t* const at = row + vec_bytes * h;
            const vec d0 = bit_mask(draw3[h], 0), d1 = bit_mask(draw3[h], 1);
            const vec k0 = bit_mask(draw7[h], 0), k1 = bit_mask(draw7[h], 1), k2 = bit_mask(draw7[h], 2);
            const vec old = load(at);
            const vec c01 = select(k0, pick_row(at, 0, d0, d1), pick_row(at, 1, d0, d1));
            const vec c23 = select(k0, pick_row(at, 2, d0, d1), pick_row(at, 3, d0, d1));
            const vec c45 = select(k0, pick_row(at, 4, d0, d1), pick_row(at, 5, d0, d1));
            const vec c03 = select(k1, c01, c23);
            const vec c46 = select(k1, c45, pick_row(at, 6, d0, d1));
            const vec temp = select(k2, c03, c46);
            // Only the worked lanes on rows 0 to H - 2 change, and a read of 0
            // (above the screen) writes nothing.
            const vec write = and_not(zero_bytes(temp), both(lanes_between(lo, hi + 1, h), lanes[h]));
            store(row + vec_bytes * h, select(write, old, temp));
        }
    }
#pragma GCC unroll 16
    for (int v = 0; v < W / vec_states; ++v) store32(lane_states + vec_states * v, states[v]);
}

// Row r of the scratch takes the masked lanes of row `from`.
VECTOR void take_row(uint8_t* q, int r, int from, const vec* mask) {
    for (int h = 0; h < parts; ++h) {
        uint8_t* at = q + static_cast<size_t>(r) * smear_lanes::width + vec_bytes * h;
        store(at, select(mask[h], load(at),
                         load(q + static_cast<size_t>(from) * smear_lanes::width + vec_bytes * h)));
    }
}

// The lanes whose bit b is set moved by `shift` rows (down when it is
// positive), on rows [begin, end).
TARGET void shift_lanes(uint8_t* q, int b, int shift, int begin, int end) {
    alignas(64) uint8_t bits[smear_lanes::width];
    for (int L = 0; L < smear_lanes::width; ++L) bits[L] = (L >> b) & 1 ? 0xFF : 0;
    vec mask[parts];
    for (int h = 0; h < parts; ++h) mask[h] = load(bits + vec_bytes * h);
    if (shift > 0)
        for (int r = end - 1; r >= begin + shift; --r) take_row(q, r, r - shift, mask);
    else
        for (int r = begin; r < end + shift; ++r) take_row(q, r, r - shift, mask);
}

// Lanes are placed in blocks of eight: a block's lanes all go the block's
// 16 rows on each, in one 8-byte move, and only the last 2 × (L mod 8) rows
// of lane L's way are moved lane by lane, by its low three bits.
constexpr int block = 8;

// Lanes `first` to `lanes` - 1 take columns x0 - 6 + first on (lanes 0 to
// 63 hold columns x0 - 6 to x0 + 57); the six on the left are finished
// already and only read. Row -1 is zeros.
TARGET void copy_in(uint8_t* q, int x0, int first, int lanes, int H) {
    constexpr int W = smear_lanes::width;
    alignas(64) uint8_t bytes[W] = {};
    // The screen's rows lie far apart: each is fetched a few rows ahead.
    const long ahead = 8 * rowpitch();
    for (int y = -1; y < H; ++y) {
        if (y >= 0) {
            const uint8_t* row = reinterpret_cast<const uint8_t*>(rowbytes(y)) + x0 - smear_lanes::reach;
            if (y + 8 < H) __builtin_prefetch(row + ahead);
            if (first == 0 && lanes == W)
                std::memcpy(bytes, row, W);
            else
                std::memcpy(bytes + first, row + first, static_cast<size_t>(lanes - first));
        }
        for (int k = 0; k < W / block; ++k)
            std::memcpy(q + scratch_row(block * k, y) * W + block * k, bytes + block * k, block);
    }
    // Lane L is to lie 2L rows down: the block's start is there already, and
    // bit b of L adds its 2 × 2^b rows.
    const int end = static_cast<int>(scratch_row(lanes - 1, H));
    for (int b = 0; (1 << b) < block; ++b) shift_lanes(q, b, 2 << b, 0, end);
}

// Lanes 6 to 6 + n - 1 back onto the screen, all rows but the bottom one.
TARGET void copy_out(uint8_t* q, int x0, int n, int H) {
    constexpr int W = smear_lanes::width;
    const int lanes = smear_lanes::reach + n;
    // The shifts of copy_in undone: bit b of L takes its 2 × 2^b rows back.
    const int end = static_cast<int>(scratch_row(lanes - 1, H));
    for (int b = 0; (1 << b) < block; ++b) shift_lanes(q, b, -(2 << b), 0, end);
    // Each block goes straight onto the screen, the worked lanes alone:
    // gathered in a buffer first, a wide read would wait on narrow writes.
    const int last = lanes - 1;
    const long ahead = 8 * rowpitch();
    for (int y = 0; y < H - 1; ++y) {
        uint8_t* const row = reinterpret_cast<uint8_t*>(rowbytes(y)) + x0 - smear_lanes::reach;
        if (y + 9 < H) __builtin_prefetch(row + ahead, 1);
        for (int k = 0; block * k <= last; ++k) {
            const uint8_t* from = q + scratch_row(block * k, y) * W + block * k;
            const int lo = std::max(block * k, smear_lanes::reach),
                      hi = std::min(block * k + block - 1, last);
            if (lo == block * k && hi == block * k + block - 1)
                std::memcpy(row + block * k, from, block);
            else
                for (int L = lo; L <= hi; ++L) row[L] = from[L - block * k];
        }
    }
}

#ifdef SMEAR_AVX2
// AVX-512, where the processor has it: one 64-byte vector holds a whole step,
// masks are registers of their own, and the picture goes into and out of
// the skew as it streams past, so that a group's working set stays a few
// kilobytes whatever the picture's height.
#define WIDE __attribute__((target("avx512f,avx512bw")))
#define WIDE_VECTOR __attribute__((target("avx512f,avx512bw"), always_inline)) inline

bool have_wide() { return processor_has_avx512bw(); }

// Where lane L's generator state sits among the four vectors of states: the
// two packs interleave their inputs by 128-bit quarters, each quarter's 16
// bytes taking four states from each vector in turn.
inline int wide_slot(int L) {
    const int j = L % 16;
    return (j / 4) * 16 + 4 * (L / 16) + L % 4;
}

// Each state's high 16 bits (as a vector shift: the intrinsic's form makes
// GCC 12 warn of a value it leaves undefined on purpose).
WIDE_VECTOR __m512i high_halves(__m512i v) {
    return reinterpret_cast<__m512i>(reinterpret_cast<__v16su>(v) >> 16);
}

// One row's two draws for the 64 lanes, as in draw() above.
WIDE_VECTOR void wide_draw(__m512i* states, __m512i* draw7, __m512i* draw3) {
    const __m512i mul1 = _mm512_set1_epi32(static_cast<int>(rt::multiplier));
    const __m512i add1 = _mm512_set1_epi32(static_cast<int>(rt::increment));
    const __m512i mul2 = _mm512_set1_epi32(static_cast<int>(rt::multiplier_k(2)));
    const __m512i add2 = _mm512_set1_epi32(static_cast<int>(rt::increment_k(2)));
    const __m512i low15 = _mm512_set1_epi16(0x7FFF);
    const __m512i by7 = _mm512_set1_epi16(14), by3 = _mm512_set1_epi16(6);
    __m512i r7[2], r3[2];
    for (int v = 0; v < 4; v += 2) {
        const __m512i a0 = _mm512_add_epi32(_mm512_mullo_epi32(states[v], mul1), add1);
        const __m512i a1 = _mm512_add_epi32(_mm512_mullo_epi32(states[v + 1], mul1), add1);
        states[v] = _mm512_add_epi32(_mm512_mullo_epi32(states[v], mul2), add2);
        states[v + 1] = _mm512_add_epi32(_mm512_mullo_epi32(states[v + 1], mul2), add2);
        const __m512i w7 = _mm512_packus_epi32(high_halves(a0), high_halves(a1));
        const __m512i w3 = _mm512_packus_epi32(high_halves(states[v]), high_halves(states[v + 1]));
        r7[v / 2] = _mm512_mulhi_epu16(_mm512_and_si512(w7, low15), by7);
        r3[v / 2] = _mm512_mulhi_epu16(_mm512_and_si512(w3, low15), by3);
    }
    *draw7 = _mm512_packus_epi16(r7[0], r7[1]);
    *draw3 = _mm512_packus_epi16(r3[0], r3[1]);
}

// The lanes from `lo` to `hi`, both included (none when lo > hi).
inline uint64_t lane_bits(int lo, int hi) {
    if (lo > hi) return 0;
    const uint64_t up_to = hi >= 63 ? ~uint64_t{0} : (uint64_t{1} << (hi + 1)) - 1;
    return up_to & (~uint64_t{0} << lo);
}

// The finished scratch rows a step reads from memory, up to 13 above its
// own (its own, the one below and what it reads of the three above it has
// in registers): a ring, row R in slot R mod 16.
constexpr int ring_rows = 16;
// The skew is made and undone by six stages, stage b holding back by 2^(b+1)
// rows the lanes whose bit b is set (going in) or clear (coming out); the
// two halves share one ring of rows for each stage.
constexpr int stages = 6;
constexpr int held_rows = (2 << stages) - 2;
// Ticks worked at a time: one round of the smallest rings, so that in a
// round's unrolled ticks every ring slot is a constant.
constexpr int round_ticks = 16;

// Rows a group on threads gives back between two counts.
constexpr int hand_rows = 2 * round_ticks;

struct wide_scratch {
    // The reads of lanes left of lane 0 fall in the row before the ring's first.
    alignas(64) uint8_t before[64];
    uint8_t ring[ring_rows][64];
    uint8_t held[held_rows][64];
};
thread_local wide_scratch wide_rows{};

// Bytes of all ones in the lanes whose bit b is set.
constexpr std::array<std::array<uint8_t, 64>, stages> bytes_with_bit() {
    std::array<std::array<uint8_t, 64>, stages> m{};
    for (int b = 0; b < stages; ++b)
        for (int L = 0; L < 64; ++L) m[b][L] = (L >> b) & 1 ? 0xFF : 0;
    return m;
}
alignas(64) constexpr std::array<std::array<uint8_t, 64>, stages> with_bit = bytes_with_bit();

// a in the lanes whose bit b is clear, v in the others. Without the mask
// registers, which the steps need (moving masks into them is slow): eight
// and 32 lanes at a time as moves of 64 and 256 bits, the others by bits.
WIDE_VECTOR __m512i stage_select(int b, __m512i a, __m512i v) {
    // (The masked form, all lanes set, is the same instruction, without the
    // warning of high_halves().)
    if (b == 5) return _mm512_mask_shuffle_i64x2(a, 0xFF, a, v, 0xE4);
    if (b == 3)
        return _mm512_castpd_si512(_mm512_shuffle_pd(_mm512_castsi512_pd(a), _mm512_castsi512_pd(v), 0xAA));
    return _mm512_ternarylogic_epi32(a, v, _mm512_load_si512(with_bit[b].data()), 0xD8);
}

// A stage's ring of `delay` rows: the row held back `delay` ticks, the tick's
// own taking its place.
WIDE_VECTOR __m512i hold_back(uint8_t (*held)[64], int slot, __m512i now) {
    const __m512i then = _mm512_load_si512(held[slot]);
    _mm512_store_si512(held[slot], now);
    return then;
}

// At tick i of a round, the byte of lane L - k on scratch row d - 2k on from
// the step's own.
WIDE_VECTOR __m512i wide_source(const wide_scratch& w, int i, int k, int d) {
    return _mm512_loadu_si512(w.ring[(i + d - 2 * k + 2 * ring_rows) % ring_rows] - k);
}

// Lane L takes lane L - 1's byte (lane 0 the top one's).
WIDE_VECTOR __m512i one_lane_on(__m512i v) {
    return _mm512_alignr_epi8(v, _mm512_mask_alignr_epi64(v, 0xFF, v, v, 6), 15);
}

// As pick_row() above.
WIDE_VECTOR __m512i wide_pick_row(const wide_scratch& w, int i, int k, __mmask64 d0, __mmask64 d1) {
    return _mm512_mask_blend_epi8(
        d1, _mm512_mask_blend_epi8(d0, wide_source(w, i, k, 1), wide_source(w, i, k, 0)),
        wide_source(w, i, k, -1));
}

// The group of `n` columns from x0 (see smear_lanes::group), `lanes` of its
// lanes on the screen, in one stream: at tick s screen row s goes into the
// skew, which gives scratch row s + 1; step s - 1 works scratch row s; and
// scratch row s - 1, final, goes into the undoing of the skew, which gives
// screen row s - 128 back. With x0 = 0 the first six lanes are the
// screen's last six columns, which the first ones read round the edge.
// On threads, the group on the left counts in `left_done` the screen rows it
// has given back, which this one waits for before it reads them, and this
// one counts its own in `done` (either null where there is none).
template <bool inside, bool threaded = false>
WIDE void wide_group(int x0, int n, int H, uint32_t* lane_states, int lanes,
                     const std::atomic<int>* left_done = nullptr, std::atomic<int>* done = nullptr) {
    constexpr int W = smear_lanes::width, reach = smear_lanes::reach;
    wide_scratch& w = wide_rows;
    __m512i states[4];
    for (int v = 0; v < 4; ++v) states[v] = _mm512_loadu_si512(lane_states + 16 * v);
    // The lanes lie inside the row: no masked moves, which are slow.
    const bool wraps = !inside && x0 < reach;
    const __mmask64 readable = lane_bits(wraps ? reach : 0, lanes - 1),
                    worked = lane_bits(reach, reach + n - 1);
    const __mmask64 edge = lane_bits(0, reach - 1);
    const bool whole = inside;
    // The lanes' place in row 0 (before its start where they wrap: only the
    // masked moves, which touch none of those bytes, use it).
    const uintptr_t row0 = reinterpret_cast<uintptr_t>(rowbytes(0)) + x0 - reach;
    const uint8_t* const screen = reinterpret_cast<const uint8_t*>(row0);
    uint8_t* const out = reinterpret_cast<uint8_t*>(row0);
    const uint8_t* const right_edge = reinterpret_cast<const uint8_t*>(rowbytes(0)) + rowpitch() - reach;
    const long pitch = rowpitch();
    const int first_step = 2 * reach, end = H - 1 + 2 * (reach + n - 1);
    constexpr int ahead = 32;
    // The last tick gives back screen row H - 2.
    const int last = H - 2 + 2 * W;
    // Scratch row s as it came out of the skew, before its step.
    __m512i next = _mm512_setzero_si512();
    // The three shortest rings are kept in registers.
    __m512i held0[2] = {}, held1[4] = {}, held2[8] = {};
    // Scratch rows s - 1, s - 2 and s - 3, final.
    __m512i above = _mm512_setzero_si512(), above2 = _mm512_setzero_si512(), above3 = _mm512_setzero_si512();
    // Rows given back and counted.
    int given = 0;
    for (int s0 = -round_ticks; s0 <= last; s0 += round_ticks) {
        // The round reads screen rows up to s0 + 15 and fetches them `ahead`
        // rows further: fetched before the left group has given them back,
        // they would be fetched again. The bottom row no pass changes.
        if (threaded && left_done) {
            const int need = std::min(s0 + round_ticks + ahead, H - 1);
            if (need > 0) wait_for(*left_done, need);
        }
        // Where this round's ticks fall in the rings longer than a round.
        int at[stages];
        for (int b = 0, first = 0; b < stages; first += 2 << b, ++b) {
            const int delay = 2 << b;
            at[b] = first + (delay > round_ticks ? (s0 + 2 * round_ticks) & (delay - 1) : 0);
        }
#pragma GCC unroll 16
        for (int i = 0; i < round_ticks; ++i) {
            const int s = s0 + i;
            // Screen row s into the skew, where lane L comes out 2L ticks
            // later, and scratch row s - 1 out of it, where lane L comes out
            // 126 - 2L ticks later.
            __m512i in = _mm512_setzero_si512(), back = above;
            if (s >= 0 && s < H) {
                // Masked moves for a group at an edge, whose lanes would
                // read past the screen's end or wrap round.
                in = whole ? _mm512_loadu_si512(screen + s * pitch)
                           : _mm512_maskz_loadu_epi8(readable, screen + s * pitch);
                if (wraps) in = _mm512_mask_loadu_epi8(in, edge, right_edge + s * pitch);
                // The screen's rows lie far apart: each is fetched some rows
                // ahead, both cache lines the lanes may span.
                // On threads they are fetched to be written: the group on
                // the left has just written them, and would keep them.
                if (s + ahead < H && threaded) {
                    __builtin_prefetch(screen + (s + ahead) * pitch, 1);
                    __builtin_prefetch(screen + (s + ahead) * pitch + W - 1, 1);
                } else if (s + ahead < H) {
                    __builtin_prefetch(screen + (s + ahead) * pitch);
                    __builtin_prefetch(screen + (s + ahead) * pitch + W - 1);
                }
            }
            // Stage b holds back the lanes of bit b going in and the others
            // coming out: the two share one ring, half a row each.
#pragma GCC unroll 6
            for (int b = 0; b < stages; ++b) {
                const int delay = 2 << b, slot = delay > round_ticks ? i : i & (delay - 1);
                const __m512i both = stage_select(b, back, in);
                __m512i then;
                if (b == 0) {
                    then = held0[slot];
                    held0[slot] = both;
                } else if (b == 1) {
                    then = held1[slot];
                    held1[slot] = both;
                } else if (b == 2) {
                    then = held2[slot];
                    held2[slot] = both;
                } else {
                    then = hold_back(w.held + at[b], slot, both);
                }
                in = stage_select(b, in, then);
                back = stage_select(b, then, back);
            }
            // The lanes not worked come back out of the skew as they went
            // in, and no other thread works this group's rows: they are
            // written back as they are.
            const int y = s - 2 * W;
            if (y >= 0 && y <= H - 2) {
                if (whole)
                    _mm512_storeu_si512(out + y * pitch, back);
                else
                    _mm512_mask_storeu_epi8(out + y * pitch, worked, back);
            }
            __m512i row = next;
            next = in;
            const int t = s - 1;
            if (t >= first_step && t < end) {
                __m512i draw7, draw3;
                wide_draw(states, &draw7, &draw3);
                const __mmask64 d0 = _mm512_test_epi8_mask(draw3, _mm512_set1_epi8(1)),
                                d1 = _mm512_test_epi8_mask(draw3, _mm512_set1_epi8(2)),
                                k0 = _mm512_test_epi8_mask(draw7, _mm512_set1_epi8(1)),
                                k1 = _mm512_test_epi8_mask(draw7, _mm512_set1_epi8(2)),
                                k2 = _mm512_test_epi8_mask(draw7, _mm512_set1_epi8(4));
                // The three rows just worked come from the registers they
                // are in: read back at one byte off the stores, they would
                // wait for them.
                const __m512i mine = _mm512_mask_blend_epi8(d1, _mm512_mask_blend_epi8(d0, next, row), above);
                const __m512i left = _mm512_mask_blend_epi8(
                    d1, _mm512_mask_blend_epi8(d0, one_lane_on(above), one_lane_on(above2)),
                    one_lane_on(above3));
                const __m512i c01 = _mm512_mask_blend_epi8(k0, mine, left);
                const __m512i c23 = _mm512_mask_blend_epi8(k0, wide_pick_row(w, i, 2, d0, d1),
                                                           wide_pick_row(w, i, 3, d0, d1));
                const __m512i c45 = _mm512_mask_blend_epi8(k0, wide_pick_row(w, i, 4, d0, d1),
                                                           wide_pick_row(w, i, 5, d0, d1));
                const __m512i c03 = _mm512_mask_blend_epi8(k1, c01, c23);
                const __m512i c46 = _mm512_mask_blend_epi8(k1, c45, wide_pick_row(w, i, 6, d0, d1));
                const __m512i temp = _mm512_mask_blend_epi8(k2, c03, c46);
                // Lane L works row t - 2L; only rows 0 to H - 2 change, and a
                // read of 0 (above the screen) writes nothing.
                // (t stays in [first_step, end), so that lo <= 63 and hi >= 6.)
                const int hi = std::min(t / 2, W - 1), lo = std::max(0, (t - H + 3) / 2);
                const uint64_t active = (~uint64_t{0} >> (W - 1 - hi)) & (~uint64_t{0} << lo) & worked;
                const __mmask64 write = active & _mm512_test_epi8_mask(temp, temp);
                row = _mm512_mask_blend_epi8(write, row, temp);
            }
            // Scratch row s for the steps after, which read it two to six
            // lanes off; nearer, they take it from `above` and after.
            _mm512_store_si512(w.ring[i % ring_rows], row);
            above3 = above2;
            above2 = above;
            above = row;
        }
        // The round gave back rows up to s0 + 15 - 128: counted every few
        // rounds, which the next group is a band behind anyway.
        if (threaded && done) {
            const int rows = std::clamp(s0 + round_ticks - 2 * W, 0, H - 1);
            if (rows - given >= hand_rows || (rows == H - 1 && rows > given)) advance(*done, given = rows);
        }
    }
    for (int v = 0; v < 4; ++v) _mm512_storeu_si512(lane_states + 16 * v, states[v]);
}
#endif

}  // namespace

namespace smear_lanes {

bool vectors_here() { return have_vectors(); }

namespace {
bool wide_allowed = true;
}

void use_widest(bool allowed) { wide_allowed = allowed; }

bool takes_edge(int W) {
#ifdef SMEAR_AVX2
    return wide_allowed && have_wide() && W >= width;
#else
    (void)W;
    return false;
#endif
}

bool widest_here() {
#ifdef SMEAR_AVX2
    return have_wide();
#else
    return false;
#endif
}

namespace {

// The generator's period: a jump of this many steps leaves its state as it
// was, so adding it turns a jump back into one forward.
constexpr uint64_t generator_period = uint64_t{1} << 32;

// The lanes' generator states at step 2 × reach, where lane reach + j works
// row -2j: column j's state at row 0, taken back two draws a row. From lane
// to lane that is one jump of a column's draws (two for each of its H - 1
// rows) less four (the next lane starts two rows further back, two draws a
// row), taken forward a whole period.
void start_states(uint32_t* lane_states, int n, int H, uint32_t state, int (*slot)(int) = state_slot) {
    const uint64_t column_draws = 2 * static_cast<uint64_t>(H - 1);
    constexpr uint64_t two_rows_back = 4;
    const rt::jump next = rt::jump_k(generator_period + column_draws - two_rows_back);
    for (int j = 0; j < n; ++j, state = state * next.mul + next.add) lane_states[slot(reach + j)] = state;
}

// The step after a group's last: lane reach + n - 1 then has done row H - 2.
int end_step(int n, int H) { return H - 1 + 2 * (reach + n - 1); }

}  // namespace

void group(int x0, int n, int H, uint32_t state) {
    const int lanes = std::min<long>(width, reach + rowpitch() - x0);
#ifdef SMEAR_AVX2
    if (wide_allowed && have_wide()) {
        uint32_t lane_states[width] = {};
        start_states(lane_states, n, H, state, wide_slot);
        if (x0 >= reach && lanes == width)
            wide_group<true>(x0, n, H, lane_states, lanes);
        else
            wide_group<false>(x0, n, H, lane_states, lanes);
        return;
    }
#endif
    uint8_t* const q = size_scratch(H);
    copy_in(q, x0, 0, lanes, H);
    uint32_t lane_states[width] = {};
    start_states(lane_states, n, H, state);
    steps(q, n, H, lane_states, 2 * reach, end_step(n, H));
    copy_out(q, x0, n, H);
}

int context_rows(int H) { return H + 2 * reach - 1; }

bool streams() {
#ifdef SMEAR_AVX2
    return wide_allowed && have_wide();
#else
    return false;
#endif
}

void group_in_bands(int x0, int n, int H, uint32_t state, const uint8_t* left,
                    const std::atomic<int>* left_done, uint8_t* right, std::atomic<int>* right_done) {
#ifdef SMEAR_AVX2
    if (streams()) {
        const int lanes = std::min<long>(width, reach + rowpitch() - x0);
        uint32_t lane_states[width] = {};
        start_states(lane_states, n, H, state, wide_slot);
        if (x0 >= reach && lanes == width)
            wide_group<true, true>(x0, n, H, lane_states, lanes, left_done, right_done);
        else
            wide_group<false, true>(x0, n, H, lane_states, lanes, left_done, right_done);
        return;
    }
#endif
    uint8_t* const q = size_scratch(H);
    copy_in(q, x0, left ? reach : 0, std::min<long>(width, reach + rowpitch() - x0), H);
    uint32_t lane_states[width] = {};
    start_states(lane_states, n, H, state);
    const int rows = context_rows(H), end = end_step(n, H);
    // Scratch rows of this group's last six lanes are those of the next
    // group's first six, this many rows further on.
    constexpr int offset = 2 * columns;
    int taken = 0, given = 0;
    auto give = [&](int upto) {
        upto = std::min(upto, rows);
        for (; given < upto; ++given)
            std::memcpy(right + static_cast<size_t>(given) * handed_row,
                        q + static_cast<size_t>(given + offset) * width + columns, reach);
        advance(*right_done, given);
    };
    for (int t = 2 * reach; t < end; t += band_steps) {
        const int to = std::min(t + band_steps, end);
        // A step t reads the left lanes up to row t.
        if (left) {
            const int need = std::min(to, rows);
            wait_for(*left_done, need);
            for (; taken < need; ++taken)
                std::memcpy(q + static_cast<size_t>(taken) * width,
                            left + static_cast<size_t>(taken) * handed_row, reach);
        }
        steps(q, n, H, lane_states, t, to);
        // Step t has finished row t + 1.
        if (right) give(to + 1 - offset);
    }
    if (right) give(rows);
    copy_out(q, x0, n, H);
}

}  // namespace smear_lanes
