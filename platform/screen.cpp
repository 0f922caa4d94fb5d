// Choosing the display that shows the surface (a window, else the terminal,
// or none off-screen) and driving it: presents spaced out while the passes
// run, from kbhit, and the display's events while the console waits.

#include <cstdlib>
#include <memory>
#include <string>

#include "clock.h"
#include "display.h"
#include "surface_parts.h"
#include "terminal.h"

namespace {

// Whether initgraph opens only the off-screen frame buffer.
bool offscreen_only = false;
// The display showing the surface; none while closed or off-screen.
std::unique_ptr<display::backend> live;
// Why the last initgraph found no display, for the stop that follows; empty
// when it found one.
std::string why_no_display;
// The earliest time of the next present from kbhit.
long next_present_ms = 0;
// The frame or its palette changed since the last present.
bool stale = false;

// How to paint the picture again, for back ends that save or show it.
std::string remake_text;

// What a newcomer has to change to see the picture: no window system could be
// had, and standard output is no terminal to draw in.
std::string reason_for_no_display() {
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        named += named.empty() ? "" : ", ";
        named += std::string(name) + "=" + value;
    }
    const std::string window = named.empty() ? "no window system (DISPLAY and WAYLAND_DISPLAY are unset)"
                                             : "no window system could be reached (" + named + ")";
    return "vaporillantrix: nowhere to show the picture: " + window +
           ", and standard output is not a terminal";
}

}  // namespace

bool surface::show(const display::frame& f) {
    why_no_display.clear();
    if (!offscreen_only) {
        live = display::open_window(f);
        if (!live) live = display::open_terminal(f);
        if (!live) {
            why_no_display = reason_for_no_display();
            return false;
        }
        // Keys typed in the terminal count while the picture shows.
        if (terminal::is_tty(0)) terminal::keys_raw(true);
    }
    next_present_ms = 0;
    stale = true;
    return true;
}

void surface::hide() {
    if (live && terminal::is_tty(0)) terminal::keys_raw(false);
    live.reset();
}

void surface::changed() { stale = true; }

const std::string& surface::no_display_reason() { return why_no_display; }

void surface::set_offscreen(bool on) { offscreen_only = on; }

void surface::present_when_due() {
    stale = true;
    if (!live) return;
    const long now = hot_ms();
    if (now < next_present_ms) return;
    const display::frame f = current_frame();
    live->pump(f);
    live->present(f);
    // Asked after the present, so that its interval knows what this one cost.
    next_present_ms = now + live->interval_ms();
}

void surface::present_changes() {
    if (!live) return;
    const display::frame f = current_frame();
    if (stale) {
        live->present(f);
        stale = false;
    }
    live->pump(f);
}

bool surface::display_has_keyboard() { return live && live->has_keyboard(); }

void setremakecommand(const std::string& command) { remake_text = command; }

const std::string& surface::remake() { return remake_text; }
