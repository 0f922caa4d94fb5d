// The batch renderer's two costs at its largest settings: the picture, and
// writing it to a file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "../display/modes.h"
#include "../flow/remake.h"
#include "../flow/sequence.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"
#include "../platform/image_file.h"
#include "../platform/random.h"
#include "../platform/workers.h"

namespace {

void open_largest() {
    headless::use_offscreen();
    choosemode('5');
    rt::srand(1);
    grafikk();
}

// A file name of this process's own in the temporary folder.
std::string scratch(const char* ext) {
    return (std::filesystem::temp_directory_path() / ("bench_files_" + std::to_string(getpid()) + ext))
        .string();
}

void BM_PictureLargest(benchmark::State& state) {
    for (auto _ : state) {
        open_largest();
        picture(1000, 10, 10);
        closegraph();
    }
}
BENCHMARK(BM_PictureLargest)->Unit(benchmark::kMillisecond);

// On one thread, as the window saves; or with range(0) threads (0: every
// core, as the renderer writes by default).
template <bool Png>
void BM_Write(benchmark::State& state) {
    set_threads(state.range(0));
    open_largest();
    picture(1000, 10, 10);
    display::rgb6 palette[256];
    headless::palette(palette);
    const std::string path = scratch(Png ? ".png" : ".pgm");
    std::string error;
    for (auto _ : state) {
        const bool ok = Png ? image_file::write_png(path, headless::pixels(), Xoppl, Yoppl, palette,
                                                    remake_command(Xoppl, Yoppl, 1000, 10, 10, 1), error)
                            : image_file::write_pgm(path, headless::pixels(), Xoppl, Yoppl, error);
        if (!ok) state.SkipWithError(error.c_str());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    closegraph();
    set_threads(1);
}
BENCHMARK(BM_Write<true>)->Name("BM_WritePng1024x768")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Write<false>)->Name("BM_WritePgm1024x768")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
