// The fast passes against the yardstick's plain ones: the same picture and
// the same draws at sizes that reach every edge of the fast passes' strips,
// and the same columns when a key ends a pass part way.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include "../bench/yardstick.h"
#include "../flow/sequence.h"
#include "../platform/console.h"
#include "../platform/random.h"
#include "../platform/workers.h"
#include "../render/smear_lanes.h"
#include "../render/stages.h"
#include "fixture.h"

namespace {

// The passes on one thread after each test, as the program runs them.
class Passes : public Display {
protected:
    void TearDown() override {
        set_threads(1);
        smear_lanes::use(true);
        Display::TearDown();
    }
};

// Sky and puffs at W x H, then sm0r smears and ali passes, both ways.
void expect_same_as_yardstick(int W, int H, uint16_t seed, int16_t tett, int16_t sm0r, int16_t ali) {
    open_display('5', W, H);
    rt::srand(seed);
    picture(tett, 0, 0);
    auto expected = screen();
    const uint32_t start = rt::state();
    for (int k = 0; k < sm0r; ++k) yardstick::smear(expected, W, H, yardstick::never);
    for (int k = 0; k < ali; ++k) yardstick::aliasall(expected, W, H, yardstick::never);
    const uint32_t end = rt::state();
    rt::set_state(start);
    for (int k = 0; k < sm0r; ++k) smear();
    for (int k = 0; k < ali; ++k) aliasall();
    EXPECT_EQ(screen(), expected) << W << "x" << H << " seed " << seed << " " << tett << "/" << sm0r << "/"
                                  << ali;
    EXPECT_EQ(rt::state(), end) << W << "x" << H;
    closegraph();
}

// With the smear's vector lanes where the processor has them, and without.
class EveryPath : public Passes, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        Passes::SetUp();
        smear_lanes::use(GetParam());
    }
};

TEST_P(EveryPath, MatchTheYardstickAtEveryEdgeOfTheStrips) {
    const int widths[] = {3, 4, 7, 8, 13, 34, 35, 63, 64, 65, 70, 71, 122, 123, 135, 203};
    const struct {
        uint16_t seed;
        int16_t tett, sm0r, ali;
    } runs[] = {{1, 40, 1, 1}, {4711, 200, 3, 4}};
    for (int H : {100, 101})
        for (int W : widths)
            for (const auto& r : runs) expect_same_as_yardstick(W, H, r.seed, r.tett, r.sm0r, r.ali);
    expect_same_as_yardstick(1024, 768, 65535, 1000, 2, 2);
}

