// The surface: the frame buffer, the palette, the drawing primitives, the
// built-in "Svga256" driver, and the choice of display back end.

#include "graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "display.h"
#include "headless.h"
#include "keyqueue.h"
#include "terminal.h"

namespace {

// Drivers registered by installuserdriver, in order; only their callbacks
// matter, since the one driver that exists is built in.
std::vector<std::pair<std::string, int16_t (*)()>> detectors;

std::vector<pixel_t> buffer;
std::vector<pixel_t*> row_starts;
// Colour registers (6-bit) and the entry-to-register map of setpalette.
display::rgb6 registers[256];
uint8_t entry_map[256];
display::rgb6 shown[256];  // registers seen through the map, for back ends
int open_mode = -1;

int16_t fill_colour = 0;
int16_t draw_colour = 0;

// How to paint the picture again, for back ends that save or show it.
std::string remake_text;

bool offscreen_only = false;
int forced_width = 0;
int forced_height = 0;

std::unique_ptr<display::backend> live;
// Why the last initgraph found no display, for the stop that follows; empty
// when it found one.
std::string why_no_display;
long next_present_ms = 0;
bool stale = false;

// What a newcomer has to change to see the picture: no window system could be
// had, and standard output is no terminal to draw in.
std::string no_display_reason() {
    std::string named;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (!value || !*value) continue;
        named += named.empty() ? "" : ", ";
        named += std::string(name) + "=" + value;
    }
    const std::string window = named.empty() ? "no window system (DISPLAY and WAYLAND_DISPLAY are unset)"
                                             : "no window system could be reached (" + named + ")";
    return "vaporillantrix: nowhere to show the picture: " + window + ", and standard output is not a terminal";
}

void require_open() {
    if (!surface::graphics_open()) surface::not_initialized();
}

display::frame current_frame() {
    return {buffer.data(), static_cast<int>(surface::width), static_cast<int>(surface::height), shown,
            open_mode};
}

void remap(int entry) { shown[entry] = registers[entry_map[entry]]; }

void plot(int x, int y, int16_t colour) {
    if (x >= 0 && x < surface::width && y >= 0 && y < surface::height)
        buffer[y * surface::width + x] = static_cast<pixel_t>(colour & 0xFF);
}

// Paints the columns x0..x1 of row y, clipped.
void span(int x0, int x1, int y, int16_t colour) {
    if (y < 0 || y >= surface::height || x1 < x0) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, static_cast<int>(surface::width) - 1);
    for (int x = x0; x <= x1; ++x) buffer[y * surface::width + x] = static_cast<pixel_t>(colour & 0xFF);
}

using wide = __int128;

// Half-width of the ellipse's row dy: the largest dx that it covers there,
// or -1 when the row lies outside it. A pixel is covered exactly when
// 4·dx²·(2ry+1)² + 4·dy²·(2rx+1)² ≤ (2rx+1)²·(2ry+1)².
long half_width(long dy, long rx, long ry) {
    const wide a = static_cast<wide>(2 * rx + 1) * (2 * rx + 1);
    const wide b = static_cast<wide>(2 * ry + 1) * (2 * ry + 1);
    const wide rest = a * b - 4 * static_cast<wide>(dy) * dy * a;
    if (rest < 0) return -1;
    auto fits = [&](long dx) { return 4 * static_cast<wide>(dx) * dx * b <= rest; };
    long dx = static_cast<long>(std::sqrt(static_cast<double>(rest) / static_cast<double>(4 * b)));
    while (dx > 0 && !fits(dx)) --dx;
    while (fits(dx + 1)) ++dx;
    return dx;
}

}  // namespace

void surface::not_initialized() {
    std::cout << "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n";
    terminal::flush_output();
    if (!why_no_display.empty()) std::cerr << why_no_display << std::endl;
    std::exit(255);
}

int16_t installuserdriver(const char* name, int16_t (*detect)()) {
    // A name registered again keeps its number and takes the new callback.
    for (size_t k = 0; k < detectors.size(); ++k)
        if (detectors[k].first == name) {
            detectors[k].second = detect;
            return static_cast<int16_t>(10 + k);
        }
    detectors.emplace_back(name, detect);
    return static_cast<int16_t>(9 + detectors.size());
}

