// The picture stages on the off-screen surface: exact pixels where the
// behaviour pins them down, and a plain reference where it does not.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "fixture.h"
#include "flow/sequence.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "render/stages.h"
#include "render/yardstick.h"

namespace {

// The sky and the puffs on one thread, and on several as a big picture
// paints them.
class Sky : public Display {
protected:
    void TearDown() override {
        set_threads(1);
        pass_threads_at_any_size(false);
        Display::TearDown();
    }
};
using Puffs = Sky;
using Smear = Display;
using Antialias = Display;

TEST_F(Sky, BandsRiseByOneFrom120) {
    const struct {
        int16_t key;
        int rows_per_band, bottom;
    } modes[] = {{'1', 2, 219}, {'2', 4, 219}, {'3', 4, 239}, {'4', 6, 219}, {'5', 7, 229}};
    pass_threads_at_any_size(true);
    for (int threads : {1, 3, 7}) {
        set_threads(threads);
        for (const auto& m : modes) {
            open_display(m.key);
            fill_screen(3);
            gradvis();
            for (int16_t y = 0; y < Yoppl; ++y) {
                const int want = y / m.rows_per_band + 120;
                for (int16_t x = 0; x < Xoppl; x = static_cast<int16_t>(x + 1))
                    ASSERT_EQ(getpixel(x, y), want) << "mode " << char(m.key) << " at " << x << "," << y
                                                    << " on " << threads << " threads";
            }
            EXPECT_EQ(getpixel(0, static_cast<int16_t>(Yoppl - 1)), m.bottom);
            closegraph();
        }
    }
}

TEST_F(Sky, TheLastBandOf1024x768HasFiveRows) {
    open_display('5');
    gradvis();
    for (int16_t y = 756; y <= 762; ++y) EXPECT_EQ(getpixel(500, y), 228);
    for (int16_t y = 763; y <= 767; ++y) EXPECT_EQ(getpixel(500, y), 229);
}

TEST_F(Sky, BandColourIsCappedOnTallFreeSizes) {
    // One row a band: row 135 reaches 255, and the rows below stay there.
    pass_threads_at_any_size(true);
    for (int threads : {1, 4}) {
        set_threads(threads);
        open_display('5', 3, 199);
        gradvis();
        EXPECT_EQ(getpixel(0, 0), 120);
        EXPECT_EQ(getpixel(1, 134), 254);
        EXPECT_EQ(getpixel(1, 135), 255);
        EXPECT_EQ(getpixel(2, 198), 255);
        closegraph();
    }
}

// The colours along a horizontal line through a puff, as runs.
std::vector<int> runs(int16_t y, int16_t x0, int16_t x1) {
    std::vector<int> out;
    for (int16_t x = x0; x <= x1; ++x)
        if (out.empty() || out.back() != getpixel(x, y)) out.push_back(getpixel(x, y));
    return out;
}

TEST_F(Puffs, AtTheTopOf1024x768) {
    open_display('5');
    fill_screen(120);
    megadot(500, 0);
    // Large disc: radius 38 in 249, clipped at the top edge.
    EXPECT_EQ(getpixel(500, 38), 249);
    EXPECT_EQ(getpixel(500, 39), 120);
    EXPECT_EQ(getpixel(462, 0), 249);
    EXPECT_EQ(getpixel(461, 0), 120);
    EXPECT_EQ(getpixel(538, 0), 249);
    // Small disc: radius 12 in 196 at (481, 19).
    EXPECT_EQ(getpixel(481, 19), 196);
    EXPECT_EQ(getpixel(469, 19), 196);
    EXPECT_EQ(getpixel(468, 19), 249);
    EXPECT_EQ(getpixel(493, 19), 196);
    EXPECT_EQ(getpixel(494, 19), 249);
    EXPECT_EQ(getpixel(481, 31), 196);
    EXPECT_EQ(getpixel(481, 32), 249);
}

TEST_F(Puffs, AtTheBottomOf320x200) {
    open_display('1');
    fill_screen(219);
    megadot(100, 199);
    // A disc of radius 1 in 190, then the small disc of radius 0 in 255 at
    // the same centre.
    EXPECT_EQ(getpixel(100, 199), 255);
    EXPECT_EQ(runs(199, 97, 103), (std::vector<int>{219, 190, 255, 190, 219}));
    EXPECT_EQ(runs(198, 97, 103), (std::vector<int>{219, 190, 219}));
    EXPECT_EQ(getpixel(99, 198), 190);
}

TEST_F(Puffs, ZeroRadiiNearTheBottomOf1024x768PaintTheCentre) {
    open_display('5');
    const struct {
        int16_t y;
        int colour;
    } rows[] = {{760, 254}, {766, 254}, {767, 255}};
    for (const auto& r : rows) {
        fill_screen(229);
        megadot(300, r.y);
        EXPECT_EQ(getpixel(300, r.y), r.colour);
        EXPECT_EQ(getpixel(299, r.y), 229);
        EXPECT_EQ(getpixel(301, r.y), 229);
    }
}

TEST_F(Puffs, ColoursFollowTheRowAndAddUpTo445) {
    open_display('4');
    for (int16_t Y : {0, 100, 181, 182, 400, 599}) {
        fill_screen(120);
        megadot(400, Y);
        const int farge = Yoppl / 13 - Y / 13;
        const int dstr = Yoppl / 20 - Y / 20;
        EXPECT_EQ(getpixel(static_cast<int16_t>(400 + dstr), Y), farge + 190) << Y;
        EXPECT_EQ(getpixel(static_cast<int16_t>(400 - dstr / 2), static_cast<int16_t>(Y + dstr / 2)),
                  255 - farge)
            << Y;
    }
}

// On pictures far taller than the modes the shade stops where the large disc
// is white, so no puff paints outside 190..255: not even the small disc at
// the top of 6000 rows, where the shade would otherwise pass 255.
TEST_F(Puffs, StayWithin190To255OnTallFreeSizes) {
    open_display('5', 800, 6000);
    for (int16_t Y : {0, 1000, 3000, 5000, 5155, 5999}) {
        fill_screen(0);
        megadot(400, Y);
        for (const int colour : screen()) {
            if (colour != 0) {
                ASSERT_GE(colour, 190) << "puff at row " << Y;
            }
        }
    }
    // The large disc of the top row is white, its small one as pale as the shade allows.
    fill_screen(0);
    megadot(400, 0);
    EXPECT_EQ(getpixel(400 + 300, 0), 255);
    EXPECT_EQ(getpixel(400 - 150, 150), 190);
    // Puffs scattered over the sky there leave nothing darker than the sky.
    rt::srand(77);
    picture(60, 0, 0);
    const auto shown = screen();
    EXPECT_GE(*std::min_element(shown.begin(), shown.end()), 120);
}

TEST_F(Puffs, AtTheLeftEdgeAreClipped) {
    open_display('3');
    fill_screen(120);
    megadot(0, 10);
    EXPECT_EQ(getpixel(0, 10), 226);
    EXPECT_EQ(runs(10, 0, 40), (std::vector<int>{226, 120}));
}

// A big picture's puffs go in bands of rows on threads: the picture and the
// draws of the puffs one by one, at sizes whose puffs cross every edge and
// many bands, with radii from the largest to none.
TEST_F(Puffs, OnThreadsMatchThemOneByOne) {
    const struct {
        int W, H;
        int16_t count;
    } sizes[] = {{3, 100, 40}, {203, 257, 300}, {1031, 517, 1000}, {640, 4000, 200}};
    pass_threads_at_any_size(true);
    for (const int threads : {2, 7}) {
        set_threads(threads);
        for (const auto& z : sizes) {
            open_display('5', z.W, z.H);
            rt::srand(4242);
            const uint32_t start = rt::state();
            gradvis();
            megadots(z.count);
            const auto painted = screen();
            const uint32_t after = rt::state();
            rt::set_state(start);
            gradvis();
            for (int16_t k = 0; k < z.count; ++k) {
                const int16_t Y = random(Yoppl);
                const int16_t X = random(Xoppl);
                megadot(X, Y);
            }
            EXPECT_EQ(screen(), painted) << z.W << "x" << z.H << " on " << threads << " threads";
            EXPECT_EQ(rt::state(), after);
            closegraph();
        }
    }
}

// The plain passes on a copy of the screen.
void reference_smear(std::vector<uint8_t>& px, int W, int H) { yardstick::smear(px, W, H, yardstick::never); }
void reference_aliasall(std::vector<uint8_t>& px, int W, int H) {
    yardstick::aliasall(px, W, H, yardstick::never);
}

// Sky and puffs of a seeded picture, as the passes find them.
void clouds(uint16_t seed, int16_t tett) {
    rt::srand(seed);
    picture(tett, 0, 0);
}

TEST_F(Smear, MatchesThePlainPassDrawForDraw) {
    for (int16_t key : {'1', '3'}) {
        open_display(key);
        clouds(7, 300);
        auto expected = screen();
        const uint32_t state = rt::state();
        reference_smear(expected, Xoppl, Yoppl);
        reference_smear(expected, Xoppl, Yoppl);
        const uint32_t state_after = rt::state();
        rt::set_state(state);
        smear();
        smear();
        EXPECT_EQ(screen(), expected) << "mode " << char(key);
        EXPECT_EQ(rt::state(), state_after);
        closegraph();
    }
}

TEST_F(Smear, TakesTwoDrawsForEveryPixelAboveTheBottomRow) {
    open_display('1');
    clouds(3, 50);
    const uint32_t start = rt::state();
    smear();
    const uint32_t after_pass = rt::state();
    rt::set_state(start);
    for (long k = 0; k < 2L * 320 * 199; ++k) rt::rand();
    EXPECT_EQ(after_pass, rt::state());
}

TEST_F(Smear, LeavesTheBottomRowAndAUniformScreenAlone) {
    open_display('2');
    clouds(11, 400);
    const auto before = screen();
    for (int k = 0; k < 5; ++k) smear();
    const auto after = screen();
    const size_t bottom = static_cast<size_t>(Yoppl - 1) * Xoppl;
    EXPECT_TRUE(std::equal(before.begin() + bottom, before.end(), after.begin() + bottom));
    EXPECT_NE(before, after);

    fill_screen(201);
    const auto uniform = screen();
    smear();
    EXPECT_EQ(screen(), uniform);
}

TEST_F(Smear, PendingKeyEndsThePassBeforeItsFirstColumn) {
    open_display('1');
    clouds(5, 100);
    const auto before = screen();
    const uint32_t state = rt::state();
    headless::press_key('x');
    smear();
    aliasall();
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(rt::state(), state);
    EXPECT_FALSE(keyqueue::empty());
    EXPECT_EQ(keyqueue::pop(), 'x');
}

TEST_F(Antialias, MatchesThePlainInPlacePass) {
    for (int16_t key : {'1', '4'}) {
        open_display(key);
        clouds(9, 500);
        smear();
        auto expected = screen();
        reference_aliasall(expected, Xoppl, Yoppl);
        reference_aliasall(expected, Xoppl, Yoppl);
        aliasall();
        aliasall();
        EXPECT_EQ(screen(), expected) << "mode " << char(key);
        closegraph();
    }
}

TEST_F(Antialias, UniformScreensDropOneStepWithTheInPlaceExceptions) {
    for (int16_t key : {'1', '5'}) {
        open_display(key);
        const int R = Xoppl - 1, B = Yoppl - 1;
        for (int v : {0, 1, 50, 112, 113, 200, 223, 224, 240, 255}) {
            fill_screen(static_cast<int16_t>(v));
            aliasall();
            for (int16_t y = 0; y <= B; ++y)
                for (int16_t x = 0; x <= R; ++x) {
                    int want = v == 0 ? 0 : v - 1;
                    if (v >= 113 && v <= 223 && x == R && y == B) want = v - 2;
                    if (v >= 224 && x == R && y >= 1) want = v - 2;
                    ASSERT_EQ(getpixel(x, y), want) << "v " << v << " at " << x << "," << y;
                }
        }
        closegraph();
    }
}

TEST_F(Antialias, ASingleBrightPixelSpreadsDownAndRight) {
    open_display('1');
    fill_screen(0);
    putpixel(10, 10, 255);
    aliasall();
    const int table[5][4] = {{0, 3, 4, 1}, {28, 35, 9, 2}, {31, 42, 10, 3}, {31, 11, 7, 2}, {3, 4, 2, 1}};
    int nonzero = 0;
    for (int16_t y = 0; y < Yoppl; ++y)
        for (int16_t x = 0; x < Xoppl; ++x) {
            const bool in_table = x >= 9 && x <= 12 && y >= 8 && y <= 12;
            const int want = in_table ? table[y - 8][x - 9] : 0;
            ASSERT_EQ(getpixel(x, y), want) << x << "," << y;
            nonzero += want != 0;
        }
    EXPECT_EQ(nonzero, 19);
}

TEST_F(Antialias, WeightsTheNineSamplesAt0111) {
    open_display('1');
    const struct {
        std::array<int, 9> samples;  // a to i
        int result;
    } windows[] = {
        {{111, 125, 101, 125, 124, 121, 80, 127, 86}, 111},
        {{222, 222, 222, 222, 224, 222, 222, 222, 222}, 222},
        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 0},
        {{255, 255, 255, 255, 255, 255, 255, 255, 255}, 254},
        {{0, 0, 0, 0, 9, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 10, 0, 0, 0, 0}, 1},
    };
    // a..i sit below-left to above-right of the centre (50, 50).
    const int16_t at[9][2] = {{49, 51}, {50, 51}, {51, 51}, {49, 50}, {50, 50},
                              {51, 50}, {49, 49}, {50, 49}, {51, 49}};
    for (const auto& w : windows) {
        for (int k = 0; k < 9; ++k) putpixel(at[k][0], at[k][1], static_cast<int16_t>(w.samples[k]));
        EXPECT_EQ(antialias(50, 50), w.result);
    }
}

TEST_F(Antialias, EdgePixelsUseTheWindowOfTheirInnerNeighbour) {
    open_display('1');
    clouds(2, 200);
    const struct {
        int16_t x, y, cx, cy;
    } edges[] = {{0, 50, 1, 50},     {319, 50, 318, 50}, {50, 0, 50, 1},
                 {50, 199, 50, 198}, {0, 0, 1, 1},       {319, 199, 318, 198}};
    for (const auto& e : edges) EXPECT_EQ(antialias(e.x, e.y), antialias(e.cx, e.cy));
}

TEST_F(Display, AWholePictureIsAPureFunctionOfItsSeed) {
    open_display('1');
    rt::srand(4242);
    picture(200, 3, 2);
    const auto first = screen();
    closegraph();
    open_display('1');
    rt::srand(4242);
    picture(200, 3, 2);
    EXPECT_EQ(screen(), first);
    rt::srand(4243);
    picture(200, 3, 2);
    EXPECT_NE(screen(), first);
}

}  // namespace
