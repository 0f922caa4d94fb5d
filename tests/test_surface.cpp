// The surface's primitives, the built-in driver, the mode table and the
// palette ramp.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "fixture.h"
#include "platform/system/big_blocks.h"
#include "render/stages.h"

namespace {

using Surface = Display;

TEST_F(Surface, EachMenuKeyOpensItsRowOfTheModeTable) {
    const struct {
        int16_t key;
        int width, height, mode;
    } cases[] = {{'1', 320, 200, 0},  {'2', 640, 400, 1},  {'3', 640, 480, 2}, {'4', 800, 600, 3},
                 {'5', 1024, 768, 4}, {13, 1024, 768, 4},  {27, 1024, 768, 4}, {'a', 1024, 768, 4},
                 {0, 1024, 768, 4},   {'0', 1024, 768, 4}, {'6', 1024, 768, 4}};
    for (const auto& c : cases) {
        open_display(c.key);
        EXPECT_EQ(Xoppl, c.width) << "key " << c.key;
        EXPECT_EQ(Yoppl, c.height) << "key " << c.key;
        EXPECT_EQ(Vmodus, c.mode) << "key " << c.key;
        EXPECT_EQ(DetectVGA256(), c.mode);
        EXPECT_EQ(headless::width(), c.width);
        EXPECT_EQ(headless::height(), c.height);
        closegraph();
    }
}

// The geometry and the surface's size follow one choice: a free size, kept
// through a refused one, and then a menu key, which opens the table's size.
TEST_F(Surface, GeometryAndSurfaceFollowOneChoice) {
    headless::use_offscreen();
    ASSERT_TRUE(choosesize(300, 150));
    EXPECT_FALSE(choosesize(300, 99));
    for (const auto& [key, width, height] : {std::tuple{0, 300, 150}, std::tuple{int{'1'}, 320, 200}}) {
        if (key) choosemode(static_cast<int16_t>(key));
        grafikk();
        EXPECT_EQ(Xoppl, width);
        EXPECT_EQ(Yoppl, height);
        EXPECT_EQ(headless::width(), width);
        EXPECT_EQ(headless::height(), height);
        closegraph();
    }
}

// The driver alone, opening in mode 1 at the size set_size chose.
void open_in_mode_one() {
    int16_t driver = 0, mode = 0;
    installuserdriver("Svga256", [] { return int16_t{1}; });
    initgraph(&driver, &mode, "");
}

// A size chosen while the picture is open closes it, so that no pass works
// the open surface at a size it was not opened at: the pass stops at the
// closed surface, and the next grafikk opens at the size chosen.
TEST_F(Surface, ASizeChosenWhileOpenClosesThePicture) {
    open_display('1');
    ASSERT_TRUE(choosesize(4000, 3000));
    EXPECT_EQ(headless::pixels(), nullptr);
    EXPECT_EXIT(smear(), testing::ExitedWithCode(255), "");
    open_display('1');
    choosemode('3');
    EXPECT_EQ(headless::pixels(), nullptr);
    grafikk();
    EXPECT_EQ(headless::width(), 640);
    EXPECT_EQ(headless::height(), 480);
    ASSERT_TRUE(choosesize(4000, 3000));
    grafikk();
    EXPECT_EQ(headless::width(), 4000);
    EXPECT_EQ(headless::height(), 3000);
    smear();
}

// A free size the stages cannot draw is refused and changes nothing: the next
// open keeps the size chosen before, whether the table's or a free one.
TEST_F(Surface, FreeSizesTheStagesCannotDrawAreRefused) {
    const struct {
        int width, height;
    } refused[] = {{800, 99}, {800, 0}, {800, -100}, {0, 600}, {-5, 600}, {32768, 600}, {800, 32768}};
    for (const int before : {0, 1}) {
        const int width = before ? 3 : 0, height = before ? 100 : 0;
        ASSERT_TRUE(headless::set_size(width, height));
        for (const auto& r : refused) {
            EXPECT_FALSE(headless::set_size(r.width, r.height)) << r.width << "x" << r.height;
            headless::use_offscreen();
            open_in_mode_one();
            EXPECT_EQ(headless::width(), before ? 3 : 640) << r.width << "x" << r.height;
            EXPECT_EQ(headless::height(), before ? 100 : 400) << r.width << "x" << r.height;
            closegraph();
        }
    }
    EXPECT_TRUE(headless::set_size(1, 32767));
    EXPECT_TRUE(headless::set_size(32767, 100));
}

TEST_F(Surface, PaletteIsTheBlueToWhiteRamp) {
    open_display('1');
    display::rgb6 pal[256];
    headless::palette(pal);
    const std::tuple<int, int> samples[] = {{0, 0},    {3, 0},    {4, 1},    {8, 2},    {120, 30}, {127, 31},
                                            {128, 32}, {190, 47}, {219, 54}, {252, 63}, {255, 63}};
    for (auto [k, level] : samples) {
        EXPECT_EQ(pal[k].r, level) << "entry " << k;
        EXPECT_EQ(pal[k].g, level) << "entry " << k;
    }
    std::set<std::tuple<int, int, int>> distinct;
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(pal[k].r, k / 4);
        EXPECT_EQ(pal[k].g, pal[k].r);
        EXPECT_EQ(pal[k].b, 63);
        distinct.insert({pal[k].r, pal[k].g, pal[k].b});
    }
    EXPECT_EQ(distinct.size(), 64u);
}

