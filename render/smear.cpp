#include <algorithm>
#include <cstring>
#include <vector>

#include "../display/modes.h"
#include "../flow/random.h"
#include "../platform/console.h"
#include "../platform/graphics.h"
#include "stages.h"

namespace {

// A pixel takes its colour from up to this many columns to its left.
constexpr int reach = 6;
// Columns worked at a time, copied into a scratch where each column's bytes
// lie together, so that walking down a column walks along memory.
constexpr int strip_width = 64;
// The generator runs in twice this many interleaved lanes, in two vectors,
// each lane jumping that many steps at a time, so that the draws of a column
// do not wait for each other.
constexpr int chains = 4;
// A vector of lanes, in the compiler's portable vector types.
using lanes_t = uint32_t __attribute__((vector_size(4 * chains)));

// The draws of one column, random(7) for the column offset, then random(3)
// for the row step, in turn.
std::vector<uint32_t> draws;

// The strip: its reach columns to the left, then its own, each one row above
// the screen (always 0) and then its rows, `column_pitch` bytes apart.
std::vector<uint8_t> scratch;
long column_pitch = 0;

// The 2 × rows draws of one column, exactly as rows calls of random(7) then
// random(3) would make them, leaving the generator where they would.
void draw_column(int rows) {
    const int count = 2 * rows;
    const int rounds = (count + 2 * chains - 1) / (2 * chains);
    draws.resize(static_cast<size_t>(rounds) * 2 * chains);
    const uint32_t start = rt::rand_state;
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
    const rt::jump all = rt::jump_k(static_cast<uint64_t>(count));
    rt::rand_state = start * all.mul + all.add;
}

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

inline uint8_t* scratch_column(int c) { return scratch.data() + c * column_pitch + 1; }

// Screen columns x0 - reach to x0 + n - 1 into the scratch; a whole strip's
// count is known to the compiler, so its copy is unrolled.
template <int fixed = 0>
void copy_in(int x0, int H, int n = fixed) {
    if (fixed) n = fixed;
    column_pitch = H + 1;
    scratch.resize(static_cast<size_t>(column_pitch) * (reach + strip_width));
    uint8_t* const q = scratch_column(0);
    for (int c = 0; c < reach + n; ++c) q[c * column_pitch - 1] = 0;
    for (int y = 0; y < H; ++y) {
        uint8_t bytes[reach + strip_width];
        std::memcpy(bytes, rowbytes(y) + x0 - reach, static_cast<size_t>(reach + n));
        for (int c = 0; c < reach + n; ++c) q[c * column_pitch + y] = bytes[c];
    }
}

// The strip's own columns back onto the screen.
template <int fixed = 0>
void copy_out(int x0, int H, int n = fixed) {
    if (fixed) n = fixed;
    const uint8_t* const q = scratch_column(reach);
    for (int y = 0; y < H; ++y) {
        pixel_t* const row = rowbytes(y) + x0;
        for (int c = 0; c < n; ++c) row[c] = static_cast<pixel_t>(q[c * column_pitch + y]);
    }
}

// Scratch column c, every source of which lies in the scratch; the row above
// the screen reads as 0 there, as it does on the screen.
void column_in_scratch(int c, int rows) {
    const uint8_t* from[reach + 1];
    for (int k = 0; k <= reach; ++k) from[k] = scratch_column(c - k) + 1;
    uint8_t* const to = scratch_column(c);
    const uint32_t* d = draws.data();
    for (int y = 0; y < rows; ++y) {
        const uint8_t temp = from[d[2 * y]][y - static_cast<int>(d[2 * y + 1])];
        if (temp > 0) to[y] = temp;
    }
}

// Columns x0 to x0 + n - 1, all at least reach columns from the left edge.
void strip(int x0, int n, int H) {
    if (n == strip_width)
        copy_in<strip_width>(x0, H);
    else
        copy_in(x0, H, n);
    for (int c = reach; c < reach + n; ++c) {
        draw_column(H - 1);
        column_in_scratch(c, H - 1);
    }
    if (n == strip_width)
        copy_out<strip_width>(x0, H);
    else
        copy_out(x0, H, n);
}

}  // namespace

// The columns near the left edge straight on the screen, the rest in strips.
// The keyboard is asked before each column of a strip, before the strip is
// worked, and a waiting key cuts the strip short there, so the pass stops
// after exactly the columns it would have done one by one.
void smear() {
    const int W = Xoppl, H = Yoppl;
    const int edge = std::min(reach, W);
    for (int x = 0; x < edge; ++x) {
        if (kbhit()) return;
        draw_column(H - 1);
        column_on_screen(x, W, H - 1);
    }
    for (int x0 = edge; x0 < W; x0 += strip_width) {
        const int width = std::min(strip_width, W - x0);
        int n = 0;
        while (n < width && !kbhit()) ++n;
        if (n > 0) strip(x0, n, H);
        if (n < width) return;
    }
}
