// The fast passes against the yardstick's plain ones: the same picture and
// the same draws at sizes that reach every edge of the fast passes' strips,
// and the same columns when a key ends a pass part way.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "fixture.h"
#include "flow/sequence.h"
#include "platform/console/console.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "render/antialias_lanes.h"
#include "render/seamless.h"
#include "render/smear_lanes.h"
#include "render/stages.h"
#include "render/yardstick.h"

namespace {

// The passes on one thread after each test, as the program runs them.
class Passes : public Display {
protected:
    void TearDown() override {
        set_threads(1);
        pass_threads_at_any_size(false);
        smear_lanes::use(true);
        antialias_lanes::use(true);
        antialias_lanes::use_wide(true);
        smear_lanes::use_widest(true);
        Display::TearDown();
    }
};

// Sky and puffs at W x H, then sm0r smears and ali passes, both ways; the
// passes one by one or, `together`, in one call.
void expect_same_as_yardstick(int W, int H, uint16_t seed, int16_t tett, int16_t sm0r, int16_t ali,
                              bool together = false) {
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
    if (together)
        aliasall_passes(ali);
    else
        for (int k = 0; k < ali; ++k) aliasall();
    EXPECT_EQ(screen(), expected) << W << "x" << H << " seed " << seed << " " << tett << "/" << sm0r << "/"
                                  << ali << (together ? " together" : "");
    EXPECT_EQ(rt::state(), end) << W << "x" << H;
    closegraph();
}

// The smear's forms: its vector lanes as the program chooses them (the
// widest the processor has), the narrower ones where it has wider ones too,
// and its portable form.
enum class lanes { chosen, narrow, portable };

// Chooses the smear's form, or skips where the processor lacks it.
bool use_lanes(lanes how) {
    smear_lanes::use(how != lanes::portable);
    smear_lanes::use_widest(how != lanes::narrow);
    return how == lanes::portable ||
           (smear_lanes::available() && (how != lanes::narrow || smear_lanes::widest_here()));
}

class EveryPath : public Passes, public ::testing::WithParamInterface<lanes> {
protected:
    void SetUp() override {
        Passes::SetUp();
        if (!use_lanes(GetParam()))
            GTEST_SKIP() << "this processor lacks the vector instructions of these lanes";
    }
};

TEST_P(EveryPath, MatchTheYardstickAtEveryEdgeOfTheStrips) {
    const int widths[] = {3, 4, 7, 8, 13, 34, 35, 63, 64, 65, 70, 71, 122, 123, 135, 203};
    const struct {
        uint16_t seed;
        int16_t tett, sm0r, ali;
    } runs[] = {{1, 40, 1, 1}, {4711, 200, 3, 4}};
    // Beside the smallest heights, those around the bands of 128 rows.
    for (int H : {100, 101, 127, 128, 129, 257})
        for (int W : widths)
            for (const auto& r : runs) expect_same_as_yardstick(W, H, r.seed, r.tett, r.sm0r, r.ali);
    expect_same_as_yardstick(1024, 768, 65535, 1000, 2, 2);
}

// Pictures one or a few columns wide, heights around the rounds of 16 rows
// in which the widest lanes go, and widths around their groups, the first of
// which reads round the left edge from 64 columns on.
TEST_P(EveryPath, MatchTheYardstickOnNarrowPicturesAndAtTheRounds) {
    const struct {
        int W, H;
    } sizes[] = {{1, 100},   {2, 111},   {7, 112},   {63, 113},  {64, 100},  {64, 143},
                 {65, 144},  {70, 145},  {121, 159}, {122, 160}, {123, 161}, {180, 175},
                 {236, 176}, {237, 177}, {300, 100}, {1, 300}};
    for (const auto& z : sizes) expect_same_as_yardstick(z.W, z.H, 777, 30, 2, 0);
}

TEST_P(EveryPath, MatchTheYardstickOnEveryThreadCount) {
    const struct {
        int W, H;
    } sizes[] = {{3, 100},   {8, 101},   {71, 100},  {135, 101}, {135, 127},
                 {135, 128}, {135, 129}, {203, 257}, {203, 333}, {1031, 517}};
    // Seven threads hand over many times on a machine of few cores too;
    // these small pictures take them only when told to.
    pass_threads_at_any_size(true);
    pass_threads_at_any_size(true);
    for (int threads : {2, 3, 7, 0}) {
        set_threads(threads);
        for (const auto& z : sizes) expect_same_as_yardstick(z.W, z.H, 1234, 300, 3, 3);
    }
}

// Groups on threads, each reading the rows its left neighbour has given
// back: widths around the groups of 58 columns after the first six (and the
// right edge's narrower last group), heights around the rounds of 16 rows
// and the counts every 32, which the groups behind wait on.
TEST_P(EveryPath, MatchTheYardstickOnThreadsAroundTheGroupsAndRounds) {
    const struct {
        int W, H;
    } sizes[] = {{63, 100},  {64, 111},  {65, 112},  {69, 113},  {70, 127},  {121, 128}, {122, 129},
                 {123, 143}, {179, 144}, {180, 145}, {181, 159}, {186, 160}, {187, 161}, {238, 175},
                 {239, 176}, {240, 177}, {296, 191}, {297, 192}, {355, 193}, {412, 300}};
    pass_threads_at_any_size(true);
    for (int threads : {2, 3, 7}) {
        set_threads(threads);
        for (const auto& z : sizes) expect_same_as_yardstick(z.W, z.H, 2024, 60, 2, 0);
    }
}

std::string lanes_name(const ::testing::TestParamInfo<lanes>& info) {
    const char* const names[] = {"VectorLanes", "NarrowLanes", "Portable"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Smear, EveryPath, ::testing::Values(lanes::chosen, lanes::narrow, lanes::portable),
                         lanes_name);

// The anti-aliasing's steps in the widest vectors the processor has, in the
// narrower ones it may have besides (AVX2 beside AVX-512), and in plain
// code.
enum class steps_in { widest, narrower, plain };
const char* const steps_names[] = {"WidestLanes", "NarrowerLanes", "Plain"};
void PrintTo(steps_in s, std::ostream* os) { *os << steps_names[static_cast<int>(s)]; }

class AliasPath : public Passes, public ::testing::WithParamInterface<steps_in> {
protected:
    void SetUp() override {
        Passes::SetUp();
        antialias_lanes::use(GetParam() != steps_in::plain);
        if (GetParam() != steps_in::plain && !antialias_lanes::available())
            GTEST_SKIP() << "this processor lacks the vector instructions of the anti-aliasing's lanes";
        if (GetParam() == steps_in::narrower && !antialias_lanes::wide_available())
            GTEST_SKIP() << "this processor has no wider vectors than the lanes' own";
        antialias_lanes::use_wide(GetParam() == steps_in::widest);
    }
};

// Strips of every width near the edges; heights from the least (the first
// and last lanes' edge rows then lie closest) over the bands of 128 rows.
TEST_P(AliasPath, MatchesTheYardstickAtEveryEdgeOfTheStrips) {
    constexpr int strip = antialias_lanes::columns;
    // Inner columns (all but the two at the edges) for one column, and for
    // one, two and three whole strips from two short to one over.
    std::vector<int> widths = {3, 4, 5, 203};
    for (int k = 1; k <= 3; ++k)
        for (int more = 0; more <= 3; ++more) widths.push_back(k * strip + more);
    for (int H : {100, 101, 102, 103, 127, 128, 129, 130, 131, 229, 256, 257})
        for (int W : widths) expect_same_as_yardstick(W, H, 4711, 200, 0, 3);
    expect_same_as_yardstick(1024, 768, 65535, 1000, 1, 2);
}

TEST_P(AliasPath, MatchesTheYardstickOnEveryThreadCount) {
    constexpr int strip = antialias_lanes::columns;
    const struct {
        int W, H;
    } sizes[] = {{3, 100},   {strip + 2, 101}, {strip + 3, 127}, {2 * strip + 2, 128}, {3 * strip + 3, 129},
                 {135, 130}, {203, 257},       {203, 333},       {1031, 517}};
    for (int threads : {2, 3, 7, 0}) {
        set_threads(threads);
        for (const auto& z : sizes) expect_same_as_yardstick(z.W, z.H, 1234, 300, 0, 3);
    }
}

// A thread works strips in pairs: inner widths around one, two and five
// pairs (the last job a pair, a whole strip and a part of one, or a few
// columns), on heights around the bands of 128 rows.
TEST_P(AliasPath, MatchesTheYardstickAtTheEdgesOfThePairsOnThreads) {
    constexpr int pair = antialias_lanes::strips_a_job * antialias_lanes::columns;
    static_assert(pair == 2 * antialias_lanes::columns);
    constexpr int strip = antialias_lanes::columns;
    const int inner[] = {pair - 1,     pair + 1, pair + strip - 1, pair + strip, pair + strip + 1,
                         2 * pair - 1, 2 * pair, 2 * pair + 1,     2 * pair + 3, 5 * pair + strip + 7};
    const int heights[] = {100, 131, 255, 256, 385};
    pass_threads_at_any_size(true);
    for (int threads : {2, 3, 7}) {
        set_threads(threads);
        for (int H : heights)
            for (int w : inner) expect_same_as_yardstick(w + 2, H, 777 + w, 300, 0, 3);
    }
}

// Several passes in one call go through them strip by strip: widths around
// one, two and three strips (the last one whole, short or a column),
// heights around the steps' rows, and pass counts from two to the most.
TEST_P(AliasPath, PassesTogetherMatchTheYardstick) {
    constexpr int strip = antialias_lanes::columns;
    std::vector<int> widths = {3, 4, 5};
    for (int k = 1; k <= 3; ++k)
        for (int more : {1, 2, 3, 4}) widths.push_back(k * strip + more);
    for (int H : {100, 101, 129, 130, 257})
        for (int W : widths)
            for (int16_t ali : {2, 3, 10}) expect_same_as_yardstick(W, H, 2024, 40, 1, ali, true);
    expect_same_as_yardstick(1024, 768, 65535, 1000, 1, 10, true);
}

// On threads the jobs take two passes of a diagonal each and the strips'
// scratch comes round again: widths around one and two strips and past the
// slots of every count here, heights around the steps' rows.
TEST_P(AliasPath, PassesTogetherOnThreadsMatchTheYardstick) {
    constexpr int strip = antialias_lanes::columns;
    const int widths[] = {3, strip + 2, strip + 3, 2 * strip + 4, 1031};
    pass_threads_at_any_size(true);
    for (int threads : {2, 3, 7}) {
        set_threads(threads);
        for (int H : {100, 129, 257})
            for (int W : widths)
                for (int16_t ali : {2, 3, 10}) expect_same_as_yardstick(W, H, 99 + W, 40, 1, ali, true);
    }
}

// A key at every look of passes worked together, from the first to one past
// the last, on one thread and on three: the picture is that of the passes
// one by one with the key at the same look, and the key is left waiting.
TEST_P(AliasPath, PassesTogetherStopWhereTheKeyCame) {
    constexpr int W = 2 * antialias_lanes::columns + 2 + 13, H = 100;
    constexpr int16_t count = 3;
    open_display('5', W, H);
    rt::srand(5);
    picture(40, 1, 0);
    const std::vector<uint8_t> before = screen();
    pass_threads_at_any_size(true);
    for (long turn = 0; turn < 2 * (count * W + 2); ++turn) {
        const long look = turn / 2;
        set_threads(turn % 2 ? 3 : 1);
        SCOPED_TRACE("key at look " + std::to_string(look) + " on " + std::to_string(thread_count()) +
                     " threads");
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) putpixel(x, y, before[y * W + x]);
        keyqueue::clear();
        headless::press_key_at_look(look, 'k');
        aliasall_passes(count);
        const std::vector<uint8_t> now = screen();
        const bool waiting = kbhit() != 0;
        headless::press_key_at_look(-1, 0);
        std::vector<uint8_t> expected = before;
        long seen = 0;
        const auto key = [&] { return seen++ >= look; };
        for (int k = 0; k < count; ++k) yardstick::aliasall(expected, W, H, key);
        EXPECT_EQ(now, expected);
        // At count × W, the look after the passes' last, this one's.
        EXPECT_EQ(waiting, look <= count * W);
    }
    keyqueue::clear();
    closegraph();
}

std::string steps_name(const ::testing::TestParamInfo<steps_in>& info) {
    return steps_names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Antialiasing, AliasPath,
                         ::testing::Values(steps_in::widest, steps_in::narrower, steps_in::plain),
                         steps_name);

// The plain pass stopped after `columns` columns.
auto after(int columns) {
    return [columns, seen = 0]() mutable { return seen++ == columns; };
}

// How a pass is run: by the vector lanes (the widest the processor has, or
// the narrower ones) or the portable form of the smear and of the
// anti-aliasing, or the passes of a picture that wraps; on how many threads.
enum class form { lanes, narrow_lanes, portable, seamless };
const char* const form_names[] = {"VectorLanes", "NarrowLanes", "Portable", "Seamless"};
void PrintTo(form f, std::ostream* os) { *os << form_names[static_cast<int>(f)]; }

class KeyMidPass : public Passes, public ::testing::WithParamInterface<std::tuple<form, int>> {
protected:
    // Two lane groups and part of a third, two portable groups and one
    // column, four strips of the anti-aliasing and part of a fifth (two
    // pairs of them and part of a third on threads); and the rows of a band
    // of 128 and a few more.
    static constexpr int W = 6 + 2 * 58 + 13, H = 130;
    form how = form::lanes;
    int threads = 1;
    std::vector<uint8_t> before;
    uint32_t state_before = 0;

