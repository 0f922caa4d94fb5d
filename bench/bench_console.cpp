// The keyboard test made before every screen column of a pass.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/surface/graphics.h"

namespace {

// With no key coming: standard input an open pipe that stays empty.
void BM_Kbhit(benchmark::State& state) {
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    headless::use_offscreen();
    choosemode('5');
    grafikk();
    headless::use_input(ends[0]);
    for (auto _ : state) benchmark::DoNotOptimize(kbhit());
    closegraph();
    headless::use_input(STDIN_FILENO);
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_Kbhit);

}  // namespace

BENCHMARK_MAIN();
