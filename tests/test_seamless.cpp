// The passes of a picture that wraps: across the left and right edges they
// behave as they do inside, and a key waiting stops them as the plain ones.

#include <cstdint>
#include <vector>

#include "fixture.h"
#include "platform/console/console.h"
#include "platform/system/random.h"
#include "render/seamless.h"
#include "render/stages.h"

namespace {

using SeamlessPasses = Display;

// One pixel of 255 on a black screen after one plain pass, around it inside
// the screen: columns one before it to two after it, rows two above to two
// below. A seamless pass gives the same wherever the pixel stands, across
// the edge too.
constexpr int spread[5][4] = {
    {0, 3, 4, 1}, {28, 35, 9, 2}, {31, 42, 10, 3}, {31, 11, 7, 2}, {3, 4, 2, 1},
};

TEST_F(SeamlessPasses, AntialiasingAcrossTheEdgeIsAsInside) {
    constexpr int width = 40, row = 10;
    for (int column : {0, 1, width - 2, width - 1, 20}) {
        SCOPED_TRACE(column);
        open_display('5', width, 100);
        fill_screen(0);
        putpixel(column, row, 255);
        aliasall_seamless();
        std::vector<uint8_t> want(static_cast<size_t>(width) * 100, 0);
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -1; dx <= 2; ++dx)
                want[static_cast<size_t>(row + dy) * width + (column + dx + width) % width] =
                    spread[dy + 2][dx + 1];
        EXPECT_EQ(screen(), want);
        closegraph();
    }
}

TEST_F(SeamlessPasses, AUniformScreenLosesOneStepEverywhere) {
    // The plain pass darkens part of its right column by two, where its
    // window moves inward; across the edge no column is the last.
    for (int v : {1, 112, 113, 200, 224, 255}) {
        SCOPED_TRACE(v);
        open_display('1');
        fill_screen(static_cast<int16_t>(v));
        aliasall_seamless();
        EXPECT_EQ(screen(), std::vector<uint8_t>(320 * 200, static_cast<uint8_t>(v - 1)));
        closegraph();
    }
}

TEST_F(SeamlessPasses, TheSmearCarriesAColourOnPastTheRightEdgeInTheSamePass) {
    // A pale column near the right edge; the pass relays its colour some 31
    // columns to the right on average, so that in many rows it runs past the
    // edge. The plain pass reads the right edge as it was before the pass.
    auto paint = [] {
        open_display('5', 200, 400);
        fill_screen(200);
        for (int16_t y = 0; y < Yoppl; ++y) putpixel(Xoppl - 30, y, 250);
        rt::srand(7);
    };
    auto pale_on_the_left = [] {
        int count = 0;
        for (int16_t y = 0; y < Yoppl; ++y)
            for (int16_t x = 0; x < 6; ++x) count += getpixel(x, y) == 250;
        return count;
    };
    paint();
    smear();
    EXPECT_EQ(pale_on_the_left(), 0);
    closegraph();
    paint();
    smear_seamless();
    EXPECT_GT(pale_on_the_left(), 20);
}

TEST_F(SeamlessPasses, AKeyWaitingChangesNothing) {
    for (void (*pass)() : {smear_seamless, aliasall_seamless}) {
        open_display('1');
        rt::srand(3);
        for (int16_t y = 0; y < Yoppl; ++y)
            for (int16_t x = 0; x < Xoppl; ++x) putpixel(x, y, 120 + rt::rand() % 136);
        const std::vector<uint8_t> before = screen();
        headless::press_key('k');
        pass();
        EXPECT_EQ(screen(), before);
        EXPECT_TRUE(kbhit());
        closegraph();
        keyqueue::clear();
    }
}

}  // namespace