TEST_F(Surface, SetpaletteMapsAnEntryToAnotherColourRegister) {
    open_display('1');
    setpalette(10, 200);
    setpalette(300, 1);  // beyond the palette: ignored
    display::rgb6 pal[256];
    headless::palette(pal);
    EXPECT_EQ(pal[10].r, 50);
    setrgbpalette(200, 1, 2, 3);
    headless::palette(pal);
    EXPECT_EQ(pal[10].r, 1);
    EXPECT_EQ(pal[10].g, 2);
    EXPECT_EQ(pal[10].b, 3);
    EXPECT_EQ(pal[200].r, 1);
}

TEST_F(Surface, PixelsOffTheScreenReadZeroAndIgnoreWrites) {
    open_display('1');
    fill_screen(77);
    const auto before = screen();
    const int16_t outside[][2] = {{-1, 0}, {0, -1}, {320, 0}, {0, 200}, {-32768, -32768}, {32767, 32767}};
    for (auto [x, y] : outside) {
        EXPECT_EQ(getpixel(x, y), 0);
        putpixel(x, y, 5);
    }
    EXPECT_EQ(screen(), before);
    putpixel(3, 4, 0x1FE);  // only the low 8 bits count
    EXPECT_EQ(getpixel(3, 4), 0xFE);
    putpixel(3, 4, -1);
    EXPECT_EQ(getpixel(3, 4), 255);
}

TEST_F(Surface, LineIncludesBothEndsAndIsClipped) {
    open_display('1');
    fill_screen(1);
    setcolor(9);
    line(0, 5, Xoppl, 5);  // one beyond the right edge, as the sky's lines are
    for (int16_t x = 0; x < Xoppl; ++x) EXPECT_EQ(getpixel(x, 5), 9);
    for (int16_t x = 0; x < Xoppl; ++x) {
        EXPECT_EQ(getpixel(x, 4), 1);
        EXPECT_EQ(getpixel(x, 6), 1);
    }
    setcolor(0x107);
    line(10, 20, 14, 22);
    const int16_t expected[][2] = {{10, 20}, {11, 21}, {12, 21}, {13, 22}, {14, 22}};
    for (auto [x, y] : expected) EXPECT_EQ(getpixel(x, y), 7) << x << "," << y;
    EXPECT_EQ(getpixel(11, 20), 1);
    EXPECT_EQ(getpixel(12, 22), 1);
    line(-5, -5, 5, 5);  // partly off the screen
    EXPECT_EQ(getpixel(0, 0), 7);
    EXPECT_EQ(getpixel(5, 5), 7);
    // A row drawn right to left, and rows above and below the screen.
    setcolor(3);
    line(30, 40, 20, 40);
    for (int16_t x = 19; x <= 31; ++x) EXPECT_EQ(getpixel(x, 40), x >= 20 && x <= 30 ? 3 : 1) << x;
    const auto before = screen();
    line(0, -1, Xoppl, -1);
    line(0, Yoppl, Xoppl, Yoppl);
    EXPECT_EQ(screen(), before);
}

// Which pixels the ellipse covers, straight from its defining inequality.
bool covered(long dx, long dy, long rx, long ry) {
    const long a = (2 * rx + 1) * (2 * rx + 1), b = (2 * ry + 1) * (2 * ry + 1);
    return 4 * dx * dx * b + 4 * dy * dy * a <= a * b;
}

TEST_F(Surface, FillellipseCoversItsInequalityWithTheOutlineInTheDrawingColour) {
    open_display('2');
    const int radii[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 1}, {1, 4}, {12, 12}, {38, 38}, {5, 0}};
    const int16_t cx = 100, cy = 100;
    for (auto [rx, ry] : radii) {
        fill_screen(1);
        setfillstyle(SOLID_FILL, 50);
        setcolor(60);
        fillellipse(cx, cy, static_cast<int16_t>(rx), static_cast<int16_t>(ry));
        for (int dy = -ry - 2; dy <= ry + 2; ++dy)
            for (int dx = -rx - 2; dx <= rx + 2; ++dx) {
                int want = 1;
                if (covered(dx, dy, rx, ry)) {
                    const bool inner = covered(dx - 1, dy, rx, ry) && covered(dx + 1, dy, rx, ry) &&
                                       covered(dx, dy - 1, rx, ry) && covered(dx, dy + 1, rx, ry);
                    want = inner ? 50 : 60;
                }
                ASSERT_EQ(getpixel(static_cast<int16_t>(cx + dx), static_cast<int16_t>(cy + dy)), want)
                    << "radii " << rx << "," << ry << " at " << dx << "," << dy;
            }
    }
}

