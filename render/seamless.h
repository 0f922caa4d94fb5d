#pragma once
// The stages' variants for pictures that wrap from the right edge to the
// left, so that copies laid side by side show no seam.
//
// Both passes work in place, column by column from the left, as the plain
// ones do; but where the plain pass at the left edge reads columns of the
// right edge that it has not come to yet, these read what those columns are
// about to become: a short run of the pass over the right edge, made first
// on a copy, stands in for them until the left columns are done. Without it
// the left edge would meet the right one a pass behind, and show a seam.

#include <cstdint>

// One wind-smear pass whose sources left of the screen come from the right
// edge as the pass leaves it. Its draws for the right edge come first, since
// the run ahead of the pass uses them too. Ends at the next column when a key
// is waiting.
void smear_seamless();
// One anti-aliasing pass whose left and right neighbours are taken across the
// edge instead of moving the window inward; the top and bottom rows keep the
// inward rule. Ends at the next column when a key is waiting.
void aliasall_seamless();
// The new colour of the pixel at column X, row Y, from the screen as it
// stands, its neighbours across the left and right edges.
int16_t antialias_seamless(int16_t X, int16_t Y);
