#pragma once
// The wind smear's columns 64 at a time, where the processor has the vector
// instructions for it.

#include <atomic>
#include <cstdint>

#include "render/pass_rules.h"

namespace smear_lanes {
// Lanes in all: the columns worked and, on their left, the ones they read.
inline constexpr int width = 64;
// A pixel takes its colour from up to this many columns to its left.
inline constexpr int reach = smear_reach;
// Columns one group works at most.
inline constexpr int columns = width - reach;

// Whether group() can run here, and is to: where the lanes are built
// (VAPORILLANTRIX_SMEAR_LANES) and the processor has their instructions.
bool available();
// false: the smear keeps to its portable form, as where the processor lacks
// the vector instructions (true again lets it choose).
void use(bool allowed);
// Whether this processor has the lanes' instructions; only where they are
// built.
bool vectors_here();

// false: the one-thread groups keep to AVX2's vectors where the processor has
// AVX-512's too (true again lets it choose).
void use_widest(bool allowed);
// Whether this processor has the AVX-512 instructions the widest lanes use.
bool widest_here();

// Whether group() takes x0 = 0 on a screen W columns wide, its first
// columns reading round the left edge the last ones, which the pass has not
// reached yet: for the widest lanes, where those columns lie right of the
// group.
bool takes_edge(int W);

// Smears columns x0 to x0 + n - 1 (reach <= x0, or x0 = 0 where
// takes_edge(); 1 <= n <= columns) of an H-row screen, all rows but the
// bottom one, as the one-pixel pass would, the columns left of x0 being
// done; `state` is the generator's state before column x0's first draw.
void group(int x0, int n, int H, uint32_t state);

// Bytes of each row that one group hands the next: the `reach` lanes the next
// one reads on its left, padded to eight so that a row is one 8-byte move.
inline constexpr int handed_row = 8;
static_assert(handed_row >= reach);
// Rows of the six left lanes that one group hands the next, handed_row bytes
// a row.
int context_rows(int H);
// Steps of a group worked between two looks at its neighbours.
inline constexpr int band_steps = 128;

// Whether group_in_bands() streams its rows, as the widest lanes do: its
// groups then read the columns on their left from the screen, once
// `left_done` counts the rows there finished, and neither hand nor take
// rows in `left` and `right` (which may be null).
bool streams();

// group() for groups on several threads at once. A group reads the columns
// on its left as the group before it hands them over, row by row, in `left`
// (context_rows(H) × handed_row bytes), waiting for `left_done` to count them; null
// for the first group, which reads them from the screen. It hands its own
// last six columns on in `right` the same way, counting them in
// `right_done`; null for the last group.
void group_in_bands(int x0, int n, int H, uint32_t state, const uint8_t* left,
                    const std::atomic<int>* left_done, uint8_t* right, std::atomic<int>* right_done);
}  // namespace smear_lanes