void initgraph(int16_t* graphdriver, int16_t* graphmode, const char*) {
    if (surface::graphics_open()) closegraph();
    int mode = -1;
    int16_t driver = 0;
    if (*graphdriver == 0) {
        for (size_t k = 0; k < detectors.size() && mode < 0; ++k) {
            const int16_t answer = detectors[k].second();
            if (answer >= 0) {
                mode = answer;
                driver = static_cast<int16_t>(10 + k);
            }
        }
    }
    if (mode < 0 || mode > 4) {
        *graphdriver = -2;  // no driver answered for a mode it has
        return;
    }
    const int w = forced_width > 0 ? forced_width : modetable[mode][0];
    const int h = forced_height > 0 ? forced_height : modetable[mode][1];
    buffer.assign(static_cast<size_t>(w) * h, pixel_t{0});
    surface::pixels = buffer.data();
    row_starts.resize(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) row_starts[y] = buffer.data() + static_cast<size_t>(y) * w;
    surface::rows = row_starts.data();
    surface::width = w;
    surface::height = h;
    open_mode = forced_width > 0 ? -1 : mode;
    for (int k = 0; k < 256; ++k) {
        registers[k] = {0, 0, 0};
        entry_map[k] = static_cast<uint8_t>(k);
        remap(k);
    }
    fill_colour = draw_colour = 15;
    why_no_display.clear();
    if (!offscreen_only) {
        live = display::open_window(current_frame());
        if (!live) live = display::open_terminal(current_frame());
        if (!live) {
            why_no_display = no_display_reason();
            buffer.clear();
            buffer.shrink_to_fit();
            surface::pixels = nullptr;
            surface::width = surface::height = 0;
            *graphdriver = -3;  // no display to show it on
            return;
        }
        // Keys typed in the terminal count while the picture shows.
        if (terminal::is_tty(0)) terminal::keys_raw(true);
    }
    *graphdriver = driver;
    *graphmode = static_cast<int16_t>(mode);
    next_present_ms = 0;
    stale = true;
}

void closegraph() {
    if (live && terminal::is_tty(0)) terminal::keys_raw(false);
    live.reset();
    buffer.clear();
    buffer.shrink_to_fit();
    surface::pixels = nullptr;
    surface::width = surface::height = 0;
    open_mode = -1;
}

void setpalette(int16_t index, int16_t colour) {
    if (!surface::graphics_open() || index < 0 || index > 255) return;
    entry_map[index] = static_cast<uint8_t>(colour & 0xFF);
    remap(index);
    stale = true;
}

void setrgbpalette(int16_t index, int16_t red, int16_t green, int16_t blue) {
    require_open();
    const int reg = index & 0xFF;
    registers[reg] = {static_cast<uint8_t>(red & 63), static_cast<uint8_t>(green & 63),
                      static_cast<uint8_t>(blue & 63)};
    for (int k = 0; k < 256; ++k)
        if (entry_map[k] == reg) remap(k);
    stale = true;
}

void setfillstyle(int16_t, int16_t colour) {
    require_open();
    fill_colour = static_cast<int16_t>(colour & 0xFF);
}

void setcolor(int16_t colour) {
    require_open();
    draw_colour = static_cast<int16_t>(colour & 0xFF);
}

void fillellipse(int16_t x, int16_t y, int16_t xradius, int16_t yradius) {
    require_open();
    stale = true;
    if (xradius < 0 || yradius < 0) return;
    const long rx = xradius, ry = yradius;
    long above = -1, here = half_width(-ry, rx, ry);
    for (long dy = -ry; dy <= ry; ++dy) {
        const long below = dy < ry ? half_width(dy + 1, rx, ry) : -1;
        // Interior: covered with all four neighbours covered.
        const long inner = std::min({here - 1, above, below});
        const int row = static_cast<int>(y + dy);
        if (inner >= 0) {
            span(static_cast<int>(x - here), static_cast<int>(x - inner - 1), row, draw_colour);
            span(static_cast<int>(x - inner), static_cast<int>(x + inner), row, fill_colour);
            span(static_cast<int>(x + inner + 1), static_cast<int>(x + here), row, draw_colour);
        } else {
            span(static_cast<int>(x - here), static_cast<int>(x + here), row, draw_colour);
        }
        above = here;
        here = below;
    }
}

void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    require_open();
    stale = true;
    int x = x1, y = y1;
    const int dx = std::abs(x2 - x1), sx = x1 < x2 ? 1 : -1;
    const int dy = -std::abs(y2 - y1), sy = y1 < y2 ? 1 : -1;
    int err = dx + dy;
    for (;;) {
        plot(x, y, draw_colour);
        if (x == x2 && y == y2) break;
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

void surface::tick() {
    stale = true;
    if (!live) return;
    const long now = coarse_ms();
    if (now < next_present_ms) return;
    next_present_ms = now + live->interval_ms();
    const display::frame f = current_frame();
    live->pump(f);
    live->present(f);
}

void surface::refresh() {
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

void headless::use_offscreen(bool on) {
    offscreen_only = on;
    if (on) use_input(-1);
}

bool headless::set_size(int width, int height) {
    const bool table = width == 0 && height == 0;
    // The sky's bands are a hundredth of the height, and every coordinate
    // the stages draw at is 16 bits.
    if (!table && (width < 1 || width > 32767 || height < 100 || height > 32767)) return false;
    forced_width = width;
    forced_height = height;
    return true;
}

const uint8_t* headless::pixels() {
    return surface::graphics_open() ? reinterpret_cast<const uint8_t*>(buffer.data()) : nullptr;
}

int headless::width() { return static_cast<int>(surface::width); }
int headless::height() { return static_cast<int>(surface::height); }

void headless::palette(display::rgb6 out[256]) { std::copy(shown, shown + 256, out); }

void headless::press_key(uint8_t code) { keyqueue::push(code); }
