#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/displays/terminal_picture.h"
#include "pty_run.h"
#include "support.h"

namespace {

using termpic::area;
using termpic::colours;
using termpic::grid;
using termpic::pixels;
using testing_support::c_strings;
using testing_support::ramp;

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// The test driver, run in a pseudo-terminal of a chosen size and environment,
// with no window system beside it.
pty_run::options driver(std::vector<std::pair<std::string, std::string>> env, winsize size,
                        const char* then = nullptr) {
    pty_run::options how;
    how.program = TERM_DISPLAY_DRIVER;
    how.args = {"1"};
    if (then) how.args.push_back(then);
    how.bare_env = true;
    how.env = std::move(env);
    how.env.emplace_back("SDL_VIDEODRIVER", "x11");
    how.size = size;
    return how;
}

std::string cursor_to(int row, int col) {
    return "\033[" + std::to_string(row + 1) + ";" + std::to_string(col + 1) + "H";
}

// The first row's position and one beyond the last, on a terminal of 8x16
// pixel cells: where the symbols of the picture go.
std::string first_row(const grid& g) {
    const area a = termpic::fit(g);
    return cursor_to(a.row, a.col);
}
std::string last_row(const grid& g) {
    const area a = termpic::fit(g);
    return cursor_to(a.row + a.rows - 1, a.col);
}

}  // namespace

TEST(TerminalFit, LargestCentredFourByThreeAboveTheLastRow) {
    struct {
        grid g;
        area expected;
    } cases[] = {
        // Cells of 1:2, limited by the height: 61x23 cells is 488x368 px.
        {{80, 24, 8, 16}, {9, 0, 61, 23}},
        {{200, 50, 10, 20}, {34, 0, 131, 49}},
        // Limited by the width: 40 cells of 8 px make 320 px, so 240 px high.
        {{40, 100, 8, 16}, {0, 42, 40, 15}},
        // Square cells: exactly 80x60.
        {{120, 61, 10, 10}, {20, 0, 80, 60}},
        {{80, 61, 10, 10}, {0, 0, 80, 60}},
        // Wide cells.
        {{100, 31, 20, 10}, {40, 0, 20, 30}},
        // Degenerate terminals still get one cell.
        {{1, 1, 8, 16}, {0, 0, 1, 1}},
        {{0, 0, 0, 0}, {0, 0, 1, 1}},
        {{1000, 2, 8, 16}, {498, 0, 3, 1}},
    };
    for (const auto& c : cases) {
        const area a = termpic::fit(c.g);
        SCOPED_TRACE(std::to_string(c.g.cols) + "x" + std::to_string(c.g.rows));
        EXPECT_EQ(a.col, c.expected.col);
        EXPECT_EQ(a.row, c.expected.row);
        EXPECT_EQ(a.cols, c.expected.cols);
        EXPECT_EQ(a.rows, c.expected.rows);
    }
}

TEST(TerminalFit, MeasuresThePseudoTerminal) {
    int master, slave;
    winsize size{30, 100, 1000, 600};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    const grid g = termpic::measure(slave);
    EXPECT_EQ(g.cols, 100);
    EXPECT_EQ(g.rows, 30);
    EXPECT_EQ(g.cell_width, 10);
    EXPECT_EQ(g.cell_height, 20);
    // Without a pixel size the cells are taken to be 8x16.
    size = {30, 100, 0, 0};
    ioctl(master, TIOCSWINSZ, &size);
    EXPECT_EQ(termpic::measure(slave).cell_width, 8);
    EXPECT_EQ(termpic::measure(slave).cell_height, 16);
    // A terminal that claims the most a window size can say is taken at
    // 1000x1000 cells, the most a picture is drawn at.
    size = {65535, 65535, 65535, 65535};
    ioctl(master, TIOCSWINSZ, &size);
    EXPECT_EQ(termpic::measure(slave).cols, 1000);
    EXPECT_EQ(termpic::measure(slave).rows, 1000);
    close(slave);
    close(master);
    // Not a terminal: the usual 80x24.
    EXPECT_EQ(termpic::measure(-1).cols, 80);
    EXPECT_EQ(termpic::measure(-1).rows, 24);
}