TEST_F(Surface, FillellipseIsClippedAtEveryEdge) {
    open_display('1');
    fill_screen(1);
    setfillstyle(SOLID_FILL, 3);
    setcolor(3);
    const int16_t centres[][2] = {{0, 0}, {319, 0}, {0, 199}, {319, 199}, {-20, 100}, {340, 100}};
    for (auto [x, y] : centres) fillellipse(x, y, 30, 30);
    EXPECT_EQ(getpixel(0, 0), 3);
    EXPECT_EQ(getpixel(319, 199), 3);
    EXPECT_EQ(getpixel(5, 100), 3);
    EXPECT_EQ(getpixel(160, 100), 1);
}

// Runs `draw` in a child process and returns its exit status and output.
std::pair<int, std::string> in_child(void (*draw)()) {
    int out[2];
    if (pipe(out) != 0) return {-1, ""};
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        draw();
        std::_Exit(0);
    }
    close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Blocks for big buffers, from the heap and on their own big pages: every
// byte zeroed, aligned for the vectors, the last one writable; a block
// taken again after one was written comes zeroed too.
TEST(BigBlocks, ComeZeroedAlignedAndWhole) {
    for (size_t bytes : {size_t{1}, size_t{4097}, size_t{256} << 10, (size_t{3} << 20) + 5}) {
        for (int round = 0; round < 2; ++round) {
            big_blocks::block b = big_blocks::take(bytes);
            ASSERT_NE(b.get(), nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.get()) % 64, 0u) << bytes;
            size_t nonzero = 0;
            for (size_t k = 0; k < bytes; ++k) nonzero += b[k] != 0;
            EXPECT_EQ(nonzero, 0u) << bytes << " bytes, round " << round;
            std::memset(b.get(), 0xA5, bytes);
        }
    }
}

// A big block that fits in what a held one leaves unused of its last big
// page goes there, comes zeroed each time it is taken, and stays until it
// is given back, whichever of the two goes first.
TEST(BigBlocks, ABlockInTheSpareEndOfAnotherComesZeroedAndOutlivesIt) {
    const size_t first_bytes = size_t{800} << 10, second_bytes = size_t{900} << 10;
    big_blocks::block first = big_blocks::take(first_bytes);
    std::memset(first.get(), 0x5A, first_bytes);
    const auto all = [](const big_blocks::block& b, size_t bytes, uint8_t value) {
        return std::all_of(b.get(), b.get() + bytes, [value](uint8_t v) { return v == value; });
    };
    for (int round = 0; round < 2; ++round) {
        big_blocks::block second = big_blocks::take(second_bytes);
#if defined(__linux__)
        EXPECT_GE(second.get(), first.get() + first_bytes);
        EXPECT_LE(second.get() + second_bytes, first.get() + (size_t{2} << 20));
#endif
        EXPECT_TRUE(all(second, second_bytes, 0)) << "round " << round;
        std::memset(second.get(), 0xA5, second_bytes);
        EXPECT_TRUE(all(first, first_bytes, 0x5A));
    }
    big_blocks::block second = big_blocks::take(second_bytes);
    first.reset();
    std::memset(second.get(), 0x33, second_bytes);
    EXPECT_TRUE(all(second, second_bytes, 0x33));
}

TEST(ClosedSurface, DrawingStopsTheProgramWithTheLibraryMessage) {
    const std::string message = "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n";
    void (*draws[])() = {
        [] { setrgbpalette(0, 1, 2, 3); }, [] { setcolor(1); },      [] { setfillstyle(SOLID_FILL, 1); },
        [] { fillellipse(1, 1, 1, 1); },   [] { line(0, 0, 1, 1); }, [] { getpixel(1, 1); },
        [] { putpixel(1, 1, 1); },         [] { getpixel(-1, -1); },
    };
    for (auto draw : draws) {
        const auto [status, text] = in_child(draw);
        EXPECT_EQ(status, 255);
        EXPECT_EQ(text, message);
    }
}

TEST(ClosedSurface, SetpaletteDoesNothing) {
    const auto [status, text] = in_child([] { setpalette(1, 1); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(text, "");
}

TEST(ClosedSurface, AFailedOpenStopsAtTheFirstPaletteLoad) {
    // A callback answering no mode leaves graphics closed, as a missing
    // display does; grafikk then stops before anything is drawn.
    const auto [status, text] = in_child([] {
        headless::use_offscreen();
        Vmodus = -1;
        grafikk();
        std::cout << "drew" << std::flush;
    });
    EXPECT_EQ(status, 255);
    EXPECT_EQ(text, "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n");
}

}  // namespace
