#pragma once
// The picture stages. Each works in place on the screen, through the surface.

#include <cstdint>

// Paints the sky: bands whose colour rises by one from 120 at the top row.
void gradvis();
// One cloud puff centred at column X, row Y.
void megadot(int16_t X, int16_t Y);
// One wind-smear pass; ends at the next column when a key is waiting.
void smear();
// One anti-aliasing pass; ends at the next column when a key is waiting.
void aliasall();
// The new colour of the pixel at column X, row Y under one pass.
int16_t antialias(int16_t X, int16_t Y);