    void SetUp() override {
        std::tie(how, threads) = GetParam();
        if (!use_lanes(how == form::lanes          ? lanes::chosen
                       : how == form::narrow_lanes ? lanes::narrow
                                                   : lanes::portable))
            GTEST_SKIP() << "this processor lacks the vector instructions of these lanes";
        antialias_lanes::use(how == form::lanes || how == form::narrow_lanes);
        antialias_lanes::use_wide(how != form::narrow_lanes);
        set_threads(threads);
        pass_threads_at_any_size(true);
        open_display('5', W, H);
        rt::srand(99);
        picture(60, 1, 0);
        before = screen();
        state_before = rt::state();
    }
    void TearDown() override {
        headless::press_key_at_look(-1, 0);
        Passes::TearDown();
    }

    void restore() {
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) putpixel(x, y, before[y * W + x]);
        rt::set_state(state_before);
        keyqueue::clear();
    }

    // The columns after which the pass may stop when the key comes at look
    // `look`, the first possible first. One thread looks before every column;
    // several look before each group of the smear past its first `edge`
    // columns, or each pair of strips of the anti-aliasing between its first
    // and last columns; the other threads take groups without looking, so they may
    // have taken a few more, from the first group on.
    std::vector<int> cuts(bool smearing, long look) const {
        if (how == form::seamless || threads == 1) return {static_cast<int>(std::min<long>(look, W))};
        std::vector<int> at;
        if (smearing) {
            constexpr int edge = 6;
            const int group = how == form::portable ? 64 : 58;
            if (look < edge) return {static_cast<int>(look)};
            for (long c = edge + (look - edge) * group; c < W; c += group) at.push_back(static_cast<int>(c));
        } else {
            if (look == 0) return {0};
            constexpr int job = antialias_lanes::strips_a_job * antialias_lanes::columns;
            for (long c = 1 + (look - 1) * job; c < W - 1; c += job) at.push_back(static_cast<int>(c));
            at.push_back(W - 1);
        }
        at.push_back(W);
        return at;
    }

