// The stages on the off-screen surface, per mode, and the whole picture at
// the maximum settings, each beside the plain passes of the yardstick, with
// the ratios printed at the end.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "flow/sequence.h"
#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "render/stages.h"
#include "render/yardstick.h"

extern char** environ;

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

// The passes of a picture together, ns a pixel for each of them.
void BM_AliasallTogether(benchmark::State& state) {
    open_mode(state);
    picture(1000, 1, 0);
    for (auto _ : state) aliasall_passes(10);
    per_pixel(state, 10L * Xoppl * Yoppl);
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

// The plain passes through getpixel and putpixel, bounds checks and all.
auto yard_get = [](int x, int y) { return static_cast<int>(getpixel(x, y)); };
auto yard_put = [](int x, int y, int colour) { putpixel(x, y, colour); };
auto yard_key = [] { return kbhit() != 0; };

void BM_SmearYardstick(benchmark::State& state) {
    open_mode(state);
    picture(1000, 0, 0);
    for (auto _ : state) yardstick::smear(Xoppl, Yoppl, yard_get, yard_put, yard_key);
    per_pixel(state, long{Xoppl} * (Yoppl - 1));
    closegraph();
}

void BM_AliasallYardstick(benchmark::State& state) {
    open_mode(state);
    picture(1000, 1, 0);
    for (auto _ : state) yardstick::aliasall(Xoppl, Yoppl, yard_get, yard_put, yard_key);
    per_pixel(state, long{Xoppl} * Yoppl);
    closegraph();
}

void BM_WholePictureYardstick(benchmark::State& state) {
    headless::use_offscreen();
    choosemode('5');
    for (auto _ : state) {
        rt::srand(1);
        grafikk();
        yardstick::picture(1000, 10, 10);
        closegraph();
    }
}

// The 7680x4320 picture at the largest settings on range(0) threads (0: every
// core), and by the yardstick on one.
void open_big() {
    headless::use_offscreen();
    Xoppl = 7680;
    Yoppl = 4320;
    Vmodus = 4;
    headless::set_size(7680, 4320);
}

void BM_Big(benchmark::State& state) {
    open_big();
    set_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        rt::srand(1);
        grafikk();
        picture(1000, 10, 10);
        closegraph();
    }
    state.counters["threads"] = thread_count();
    set_threads(1);
    headless::set_size(0, 0);
}

// One pass of the 7680x4320 picture on range(0) threads (0: every core), the
// machine's load not looked at, so that each count is the one asked for:
// the smear of the puffs, or the anti-aliasing after one smear.
void big_pass(benchmark::State& state, bool smearing) {
    open_big();
    set_threads(static_cast<int>(state.range(0)));
    watch_load(false);
    rt::srand(1);
    grafikk();
    picture(1000, smearing ? 0 : 1, 0);
    for (auto _ : state) smearing ? smear() : aliasall();
    per_pixel(state, long{Xoppl} * (smearing ? Yoppl - 1 : Yoppl));
    state.counters["threads"] = pass_threads(long{Xoppl} * Yoppl);
    closegraph();
    watch_load(true);
    set_threads(1);
    headless::set_size(0, 0);
}

void BM_SmearBig(benchmark::State& state) { big_pass(state, true); }
void BM_AliasallBig(benchmark::State& state) { big_pass(state, false); }

// Other work on every core while it lasts: one busy process a core, each
// ending with this one should it end first.
class busy_machine {
public:
    busy_machine() {
        for (int k = usable_cores(); k > 0; --k) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                for (;;) __asm__ volatile("");
            }
            if (pid > 0) busy_.push_back(pid);
        }
    }
    ~busy_machine() {
        for (pid_t pid : busy_) kill(pid, SIGKILL);
        for (pid_t pid : busy_) waitpid(pid, nullptr, 0);
    }
    busy_machine(const busy_machine&) = delete;
    busy_machine& operator=(const busy_machine&) = delete;

private:
    std::vector<pid_t> busy_;
};

// BM_Big with every core busy with other work besides.
void BM_BigLoaded(benchmark::State& state) {
    const busy_machine load;
    BM_Big(state);
}

void BM_BigYardstick(benchmark::State& state) {
    open_big();
    for (auto _ : state) {
        rt::srand(1);
        grafikk();
        yardstick::picture(1000, 10, 10);
        closegraph();
    }
    headless::set_size(0, 0);
}

// One run of a program to its end; false when it could not be started or
// did not end well.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A PGM file of this process's own in the temporary folder.
std::string scratch_pgm() {
    return (std::filesystem::temp_directory_path() / ("bench_stages_" + std::to_string(getpid()) + ".pgm"))
        .string();
}

// Whole processes at the largest settings, writing the PGM `out`: the
// renderer on one thread, and the yardstick program.
bool run_renderer(const std::string& out) {
    return run({RENDER_TOOL, "--size", "1024x768", "--density", "1000", "--wind", "10", "--aa", "10",
                "--seed", "1", "--threads", "1", "-o", out});
}
bool run_yardstick(const std::string& out) {
    return run({YARDSTICK_TOOL, "1024", "768", "1000", "10", "10", "1", out});
}

void BM_ProcessRenderer(benchmark::State& state) {
    const std::string out = scratch_pgm();
    for (auto _ : state)
        if (!run_renderer(out)) state.SkipWithError("the renderer failed");
    std::filesystem::remove(out);
}

void BM_ProcessYardstick(benchmark::State& state) {
    const std::string out = scratch_pgm();
    for (auto _ : state)
        if (!run_yardstick(out)) state.SkipWithError("the yardstick failed");
    std::filesystem::remove(out);
}