// With 8 or 16 colours, the picture mixes only those nearest to the colours
// it uses: a blue sky is blue and white, without yellow or pink specks.
TEST(TerminalPicture, FewColoursMixOnlyThoseNearThePicture) {
    termpic::snapshot s;
    s.width = 320;
    s.height = 200;
    ramp(s.palette);
    // The sky's gradient with a band of every colour of the ramp.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            s.indices.push_back(static_cast<pixel_t>(y < 100 ? x * 256 / s.width : 120 + y / 2));
    std::vector<std::string> env{"TERM=linux"};
    auto envp = c_strings(env);
    termpic::picture pic(envp.data());
    ASSERT_EQ(pic.colour_mode(), termpic::colours::eight);
    std::string out;
    pic.render(s, {80, 24, 10, 20}, false, out);
    std::set<std::string> seen;
    const std::regex colour(R"(\x1b\[(\d+);(\d+)m)");
    for (auto m = std::sregex_iterator(out.begin(), out.end(), colour); m != std::sregex_iterator(); ++m)
        seen.insert((*m)[1].str() + ";" + (*m)[2].str());
    // Blue (4) and white (7) only, in front and behind, and every mix of them.
    EXPECT_EQ(seen, (std::set<std::string>{"34;44", "34;47", "37;44", "37;47"}));
}

TEST(TerminalPicture, BestWayTheEnvironmentsTerminalShows) {
    struct {
        std::vector<std::string> env;
        pixels mode;
        colours depth;
        const char* marker;     // a pattern the update must hold
        const char* forbidden;  // a pattern it must not
    } cases[] = {
        {{"TERM=xterm-kitty"}, pixels::kitty, colours::direct, R"(\x1b_Ga=T)", R"(\x1b\[[34]8;)"},
        {{"TERM=mlterm"}, pixels::sixel, colours::indexed, R"(\x1bP0;1;0q)", R"(\x1b\[[34]8;)"},
        {{"TERM=xterm-256color", "TERM_PROGRAM=iTerm.app"},
         pixels::iterm2,
         colours::indexed,
         R"(\x1b\]1337;File=)",
         R"(\x1b\[[34]8;)"},
        {{"TERM=xterm-256color", "COLORTERM=truecolor"},
         pixels::symbols,
         colours::direct,
         R"(\x1b\[38;2;\d+;\d+;\d+)",
         R"(\x1b[_P\]])"},
        // The colours as the terminal's description gives them, not as
        // its name suggests: xterm's says 8.
        {{"TERM=xterm"}, pixels::symbols, colours::eight, R"(\x1b\[3[0-7];4[0-7]m)", R"(38;)"},
        {{"TERM=screen-256color"}, pixels::symbols, colours::indexed, R"(\x1b\[38;5;\d+)", R"(38;2;)"},
        {{"TERM=linux"}, pixels::symbols, colours::eight, R"(\x1b\[3[0-7];4[0-7]m)", R"(\x1b\[[34]8;)"},
    };
    termpic::snapshot s;
    s.width = 64;
    s.height = 40;
    ramp(s.palette);
    for (int k = 0; k < s.width * s.height; ++k) s.indices.push_back(static_cast<pixel_t>(k % 256));
    for (auto& c : cases) {
        SCOPED_TRACE(c.env.back());
        auto envp = c_strings(c.env);
        termpic::picture pic(envp.data());
        EXPECT_EQ(pic.pixel_mode(), c.mode);
        EXPECT_EQ(pic.colour_mode(), c.depth);
        std::string out;
        pic.render(s, {80, 24, 10, 20}, false, out);
        EXPECT_TRUE(std::regex_search(out, std::regex(c.marker)));
        EXPECT_FALSE(std::regex_search(out, std::regex(c.forbidden)));
        EXPECT_EQ(out.find("\033[2J"), std::string::npos);
    }
}

TEST(TerminalPicture, ShowsThePaletteColours) {
    std::vector<std::string> env{"TERM=xterm-256color", "COLORTERM=truecolor"};
    auto envp = c_strings(env);
    termpic::picture pic(envp.data());
    termpic::snapshot s;
    s.width = 320;
    s.height = 200;
    ramp(s.palette);
    // Left half index 0 (pure blue), right half index 255 (white).
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) s.indices.push_back(static_cast<pixel_t>(x < 160 ? 0 : 255));
    std::string out;
    pic.render(s, {80, 24, 8, 16}, true, out);
    EXPECT_EQ(out.rfind("\033[H\033[2J", 0), 0u);
    EXPECT_NE(out.find("2;0;0;255"), std::string::npos);
    EXPECT_NE(out.find("2;255;255;255"), std::string::npos);
    // One placed row per row of the area, nothing on the last terminal row.
    EXPECT_EQ(count(out, "\n"), 0u);
    EXPECT_EQ(count(out, ";10H"), 23u);
    EXPECT_NE(out.find(first_row({80, 24, 8, 16})), std::string::npos);
    EXPECT_NE(out.find(last_row({80, 24, 8, 16})), std::string::npos);
    EXPECT_EQ(out.find("\033[24;"), std::string::npos);
}

