// What the window costs the passes: the surface's rate-limited hook, one
// present per mode, and the whole picture at the maximum settings shown in
// the window against the same picture off-screen. Needs a window system.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "flow/sequence.h"
#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/surface/display.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "render/stages.h"

namespace {

bool window_system(benchmark::State& state) {
    const char* x = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((x && *x) || (wayland && *wayland)) return true;
    state.SkipWithError("no window system (DISPLAY or WAYLAND_DISPLAY)");
    return false;
}

// Opens the window in the mode of menu key '1' + mode, with the sky painted.
bool open_window_mode(benchmark::State& state, int mode) {
    headless::use_offscreen(false);
    choosemode(static_cast<int16_t>('1' + mode));
    grafikk();
    if (!headless::pixels()) {
        state.SkipWithError("no window could be opened");
        return false;
    }
    gradvis();
    return true;
}

// The hook that kbhit calls before every column, presents included at their
// rate: what the passes pay for it per call.
void BM_Tick(benchmark::State& state) {
    if (!window_system(state) || !open_window_mode(state, 4)) return;
    for (auto _ : state) surface::present_when_due();
    closegraph();
}

// One present of a whole frame: through the palette into the texture, scaled
// to the window and shown. The window opens at its usual size.
void BM_Present(benchmark::State& state) {
    if (!window_system(state)) return;
    const int mode = static_cast<int>(state.range(0));
    choosemode(static_cast<int16_t>('1' + mode));
    std::vector<pixel_t> pixels(static_cast<size_t>(Xoppl) * Yoppl);
    for (size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<pixel_t>(k * 7 % 256);
    display::rgb6 palette[256];
    for (int k = 0; k < 256; ++k) palette[k] = {static_cast<uint8_t>(k / 4), static_cast<uint8_t>(k / 4), 63};
    const display::frame f{pixels.data(), Xoppl, Yoppl, palette, mode};
    const std::unique_ptr<display::backend> window = display::open_window(f);
    if (!window) {
        state.SkipWithError("no window could be opened");
        return;
    }
    for (auto _ : state) window->present(f);
    state.SetLabel(std::to_string(Xoppl) + "x" + std::to_string(Yoppl));
}

// The whole 1024x768 picture at density 1000, wind 10, anti-aliasing 10:
// off-screen (0) and in the window (1), the display opened once.
void BM_WholePicture(benchmark::State& state) {
    const bool window = state.range(0) == 1;
    if (window) {
        if (!window_system(state) || !open_window_mode(state, 4)) return;
    } else {
        headless::use_offscreen();
        choosemode('5');
        grafikk();
    }
    for (auto _ : state) {
        rt::srand(1);
        picture(1000, 10, 10);
    }
    closegraph();
    headless::use_offscreen(false);
    state.SetLabel(window ? "window" : "off-screen");
}

}  // namespace

BENCHMARK(BM_Tick);
BENCHMARK(BM_Present)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholePicture)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(3);

BENCHMARK_MAIN();
