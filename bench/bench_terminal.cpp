#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/displays/terminal_picture.h"
#include "platform/surface/graphics.h"
#include "render/stages.h"

namespace {

// A picture of the largest mode as the passes leave it: sky, puffs, one
// anti-aliasing pass.
termpic::snapshot painted() {
    headless::use_offscreen();
    choosemode('5');
    grafikk();
    gradvis();
    for (int k = 0; k < 200; ++k)
        megadot(static_cast<int16_t>((k * 397) % Xoppl), static_cast<int16_t>((k * 211) % Yoppl));
    aliasall();
    termpic::snapshot s;
    s.width = headless::width();
    s.height = headless::height();
    const auto* p = reinterpret_cast<const pixel_t*>(headless::pixels());
    s.indices.assign(p, p + static_cast<size_t>(s.width) * s.height);
    headless::palette(s.palette);
    closegraph();
    return s;
}

struct terminal_kind {
    const char* name;
    std::vector<std::string> env;
};

const terminal_kind kinds[] = {
    {"kitty", {"TERM=xterm-kitty"}},
    {"sixel", {"TERM=mlterm"}},
    {"iterm2", {"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"}},
    {"truecolour symbols", {"TERM=xterm-256color", "COLORTERM=truecolor"}},
    {"256-colour symbols", {"TERM=xterm"}},
};

std::vector<char*> envp(const terminal_kind& kind) {
    std::vector<char*> out;
    for (const auto& v : kind.env) out.push_back(const_cast<char*>(v.c_str()));
    out.push_back(nullptr);
    return out;
}

// A terminal of 160x48 cells of 8x16 pixels.
constexpr termpic::grid terminal{160, 48, 8, 16};

}  // namespace

// What the passes pay for one present: copying the frame for the worker,
// which meanwhile draws the frames it took before.
static void BM_Present(benchmark::State& state) {
    const termpic::snapshot s = painted();
    const int none = open("/dev/null", O_WRONLY);
    auto env = envp(kinds[state.range(0)]);
    termpic::presenter view(none, env.data());
    const display::frame f{s.indices.data(), s.width, s.height, s.palette, 4};
    for (auto _ : state) view.submit(f, false);
    view.finish();
    close(none);
    state.SetLabel(kinds[state.range(0)].name);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(s.indices.size()));
}
BENCHMARK(BM_Present)->Arg(1)->Arg(3)->Unit(benchmark::kMicrosecond);

// What the worker pays for one update: palette conversion, the picture, the
// text of the update.
static void BM_Render(benchmark::State& state) {
    const termpic::snapshot s = painted();
    auto env = envp(kinds[state.range(0)]);
    termpic::picture pic(env.data());
    std::string out;
    for (auto _ : state) {
        out.clear();
        pic.render(s, terminal, false, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetLabel(kinds[state.range(0)].name);
    state.counters["update_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Render)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// Anti-aliasing passes with the terminal display drawing beside them at its
// pace, 15 updates a second; -1 draws nothing, for comparison.
static void BM_AliasallWhilePresenting(benchmark::State& state) {
    headless::use_offscreen();
    choosemode('5');
    grafikk();
    gradvis();
    display::rgb6 palette[256];
    headless::palette(palette);
    const int none = open("/dev/null", O_WRONLY);
    std::unique_ptr<termpic::presenter> view;
    if (state.range(0) >= 0) {
        auto env = envp(kinds[state.range(0)]);
        view = std::make_unique<termpic::presenter>(none, env.data());
    }
    const display::frame f{surface::pixels, Xoppl, Yoppl, palette, 4};
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        aliasall();
        if (view && std::chrono::steady_clock::now() >= next) {
            view->submit(f, false);
            next += std::chrono::milliseconds(66);
        }
    }
    view.reset();
    close(none);
    closegraph();
    state.SetLabel(state.range(0) >= 0 ? kinds[state.range(0)].name : "no display");
}
BENCHMARK(BM_AliasallWhilePresenting)->Arg(-1)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
