// The page's canvas as the program's display. It takes the window's place
// (there is no terminal picture in a page): each present turns the indices
// into 8-bit colours, hands them to the canvas and gives the page its event
// loop for a moment, so that the picture shows and keys come in while the
// passes run. A click or tap on the picture counts as a key. The page's Save
// PNG asks for the renderer's own file of the picture (page_png).

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/files/png_encode.h"
#include "platform/input/keyqueue.h"
#include "platform/surface/display.h"
#include "platform/system/random.h"

namespace {

// clang-format off
EM_JS(void, page_canvas_open, (int width, int height, int seed, const char* command), {
    Module.page.canvasOpen(width, height, seed, UTF8ToString(command));
});

EM_JS(void, page_canvas_show, (const uint8_t* rgba, int width, int height), {
    Module.page.canvasShow(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
});

EM_JS(int, page_canvas_clicks, (), { return Module.page.canvasClicks(); });

EM_JS(void, page_canvas_close, (), { Module.page.canvasClose(); });

EM_JS(void, page_png_file, (const uint8_t* bytes, int size), {
    Module.page.pngFile = HEAPU8.slice(bytes, bytes + size);
});

// A task of its own for the page to run in: a message, which unlike a timer
// is not held back to 4 ms when it comes again and again.
EM_ASYNC_JS(void, page_yield, (), {
    await new Promise((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = resolve;
        channel.port2.postMessage(0);
    });
});
// clang-format on

// The picture for Save PNG once the canvas has closed (the credits show):
// its indices, colours and command as they were.
struct kept_picture {
    std::vector<uint8_t> pixels;
    uint8_t colours[768] = {};
    int width = 0, height = 0;
    std::string command;
};
kept_picture kept;

// The picture as it stands: the live frame while graphics is open.
void keep_picture() {
    const display::frame f = surface::current_frame();
    if (!f.pixels) return;
    const uint8_t* in = reinterpret_cast<const uint8_t*>(f.pixels);
    kept.pixels.assign(in, in + static_cast<size_t>(f.width) * f.height);
    for (int k = 0; k < 256; ++k) {
        kept.colours[3 * k] = display::level8(f.palette[k].r);
        kept.colours[3 * k + 1] = display::level8(f.palette[k].g);
        kept.colours[3 * k + 2] = display::level8(f.palette[k].b);
    }
    kept.width = f.width;
    kept.height = f.height;
    kept.command = surface::remake();
}

// The key a click on the picture gives: Enter.
constexpr uint8_t click_key = 13;

// Least time between presents while the passes run: 20 a second, enough to
// watch them.
constexpr double least_interval_ms = 50;
// Presents are spaced out to at least this many times their own cost (the
// page's turn included, in which the browser draws the canvas), so that they
// take at most about a twentieth of the passes' time, as in the window.
constexpr double present_share = 20;

class canvas_display final : public display::backend {
public:
    explicit canvas_display(const display::frame& f) : rgba_(static_cast<size_t>(f.width) * f.height) {
        page_canvas_open(f.width, f.height, rt::seeded(), surface::remake().c_str());
    }

    ~canvas_display() override {
        keep_picture();
        page_canvas_close();
    }

    void present(const display::frame& f) override {
        const double started = emscripten_get_now();
        uint32_t colour[256];
        for (int k = 0; k < 256; ++k) {
            const display::rgb6 c = f.palette[k];
            colour[k] = 0xFF000000u | static_cast<uint32_t>(display::level8(c.b)) << 16 |
                        static_cast<uint32_t>(display::level8(c.g)) << 8 | display::level8(c.r);
        }
        const size_t n = rgba_.size();
        const uint8_t* in = reinterpret_cast<const uint8_t*>(f.pixels);
        for (size_t k = 0; k < n; ++k) rgba_[k] = colour[in[k]];
        page_canvas_show(reinterpret_cast<const uint8_t*>(rgba_.data()), f.width, f.height);
        page_yield();
        cost_ms_ = emscripten_get_now() - started;
    }

    void pump(const display::frame&) override {
        for (int k = page_canvas_clicks(); k > 0; --k) keyqueue::push(click_key);
    }

    int interval_ms() const override {
        return static_cast<int>(std::clamp(cost_ms_ * present_share, least_interval_ms, 1000.0));
    }

    bool has_keyboard() const override { return false; }

private:
    // The frame as the canvas takes it: red, green, blue, alpha in memory.
    std::vector<uint32_t> rgba_;
    // What the last present cost, in milliseconds.
    double cost_ms_ = 0;
};

}  // namespace

// The batch renderer's file of the picture on the canvas (the same encoder,
// the same chunks, the same Comment), handed to the page as
// Module.page.pngFile; returns its size, 0 before any picture.
extern "C" EMSCRIPTEN_KEEPALIVE int page_png() {
    if (surface::graphics_open()) keep_picture();
    if (kept.pixels.empty()) return 0;
    const std::vector<uint8_t> file =
        png_encode::encode(kept.pixels.data(), kept.width, kept.height, kept.colours, kept.command);
    page_png_file(file.data(), static_cast<int>(file.size()));
    return static_cast<int>(file.size());
}

std::unique_ptr<display::backend> display::open_window(const frame& f) {
    return std::make_unique<canvas_display>(f);
}

std::unique_ptr<display::backend> display::open_terminal(const frame&) { return nullptr; }
