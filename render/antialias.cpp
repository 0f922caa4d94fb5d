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
#include "platform/system/workers.h"
#include "render/internal/column_groups.h"
#include "render/pass_rules.h"
#include "render/stages.h"

namespace {

// The weight 0.111 for each of the nine samples: (111 × S) div 1000, taken as
// one multiplication and a shift, which the check below proves exact for
// every sum of nine indices. The product's high half alone is kept, so the
// same multiplication works in 16-bit lanes.
constexpr unsigned weigh(unsigned S) { return (S * 58196u) >> 19; }

constexpr bool weigh_is_exact() {
    for (unsigned S = 0; S <= 9 * 255; ++S)
        if (weigh(S) != static_cast<unsigned>(weigh_nine(static_cast<int>(S)))) return false;
    return true;
}
static_assert(weigh_is_exact());

// The same in the form the compiler turns into a 16-bit high multiply.
inline uint16_t weigh16(uint16_t S) { return static_cast<uint16_t>((uint32_t{S} * 58196u) >> 16) >> 3; }

// Columns worked side by side, each `skew` rows behind its left neighbour:
// pixel (x, y) needs column x - 1 done down to row y + 1, and three rows of
// lag let the edge rows of any column be finished in the same step without
// waiting for the others.
constexpr int lanes = 32;
constexpr int skew = 3;
// A scratch row: the column left of the strip, the strip, the column right of it.
constexpr int pitch = lanes + 2;
// Scratch row of picture row y in lane L: y + top + skew × L, so that the
// reads four rows either side of a step stay inside the scratch.
constexpr int top = 5;

// The strip of columns being worked, skewed: lane L holds column x0 - 1 + L.
thread_local std::vector<uint16_t> scratch;

inline uint16_t& cell(int y, int L) { return scratch[static_cast<size_t>(y + top + skew * L) * pitch + L]; }

// One sample sum of the window around (lane L, row Y), as it stands.
unsigned window(int L, int Y) {
    unsigned S = 0;
    for (int l = L - 1; l <= L + 1; ++l)
        for (int y = Y - 1; y <= Y + 1; ++y) S += cell(y, l);
    return S;
}

// Columns x0 - 1 + first to x0 + n of the screen into the scratch (lane
// `first` on); a whole strip's count is known to the compiler, so its copy
// is unrolled.
template <int fixed = 0, int first = 0>
void copy_in(int x0, int H, int n = fixed) {
    if (fixed) n = fixed;
    const long ahead = 8 * rowpitch();
    for (int y = 0; y < H; ++y) {
        const pixel_t* row = rowbytes(y) + x0 - 1;
        // The screen's rows lie far apart: fetch a few rows ahead, and
        // take each row's bytes at once.
        if (y + 8 < H) __builtin_prefetch(row + ahead);
        uint8_t bytes[pitch];
        std::memcpy(bytes + first, row + first, static_cast<size_t>(n + 2 - first));
        uint16_t* at = &cell(y, 0);
        for (int L = first; L <= n + 1; ++L) at[L * (skew * pitch + 1)] = bytes[L];
    }
}

// The strip's new columns x0 to x0 + n - 1 back onto the screen.
template <int fixed = 0>
void copy_out(int x0, int H, int n = fixed) {
    if (fixed) n = fixed;
    for (int y = 0; y < H; ++y) {
        pixel_t* row = rowbytes(y) + x0 - 1;
        const uint16_t* at = &cell(y, 0);
        for (int L = 1; L <= n; ++L) row[L] = static_cast<pixel_t>(at[L * (skew * pitch + 1)]);
    }
}

// Step s works row s - top - skew × L of every lane L at once: the steps
// [from, to) of a strip of n columns, of a screen H rows tall.
void steps(int from, int to, int n, int H) {
    uint16_t* const q = scratch.data();
    for (int s = from; s < to; ++s) {
        uint16_t out[lanes];
        const uint16_t* up = q + static_cast<size_t>(s) * pitch;
        for (int i = 0; i < lanes; ++i) {
            // Left column (new), the pixel above (new) and this one and the
            // one below (old), the right column (old).
            const uint16_t S = up[i - 4 * pitch] + up[i - 3 * pitch] + up[i - 2 * pitch] + up[i + 1 - pitch] +
                               up[i + 1] + up[i + 1 + pitch] + up[i + 2 + 2 * pitch] + up[i + 2 + 3 * pitch] +
                               up[i + 2 + 4 * pitch];
            out[i] = weigh16(S);
        }
        // The top and bottom rows take the window of the row inside them.
        const int first = s - top - skew, last = first - (H - 1);
        if (first >= 0 && first % skew == 0 && first / skew < n) {
            const int L = first / skew + 1;
            out[L - 1] = static_cast<uint16_t>(weigh(window(L, 1)));
        }
        if (last >= 0 && last % skew == 0 && last / skew < n) {
            const int L = last / skew + 1;
            out[L - 1] = static_cast<uint16_t>(weigh(window(L, H - 2)));
        }
        std::memcpy(q + static_cast<size_t>(s) * pitch + 1, out, sizeof out);
    }
}

// The first step of a strip, and the one after its last.
constexpr int first_step = top + skew;
int end_step(int n, int H) { return H + top + skew * n; }

void size_scratch(int H) { scratch.resize(static_cast<size_t>(H + top + skew * (lanes + 1) + 5) * pitch); }

// Columns x0 to x0 + n - 1 (1 <= n <= lanes), all with both neighbours on
// the screen, exactly as the one-pixel pass would leave them.
void strip(int x0, int n, int H) {
    size_scratch(H);
    if (n == lanes)
        copy_in<lanes>(x0, H);
    else
        copy_in(x0, H, n);
    steps(first_step, end_step(n, H), n, H);
    if (n == lanes)
        copy_out<lanes>(x0, H);
    else
        copy_out(x0, H, n);
}

// A strip worked band by band, for threads: band b is the steps in which the
// strip's first column works rows b × band_rows onwards. A strip's band b
// needs the strip to its left done with band b + 1, which finishes the left
// column down to the rows this band reads. A strip takes its own columns and
// the one on its right (which the next strip changes only at its end) from
// the screen at its start, the column on its left row by row as the strip
// there hands it over, and puts its columns back at its end.
constexpr int band_rows = 128;
static_assert(band_rows > 10 + skew * lanes, "a band waits only for the next band on its left");

int strip_bands(int n, int H) { return (end_step(n, H) - first_step + band_rows - 1) / band_rows; }

// Strip k of columns x0 to x0 + n - 1: it takes its left column's rows from
// `left` as their count in `left_done` grows (null for the first strip, whose
// left column is done), and hands its own last column's over in `right`,
// counting them in `right_done`. A strip of its own is a few cache lines a
// band, where the screen's column would be one line a row.
void banded_strip(int x0, int n, int H, const uint8_t* left, const std::atomic<int>* left_done,
                  uint8_t* right, std::atomic<int>& right_done) {
    size_scratch(H);
    if (!left)
        n == lanes ? copy_in<lanes>(x0, H) : copy_in(x0, H, n);
    else
        n == lanes ? copy_in<lanes, 1>(x0, H) : copy_in<0, 1>(x0, H, n);
    const int nb = strip_bands(n, H);
    int taken = 0, given = 0;
    for (int b = 0; b < nb; ++b) {
        const bool last = b == nb - 1;
        if (left) {
            // A lane is read down to one row below where its left neighbour
            // stands at the band's end, and the edge rows read three rows of
            // their window: a few rows more do no harm.
            const int need = last ? H : std::min(H, (b + 1) * band_rows + 10);
            wait_for(*left_done, need);
            for (; taken < need; ++taken) cell(taken, 0) = left[taken];
        }
        const int from = first_step + b * band_rows;
        steps(from, last ? end_step(n, H) : from + band_rows, n, H);
        // Lane n has finished the rows above this one.
        const int done = last ? H : std::clamp((b + 1) * band_rows + skew - skew * n, 0, H);
        for (; given < done; ++given) right[given] = static_cast<uint8_t>(cell(given, n));
        advance(right_done, given);
    }
    n == lanes ? copy_out<lanes>(x0, H) : copy_out(x0, H, n);
}

// One column by the one-pixel rule, for the left and right edges.
void column(int x) {
    for (int y = 0; y < Yoppl; ++y)
        putpixel(x, y, antialias(static_cast<int16_t>(x), static_cast<int16_t>(y)));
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

// The strips of a pass on several threads, each strip band by band behind
// the one to its left. The calling thread asks the keyboard before each
// strip it takes, and a waiting key stops the taking: the strips taken are
// the first ones, so the pass ends after exactly as many columns. Returns
// whether every strip was done.
bool threaded_strips(int W, int H) {
    const int count = (W - 2 + lanes - 1) / lanes;
    // Kept from pass to pass: only the rows handed over are read.
    static std::vector<uint8_t> handed;
    if (handed.size() < static_cast<size_t>(count + 1) * H) handed.resize(static_cast<size_t>(count + 1) * H);
    std::vector<std::atomic<int>> progress(static_cast<size_t>(count));
    const auto job = [&](int k) {
        const progress_on_failure release(&progress[k]);
        uint8_t* const mine = handed.data() + static_cast<size_t>(k) * H;
        banded_strip(1 + k * lanes, std::min(lanes, W - 2 - k * lanes), H, k > 0 ? mine - H : nullptr,
                     k > 0 ? &progress[k - 1] : nullptr, mine, progress[k]);
    };
    return run_jobs(
               count, job, [] { return kbhit() == 0; }, pass_threads(long{W} * H)) == count;
}

// The edge columns one pixel at a time; the rest in strips of side-by-side
// columns, asking the keyboard as column_groups does, so the pass stops
// after exactly the columns it would have done one by one.
void aliasall() {
    const int W = Xoppl, H = Yoppl;
    if (kbhit()) return;
    column(0);
    if (pass_threads(long{W} * H) > 1 && W > 2) {
        if (!threaded_strips(W, H)) return;
        if (kbhit()) return;
        column(W - 1);
        return;
    }
    if (!column_groups(1, W - 1, lanes, [H](int x, int n) { strip(x, n, H); })) return;
    if (kbhit()) return;
    column(W - 1);
}
