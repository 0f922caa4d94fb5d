#pragma once
// The contract between the surface and its display back ends (platform only).
// The surface owns the one frame buffer and the palette; a back end only shows
// them. Each back end is opened by its factory, which returns nullptr when
// that kind of display cannot be had here.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/surface/graphics.h"

namespace display {

// One palette colour on the 6-bit scale of the colour registers, 0 to 63.
struct rgb6 {
    uint8_t r, g, b;
};

// What a back end shows: the live frame buffer and the colours its indices
// stand for. `mode` is the driver's mode number, or -1 for a free size.
struct frame {
    const pixel_t* pixels;
    int width;
    int height;
    const rgb6* palette;  // 256 entries
    int mode;
};

// 6-bit colour level to 8 bits, so that 63 is 255.
constexpr uint8_t level8(uint8_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }

class backend {
public:
    virtual ~backend() = default;
    // Shows the frame as it stands now.
    virtual void present(const frame& f) = 0;
    // Handles what the display has pending (input, resizes, the close button)
    // without waiting. Keys go to the console's queue (platform/input/keyqueue.h).
    virtual void pump(const frame& f) = 0;
    // Least time between two presents made while the passes run.
    virtual int interval_ms() const = 0;
    // True when the display has a keyboard of its own (a window), so that
    // keys can still come when standard input has ended.
    virtual bool has_keyboard() const = 0;
    // The picture is painted; `seed` is the random generator's.
    virtual void painted(uint16_t seed) { (void)seed; }
    // Saves the picture as it stands (see surface::save_picture), where the
    // display can.
    virtual void save(const frame& f) { (void)f; }
    // Tells the user one line (a picture saved, say) where the display lets
    // it be seen; false when the display leaves it to standard error.
    virtual bool tell(const std::string& line) {
        (void)line;
        return false;
    }
};

std::unique_ptr<backend> open_window(const frame& f);
std::unique_ptr<backend> open_terminal(const frame& f);

}  // namespace display

namespace surface {
// True from a successful initgraph to closegraph.
inline bool graphics_open() { return pixels != nullptr; }
// Presenting is a side effect of the console's kbhit, which calls this each
// time: cheap unless a present is due, in which case the live display handles
// its events and shows the frame.
void present_when_due();
// Called by the console while getch waits: shows the frame if it changed
// since the last present, and handles the display's events.
void present_changes();
// True while the live display has a keyboard of its own.
bool display_has_keyboard();
// The frame as it stands, for a display that keeps it past the surface.
display::frame current_frame();
// The command last given to setremakecommand; empty before.
const std::string& remake();
// What a file saved now says of itself: the command above once the picture
// is painted, else that it is unfinished, at which step, and that command
// for the finished one.
std::string picture_comment();
// Saves the frame as it stands into the current folder as
// vaporillantrix-YYYYMMDD-HHMMSS.png (a number added when that is taken),
// with the comment above; says where, or why not, on a line of its own on
// standard error (or where the display shows it), and names every file
// saved once more as the program ends.
void save_picture(const display::frame& f);
// Saves the picture on the live display, as its own save keys do; false,
// saving nothing, when no display that can save shows it.
bool save_shown();
// One line for the user (a picture saved, a window that could not open): on
// the display where it shows lines, else on standard error, on a line of
// its own.
void say(const std::string& line);
// Hands the line to the live display; false when it leaves it to say.
bool tell_on_display(const std::string& line);
// Who takes the keys typed on the controlling terminal while the picture
// shows, when the answers came from a pipe: the console, which sits above the
// surface, gives itself here, so the surface calls up through it alone.
void take_terminal_keys_by(void (*take)(int fd));
}  // namespace surface

namespace display {
// Told by open_window why a window system it was given could not give a
// window, for the line that says so.
void window_failed(const std::string& why);
// Told by open_terminal why the terminal on standard output cannot show the
// picture, for the stop that follows.
void terminal_failed(const std::string& why);
}  // namespace display
