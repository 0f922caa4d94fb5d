#pragma once
// The anti-aliasing's strips: 30 neighbouring columns worked side by side in
// a skewed byte scratch, each column three rows behind its left neighbour,
// and the steps that work them, in vector lanes where the processor has the
// instructions for it.

#include <cstdint>

#include "render/pass_rules.h"

namespace antialias_lanes {
// Bytes of a scratch row: lane 0 holds the column left of the strip, lanes 1
// to `columns` the strip, the lane after them the column on its right.
inline constexpr int width = 32;
// Columns one strip works at most.
inline constexpr int columns = width - 2;
// Neighbouring strips a thread of a threaded pass works together.
inline constexpr int strips_a_job = 2;
// Rows each lane lies behind its left neighbour: pixel (x, y) needs column
// x - 1 done down to row y + 1, and three rows of lag let the edge rows of
// any column be finished in the same step without waiting for the others.
inline constexpr int skew = 3;
// Scratch row of picture row y in lane L: y + top + skew × L, so that the
// reads four rows either side of a step stay inside the scratch.
inline constexpr int top = 5;

// Where picture row y of lane L lies in the scratch q.
inline uint8_t& cell(uint8_t* q, int y, int L) { return q[(y + top + skew * L) * width + L]; }

// Step s works row s - top - skew × L of every lane L at once. The lane of
// a strip of n columns that works row `row` (0 or H - 1) in step s, or 0
// where none does.
inline int lane_on_row(int s, int row, int n) {
    const int d = s - top - row;
    return d >= skew && d % skew == 0 && d / skew <= n ? d / skew : 0;
}

// The top and bottom rows take the window of the row inside them, as the
// scratch stands: the new value of lane L's edge row, the window centred on
// row Y (1 or H - 2).
inline uint8_t edge_pixel(uint8_t* q, int L, int Y) {
    int S = 0;
    for (int l = L - 1; l <= L + 1; ++l)
        for (int y = Y - 1; y <= Y + 1; ++y) S += cell(q, y, l);
    return static_cast<uint8_t>(weigh_nine(S));
}

// Whether steps() can run here, and is to: where the lanes are built
// (VAPORILLANTRIX_ALIAS_LANES) and the processor has their instructions.
bool available();
// false: the anti-aliasing keeps to its portable steps, as where the
// processor lacks the vector instructions (true again lets it choose).
void use(bool allowed);
// Whether this processor has the lanes' instructions; only where they are
// built.
bool vectors_here();

// Whether the lanes may take wider vectors than those they take everywhere
// (AVX-512 where AVX2 is the rule): where available() and the processor has
// them, and use_wide lets them; false keeps to the narrower ones (true again
// lets them choose).
bool wide_available();
void use_wide(bool allowed);
// Whether this processor has the wider vectors; only where the lanes are
// built.
bool wide_vectors_here();

// Steps [from, to) of a strip of n columns on an H-row screen, in the
// scratch q, the rows before `from` done, in the lanes (only where they are
// built; the anti-aliasing has portable steps of its own): each step s
// reads scratch rows s - 4 to s + 4 (and the byte after them) and writes
// row s. Lanes 0 and n + 1 hold the columns beside the strip: lanes 0 and
// width - 1 are kept as they are, the others from n + 1 on are left with
// rows no kept pixel reads. `wide`: in the wider vectors (only where
// wide_vectors_here()).
void steps(uint8_t* q, int from, int to, int n, int H, bool wide);
// The same steps of two strips of n columns each, in the scratches qa and
// qb, worked side by side where that is faster.
void steps_together(uint8_t* qa, uint8_t* qb, int from, int to, int n, int H, bool wide);

// The lanes whose bit b is set moved by `shift` rows of the scratch q (down
// when it is positive), on rows [0, end); in the lanes, only where they are
// built.
void shift_lanes(uint8_t* q, int b, int shift, int end, bool wide);
}  // namespace antialias_lanes
