// The animation's recorder against the plain passes: a frame part way
// through a pass is the screen that the one-pixel-at-a-time pass leaves
// after that many columns, on every thread count the fast passes run on.

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "flow/sequence.h"
#include "platform/files/animation.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "render/stages.h"
#include "render/yardstick.h"

namespace {

class Recorder : public Display, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        set_threads(1);
        pass_threads_at_any_size(false);
        Display::TearDown();
    }
};

// The screen at every tick, from the frames: each drawn over the ones
// before it, shown for its ticks.
std::vector<std::vector<uint8_t>> screens_by_tick(const std::vector<animation::frame>& frames, int W, int H) {
    std::vector<std::vector<uint8_t>> out;
    std::vector<uint8_t> now(static_cast<size_t>(W) * H, 0);
    for (const animation::frame& f : frames) {
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                now[static_cast<size_t>(f.y + y) * W + f.x + x] =
                    f.pixels[static_cast<size_t>(y) * f.width + x];
        for (long t = 0; t < f.ticks; ++t) out.push_back(now);
    }
    return out;
}

// The plain pass stopped after `columns` columns.
auto after(int columns) {
    return [columns, seen = 0]() mutable { return seen++ == columns; };
}

// A picture whose width is no whole number of the fast passes' groups or
// strips, one tick of puffs, then a smear and an anti-aliasing pass of
// seven ticks each, whose fronts fall inside groups.
TEST_P(Recorder, FramesInAPassAreTheScreenAfterAsManyColumnsOfThePlainPass) {
    constexpr int W = 300, H = 130, ticks = 7;
    set_threads(GetParam());
    pass_threads_at_any_size(true);
    open_display('5', W, H);
    rt::srand(4);
    picture(60, 0, 0);
    const std::vector<uint8_t> puffs = screen();
    const uint32_t start = rt::state();

    animation::start();
    animation::step(0, 1, false);
    animation::step(1, 1 + ticks, true);
    smear();
    animation::step(1 + ticks, 1 + 2 * ticks, true);
    aliasall();
    animation::finish(2);
    const std::vector<std::vector<uint8_t>> seen = screens_by_tick(animation::frames(), W, H);
    ASSERT_EQ(seen.size(), static_cast<size_t>(1 + 2 * ticks + 2));
    EXPECT_EQ(animation::frames().front().width, W);
    EXPECT_EQ(animation::frames().front().height, H);

    EXPECT_EQ(seen[0], puffs);
    std::vector<uint8_t> smeared = puffs;
    rt::set_state(start);
    yardstick::smear(smeared, W, H, yardstick::never);
    for (int k = 0; k < ticks; ++k) {
        const int columns = k * W / ticks;
        std::vector<uint8_t> expected = puffs;
        rt::set_state(start);
        yardstick::smear(expected, W, H, after(columns));
        EXPECT_EQ(seen[1 + k], expected) << "smear after " << columns << " columns";
        expected = smeared;
        yardstick::aliasall(expected, W, H, after(columns));
        EXPECT_EQ(seen[1 + ticks + k], expected) << "anti-aliasing after " << columns << " columns";
    }
    EXPECT_EQ(seen.back(), screen());
    EXPECT_EQ(seen[seen.size() - 2], screen());
}

INSTANTIATE_TEST_SUITE_P(Threads, Recorder, ::testing::Values(1, 2, 0));

}  // namespace
