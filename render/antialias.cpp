// The anti-aliasing, fast: the same picture as the plain pass
// yardstick::aliasall in render/yardstick.h, which is its definition and
// which the tests hold it to, made with columns worked side by side in
// strips.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/surface/graphics.h"
#include "platform/system/big_blocks.h"
#include "platform/system/workers.h"
#include "render/antialias_lanes.h"
#include "render/internal/column_groups.h"
#include "render/pass_rules.h"
#include "render/stages.h"

// Defined below, with the strips' work on threads.
bool threaded_strips(int W, int H, int threads);

namespace {

using antialias_lanes::cell;
using antialias_lanes::columns;
using antialias_lanes::skew;
using antialias_lanes::top;
using antialias_lanes::width;

// The weight 0.111 for each of the nine samples: (111 × S) div 1000, taken as
// one multiplication and a shift, which the check below proves exact for
// every sum of nine indices.
constexpr unsigned weigh(unsigned S) { return (S * 58196u) >> 19; }

constexpr bool weigh_is_exact() {
    for (unsigned S = 0; S <= 9 * 255; ++S)
        if (weigh(S) != static_cast<unsigned>(weigh_nine(static_cast<int>(S)))) return false;
    return true;
}
static_assert(weigh_is_exact());

// The same in the form the compiler turns into a 16-bit high multiply.
inline uint16_t weigh16(uint16_t S) { return static_cast<uint16_t>((uint32_t{S} * 58196u) >> 16) >> 3; }

// The strip of columns being worked, skewed, a row of `width` bytes a step:
// lane L holds column x0 - 1 + L. Small enough for the first-level cache at
// the usual heights.
// Two of them on one thread: the strip being worked and the one before it,
// whose columns go back onto the screen as the next one's come in.
thread_local std::vector<uint8_t> scratch[2];

// Rows of the scratch for an H-row screen: those of the last lane, and the
// reads four rows on from the last step.
int scratch_rows(int H) { return H + top + skew * (width - 1) + 8; }

// Scratch `which`, its rows aligned to the vectors.
uint8_t* size_scratch(int H, int which = 0) {
    std::vector<uint8_t>& v = scratch[which];
    const size_t bytes = static_cast<size_t>(scratch_rows(H)) * width + 64;
    if (v.size() < bytes) v.resize(bytes);
    const auto at = reinterpret_cast<uintptr_t>(v.data());
    return v.data() + ((64 - at % 64) % 64);
}

// Lanes are placed in blocks of eight: a block's lanes all go the block's
// first lane's rows down, in one 8-byte move, and then lane L moves the last
// skew × (L mod 8) rows of its way by the bits of L mod 8.
constexpr int block = 8;

// The lanes whose bit b is set moved by `shift` rows (down when it is
// positive), on rows [0, end).
void portable_shift(uint8_t* q, int b, int shift, int end) {
    using row_t = uint8_t __attribute__((vector_size(width)));
    row_t mask;
    for (int L = 0; L < width; ++L) mask[L] = (L >> b) & 1 ? 0xFF : 0;
    auto take = [&](int r, int from) {
        row_t to, src;
        std::memcpy(&to, q + r * width, width);
        std::memcpy(&src, q + from * width, width);
        to = (src & mask) | (to & ~mask);
        std::memcpy(q + r * width, &to, width);
    };
    if (shift > 0)
        for (int r = end - 1; r >= shift; --r) take(r, r - shift);
    else
        for (int r = 0; r < end + shift; ++r) take(r, r - shift);
}

void shift_lanes(uint8_t* q, int b, int shift, int end) {
#ifdef VAPORILLANTRIX_ALIAS_LANES
    if (antialias_lanes::available()) {
        antialias_lanes::shift_lanes(q, b, shift, end, antialias_lanes::wide_available());
        return;
    }
#endif
    portable_shift(q, b, shift, end);
}

// The row after the last one any lane's picture rows take.
int lanes_end(int H) { return H + top + skew * (width - 1); }

// Lane L moved down to its rows from its block's: skew × (L mod 8) rows,
// by the bits of L mod 8; and back.
void skew_lanes(uint8_t* q, int H) {
    for (int b = 0; (1 << b) < block; ++b) shift_lanes(q, b, skew << b, lanes_end(H));
}
void unskew_lanes(uint8_t* q, int H) {
    for (int b = 0; (1 << b) < block; ++b) shift_lanes(q, b, -(skew << b), lanes_end(H));
}

// Lanes `first` to `lanes` - 1 take columns x0 - 1 + first on.
void copy_in(uint8_t* q, int x0, int first, int lanes, int H) {
    // The screen's rows lie far apart: each is fetched a few rows ahead,
    // both lines a row's lanes may touch.
    const long ahead = 16 * rowpitch();
    for (int y = 0; y < H; ++y) {
        const uint8_t* row = reinterpret_cast<const uint8_t*>(rowbytes(y)) + x0 - 1;
        if (y + 16 < H) {
            __builtin_prefetch(row + ahead);
            __builtin_prefetch(row + ahead + width - 1);
        }
        if (first == 0 && lanes == width) {
#pragma GCC unroll 4
            for (int k = 0; k < width / block; ++k)
                std::memcpy(q + (y + top + skew * block * k) * width + block * k, row + block * k, block);
        } else {
            alignas(32) uint8_t bytes[width] = {};
            std::memcpy(bytes + first, row + first, static_cast<size_t>(lanes - first));
            for (int k = 0; k < width / block; ++k)
                std::memcpy(q + (y + top + skew * block * k) * width + block * k, bytes + block * k, block);
        }
    }
    skew_lanes(q, H);
}

// Lanes 1 to n back onto the screen, as columns x0 to x0 + n - 1. `alone`:
// no other thread works the columns beside them, so a whole strip may put
// back the two it has kept as they were, in whole blocks.
void copy_out(uint8_t* q, int x0, int n, int H, bool alone) {
    unskew_lanes(q, H);
    const long ahead = 16 * rowpitch();
    for (int y = 0; y < H; ++y) {
        uint8_t* const row = reinterpret_cast<uint8_t*>(rowbytes(y)) + x0 - 1;
        if (y + 16 < H) {
            __builtin_prefetch(row + ahead, 1);
            __builtin_prefetch(row + ahead + width - 1, 1);
        }
        auto from = [&](int k) { return q + (y + top + skew * block * k) * width + block * k; };
        if (n == columns && alone) {
#pragma GCC unroll 4
            for (int k = 0; k < width / block; ++k) std::memcpy(row + block * k, from(k), block);
        } else if (n == columns) {
            // The first and last blocks but their outer lanes, which belong
            // to the strips beside this one.
            std::memcpy(row + 1, from(0) + 1, 1);
            std::memcpy(row + 2, from(0) + 2, 2);
            std::memcpy(row + 4, from(0) + 4, 4);
            for (int k = 1; k < width / block - 1; ++k) std::memcpy(row + block * k, from(k), block);
            std::memcpy(row + 24, from(3), 4);
            std::memcpy(row + 28, from(3) + 4, 2);
            std::memcpy(row + 30, from(3) + 6, 1);
        } else {
            for (int L = 1; L <= n; ++L) row[L] = from(L / block)[L % block];
        }
    }
}

// The steps of a strip: in the lanes where they may run, else the same
// arithmetic a step at a time in plain code.
void portable_steps(uint8_t* q, int from, int to, int n, int H) {
    constexpr int w = width;
    for (int s = from; s < to; ++s) {
        uint8_t* const up = q + s * w;
        uint8_t out[w];
        for (int i = 0; i < w; ++i) {
            // The left column's new rows, this column's new row above and
            // old rows here and below, the right column's old rows.
            const uint16_t S = static_cast<uint16_t>(
                up[i - 1 - 4 * w] + up[i - 1 - 3 * w] + up[i - 1 - 2 * w] + up[i - w] + up[i] + up[i + w] +
                up[i + 1 + 2 * w] + up[i + 1 + 3 * w] + up[i + 1 + 4 * w]);
            out[i] = static_cast<uint8_t>(weigh16(S));
        }
        out[0] = up[0];
        out[w - 1] = up[w - 1];
        if (const int L = antialias_lanes::lane_on_row(s, 0, n))
            out[L] = antialias_lanes::edge_pixel(q, L, 1);
        if (const int L = antialias_lanes::lane_on_row(s, H - 1, n))
            out[L] = antialias_lanes::edge_pixel(q, L, H - 2);
        std::memcpy(up, out, w);
    }
}

void steps(uint8_t* q, int from, int to, int n, int H) {
#ifdef VAPORILLANTRIX_ALIAS_LANES
    if (antialias_lanes::available()) {
        antialias_lanes::steps(q, from, to, n, H, antialias_lanes::wide_available());
        return;
    }
#endif
    portable_steps(q, from, to, n, H);
}

// steps() of two strips of n columns.
void steps_together(uint8_t* qa, uint8_t* qb, int from, int to, int n, int H) {
#ifdef VAPORILLANTRIX_ALIAS_LANES
    if (antialias_lanes::available()) {
        antialias_lanes::steps_together(qa, qb, from, to, n, H, antialias_lanes::wide_available());
        return;
    }
#endif
    portable_steps(qa, from, to, n, H);
    portable_steps(qb, from, to, n, H);
}

// The first step of a strip, and the one after its last.
constexpr int first_step = top + skew;
int end_step(int n, int H) { return H + top + skew * n; }

// On one thread, the strip last worked, its columns not yet on the screen.
struct {
    uint8_t* q = nullptr;
    int x0 = 0, n = 0;
} done;

// The strip last worked onto the screen.
void put_back(int H) {
    if (!done.q) return;
    copy_out(done.q, done.x0, done.n, H, true);
    done.q = nullptr;
}

// The whole strip `done` back onto the screen, and the whole one on its
// right into q, row by row: each row's screen lines are fetched once for
// both. This strip's first lane is the other's last but one, new.
void put_back_and_take(uint8_t* q, int x0, int H) {
    unskew_lanes(done.q, H);
    const long ahead = 16 * rowpitch();
    for (int y = 0; y < H; ++y) {
        uint8_t* const row = reinterpret_cast<uint8_t*>(rowbytes(y)) + done.x0 - 1;
        if (y + 16 < H) {
            __builtin_prefetch(row + ahead, 1);
            __builtin_prefetch(row + ahead + 2 * width - 1, 1);
        }
        uint64_t in[width / block], out[width / block];
        const uint8_t* const next = row + (x0 - done.x0);
#pragma GCC unroll 4
        for (int k = 0; k < width / block; ++k) {
            std::memcpy(&in[k], next + block * k, block);
            std::memcpy(&out[k], done.q + (y + top + skew * block * k) * width + block * k, block);
        }
#pragma GCC unroll 4
        for (int k = 0; k < width / block; ++k) {
            std::memcpy(q + (y + top + skew * block * k) * width + block * k, &in[k], block);
            std::memcpy(row + block * k, &out[k], block);
        }
        // Lane 0 is lane `columns` of the strip before, new, which its block
        // there holds.
        cell(q, y, 0) = done.q[(y + top + skew * block * (columns / block)) * width + columns];
    }
    done.q = nullptr;
    skew_lanes(q, H);
}

// Columns x0 to x0 + n - 1 (1 <= n <= columns), all with both neighbours on
// the screen, as the one-pixel pass would leave them once put_back().
void strip(int x0, int n, int H) {
    static int turn = 0;
    uint8_t* const q = size_scratch(H, turn);
    if (done.q && done.n == columns && n == columns && x0 == done.x0 + columns) {
        put_back_and_take(q, x0, H);
    } else {
        put_back(H);
        copy_in(q, x0, 0, n + 2, H);
    }
    steps(q, first_step, end_step(n, H), n, H);
    done = {q, x0, n};
    turn ^= 1;
}

// A strip worked band by band, for threads: band b is the steps in which the
// strip's first column works rows b × band_rows onwards. A strip's band b
// needs the strip to its left done with band b + 1, which finishes the left
// column down to the rows this band reads. A strip takes its own columns and
// the one on its right (which the next strip changes only at its end) from
// the screen at its start, the column on its left row by row as the strip
// there hands it over, and puts its columns back at its end.
constexpr int band_rows = 128;
static_assert(band_rows > 10 + skew * width, "a band waits only for the next band on its left");

int strip_bands(int n, int H) { return (end_step(n, H) - first_step + band_rows - 1) / band_rows; }

// Two whole strips side by side, columns x0 to x0 + 2 × columns - 1, into qa
// and qb in one row loop. `left`: qa's lane 0 is the column another thread
// works, which is not read here but handed over.
void copy_in_pair(uint8_t* qa, uint8_t* qb, int x0, bool left, int H) {
    // The pictures threads share are far bigger than the caches: their rows
    // come from memory, fetched further ahead than a small picture's.
    constexpr int rows_ahead = 48;
    const long ahead = rows_ahead * rowpitch();
    for (int y = 0; y < H; ++y) {
        const uint8_t* const row = reinterpret_cast<const uint8_t*>(rowbytes(y)) + x0 - 1;
        if (y + rows_ahead < H) {
            __builtin_prefetch(row + ahead);
            __builtin_prefetch(row + ahead + 2 * columns + 1);
        }
        uint64_t first;
        if (left) {
            std::memcpy(&first, row + 1, block);
            first <<= 8;
        } else {
            std::memcpy(&first, row, block);
        }
        std::memcpy(qa + (y + top) * width, &first, block);
#pragma GCC unroll 4
        for (int k = 1; k < width / block; ++k)
            std::memcpy(qa + (y + top + skew * block * k) * width + block * k, row + block * k, block);
#pragma GCC unroll 4
        for (int k = 0; k < width / block; ++k)
            std::memcpy(qb + (y + top + skew * block * k) * width + block * k, row + columns + block * k,
                        block);
    }
    skew_lanes(qa, H);
    skew_lanes(qb, H);
}

// Their columns back onto the screen in one row loop, and no others: qb's
// lane 0 is qa's lane `columns`, passed over unchanged, and its lane 1 the
// column qa's last lane held unworked.
void copy_out_pair(uint8_t* qa, uint8_t* qb, int x0, int H) {
    unskew_lanes(qa, H);
    unskew_lanes(qb, H);
    const long ahead = 16 * rowpitch();
    for (int y = 0; y < H; ++y) {
        uint8_t* const row = reinterpret_cast<uint8_t*>(rowbytes(y)) + x0;
        if (y + 16 < H) {
            __builtin_prefetch(row + ahead, 1);
            __builtin_prefetch(row + ahead + 2 * columns - 1, 1);
        }
        alignas(64) uint8_t line[columns + width];
#pragma GCC unroll 4
        for (int k = 0; k < width / block; ++k)
            std::memcpy(line + block * k, qa + (y + top + skew * block * k) * width + block * k, block);
#pragma GCC unroll 4
        for (int k = 0; k < width / block; ++k)
            std::memcpy(line + columns + block * k, qb + (y + top + skew * block * k) * width + block * k,
                        block);
        std::memcpy(row, line + 1, 2 * columns);
    }
}

// The strips of a job: two neighbouring ones (the second `nb` columns, 0
// for none), taken in and put back together and worked band by band in
// turn, the second a band behind the first, so that a thread fetches the
// screen's rows once for both and fewer of their cache lines are shared
// with the strips on other threads. The first takes its left column's rows
// from `left` as their count in `left_done` grows (null for the first job,
// whose left column is done), the second its own from the first's scratch;
// the last hands its last column's over in `right`, counting them in
// `right_done`.
void banded_strips(int x0, int na, int nb, int H, const uint8_t* left, const std::atomic<int>* left_done,
                   uint8_t* right, std::atomic<int>& right_done) {
    uint8_t* const qa = size_scratch(H, 0);
    uint8_t* const qb = nb ? size_scratch(H, 1) : nullptr;
    const bool pair = na == columns && nb == columns;
    if (pair) {
        copy_in_pair(qa, qb, x0, left, H);
    } else {
        copy_in(qa, x0, left ? 1 : 0, na + 2, H);
        if (nb) copy_in(qb, x0 + na, 1, nb + 2, H);
    }
    const int bands_a = strip_bands(na, H), bands_b = nb ? strip_bands(nb, H) : 0;
    // The rows of the last lane of a strip of n columns finished after its
    // band b of `bands`.
    const auto finished = [H](int n, int b, int bands) {
        return b == bands - 1 ? H : std::clamp((b + 1) * band_rows + skew - skew * n, 0, H);
    };
    // The rows of its left lane a band needs: down to one row below where
    // its left neighbour stands at the band's end, and the edge rows read
    // three rows of their window: a few rows more do no harm.
    const auto needed = [H](int b, int bands) {
        return b == bands - 1 ? H : std::min(H, (b + 1) * band_rows + 10);
    };
    int taken = 0, given = 0, passed = 0;
    const int rounds = std::max(bands_a, bands_b + 1);
    for (int r = 0; r < rounds; ++r) {
        if (r < bands_a) {
            if (left) {
                const int need = needed(r, bands_a);
                wait_for(*left_done, need);
                for (; taken < need; ++taken) cell(qa, taken, 0) = left[taken];
            }
            const int from = first_step + r * band_rows;
            steps(qa, from, r == bands_a - 1 ? end_step(na, H) : from + band_rows, na, H);
            if (!nb) {
                for (const int done = finished(na, r, bands_a); given < done; ++given)
                    right[given] = cell(qa, given, na);
                advance(right_done, given);
            }
        }
        const int b = r - 1;
        if (nb && b >= 0 && b < bands_b) {
            // The first strip is done with band b + 1, or all of it.
            const int need = needed(b, bands_b);
            for (; passed < need; ++passed) cell(qb, passed, 0) = cell(qa, passed, na);
            const int from = first_step + b * band_rows;
            steps(qb, from, b == bands_b - 1 ? end_step(nb, H) : from + band_rows, nb, H);
            for (const int done = finished(nb, b, bands_b); given < done; ++given)
                right[given] = cell(qb, given, nb);
            advance(right_done, given);
        }
    }
    if (pair) {
        copy_out_pair(qa, qb, x0, H);
    } else {
        copy_out(qa, x0, na, H, false);
        if (nb) copy_out(qb, x0 + na, nb, H, false);
    }
}

// Whether antialias_lanes::use and use_wide let the lanes and their wider
// vectors be used.
bool lanes_allowed = true;
bool wide_allowed = true;

// One column by the one-pixel rule, for the left and right edges.
void column(int x) {
    for (int y = 0; y < Yoppl; ++y)
        putpixel(x, y, antialias(static_cast<int16_t>(x), static_cast<int16_t>(y)));
}

// The looks at the keyboard of a pass on one thread: kbhit, or, while the
// passes of a run that a key stopped are worked again, the count of the
// looks that found no key before it.
int looks_before_key = -1;

bool key_waiting() {
    if (looks_before_key < 0) return kbhit() != 0;
    if (looks_before_key == 0) return true;
    --looks_before_key;
    return false;
}

// One pass, on `threads` threads (at least three columns for more than one).
void pass(int W, int H, int threads) {
    if (key_waiting()) return;
    column(0);
    bool whole;
    if (threads > 1) {
        whole = threaded_strips(W, H, threads);
    } else {
        whole = column_groups(
            1, W - 1, columns, [H](int x, int n) { strip(x, n, H); }, key_waiting);
        put_back(H);
    }
    if (!whole || key_waiting()) return;
    column(W - 1);
}

// Lane L of the scratch q by the one-pixel rule at the screen's left or
// right edge: the window around lane `centre`, the lane beside it, its rows
// moved inward at the top and bottom.
void edge_lane(uint8_t* q, int L, int centre, int H) {
    for (int y = 0; y < H; ++y) cell(q, y, L) = antialias_lanes::edge_pixel(q, centre, inward(y, H));
}

// `count` passes, W and H at least 3, worked together on `threads`
// threads: strip s of pass p needs strip s - 1 of the same pass done (its
// last column, new) and strip s + 1 of the pass before (its first column,
// old for this pass), so the strips go by diagonals s + 2p, each pass two
// strips behind the one before it, and a diagonal's strips need only the
// one before. The jobs go diagonal by diagonal: the next strip taken in
// from the screen, the diagonal's strips (two passes' at a time on one
// thread, stepped side by side), and, on threads, the strip the last pass
// is done with put back. The screen keeps the picture from before the
// passes until a strip is put back: on threads a copy of it is kept first,
// and on one thread the strips are put back only after the last look. The
// passes look at the keyboard one time a column of each, as the jobs are
// taken, and the rest at the end; a key ends the run, and the passes are
// then worked again one after the other from the picture before them, with
// as many looks without a key as the run made: the picture the passes one
// by one leave when the key comes at that look.
void passes_together(int count, int W, int H, int threads) {
    const int strips = (W - 2 + columns - 1) / columns;
    // On threads a slot holds a strip's scratch and its first and last
    // columns after each pass for its neighbours, which read them from
    // another core far quicker there than spread over the scratch's rows.
    const bool hand = threads > 1;
    // On threads a strip's scratch is free again once it is put back, 2
    // count diagonals after its first, and a few more slots let the first
    // passes run ahead. On one thread every strip keeps its own, and is put
    // back after the last look: the strips take less than a copy of the
    // picture and the slots would, often few enough for what the frame
    // leaves of its last big page.
    const bool put_back_last = !hand;
    const int slots = put_back_last ? strips : std::min(strips, 2 * count + 2 * threads);
    const size_t scratch_bytes = (static_cast<size_t>(scratch_rows(H)) * width + 63) / 64 * 64;
    const size_t stride = scratch_bytes + (hand ? (static_cast<size_t>(count) * 2 * H + 63) / 64 * 64 : 0);
    // The slots, and on threads the picture before the passes after them,
    // in one block: its fresh pages are the most of what it costs.
    const size_t picture = put_back_last ? 0 : static_cast<size_t>(W) * H;
    const big_blocks::block memory = big_blocks::take(slots * stride + picture);
    uint8_t* const base = memory.get();
    uint8_t* const before = base + slots * stride;
    const auto row = [](int y) { return reinterpret_cast<uint8_t*>(rowbytes(y)); };
    const auto scratch_of = [&](int s) { return base + static_cast<size_t>(s % slots) * stride; };
    // Strip s's first (first = 1) or last column after pass p.
    const auto handed = [&](int s, int p, int first) {
        return scratch_of(s) + scratch_bytes + (static_cast<size_t>(p) * 2 + first) * H;
    };
    const auto x0_of = [](int s) { return 1 + s * columns; };
    const auto n_of = [&](int s) { return std::min(columns, W - 1 - x0_of(s)); };

    // The jobs in order, each waiting only for earlier ones: first the copy
    // of the picture before, a band of rows each.
    enum kind { keep, take_in, work, put_back };
    struct job_t {
        kind what;
        int s, p, s2 = -1, p2 = -1;  // the strip and pass; a second for two
        long looks;                  // at the keyboard, to the job's end
    };
    std::vector<job_t> jobs;
    std::vector<int> take_in_job(strips), put_back_job(strips), work_job(static_cast<size_t>(strips) * count);
    long looks_in_all = 0;
    // Each job's looks are counted before it is added.
    const auto add = [&](kind what, int s, int p = 0) {
        jobs.push_back({what, s, p, -1, -1, looks_in_all});
        return static_cast<int>(jobs.size()) - 1;
    };
    const int bands = put_back_last ? 0 : threads;
    for (int b = 0; b < bands; ++b) add(keep, b);
    for (int d = 0; d < strips + 2 * (count - 1); ++d) {
        // Each strip is taken in a diagonal ahead of its first pass.
        if (d == 0) take_in_job[0] = add(take_in, 0);
        if (d + 1 < strips) take_in_job[d + 1] = add(take_in, d + 1);
        for (int p = 0; p < count; ++p) {
            const int s = d - 2 * p;
            if (s < 0 || s >= strips) continue;
            looks_in_all += n_of(s) + (s == 0) + (s == strips - 1);
            // On one thread, a pass's strip goes with the one before it of
            // the pass before.
            job_t& back = jobs.back();
            if (!hand && p % 2 && back.what == work && back.p == p - 1 && back.s == s + 2 && back.s2 < 0) {
                back.s2 = s, back.p2 = p, back.looks = looks_in_all;
                work_job[s + p * strips] = static_cast<int>(jobs.size()) - 1;
            } else {
                work_job[s + p * strips] = add(work, s, p);
            }
        }
        if (put_back_last) continue;
        // Strip s is done with once the one on its right has taken its last
        // column for the last pass.
        const int s = d - 2 * (count - 1) - 1;
        if (s >= 0 && s < strips - 1) put_back_job[s] = add(put_back, s);
        if (d - 2 * (count - 1) == strips - 1) put_back_job[strips - 1] = add(put_back, strips - 1);
    }
    std::vector<std::atomic<int>> done(jobs.size());
    const auto wait_job = [&](int j) { wait_for(done[j], 1); };

    // A strip made ready for pass p once the strips it needs are done; the
    // steps leave the lanes right of a narrower strip's last unkept, its
    // right neighbour among them, which `kept` holds meanwhile.
    const auto prepare = [&](int s, int p, std::vector<uint8_t>& kept) {
        const int n = n_of(s);
        const bool last = s == strips - 1;
        uint8_t* const q = scratch_of(s);
        wait_job(p == 0 ? take_in_job[s] : work_job[s + (p - 1) * strips]);
        // Lane `to` of q takes the column a neighbour hands over, or on one
        // thread lane `from` of its scratch, where it is still at hand.
        const auto take = [&](int to, int t, int pass, int first, int from) {
            const uint8_t* const column = hand ? handed(t, pass, first) : &cell(scratch_of(t), 0, from);
            const int step = hand ? 1 : width;
            for (int y = 0; y < H; ++y) cell(q, y, to) = column[y * step];
        };
        if (s > 0) {
            wait_job(work_job[s - 1 + p * strips]);
            take(0, s - 1, p, 0, columns);
        }
        if (!last && p > 0) {
            wait_job(work_job[s + 1 + (p - 1) * strips]);
            take(n + 1, s + 1, p - 1, 1, 1);
        }
        if (s == 0) edge_lane(q, 0, 1, H);
        if (last && n + 1 < width - 1) {
            kept.resize(static_cast<size_t>(H));
            for (int y = 0; y < H; ++y) kept[y] = cell(q, y, n + 1);
        }
    };
    const auto finish = [&](int s, int p, const std::vector<uint8_t>& kept) {
        const int n = n_of(s);
        uint8_t* const q = scratch_of(s);
        const bool last = s == strips - 1;
        if (last) {
            if (n + 1 < width - 1)
                for (int y = 0; y < H; ++y) cell(q, y, n + 1) = kept[y];
            edge_lane(q, n + 1, n, H);
        }
        if (!hand) return;
        const auto hand_over = [&](int lane, int first) {
            uint8_t* const column = handed(s, p, first);
            for (int y = 0; y < H; ++y) column[y] = cell(q, y, lane);
        };
        if (s > 0) hand_over(1, 1);
        if (!last) hand_over(columns, 0);
    };
    // Strip s back on the screen, the edge columns with the edge strips.
    const auto put_on_screen = [&](int s) {
        const int n = n_of(s);
        uint8_t* const q = scratch_of(s);
        if (s == 0 || s == strips - 1)
            for (int y = 0; y < H; ++y) {
                if (s == 0) row(y)[0] = cell(q, y, 0);
                if (s == strips - 1) row(y)[W - 1] = cell(q, y, n + 1);
            }
        copy_out(q, x0_of(s), n, H, false);
    };
    const auto run = [&](int j) {
        const job_t& job = jobs[j];
        const progress_on_failure release(&done[j]);
        const int s = job.s, n = n_of(s);
        uint8_t* const q = scratch_of(s);
        switch (job.what) {
            case keep: {
                const int from = H * s / threads, to = H * (s + 1) / threads;
                for (int y = from; y < to; ++y) std::memcpy(before + static_cast<size_t>(y) * W, row(y), W);
                break;
            }
            case take_in:
                if (s >= slots) wait_job(put_back_job[s - slots]);
                copy_in(q, x0_of(s), 0, std::min(width, n + 2), H);
                break;
            case work: {
                std::vector<uint8_t> kept;
                prepare(s, job.p, kept);
                if (job.s2 >= 0) prepare(job.s2, job.p2, kept);
                if (job.s2 >= 0 && n_of(job.s2) == n) {
                    steps_together(q, scratch_of(job.s2), first_step, end_step(n, H), n, H);
                } else {
                    for (const int t : {s, job.s2})
                        if (t >= 0) steps(scratch_of(t), first_step, end_step(n_of(t), H), n_of(t), H);
                }
                if (job.s2 >= 0) finish(job.s2, job.p2, kept);
                finish(s, job.p, kept);
                break;
            }
            case put_back:
                for (int b = 0; b < bands; ++b) wait_job(b);
                wait_job(work_job[std::min(s + 1, strips - 1) + (count - 1) * strips]);
                put_on_screen(s);
                break;
        }
        advance(done[j], 1);
    };

    std::atomic<int> started{-1};
    long looks = 0;
    bool key = false;
    const auto look_to = [&](long target) {
        for (; looks < target; ++looks)
            if (kbhit()) return !(key = true);
        return true;
    };
    const int count_of_jobs = static_cast<int>(jobs.size());
    const auto job = [&](int j) {
        for (int seen = started.load(); seen < j && !started.compare_exchange_weak(seen, j);) {
        }
        run(j);
    };
    // Before each job it takes, the calling thread looks as far as the end
    // of the job after the last one started.
    run_jobs(
        count_of_jobs, job,
        [&] { return look_to(jobs[std::min(count_of_jobs - 1, started.load() + 1)].looks); }, threads);
    if (!key && look_to(looks_in_all)) {
        if (put_back_last)
            for (int s = 0; s < strips; ++s) put_on_screen(s);
        return;
    }
    // Until the picture before is kept whole, no strip is back on the
    // screen.
    if (!put_back_last &&
        std::all_of(done.begin(), done.begin() + bands, [](const auto& d) { return d.load() != 0; }))
        for (int y = 0; y < H; ++y) std::memcpy(row(y), before + static_cast<size_t>(y) * W, W);
    looks_before_key = static_cast<int>(looks);
    for (int k = 0; k < count; ++k) pass(W, H, 1);
    looks_before_key = -1;
}

}  // namespace

