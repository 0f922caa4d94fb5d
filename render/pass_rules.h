#pragma once
// The rules that every form of the stages keeps (the plain passes in
// render/yardstick.h, the fast ones, the seamless ones, the puffs drawn
// again across the edge), each stated once.

#include <cstdint>

#include "geometry/modes.h"

// A smeared pixel takes its colour from up to this many columns to its left:
// random(smear_reach + 1) picks how many.
inline constexpr int smear_reach = 6;

// The radius of a puff at row Y: its large disc's; the small one's is a
// third of it, off to the left by half of it.
inline int puff_radius(int Y) { return Yoppl / 20 - Y / 20; }

// The anti-aliasing averages the 3 x 3 pixels around a pixel, the window
// moved inward at an edge it would cross: the row or column `v` of `size`
// whose window is centred where it stays inside.
inline int inward(int v, int size) {
    if (v == 0) v = 1;
    if (v == size - 1) v = size - 2;
    return v;
}
// The average of the nine: each weighs 0.111, taken down.
constexpr int weigh_nine(int S) { return 111 * S / 1000; }