namespace {

// The indexed colours (0 to 255) that the colour settings in the text name.
std::set<int> colours_named(const std::string& text) {
    std::set<int> named;
    const std::regex setting(R"(\x1b\[([0-9;]*)m)");
    for (std::sregex_iterator m(text.begin(), text.end(), setting), end; m != end; ++m) {
        std::vector<int> p;
        std::stringstream list((*m)[1].str());
        for (std::string n; std::getline(list, n, ';');) p.push_back(n.empty() ? 0 : std::stoi(n));
        for (size_t k = 0; k < p.size(); ++k) {
            if ((p[k] == 38 || p[k] == 48) && k + 2 < p.size() && p[k + 1] == 5) {
                named.insert(p[k + 2]);
                k += 2;
            } else if ((p[k] >= 30 && p[k] <= 37) || (p[k] >= 40 && p[k] <= 47)) {
                named.insert(p[k] % 10);
            } else if ((p[k] >= 90 && p[k] <= 97) || (p[k] >= 100 && p[k] <= 107)) {
                named.insert(8 + p[k] % 10);
            }
        }
    }
    return named;
}

}  // namespace

// A sky's slow gradient in a terminal of few colours: between the rows of
// its nearest colours, rows mix them, where each row would otherwise fall
// flat into one of them and the gradient into a few bands.
TEST(TerminalPicture, FewColoursAreMixedSoAGradientKeepsItsSteps) {
    termpic::snapshot s;
    s.width = 320;
    s.height = 200;
    ramp(s.palette);
    // From index 128 at the top to 255 at the bottom, as the sky pales.
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) s.indices.push_back(static_cast<pixel_t>(128 + y * 128 / s.height));
    for (const char* term : {"TERM=xterm", "TERM=linux"}) {
        SCOPED_TRACE(term);
        std::vector<std::string> env{term};
        auto envp = c_strings(env);
        termpic::picture pic(envp.data());
        std::string out;
        pic.render(s, {80, 24, 8, 16}, false, out);
        const std::regex placed(R"(\x1b\[\d+;10H)");
        size_t rows = 0, flat = 0;
        for (std::sregex_token_iterator row(out.begin(), out.end(), placed, -1), end; row != end; ++row) {
            if (row->length() == 0) continue;
            ++rows;
            flat += colours_named(*row).size() <= 1;
        }
        EXPECT_EQ(rows, 23u);
        EXPECT_LE(flat, 12u) << "of 23 rows in one colour";
    }
}

TEST(TerminalPresenter, DrawsTheLastFrameAndDropsWhatItCannotKeepUpWith) {
    std::vector<std::string> env{"TERM=xterm-256color", "COLORTERM=truecolor"};
    auto envp = c_strings(env);
    FILE* file = tmpfile();
    ASSERT_NE(file, nullptr);
    display::rgb6 palette[256];
    ramp(palette);
    std::vector<pixel_t> blue(320 * 200, pixel_t{0}), white(320 * 200, pixel_t{255});
    constexpr int frames = 30;
    {
        termpic::presenter view(fileno(file), envp.data());
        for (int k = 0; k < frames; ++k) view.submit({blue.data(), 320, 200, palette, 0}, false);
        view.submit({white.data(), 320, 200, palette, 0}, false);
    }
    std::string out;
    rewind(file);
    char chunk[65536];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
    fclose(file);
    // Not a terminal, so drawn at 80x24.
    const std::string start = first_row({80, 24, 8, 16});
    const size_t updates = count(out, start);
    EXPECT_GE(updates, 1u);
    EXPECT_LT(updates, static_cast<size_t>(frames + 1));
    // The screen is blanked once, before the first update.
    EXPECT_EQ(out.rfind("\033[H\033[2J", 0), 0u);
    EXPECT_EQ(count(out, "\033[2J"), 1u);
    const std::string last = out.substr(out.rfind(start));
    EXPECT_NE(last.find("2;255;255;255"), std::string::npos);
    EXPECT_EQ(last.find("2;0;0;255"), std::string::npos);
}

