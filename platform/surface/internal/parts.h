#pragma once
// What the surface's own files reach in each other, and nothing outside the
// surface can: the frame buffer and its palette (surface.cpp), the driver
// that opens them (graphics.cpp), the display that shows them (screen.cpp).

#include <string>
#include <utility>

#include "platform/surface/display.h"
#include "platform/surface/offscreen.h"

namespace surface {
// Allocates the frame buffer at width by height, blank, with the palette and
// the colours as initgraph leaves them; mode is the driver's, or -1.
void open_buffer(int width, int height, int mode);
// Frees the frame buffer; graphics is closed from then on.
void close_buffer();

// Shows the frame on the first display that can be had (none when off-screen
// only); false, with the reason kept for not_initialized, when none can.
bool show(const display::frame& f);
// Closes the display that shows the frame, if one does.
void hide();
// The frame buffer and its palette (surface.cpp) know nothing of the display
// that shows them (screen.cpp): it asks them, and keeps them told why there
// is none, so the calls run one way only.
//
// The frame or its palette changed since the display last showed it; inline,
// since every look at the keyboard sets it.
inline bool frame_changed = false;
// The frame changed: the next chance to present shows it.
inline void changed() { frame_changed = true; }
// Whether the frame changed since the last call, which forgets it.
inline bool take_changes() { return std::exchange(frame_changed, false); }
// Why the last show found no display; empty when it found one.
void set_no_display_reason(const std::string& why);
const std::string& no_display_reason();
}  // namespace surface