TEST_P(EveryPath, MatchTheYardstickOnEveryThreadCount) {
    const struct { int W, H; } sizes[] = {{3, 100}, {8, 101}, {71, 100}, {135, 101}, {203, 333}, {1031, 517}};
    for (int threads : {2, 3, 0}) {
        set_threads(threads);
        for (const auto& z : sizes) expect_same_as_yardstick(z.W, z.H, 1234, 300, 3, 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Smear, EveryPath, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "VectorLanes" : "Portable"; });

// A screen big enough that a pass outlasts the console's wait between two
// looks at its input on every core too, and a key typed once the pass has
// begun. On one thread, as in the interactive program, and on every core.
class KeyMidPass : public Passes, public ::testing::WithParamInterface<int> {
protected:
    static constexpr int W = 8000, H = 4000;
    int fds[2] = {-1, -1};

    void SetUp() override {
        set_threads(GetParam());
        open_display('5', W, H);
        rt::srand(99);
        picture(300, 1, 0);
        ASSERT_EQ(pipe(fds), 0);
        headless::use_input(fds[0]);
    }
    // Just before a pass: the console looks now and finds nothing, so it
    // looks again only a few milliseconds into the pass, well after its
    // first column, and finds the key.
    void type_key() {
        ASSERT_EQ(kbhit(), 0);
        ASSERT_EQ(write(fds[1], "k", 1), 1);
    }
    void TearDown() override {
        headless::use_input(-1);
        close(fds[0]);
        close(fds[1]);
        Passes::TearDown();
    }
    // On a busy machine the console's next look can come before the first
    // column, or (on many cores) after the last; the key then ends the pass
    // before it starts or not at all, which shows nothing of a key mid-pass,
    // so the picture is made again and the key typed again.
    static constexpr int attempts = 10;
    void start_again() {
        TearDown();
        SetUp();
    }
};

// The plain pass stopped after `columns` columns.
auto after(int columns) {
    return [columns, seen = 0]() mutable { return seen++ == columns; };
}

TEST_P(KeyMidPass, SmearStopsAfterTheColumnsItFinished) {
    std::vector<uint8_t> expected;
    uint32_t start = 0, end = 0;
    int columns = 0;
    for (int attempt = 0; attempt < attempts && (columns == 0 || columns == W); ++attempt) {
        if (attempt > 0) start_again();
        expected = screen();
        start = rt::state();
        type_key();
        smear();
        end = rt::state();
        EXPECT_NE(kbhit(), 0);
        // Every column draws 2 (H - 1) numbers: the state tells how many ran.
        rt::set_state(start);
        columns = 0;
        while (rt::state() != end && columns < W) {
            for (int k = 0; k < 2 * (H - 1); ++k) rt::rand();
            ++columns;
        }
    }
    ASSERT_GT(columns, 0);
    ASSERT_LT(columns, W);
    rt::set_state(start);
    yardstick::smear(expected, W, H, after(columns));
    EXPECT_EQ(rt::state(), end);
    EXPECT_EQ(screen(), expected) << "after " << columns << " columns";
}

TEST_P(KeyMidPass, AntialiasStopsAfterTheColumnsItFinished) {
    std::vector<uint8_t> expected, now;
    int columns = 0;
    for (int attempt = 0; attempt < attempts && (columns == 0 || columns == W); ++attempt) {
        if (attempt > 0) start_again();
        expected = screen();
        type_key();
        aliasall();
        EXPECT_NE(kbhit(), 0);
        // Every column of this picture changes, so the last changed one
        // tells how many ran.
        now = screen();
        columns = 0;
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y)
                if (now[y * W + x] != expected[y * W + x]) columns = x + 1;
    }
    ASSERT_GT(columns, 0);
    ASSERT_LT(columns, W);
    yardstick::aliasall(expected, W, H, after(columns));
    EXPECT_EQ(now, expected) << "after " << columns << " columns";
}

INSTANTIATE_TEST_SUITE_P(Threads, KeyMidPass, ::testing::Values(1, 0));

}  // namespace

namespace {

// The pool of threads itself, apart from the passes.
class Pool : public ::testing::Test {
protected:
    void TearDown() override { set_threads(1); }
};

// A job that throws stops the round, and the caller gets the exception only
// once no thread runs a job of the round any more, so nothing the jobs use
// is freed under them; the pool then runs the next round whole.
TEST_F(Pool, AnExceptionInAJobReachesTheCallerOnceEveryThreadHasLeftTheRound) {
    set_threads(4);
    for (const int thrower : {0, 5, 63}) {
        SCOPED_TRACE(thrower);
        std::atomic<int> inside{0}, left_after{-1};
        const auto job = [&](int k) {
            ++inside;
            if (k == thrower) {
                --inside;
                throw std::bad_alloc();
            }
            --inside;
        };
        bool thrown = false;
        try {
            run_jobs(64, job, [] { return true; });
        } catch (const std::bad_alloc&) {
            thrown = true;
            left_after = inside.load();
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(left_after.load(), 0);
        std::atomic<int> done{0};
        EXPECT_EQ(run_jobs(
                      64, [&](int) { ++done; }, [] { return true; }),
                  64);
        EXPECT_EQ(done.load(), 64);
    }
}

// The pool's threads hold every signal but the faults, so that an ending
// signal goes to a thread that is ready for it and never ends the process
// from under a file being written.
TEST_F(Pool, ThreadsOfThePoolTakeNoSignals) {
    set_threads(4);
    const pthread_t caller = pthread_self();
    std::mutex guard;
    std::vector<sigset_t> masks;
    // Every thread takes a job, since each job waits for all four to have
    // begun.
    std::atomic<int> begun{0};
    run_jobs(
        4,
        [&](int) {
            begun.fetch_add(1);
            begun.notify_all();
            wait_for(begun, 4);
            if (pthread_equal(pthread_self(), caller)) return;
            sigset_t mask;
            pthread_sigmask(SIG_SETMASK, nullptr, &mask);
            std::lock_guard<std::mutex> hold(guard);
            masks.push_back(mask);
        },
        [] { return true; });
    ASSERT_EQ(masks.size(), 3u);
    for (const sigset_t& mask : masks) {
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE})
            EXPECT_EQ(sigismember(&mask, sig), 1) << strsignal(sig);
        EXPECT_EQ(sigismember(&mask, SIGSEGV), 0);
    }
}

}  // namespace