    // The pass stopped after `columns` columns, from the screen before it:
    // the yardstick's, or the seamless pass's own columns on the left of
    // the cut (each depends only on those on its left and the screen
    // before the pass on its right).
    std::vector<uint8_t> cut_at(bool smearing, int columns, uint32_t& state_after) {
        std::vector<uint8_t> px = before;
        if (how == form::seamless) {
            restore();
            smearing ? smear_seamless() : aliasall_seamless();
            const std::vector<uint8_t> whole = screen();
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < columns; ++x) px[y * W + x] = whole[y * W + x];
            state_after = 0;  // the seamless smear draws the right edge's first
            return px;
        }
        rt::set_state(state_before);
        smearing ? yardstick::smear(px, W, H, after(columns)) : yardstick::aliasall(px, W, H, after(columns));
        state_after = rt::state();
        return px;
    }
};

// The key at every look of each pass in turn, from the first to one past
// the last: the pass ends after exactly the columns of the one-pixel pass
// stopped there, leaves the key waiting, and leaves the generator after
// exactly their draws.
TEST_P(KeyMidPass, APassStopsAfterTheColumnsItFinished) {
    for (const bool smearing : {true, false}) {
        for (long look = 0; look <= W + 1; ++look) {
            SCOPED_TRACE((smearing ? "smear, key at look " : "anti-aliasing, key at look ") +
                         std::to_string(look));
            restore();
            headless::press_key_at_look(look, 'k');
            if (how == form::seamless)
                smearing ? smear_seamless() : aliasall_seamless();
            else
                smearing ? smear() : aliasall();
            const std::vector<uint8_t> now = screen();
            const uint32_t state_now = rt::state();
            const bool waiting = kbhit() != 0;
            headless::press_key_at_look(-1, 0);

            const std::vector<int> could_be = cuts(smearing, look);
            int columns = -1;
            for (int c : could_be) {
                uint32_t state_then = 0;
                if (cut_at(smearing, c, state_then) == now &&
                    (!smearing || how == form::seamless || state_then == state_now)) {
                    columns = c;
                    break;
                }
            }
            ASSERT_NE(columns, -1) << "the pass stopped at none of the columns "
                                   << ::testing::PrintToString(could_be);
            // The key stays waiting once the pass has seen it; one thread
            // looks exactly once a column, so a key after the last look
            // comes at the next one.
            if (columns < W) {
                EXPECT_TRUE(waiting) << "stopped after " << columns << " columns";
            }
            if (how == form::seamless || threads == 1) {
                EXPECT_EQ(waiting, look <= W);
            }
        }
    }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<form, int>>& info) {
    return std::string(form_names[static_cast<int>(std::get<0>(info.param))]) + "On" +
           std::to_string(std::get<1>(info.param)) + "Threads";
}

