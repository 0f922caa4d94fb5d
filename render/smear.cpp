// The wind smear, fast: the same picture as the plain pass yardstick::smear
// in render/yardstick.h, which is its definition and which the tests hold it
// to, made with the generator's draws worked ahead in lanes and the columns
// in groups.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "render/internal/column_groups.h"
#include "render/pass_rules.h"
#include "render/smear_lanes.h"
#include "render/stages.h"

namespace {

constexpr int reach = smear_reach;
// The generator runs in twice this many interleaved lanes, in two vectors,
// each lane jumping that many steps at a time, so that the draws of a column
// do not wait for each other.
constexpr int chains = 4;
// A vector of lanes, in the compiler's portable vector types.
using lanes_t = uint32_t __attribute__((vector_size(4 * chains)));

// The draws of one column, random(7) for the column offset, then random(3)
// for the row step, in turn.
thread_local std::vector<uint32_t> draws;

// `count` draws from the generator state `start`, in order, exactly as that
// many calls of random(7) and random(3) in turn would make them.
void draw(uint32_t start, int count) {
    const int rounds = (count + 2 * chains - 1) / (2 * chains);
    draws.resize(static_cast<size_t>(rounds) * 2 * chains);
    lanes_t low, high;
    uint32_t s = start;
    for (int k = 0; k < chains; ++k) low[k] = s = s * rt::multiplier + rt::increment;
    for (int k = 0; k < chains; ++k) high[k] = s = s * rt::multiplier + rt::increment;
    // Even lanes draw random(7), odd ones random(3): r × n div 32768 of the
    // 15 bits r, with the products as shifts and adds.
    lanes_t odd;
    for (int k = 0; k < chains; ++k) odd[k] = k % 2 ? ~0u : 0u;
    auto scaled = [&](lanes_t state) {
        const lanes_t bits = (state >> 16) & 0x7FFF;
        const lanes_t by7 = ((bits << 3) - bits) >> 15, by3 = ((bits << 1) + bits) >> 15;
        return (by7 & ~odd) | (by3 & odd);
    };
    constexpr uint32_t mul = rt::multiplier_k(2 * chains), add = rt::increment_k(2 * chains);
    uint32_t* out = draws.data();
    for (int r = 0; r < rounds; ++r, out += 2 * chains) {
        const lanes_t a = scaled(low), b = scaled(high);
        std::memcpy(out, &a, sizeof a);
        std::memcpy(out + chains, &b, sizeof b);
        low = low * mul + add;
        high = high * mul + add;
    }
}

// The state `count` steps after `state`.
uint32_t after(uint32_t state, uint64_t count) {
    const rt::jump j = rt::jump_k(count);
    return state * j.mul + j.add;
}

// The 2 × rows draws of one column, leaving the generator after them.
void draw_column(int rows) {
    draw(rt::state(), 2 * rows);
    rt::set_state(after(rt::state(), 2 * static_cast<uint64_t>(rows)));
}

// Rows of a band of a group of columns: the group's column j works rows
// band × rows - j onwards, one row behind its left neighbour, since a pixel
// needs the columns to its left done down to the row below it.
constexpr int band_rows = 128;
constexpr int group_width = 64;
static_assert(band_rows >= group_width, "a group's band waits only for the next band on its left");

// The rows [from, to) of column x straight in the frame buffer, x at least
// reach from the left edge, with the generator at `state` for row `from`.
void segment(int x, int from, int to, uint32_t state) {
    draw(state, 2 * (to - from));
    const long pitch = rowpitch();
    pixel_t* const base = rowbytes(0) + x;
    const uint32_t* d = draws.data();
    int y = from;
    // Row 0 reads the row above the screen one time in three.
    if (y == 0) {
        if (d[1] < 2) {
            const pixel_t temp = base[(1 - static_cast<long>(d[1])) * pitch - d[0]];
            if (static_cast<uint8_t>(temp) > 0) base[0] = temp;
        }
        ++y;
        d += 2;
    }
    for (; y < to; ++y, d += 2) {
        pixel_t* const at = base + y * pitch;
        const pixel_t temp = at[(1 - static_cast<long>(d[1])) * pitch - static_cast<long>(d[0])];
        if (static_cast<uint8_t>(temp) > 0) *at = temp;
    }
}

// Band b of the n columns from x0, each column's generator state for its
// next row kept in `states` from band to band.
void group_band(int x0, int n, int b, int rows, uint32_t* states) {
    for (int j = 0; j < n; ++j) {
        const int from = std::max(0, b * band_rows - j), to = std::min(rows, (b + 1) * band_rows - j);
        if (from >= to) continue;
        segment(x0 + j, from, to, states[j]);
        states[j] = after(states[j], 2 * static_cast<uint64_t>(to - from));
    }
}

// How many bands a group of n columns takes.
int bands(int n, int rows) { return (rows + n - 1 + band_rows - 1) / band_rows; }

// Column x straight on the screen, by the one-pixel rule: for the columns
// whose sources wrap around the left edge.
void column_on_screen(int x, int W, int rows) {
    for (int y = 0; y < rows; ++y) {
        int z = x - static_cast<int>(draws[2 * y]);
        if (z < 0) z = W + z;
        const int16_t temp = getpixel(z, y - static_cast<int>(draws[2 * y + 1]) + 1);
        if (temp > 0) putpixel(x, y, temp);
    }
}

// The generator states of n columns from `first`, the state before the
// first one's draws, each column drawing 2 × rows numbers.
void column_states(uint32_t first, int n, int rows, uint32_t* states) {
    const rt::jump column = rt::jump_k(2 * static_cast<uint64_t>(rows));
    states[0] = first;
    for (int j = 1; j < n; ++j) states[j] = states[j - 1] * column.mul + column.add;
}

// The groups of `width` columns of a pass from column x0 on, on this thread
// (see column_groups): work(x0, n, state) smears n columns from x0, the
// generator at `state` before their draws.
template <typename Work>
void on_one_thread(int x0, int W, int rows, int width, Work work) {
    column_groups(x0, W, width, [&](int x, int n) {
        work(x, n, rt::state());
        rt::set_state(after(rt::state(), 2 * static_cast<uint64_t>(rows) * n));
    });
}

// The groups of `width` columns of a pass from column x0 on, on `threads`
// threads, every group's draws found by jumping the generator ahead:
// work(g, x0, n, state) smears group g. The calling thread asks the keyboard
// before each group it takes, and a waiting key stops the taking: the groups
// taken are the first ones, so the pass ends after exactly as many columns.
template <typename Work>
void on_threads(int x0, int W, int rows, int width, int threads, Work work) {
    const int count = (W - x0 + width - 1) / width;
    const uint32_t start = rt::state();
    const uint64_t per_column = 2 * static_cast<uint64_t>(rows);
    const auto job = [&](int g) {
        const int gx = x0 + g * width;
        work(g, gx, std::min(width, W - gx), after(start, per_column * static_cast<uint64_t>(gx - x0)));
    };
    const int taken = run_jobs(
        count, job, [] { return kbhit() == 0; }, threads);
    rt::set_state(after(start, per_column * static_cast<uint64_t>(std::min(W - x0, taken * width))));
}

// Groups of 64 columns band by band, each behind the one to its left.
void portable_groups(int x0, int W, int rows, int threads) {
    if (threads == 1) {
        on_one_thread(x0, W, rows, group_width, [rows](int gx, int n, uint32_t state) {
            uint32_t states[group_width];
            column_states(state, n, rows, states);
            for (int b = 0; b < bands(n, rows); ++b) group_band(gx, n, b, rows, states);
        });
        return;
    }
    const int count = (W - x0 + group_width - 1) / group_width;
    std::vector<std::atomic<int>> progress(static_cast<size_t>(count));
    on_threads(x0, W, rows, group_width, threads, [&](int g, int gx, int n, uint32_t state) {
        const progress_on_failure release(&progress[g]);
        uint32_t states[group_width];
        column_states(state, n, rows, states);
        const int nb = bands(n, rows);
        const int left_bands = g > 0 ? bands(group_width, rows) : 0;
        for (int b = 0; b < nb; ++b) {
            if (g > 0) wait_for(progress[g - 1], std::min(b + 2, left_bands));
            group_band(gx, n, b, rows, states);
            advance(progress[g], b + 1);
        }
    });
}

#ifdef VAPORILLANTRIX_SMEAR_LANES
// Groups of 58 columns worked 64 lanes at a time; on threads each hands the
// next the columns it reads as it finishes them.
void lane_groups(int x0, int W, int H, int threads) {
    if (threads == 1) {
        on_one_thread(x0, W, H - 1, smear_lanes::columns,
                      [H](int gx, int n, uint32_t state) { smear_lanes::group(gx, n, H, state); });
        return;
    }
    const int count = (W - x0 + smear_lanes::columns - 1) / smear_lanes::columns;
    const size_t rows = smear_lanes::streams()
                            ? 0
                            : static_cast<size_t>(smear_lanes::context_rows(H)) * smear_lanes::handed_row;
    // Kept from pass to pass: only the rows handed over are read.
    static std::vector<uint8_t> handed;
    if (handed.size() < count * rows) handed.resize(count * rows);
    std::vector<std::atomic<int>> done(static_cast<size_t>(count));
    on_threads(x0, W, H - 1, smear_lanes::columns, threads, [&](int g, int gx, int n, uint32_t state) {
        const bool first = g == 0, last = g + 1 == count;
        const progress_on_failure release(last ? nullptr : &done[g + 1]);
        uint8_t* const hand = rows ? handed.data() : nullptr;
        smear_lanes::group_in_bands(
            gx, n, H, state, first || !hand ? nullptr : hand + g * rows, first ? nullptr : &done[g],
            last || !hand ? nullptr : hand + (g + 1) * rows, last ? nullptr : &done[g + 1]);
    });
}
#endif

// Whether smear_lanes::use lets the lanes be used.
bool lanes_allowed = true;

}  // namespace

