#pragma once
// What the headless use of the surface sets and reads (platform only): the
// off-screen display, a free size, the palette as the displays show it.

#include "platform/surface/display.h"

namespace surface {
// Whether show opens only the off-screen frame buffer.
void set_offscreen(bool on);
// The size the next initgraph opens at instead of the mode's; 0, 0 for none.
void force_size(int width, int height);
// The colours the 256 indices show now.
void read_palette(display::rgb6 out[256]);
}  // namespace surface
