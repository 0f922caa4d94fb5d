// Choosing the display that shows the surface (a window, else the terminal,
// or none off-screen) and driving it: presents spaced out while the passes
// run, from kbhit, and the display's events while the console waits.

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "platform/surface/display.h"
#include "platform/surface/internal/parts.h"
#include "platform/system/clock.h"
#include "platform/system/random.h"
#include "platform/terminal/terminal.h"

namespace {

// The console's hand for the terminal's keys (see take_terminal_keys_by).
void (*terminal_keys_taker)(int fd) = nullptr;

// Whether initgraph opens only the off-screen frame buffer.
bool offscreen_only = false;
// The display showing the surface; none while closed or off-screen.
std::unique_ptr<display::backend> live;
// The earliest time of the next present from kbhit.
long next_present_ms = 0;

// How to paint the picture again, for back ends that save or show it.
std::string remake_text;
// Why the last window asked for could not open; empty when it did, or
// when no window system was named.
std::string why_no_window;
// Why the terminal on standard output cannot show the picture; empty when it
// can or is no terminal.
std::string why_no_terminal;
// Whether a line of ours has been written: before it, the terminal's line
// may still hold a prompt whose answer came from a pipe.
bool said_before = false;

// The step of the picture under way, as setpicturestep was told; no step
// once it is painted.
const char* step_what = nullptr;
int step_at = 0, step_of = 0;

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
    return "vaporillantrix: nowhere to show the picture: " + window + ", and " +
           (why_no_terminal.empty() ? "standard output is not a terminal" : why_no_terminal);
}

}  // namespace

bool surface::show(const display::frame& f) {
    surface::set_no_display_reason("");
    if (!offscreen_only) {
        why_no_window.clear();
        why_no_terminal.clear();
        live = display::open_window(f);
        // Said before the terminal takes its alternate screen, where the
        // line would be lost; where the terminal cannot show the picture
        // either, the stop says it all.
        if (!live && !why_no_window.empty() && terminal::is_tty(STDOUT_FILENO))
            say("vaporillantrix: " + why_no_window + "; the picture shows in the terminal");
        if (!live) live = display::open_terminal(f);
        if (!live) {
            surface::set_no_display_reason(reason_for_no_display());
            return false;
        }
        // Keys typed in the terminal count while the picture shows, Ctrl+S
        // among them; with the answers from a pipe, they are typed on the
        // controlling terminal.
        const int keys = terminal::keys_fd();
        if (keys >= 0) {
            terminal::keys_raw(true, true);
            if (keys != STDIN_FILENO && terminal_keys_taker) terminal_keys_taker(keys);
        }
    }
    next_present_ms = 0;
    changed();
    return true;
}

void surface::take_terminal_keys_by(void (*take)(int fd)) { terminal_keys_taker = take; }

void surface::hide() {
    if (live && terminal::keys_fd() >= 0) terminal::keys_raw(false);
    live.reset();
}

void surface::set_offscreen(bool on) { offscreen_only = on; }

void surface::present_when_due() {
    changed();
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
    if (take_changes()) live->present(f);
    live->pump(f);
}

bool surface::display_has_keyboard() { return live && live->has_keyboard(); }

void setremakecommand(const std::string& command) { remake_text = command; }

const std::string& surface::remake() { return remake_text; }

void setpicturestep(const char* what, int step, int steps) {
    const bool painted = !what && step_what;
    step_what = what;
    step_at = step;
    step_of = steps;
    if (painted && live) live->painted(rt::seeded());
}

std::string surface::picture_comment() {
    if (!step_what) return remake_text;
    std::string comment = std::string("unfinished, saved ") + step_what;
    if (step_of > 0) comment += " " + std::to_string(step_at) + " of " + std::to_string(step_of);
    return comment + "; the finished picture: " + remake_text;
}

bool surface::save_shown() {
    if (!live) return false;
    live->save(current_frame());
    return true;
}

bool surface::tell_on_display(const std::string& line) { return live && live->tell(line); }

void surface::say(const std::string& line) {
    if (tell_on_display(line)) return;
    terminal::flush_output();
    std::cerr << (said_before ? "" : "\n") << line << std::endl;
    said_before = true;
}

void display::window_failed(const std::string& why) { why_no_window = why; }

void display::terminal_failed(const std::string& why) { why_no_terminal = why; }