// The columns near the left edge straight on the screen, the rest in groups,
// so that the pass stops after exactly the columns it would have done one
// by one.
void smear() {
    const int W = Xoppl, H = Yoppl;
    // Asked once: the load may change the answer from one look to the next.
    const int threads = pass_threads(long{W} * H);
#ifdef VAPORILLANTRIX_SMEAR_LANES
    // The widest lanes take the columns at the left edge in their first group.
    if (smear_lanes::available() && threads == 1 && smear_lanes::takes_edge(W)) {
        lane_groups(0, W, H, threads);
        return;
    }
#endif
    const int edge = std::min(reach, W);
    for (int x = 0; x < edge; ++x) {
        if (kbhit()) return;
        draw_column(H - 1);
        column_on_screen(x, W, H - 1);
    }
#ifdef VAPORILLANTRIX_SMEAR_LANES
    if (smear_lanes::available()) {
        lane_groups(edge, W, H, threads);
        return;
    }
#endif
    portable_groups(edge, W, H - 1, threads);
}

bool smear_lanes::available() {
#ifdef VAPORILLANTRIX_SMEAR_LANES
    return lanes_allowed && vectors_here();
#else
    return false;
#endif
}

void smear_lanes::use(bool allowed) { lanes_allowed = allowed; }

#ifndef VAPORILLANTRIX_SMEAR_LANES
// Where the lanes are not built there are no wider ones either.
void smear_lanes::use_widest(bool) {}
bool smear_lanes::widest_here() { return false; }
#endif