int16_t antialias(int16_t X, int16_t Y) {
    X = static_cast<int16_t>(inward(X, Xoppl));
    Y = static_cast<int16_t>(inward(Y, Yoppl));
    const int16_t l = static_cast<int16_t>(X - 1), r = static_cast<int16_t>(X + 1);
    const int16_t up = static_cast<int16_t>(Y - 1), down = static_cast<int16_t>(Y + 1);
    const int a = getpixel(l, down), b = getpixel(X, down), c = getpixel(r, down);
    const int d = getpixel(l, Y), e = getpixel(X, Y), f = getpixel(r, Y);
    const int g = getpixel(l, up), h = getpixel(X, up), i = getpixel(r, up);
    const int S = a + b + c + d + e + f + g + h + i;
    return static_cast<int16_t>(weigh(static_cast<unsigned>(S)));
}

// The strips of a pass on `threads` threads, two neighbouring ones a job,
// each band by band behind the one to its left. The calling thread asks the
// keyboard before each job it takes, and a waiting key stops the taking: the
// strips taken are the first ones, so the pass ends after exactly as many
// columns. Returns whether every strip was done.
bool threaded_strips(int W, int H, int threads) {
    constexpr int job_columns = antialias_lanes::strips_a_job * columns;
    const int count = (W - 2 + job_columns - 1) / job_columns;
    // Kept from pass to pass: only the rows handed over are read.
    static std::vector<uint8_t> handed;
    if (handed.size() < static_cast<size_t>(count + 1) * H) handed.resize(static_cast<size_t>(count + 1) * H);
    std::vector<std::atomic<int>> progress(static_cast<size_t>(count));
    const auto job = [&](int k) {
        const progress_on_failure release(&progress[k]);
        uint8_t* const mine = handed.data() + static_cast<size_t>(k) * H;
        const int x0 = 1 + k * job_columns, n = std::min(job_columns, W - 1 - x0);
        banded_strips(x0, std::min(columns, n), std::max(0, n - columns), H, k > 0 ? mine - H : nullptr,
                      k > 0 ? &progress[k - 1] : nullptr, mine, progress[k]);
    };
    return run_jobs(
               count, job, [] { return kbhit() == 0; }, threads) == count;
}

// The edge columns one pixel at a time; the rest in strips of side-by-side
// columns, asking the keyboard as column_groups does, so the pass stops
// after exactly the columns it would have done one by one.
void aliasall() {
    const int W = Xoppl, H = Yoppl;
    // Asked once: the load may change the answer from one look to the next.
    const int threads = pass_threads(long{W} * H);
    pass(W, H, W > 2 ? threads : 1);
}

void aliasall_passes(int16_t count) {
    const int W = Xoppl, H = Yoppl;
    if (count > 1 && W >= 3 && H >= 3) {
        passes_together(count, W, H, pass_threads(long{W} * H));
        return;
    }
    for (int16_t k = 0; k < count; ++k) aliasall();
}

bool antialias_lanes::available() {
#ifdef VAPORILLANTRIX_ALIAS_LANES
    return lanes_allowed && vectors_here();
#else
    return false;
#endif
}

void antialias_lanes::use(bool allowed) { lanes_allowed = allowed; }

bool antialias_lanes::wide_available() {
#ifdef VAPORILLANTRIX_ALIAS_LANES
    return wide_allowed && available() && wide_vectors_here();
#else
    return false;
#endif
}

void antialias_lanes::use_wide(bool allowed) { wide_allowed = allowed; }