INSTANTIATE_TEST_SUITE_P(Every, KeyMidPass,
                         ::testing::Combine(::testing::Values(form::lanes, form::narrow_lanes, form::portable,
                                                              form::seamless),
                                            ::testing::Values(1, 2, 7)),
                         case_name);

}  // namespace

namespace {

// The pool of threads itself, apart from the passes.
class Pool : public ::testing::Test {
protected:
    void TearDown() override {
        set_threads(1);
        pass_threads_at_any_size(false);
        watch_load(true);
    }
};

// A pass takes one thread for every pixels_per_thread of its picture, at
// least one and at most the count it was given; told to, any size takes
// them all.
TEST_F(Pool, APassTakesThreadsByTheSizeOfItsPicture) {
    watch_load(false);
    const struct {
        int given;
        long pixels;
        int taken;
    } cases[] = {
        {1, 7680L * 4320, 1},           {15, 3L * 100, 1},          {15, 1024L * 768, 1},
        {15, pixels_per_thread - 1, 1}, {15, pixels_per_thread, 1}, {15, 2 * pixels_per_thread - 1, 1},
        {15, 2 * pixels_per_thread, 2}, {15, 1600L * 1200, 3},      {15, 7680L * 4320, 15},
        {4, 7680L * 4320, 4},           {1024, 7680L * 4320, 63},
    };
    for (const auto& c : cases) {
        set_threads(c.given);
        EXPECT_EQ(pass_threads(c.pixels), c.taken) << c.given << " threads, " << c.pixels << " pixels";
    }
    pass_threads_at_any_size(true);
    set_threads(7);
    EXPECT_EQ(pass_threads(3L * 100), 7);
}

// Waiting for a core more than loaded_wait of the time, or preempted for
// others' work more than loaded_preemptions times a second of work (and
// more than four times), the passes take one thread; else as many as
// before, and twice as many after a longer look, up to the most.
TEST_F(Pool, ABusyMachineLeavesAPassOneThread) {
    const struct {
        int allowed, most;
        load_sample seen;
        int next;
    } cases[] = {
        // Too soon to tell.
        {15, 15, {0.009, 0.1, 0.009, 100}, 0},
        {1, 15, {0.009, 0.009, 0, 0}, 0},
        // Kept waiting, or preempted too often: one thread.
        {15, 15, {0.1, 1.5, 0.0051, 0}, 1},
        {15, 15, {0.1, 1.5, 0, 151}, 1},
        {15, 15, {0.01, 0.02, 0, 5}, 1},
        {1, 15, {1.0, 0.5, 0.5, 100}, 1},
        // Quiet: as many as allowed, twice as many after a longer look.
        {15, 15, {0.1, 1.5, 0.005, 150}, 15},
        {15, 15, {0.01, 0.02, 0, 4}, 15},
        {1, 15, {0.099, 0.099, 0, 0}, 0},
        {1, 15, {0.1, 0.1, 0, 0}, 2},
        {4, 15, {1.0, 4.0, 0, 0}, 8},
        {8, 15, {1.0, 8.0, 0, 0}, 15},
        {8, 6, {1.0, 8.0, 0, 0}, 6},
        {1, 1, {1.0, 1.0, 0, 0}, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(threads_after(c.allowed, c.most, c.seen), c.next)
            << c.allowed << " of " << c.most << " after " << c.seen.seconds << " s: " << c.seen.cpu_seconds
            << " s of work, " << c.seen.waited_seconds << " s waited, " << c.seen.preempted << " preemptions";
}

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
