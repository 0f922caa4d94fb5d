#include <benchmark/benchmark.h>

#include "../display/modes.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"
#include "../render/stages.h"

static void BM_Aliasall(benchmark::State& state) {
    headless::use_offscreen();
    choosemode('5');
    grafikk();
    gradvis();
    for (auto _ : state) aliasall();
    state.SetItemsProcessed(state.iterations() * Xoppl * Yoppl);
    closegraph();
}
BENCHMARK(BM_Aliasall)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
