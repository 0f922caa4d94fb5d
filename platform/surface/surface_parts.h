#pragma once
// What the surface's own files reach in each other (platform only): the
// frame buffer and its palette (surface.cpp), the driver that opens them
// (graphics.cpp), the display that shows them (screen.cpp), and the console's
// input, which headless.cpp points elsewhere.

#include <string>

#include "platform/surface/display.h"

namespace surface {
// Allocates the frame buffer at width by height, blank, with the palette and
// the colours as initgraph leaves them; mode is the driver's, or -1.
void open_buffer(int width, int height, int mode);
// Frees the frame buffer; graphics is closed from then on.
void close_buffer();
// The frame as it stands, for the display.
display::frame current_frame();
// The colours the 256 indices show now.
void read_palette(display::rgb6 out[256]);

// Shows the frame on the first display that can be had (none when off-screen
// only); false, with the reason kept for not_initialized, when none can.
bool show(const display::frame& f);
// Closes the display that shows the frame, if one does.
void hide();
// The frame buffer and its palette (surface.cpp) know nothing of the display
// that shows them (screen.cpp): it asks them, and keeps them told why there
// is none, so the calls run one way only.
//
// The frame changed: the next chance to present shows it.
void changed();
// Whether the frame changed since the last call, which forgets it.
bool take_changes();
// Why the last show found no display; empty when it found one.
void set_no_display_reason(const std::string& why);
const std::string& no_display_reason();
// Whether show opens only the off-screen frame buffer.
void set_offscreen(bool on);
// The size the next initgraph opens at instead of the mode's; 0, 0 for none.
void force_size(int width, int height);
}  // namespace surface

namespace console {
// Reads from fd from now on, afresh with nothing pending; -1 for nothing.
void read_from(int fd);
// Keys come from the terminal fd from now on; what standard input still
// holds stays unread.
void keys_from(int fd);
// The next kbhit reads the input, however soon after the last read.
void look_at_input();
// A key that kbhit makes pending after `looks` more looks (-1: none).
void key_at_look(long looks, uint8_t code);
}  // namespace console
