// The stages on the off-screen surface, per mode, and the whole picture at
// the maximum settings.

#include <benchmark/benchmark.h>

#include "../display/modes.h"
#include "../flow/sequence.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"
#include "../platform/random.h"
#include "../render/stages.h"

namespace {

// Opens the off-screen display in the mode of menu key '1' + range(0).
void open_mode(const benchmark::State& state) {
    headless::use_offscreen();
    choosemode(static_cast<int16_t>('1' + state.range(0)));
    grafikk();
    rt::srand(1);
}

void per_pixel(benchmark::State& state, long pixels) {
    state.counters["ns/pixel"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * pixels,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::to_string(Xoppl) + "x" + std::to_string(Yoppl));
}

void BM_Gradvis(benchmark::State& state) {
    open_mode(state);
    for (auto _ : state) gradvis();
    per_pixel(state, long{Xoppl} * Yoppl);
    closegraph();
}

void BM_Megadot(benchmark::State& state) {
    open_mode(state);
    gradvis();
    for (auto _ : state) {
        const int16_t Y = random(Yoppl);
        megadot(random(Xoppl), Y);
    }
    closegraph();
}

void BM_Smear(benchmark::State& state) {
    open_mode(state);
    picture(1000, 0, 0);
    for (auto _ : state) smear();
    per_pixel(state, long{Xoppl} * (Yoppl - 1));
    closegraph();
}

void BM_Aliasall(benchmark::State& state) {
    open_mode(state);
    picture(1000, 1, 0);
    for (auto _ : state) aliasall();
    per_pixel(state, long{Xoppl} * Yoppl);
    closegraph();
}

void BM_WholePicture(benchmark::State& state) {
    headless::use_offscreen();
    choosemode('5');
    for (auto _ : state) {
        rt::srand(1);
        grafikk();
        picture(1000, 10, 10);
        closegraph();
    }
}

}  // namespace

BENCHMARK(BM_Gradvis)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Megadot)->DenseRange(0, 4);
BENCHMARK(BM_Smear)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aliasall)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePicture)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