TEST(TerminalDisplay, ShowsThePictureInTheTerminalsBestWay) {
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        winsize size;
        const char* marker;
        const char* placed;  // the picture's size as the update gives it
    } cases[] = {
        {"kitty", {{"TERM", "xterm-kitty"}}, {24, 80, 800, 480}, "\033_G", "c=61,r=23"},
        // 610x460 pixels, the height cut to whole sixel bands of 6.
        {"sixel", {{"TERM", "mlterm"}}, {24, 80, 800, 480}, "\033P0;1;0q", "\"1;1;610;456"},
        {"iterm2",
         {{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}},
         {24, 80, 800, 480},
         "\033]1337;File=",
         "width=61;height=23"},
        {"truecolour",
         {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
         {24, 80, 0, 0},
         "\033[38;2;",
         "\033[23;10H"},
    };
    const char* markers[] = {"\033_G", "\033P0;1;0q", "\033]1337;File=", "\033[38;2;"};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        pty_run::run run(driver(c.env, c.size));
        ASSERT_TRUE(run.wait_screen(c.placed, 20000));
        run.type("\r");
        EXPECT_EQ(run.status(), 0);
        const std::string& out = run.screen();
        const size_t entered = out.find("\033[?1049h");
        const size_t hidden = out.find("\033[?25l");
        const size_t first = out.find(c.marker);
        const size_t last = out.rfind(c.marker);
        const size_t shown = out.rfind("\033[?25h");
        const size_t left = out.rfind("\033[?1049l");
        ASSERT_NE(entered, std::string::npos);
        ASSERT_NE(hidden, std::string::npos);
        ASSERT_NE(shown, std::string::npos);
        ASSERT_NE(left, std::string::npos);
        EXPECT_LT(entered, first);
        EXPECT_LT(hidden, first);
        EXPECT_GT(shown, last);
        EXPECT_GT(left, last);
        for (const char* other : markers) {
            if (std::string(other) != c.marker) {
                EXPECT_EQ(out.find(other), std::string::npos) << "also drawn as " << other;
            }
        }
    }
}