// The two in turn, each pair's ratio taken as it comes: the machine's speed
// drifts far less within a pair than between two benchmarks a minute
// apart. The pairs' median ratio is a counter.
void BM_ProcessPaired(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::string out = scratch_pgm();
    std::vector<double> ratios;
    for (auto _ : state) {
        const auto start = clock::now();
        const bool rendered = run_renderer(out);
        const auto between = clock::now();
        const bool yardstick = run_yardstick(out);
        const std::chrono::duration<double> renderer_time = between - start,
                                            yardstick_time = clock::now() - between;
        if (!rendered || !yardstick) {
            state.SkipWithError("the renderer or the yardstick failed");
            break;
        }
        ratios.push_back(renderer_time / yardstick_time);
    }
    std::filesystem::remove(out);
    if (ratios.empty()) return;
    std::sort(ratios.begin(), ratios.end());
    state.counters["ratio"] = ratios[ratios.size() / 2];
}

// The renderer at 1024x768 and its defaults on every core, as a still PNG
// (range 0) and as the painting's animation, a GIF (1) or a PNG (2): what
// the animation costs beyond the picture. Its size is a counter.
void BM_ProcessAnimation(benchmark::State& state) {
    const char* const ext[] = {".png", ".gif", ".png"};
    const std::string out = scratch_pgm() + ext[state.range(0)];
    std::vector<std::string> args = {RENDER_TOOL, "--seed", "5", "-o", out};
    if (state.range(0) > 0) args.push_back("--animate");
    for (auto _ : state)
        if (!run(args)) state.SkipWithError("the renderer failed");
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(out));
    std::filesystem::remove(out);
}

// Prints as usual and keeps each run's time, for the ratios, and the
// paired processes' ratio.
class keeping_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> seconds;
    double paired = 0;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.iterations > 0) seconds[r.benchmark_name()] = r.real_accumulated_time / r.iterations;
            if (const auto ratio = r.counters.find("ratio"); ratio != r.counters.end())
                paired = ratio->second;
        }
    }
};

// The scaling table's rows: BM_Big's thread counts, 0 for every core.
const int scaling[] = {1, 2, 4, 8, 0};

// BM_Big at each count, quiet and loaded: the time, the speed-up over one
// thread and the share of the one-threaded yardstick's time.
void print_scaling(const std::map<std::string, double>& seconds) {
    const auto yard = seconds.find("BM_BigYardstick/iterations:1/real_time");
    std::printf("\n7680x4320, 1000/10/10 by threads (all: %d)\n", usable_cores());
    std::printf("%-8s %12s %9s %11s %12s %9s %11s\n", "threads", "quiet ms", "speed-up", "of yardst.",
                "loaded ms", "speed-up", "of yardst.");
    for (int threads : scaling) {
        std::printf("%-8s", threads ? std::to_string(threads).c_str() : "all");
        for (const char* name : {"BM_Big", "BM_BigLoaded"}) {
            const auto at = [&](int n) {
                return seconds.find(std::string(name) + "/" + std::to_string(n) + "/real_time");
            };
            const auto here = at(threads), one = at(1);
            if (here == seconds.end()) {
                std::printf(" %12s %9s %11s", "-", "-", "-");
                continue;
            }
            std::printf(" %12.1f", here->second * 1e3);
            if (one != seconds.end())
                std::printf(" %9.2f", one->second / here->second);
            else
                std::printf(" %9s", "-");
            if (yard != seconds.end())
                std::printf(" %11.4f", here->second / yard->second);
            else
                std::printf(" %11s", "-");
        }
        std::printf("\n");
    }
}

// Each fast form and its yardstick, as the ratios show them.
const char* const ratios[][2] = {
    {"BM_Smear/4", "BM_SmearYardstick/4"},
    {"BM_Aliasall/4", "BM_AliasallYardstick/4"},
    {"BM_WholePicture", "BM_WholePictureYardstick"},
    {"BM_ProcessRenderer/real_time", "BM_ProcessYardstick/real_time"},
    {"BM_Big/1/real_time", "BM_BigYardstick/iterations:1/real_time"},
    {"BM_Big/2/real_time", "BM_BigYardstick/iterations:1/real_time"},
    {"BM_Big/4/real_time", "BM_BigYardstick/iterations:1/real_time"},
    {"BM_Big/8/real_time", "BM_BigYardstick/iterations:1/real_time"},
    {"BM_Big/0/real_time", "BM_BigYardstick/iterations:1/real_time"},
};

}  // namespace

BENCHMARK(BM_Gradvis)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Megadot)->DenseRange(0, 4);
BENCHMARK(BM_Smear)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aliasall)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AliasallTogether)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmearYardstick)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AliasallYardstick)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholePictureYardstick)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProcessRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessYardstick)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessPaired)->Iterations(31)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ProcessAnimation)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Big)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmearBig)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AliasallBig)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_BigLoaded)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BigYardstick)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    keeping_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const auto& pair : ratios) {
        const auto fast = reporter.seconds.find(pair[0]), plain = reporter.seconds.find(pair[1]);
        if (fast != reporter.seconds.end() && plain != reporter.seconds.end())
            std::printf("%-20s %.3f of %s\n", pair[0], fast->second / plain->second, pair[1]);
    }
    if (reporter.paired > 0)
        std::printf("%-20s %.3f of the yardstick, the median of pairs run in turn\n", "BM_ProcessPaired",
                    reporter.paired);
    print_scaling(reporter.seconds);
}
