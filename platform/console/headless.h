#pragma once
// For programs and tests that run the stages without a user: choose the
// off-screen display, open it at any size, read the frame buffer and the
// palette back, and make a key pending.

#include <cstdint>

#include "platform/surface/display.h"

namespace headless {
// From now on initgraph opens an off-screen frame buffer, never a window or
// the terminal, and the console reads no input: keys come only from press_key.
// With false, initgraph shows the picture on a display again; the console's
// input stays as it is.
void use_offscreen(bool on = true);
// The sizes the stages can draw: the sky's bands are a hundredth of the
// height, and every coordinate the stages draw at is 16 bits.
constexpr int min_width = 1;
constexpr int min_height = 100;
constexpr int max_side = 32767;
// The size that the next initgraph opens instead of the mode table's, for
// pictures of free sizes; 0, 0 goes back to the table. A size the stages
// cannot draw (outside the limits above) is refused with false, and the size
// chosen before stays.
bool set_size(int width, int height);
// The frame buffer and its palette, as they stand (nullptr while closed).
const uint8_t* pixels();
int width();
int height();
// The colours the 256 indices show now, after setpalette and setrgbpalette.
void palette(display::rgb6 out[256]);
// Makes a key pending, as if typed.
void press_key(uint8_t code);
// Makes a key pending at a chosen look at the keyboard: after `looks` more
// calls of kbhit have found none (0: at the next one), as if typed just
// then, so that a test can end a pass at an exact column or group without
// racing the clock. A negative count cancels it.
void press_key_at_look(long looks, uint8_t code);
// The next kbhit reads the input, however soon after its last read (it
// reads at most every few milliseconds otherwise), so that a test knows
// what was written before has been seen.
void look_at_input();
// From now on the console reads this descriptor instead of standard input,
// starting afresh with nothing pending; with -1 it reads nothing, as if the
// input had ended.
void use_input(int fd);
}  // namespace headless
