// The page's canvas as the program's display. It takes the window's place
// (there is no terminal picture in a page): each present turns the indices
// into 8-bit colours, hands them to the canvas and gives the page its event
// loop for a moment, so that the picture shows and keys come in while the
// passes run. A click or tap on the picture counts as a key.

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "display.h"
#include "keyqueue.h"
#include "random.h"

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

    ~canvas_display() override { page_canvas_close(); }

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

std::unique_ptr<display::backend> display::open_window(const frame& f) {
    return std::make_unique<canvas_display>(f);
}

std::unique_ptr<display::backend> display::open_terminal(const frame&) { return nullptr; }
