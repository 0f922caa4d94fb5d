// The surface: the frame buffer and its palette, and the drawing primitives
// on them.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/surface/graphics.h"
#include "platform/surface/internal/parts.h"
#include "platform/system/big_blocks.h"
#include "platform/terminal/terminal.h"

namespace {

// The frame buffer's cells, row after row, black when opened: fresh pages,
// which come zeroed, so a big frame is not written twice before the sky is
// painted on it.
big_blocks::block buffer;
// Where each row of the buffer starts, which surface::rows points at.
std::vector<pixel_t*> row_starts;
// Colour registers (6-bit) and the entry-to-register map of setpalette.
display::rgb6 registers[256];
uint8_t entry_map[256];
// Whether some entry of the map shows another register than its own; until
// then a register's change is seen through its own entry alone.
bool remapped = false;
// The registers seen through the map: the colours the displays show.
display::rgb6 shown[256];
// The driver's mode the buffer was opened in, or -1 for a free size.
int open_mode = -1;

// Why the last initgraph found no display, for the stop that follows; empty
// when it found one.
std::string why_no_display;

// The colours of fillellipse's inside and of outlines and lines.
int16_t fill_colour = 0;
int16_t draw_colour = 0;

void require_open() {
    if (!surface::graphics_open()) surface::not_initialized();
}

void remap(int entry) { shown[entry] = registers[entry_map[entry]]; }

void plot(int x, int y, int16_t colour) {
    if (x >= 0 && x < surface::width && y >= 0 && y < surface::height)
        surface::pixels[y * surface::width + x] = static_cast<pixel_t>(colour & 0xFF);
}

// Paints the columns x0..x1 of row y, clipped.
void span(int x0, int x1, int y, int16_t colour) {
    if (y < 0 || y >= surface::height || x1 < x0) return;
    x0 = std::max(x0, 0);
    x1 = std::min(x1, static_cast<int>(surface::width) - 1);
    for (int x = x0; x <= x1; ++x)
        surface::pixels[y * surface::width + x] = static_cast<pixel_t>(colour & 0xFF);
}

using wide = __int128;

// Half-width of the ellipse's row dy: the largest dx that it covers there,
// or -1 when the row lies outside it. A pixel is covered exactly when
// 4·dx²·(2ry+1)² + 4·dy²·(2rx+1)² ≤ (2rx+1)²·(2ry+1)².
template <typename number>
long half_width(long dy, long rx, long ry) {
    const number a = static_cast<number>(2 * rx + 1) * (2 * rx + 1);
    const number b = static_cast<number>(2 * ry + 1) * (2 * ry + 1);
    const number rest = a * b - 4 * static_cast<number>(dy) * dy * a;
    if (rest < 0) return -1;
    auto fits = [&](long dx) { return 4 * static_cast<number>(dx) * dx * b <= rest; };
    long dx = static_cast<long>(std::sqrt(static_cast<double>(rest) / static_cast<double>(4 * b)));
    while (dx > 0 && !fits(dx)) --dx;
    while (fits(dx + 1)) ++dx;
    return dx;
}

// In 64 bits where every product fits (any ellipse a screen shows whole),
// which costs far less than 128 where those are emulated.
long half_width(long dy, long rx, long ry) {
    if (int64_t{2 * rx + 1} * (2 * ry + 1) <= (int64_t{1} << 30)) return half_width<int64_t>(dy, rx, ry);
    return half_width<wide>(dy, rx, ry);
}

// The half-widths of rows 0 to ry of the ellipses drawn lately (the rows
// above mirror those below), by radii: the puffs of a picture come in a few
// dozen sizes, drawn a thousand times.
const std::vector<long>& half_widths(long rx, long ry) {
    static std::unordered_map<uint64_t, std::vector<long>> known;
    const uint64_t key = static_cast<uint64_t>(rx) << 32 | static_cast<uint64_t>(ry);
    if (const auto found = known.find(key); found != known.end()) return found->second;
    // Kept small: an odd run of many sizes starts the list again.
    if (known.size() >= 256) known.clear();
    std::vector<long> widths(static_cast<size_t>(ry) + 1);
    for (long dy = 0; dy <= ry; ++dy) widths[dy] = half_width(dy, rx, ry);
    return known.emplace(key, std::move(widths)).first->second;
}

}  // namespace

void surface::open_buffer(int width, int height, int mode) {
    buffer.reset();
    buffer = big_blocks::take(static_cast<size_t>(width) * height);
    surface::pixels = reinterpret_cast<pixel_t*>(buffer.get());
    row_starts.resize(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) row_starts[y] = surface::pixels + static_cast<size_t>(y) * width;
    surface::rows = row_starts.data();
    surface::width = width;
    surface::height = height;
    open_mode = mode;
    for (int k = 0; k < 256; ++k) {
        registers[k] = {0, 0, 0};
        entry_map[k] = static_cast<uint8_t>(k);
        remap(k);
    }
    remapped = false;
    fill_colour = draw_colour = 15;
}

void surface::close_buffer() {
    buffer.reset();
    surface::pixels = nullptr;
    surface::width = surface::height = 0;
    open_mode = -1;
}

display::frame surface::current_frame() {
    return {surface::pixels, static_cast<int>(surface::width), static_cast<int>(surface::height), shown,
            open_mode};
}

void surface::read_palette(display::rgb6 out[256]) { std::copy(shown, shown + 256, out); }

void surface::set_no_display_reason(const std::string& why) { why_no_display = why; }

const std::string& surface::no_display_reason() { return why_no_display; }

void surface::not_initialized() {
    std::cout << "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n";
    terminal::flush_output();
    if (!no_display_reason().empty()) std::cerr << no_display_reason() << std::endl;
    std::exit(255);
}

void setpalette(int16_t index, int16_t colour) {
    if (!surface::graphics_open() || index < 0 || index > 255) return;
    entry_map[index] = static_cast<uint8_t>(colour & 0xFF);
    if (entry_map[index] != index) remapped = true;
    remap(index);
    surface::changed();
}

void setrgbpalette(int16_t index, int16_t red, int16_t green, int16_t blue) {
    require_open();
    const int reg = index & 0xFF;
    registers[reg] = {static_cast<uint8_t>(red & 63), static_cast<uint8_t>(green & 63),
                      static_cast<uint8_t>(blue & 63)};
    if (!remapped)
        remap(reg);
    else
        for (int k = 0; k < 256; ++k)
            if (entry_map[k] == reg) remap(k);
    surface::changed();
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
    surface::changed();
    if (xradius < 0 || yradius < 0) return;
    const long rx = xradius, ry = yradius;
    const std::vector<long>& widths = half_widths(rx, ry);
    long above = -1, here = widths[ry];
    for (long dy = -ry; dy <= ry; ++dy) {
        const long below = dy < ry ? widths[std::labs(dy + 1)] : -1;
        // Interior: covered with all four neighbours covered.
        const long inner = std::min({here - 1, above, below});
        const int row = static_cast<int>(y + dy);
        // One colour for the outline and the inside, as a puff has, makes
        // a row one span.
        if (inner >= 0 && fill_colour != draw_colour) {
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
    surface::changed();
    // A row, as the sky is drawn: the same pixels as the steps below, at once.
    if (y1 == y2) {
        span(std::min(x1, x2), std::max(x1, x2), y1, draw_colour);
        return;
    }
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