// The largest window size a terminal can give (65535 cells or pixels each
// way) is drawn at no more than 1000x1000 cells and 8192x8192 pixels, and
// at most 8192x4608 pixels in all.
TEST(TerminalDisplay, AHugeTerminalGetsAPictureOfASizeItCanShow) {
    struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
        winsize size;
        const char* placed;  // as the update gives the size
    } cases[] = {
        // 1000x999 cells of one pixel above the last row: 1000x750 at 4:3.
        {"kitty", {{"TERM", "xterm-kitty"}}, {65535, 65535, 65535, 65535}, "c=1000,r=750"},
        // 1000x999 cells of 8x16 pixels: 1000x375 cells, the last of them
        // on the 687th row.
        {"truecolour",
         {{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}},
         {65535, 65535, 0, 0},
         "\033[687;1H"},
        // 61x23 cells of 819x2730 pixels; checked below.
        {"sixel", {{"TERM", "mlterm"}}, {24, 80, 65535, 65535}, "\"1;1;"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        pty_run::run run(driver(c.env, c.size));
        EXPECT_TRUE(run.wait_screen(c.placed, 60000));
        if (std::string(c.name) == "sixel") {
            // The image's header, to the end of the image.
            EXPECT_TRUE(run.wait_screen_from("\033\\", run.screen().find(c.placed), 60000));
            const std::string screen = run.screen();
            std::smatch m;
            ASSERT_TRUE(std::regex_search(screen, m, std::regex(R"("1;1;(\d+);(\d+))")));
            const long w = std::stol(m[1]), h = std::stol(m[2]);
            EXPECT_LE(w, 8192);
            EXPECT_LE(h, 8192);
            EXPECT_LE(w * h, 8192L * 4608);
            EXPECT_GT(w * h, 8192L * 4608 * 3 / 4) << "shrunk more than needed";
        }
        run.type("\r");
        EXPECT_EQ(run.status(60000), 0);
        EXPECT_TRUE(pty_run::screen_restored(run.screen()));
    }
}

TEST(TerminalDisplay, RedrawsAtTheNewSizeWhenTheTerminalIsResized) {
    pty_run::run run(driver({{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, {24, 80, 0, 0}));
    ASSERT_TRUE(run.wait_screen(last_row({80, 24, 8, 16}), 20000));
    const size_t before = run.screen().size();
    run.resize({40, 120, 0, 0});
    ASSERT_TRUE(run.wait_screen_from("\033[2J", before, 20000));
    const size_t cleared = run.screen().find("\033[2J", before);
    EXPECT_TRUE(run.wait_screen_from(first_row({120, 40, 8, 16}), cleared, 20000));
    EXPECT_TRUE(run.wait_screen_from(last_row({120, 40, 8, 16}), cleared, 20000));
    EXPECT_TRUE(run.wait_screen_from("2;255;255;255", cleared, 20000));
    EXPECT_TRUE(run.wait_screen_from("2;0;0;255", cleared, 20000));
    run.type("\r");
    EXPECT_EQ(run.status(), 0);
    EXPECT_EQ(run.screen().find("\033[40;"), std::string::npos);
}

TEST(TerminalDisplay, EndingTheProgramWithThePictureShowingLeavesNothingDrawnAfter) {
    pty_run::run run(
        driver({{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, {24, 80, 0, 0}, "exit"));
    ASSERT_TRUE(run.wait_screen(last_row({80, 24, 8, 16}), 20000));
    run.type("\r");
    EXPECT_EQ(run.status(), 0);
    const size_t left = run.screen().find("\033[?1049l");
    ASSERT_NE(left, std::string::npos);
    EXPECT_EQ(run.screen().find("\033[38;2;", left), std::string::npos);
    EXPECT_NE(run.screen().find("\033[?25h"), std::string::npos);
}

// Whether the main thread of `pid` waits in a write of `size` bytes to
// standard output.
bool writing(pid_t pid, unsigned long size) {
    std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd, buffer, length;
    calls >> number >> fd >> buffer >> length;
    return calls && number == SYS_write && fd == "0x1" && std::stoul(length, nullptr, 16) == size;
}

// Output stopped (Ctrl-S) as the picture opens holds the switch to the
// alternate screen: an ending signal still ends the program, its modes put
// back and the switch undone once output goes on.
TEST(TerminalDisplay, ASignalEndsTheProgramWhileStoppedOutputHoldsTheSwitchOfScreens) {
    const std::string enter = "\033[?1049h\033[?25l";
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        pty_run::options how =
            driver({{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, {24, 80, 0, 0});
        how.output_stopped = true;
        pty_run::run run(how);
        ASSERT_TRUE(run.wait_for([&] { return writing(run.pid(), enter.size()); }))
            << "the switch was never written";
        run.signal(sig);
        EXPECT_EQ(run.status(5000), 128 + sig);
        EXPECT_TRUE(pty_run::screen_restored(run.screen())) << testing::PrintToString(run.screen());
        EXPECT_TRUE(pty_run::same_modes(run.modes(), run.initial_modes()));
    }
}

// A sixel terminal too small for one band of sixels (1x1 cells of 1x1
// pixels, and others less than six pixels tall) gets no picture, and the
// program goes on to its end; the last frame is drawn on the way out, so
// every case reaches the drawing.
TEST(TerminalDisplay, ASixelTerminalTooSmallToDrawOnIsLeftAlone) {
    for (const winsize size : {winsize{1, 1, 1, 1}, winsize{7, 7, 7, 7}, winsize{2, 1, 1, 6}}) {
        SCOPED_TRACE(testing::Message() << size.ws_row << "x" << size.ws_col << " cells, " << size.ws_xpixel
                                        << "x" << size.ws_ypixel << " pixels");
        pty_run::run run(driver({{"TERM", "foot"}}, size));
        ASSERT_TRUE(run.wait_screen("\033[?1049h"));
        run.type("\r");
        EXPECT_EQ(run.status(), 0);
        EXPECT_TRUE(pty_run::screen_restored(run.screen()));
        EXPECT_TRUE(pty_run::same_modes(run.modes(), run.initial_modes()));
    }
}

TEST(TerminalDisplay, WithoutATerminalOrWindowTheDrawingStops) {
    pty_run::options how = driver({{"TERM", "xterm-256color"}, {"COLORTERM", "truecolor"}}, {24, 80, 0, 0});
    how.in = pty_run::input::pipe;
    how.out_to_pipe = true;
    how.err_to_pipe = true;
    pty_run::run run(how);
    EXPECT_EQ(run.status(), 255);
    EXPECT_EQ(run.out(), "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n");
    EXPECT_NE(run.err().find("standard output is not a terminal\n"), std::string::npos) << run.err();
}
