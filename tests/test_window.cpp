// The window display under a private X server: what the window shows, seen
// through a screenshot of the server's own pixels, and what its keyboard and
// close button do to the program.

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "platform/files/image_file.h"
#include "platform/surface/display.h"
#include "png_comment.h"
#include "pty_run.h"
#include "support.h"
#include "texts.h"
#include "x_server.h"

using namespace testing_support;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

const milliseconds patience(30000);
// How many looks, 50 ms apart, make up the patience: for what shows only
// by being looked at again (a screenshot, a frame, a file).
constexpr int looks = 30000 / 50;

// A frame buffer as the driver dumped it.
struct frame_dump {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    display::rgb6 palette[256];
    uint8_t rgb[256][3];  // 8-bit colours of the indices

    const uint8_t* colour(int x, int y) const { return rgb[pixels[static_cast<size_t>(y) * width + x]]; }
};

frame_dump read_dump(const std::string& path, int width, int height) {
    frame_dump d;
    d.width = width;
    d.height = height;
    std::string bytes = slurp(path);
    const size_t n = static_cast<size_t>(width) * height;
    if (bytes.size() != n + 768) ADD_FAILURE() << "dump of " << bytes.size() << " bytes";
    bytes.resize(n + 768);
    d.pixels.assign(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    for (int k = 0; k < 256; ++k) {
        const auto level = [&](int c) {
            return static_cast<uint8_t>(bytes[n + 3 * static_cast<size_t>(k) + c]);
        };
        d.palette[k] = {level(0), level(1), level(2)};
        for (int c = 0; c < 3; ++c) d.rgb[k][c] = display::level8(level(c));
    }
    return d;
}

struct rect {
    int x, y, w, h;
};

// The largest 4:3 rectangle centred in a client area.
rect four_three(int width, int height) {
    if (width * 3 <= height * 4) return {0, (height - width * 3 / 4) / 2, width, width * 3 / 4};
    return {(width - height * 4 / 3) / 2, 0, height * 4 / 3, height};
}

// Source pixels one screen pixel may draw on: those under its centre, give
// or take half a pixel of the whole-multiple enlargement that precedes the
// smooth step down.
std::pair<int, int> reach(int screen, int screen_size, int source_size) {
    const int multiple = (screen_size + source_size - 1) / source_size;
    const double centre = (screen + 0.5) * source_size / screen_size;
    const double margin = 0.5 / multiple + 1e-6;
    return {std::max(0, static_cast<int>(std::floor(centre - margin))),
            std::min(source_size - 1, static_cast<int>(std::floor(centre + margin)))};
}

// Where the screenshot differs from the frame buffer scaled into `r`: each
// screen pixel must lie within the colours of the source pixels it can
// reach, and outside `r` the window must be black. Empty when it matches.
std::string differences(const rgb_image& shot, const rect& r, const frame_dump& d) {
    const int tolerance = 2;
    int wrong = 0;
    std::ostringstream first;
    for (int sy = 0; sy < shot.height; ++sy)
        for (int sx = 0; sx < shot.width; ++sx) {
            const uint8_t* px = shot.at(sx, sy);
            int lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
            if (sx >= r.x && sx < r.x + r.w && sy >= r.y && sy < r.y + r.h) {
                const auto [x0, x1] = reach(sx - r.x, r.w, d.width);
                const auto [y0, y1] = reach(sy - r.y, r.h, d.height);
                std::fill(lo, lo + 3, 255);
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x)
                        for (int c = 0; c < 3; ++c) {
                            lo[c] = std::min<int>(lo[c], d.colour(x, y)[c]);
                            hi[c] = std::max<int>(hi[c], d.colour(x, y)[c]);
                        }
            }
            bool ok = true;
            for (int c = 0; c < 3; ++c) ok = ok && px[c] + tolerance >= lo[c] && px[c] <= hi[c] + tolerance;
            if (!ok && wrong++ == 0)
                first << "at (" << sx << ", " << sy << ") got " << int{px[0]} << "," << int{px[1]} << ","
                      << int{px[2]} << " wanted " << lo[0] << "-" << hi[0] << "," << lo[1] << "-" << hi[1]
                      << "," << lo[2] << "-" << hi[2];
        }
    if (!wrong) return "";
    return std::to_string(wrong) + " pixels differ, first " + first.str();
}

// A new empty file in the temporary folder, named after `stem`.
std::string temporary_file(const std::string& stem) {
    std::string name = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
    const int fd = mkstemp(name.data());
    if (fd >= 0) close(fd);
    return name;
}

// A new folder in the temporary folder, removed with all it holds at the end.
struct temporary_folder {
    fs::path path;
    explicit temporary_folder(const std::string& stem) {
        std::string name = (fs::temp_directory_path() / (stem + "-XXXXXX")).string();
        if (mkdtemp(name.data())) path = name;
    }
    ~temporary_folder() {
        if (!path.empty()) fs::remove_all(path);
    }
};

// What the driver runs with: the private server and nothing else.
environment driver_environment(const x_server& x) {
    environment e = {{"DISPLAY", x.name()}, {"WAYLAND_DISPLAY", std::nullopt}};
#ifdef WINDOW_TESTS_SOFTWARE_RENDERER
    e["SDL_RENDER_DRIVER"] = "software";
    e["SDL_FRAMEBUFFER_ACCELERATION"] = "0";
#endif
    return e;
}

// xdotool typing into the window, which gets the focus first.
int type_into(x_server& x, Window window, const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool", "windowfocus", "--sync", std::to_string(window),
                                     "key",     "--delay",     "40"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    return run(argv, {{"DISPLAY", x.name()}});
}

// Waits until the window shows the frame buffer in the rectangle; what still
// differs when it does not.
std::string shows_in(x_server& x, Window window, const frame_dump& d, const rect& r) {
    std::string diff = "no screenshot";
    for (int k = 0; k < looks; ++k) {
        diff = differences(x.screenshot(window), r, d);
        if (diff.empty()) break;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return diff;
}

// The driver in a mode and scene on a private server, its window found.
struct session {
    x_server x;
    std::string dump_path;
    child_process driver;
    Window window = 0;

    // The driver runs in `folder` with its errors into `errors`, when given.
    session(char mode, const std::string& scene, const std::string& folder = "",
            const std::string& errors = "")
        : dump_path(temporary_name()),
          driver({WINDOW_DRIVER, std::string(1, mode), scene, dump_path}, driver_environment(x),
                 surroundings{.folder = folder, .err_file = errors}) {
        const std::optional<Window> w = x.find_window("Vaporillantrix", patience);
        if (w) window = *w;
    }
    ~session() { std::remove(dump_path.c_str()); }

    static std::string temporary_name() { return temporary_file("window-dump"); }

    int type(const std::vector<std::string>& keys) { return type_into(x, window, keys); }
    std::string shows(const frame_dump& d, const rect& r) { return shows_in(x, window, d, r); }

    // The program's own ending: the wait ends with `key` and graphics closes.
    void ends_with(int key) {
        std::vector<std::string> seen;
        EXPECT_TRUE(driver.wait_for_line("key " + std::to_string(key), patience, &seen))
            << "lines: " << ::testing::PrintToString(seen);
        EXPECT_EQ(driver.line(patience), "closed");
        EXPECT_EQ(driver.wait(patience), 0);
    }
};

// The window's title once it is `wanted`, or as it stands when it does not
// come to that: the title is the window system's to change, with the
// PropertyNotify that the window's watcher waits for.
std::string title_once(x_server& x, Window window, const std::string& wanted) {
    Display* d = x.connection();
    XSelectInput(d, window, PropertyChangeMask);
    const auto until = std::chrono::steady_clock::now() + patience;
    std::string title = x.title(window);
    while (title != wanted && std::chrono::steady_clock::now() < until) {
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (XPending(d) == 0) poll(&p, 1, 100);
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
        }
        title = x.title(window);
    }
    XSelectInput(d, window, NoEventMask);
    return title;
}

struct mode_case {
    char key;
    int width, height;       // of the frame buffer
    int client_w, client_h;  // of the window on a 1280x1024 screen
};

class WindowMode : public ::testing::TestWithParam<mode_case> {};

// Each mode opens at the largest whole multiple of its 4:3 size that fits,
// titled, showing the frame buffer through the palette.
TEST_P(WindowMode, OpensAtFourThreeAndShowsTheFrameBuffer) {
    const mode_case m = GetParam();
    session s(m.key, "picture:4242:150:2:1");
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.driver.wait_for_line("ready", patience));
    // Painted: the title names the seed.
    EXPECT_EQ(title_once(s.x, s.window, "Vaporillantrix: seed 4242"), "Vaporillantrix: seed 4242");
    EXPECT_EQ(s.x.size(s.window), std::make_pair(m.client_w, m.client_h));
    const frame_dump d = read_dump(s.dump_path, m.width, m.height);
    EXPECT_EQ(s.shows(d, {0, 0, m.client_w, m.client_h}), "");
    ASSERT_EQ(s.type({"space"}), 0);
    s.ends_with(' ');
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowMode,
                         ::testing::Values(mode_case{'1', 320, 200, 1280, 960},
                                           mode_case{'2', 640, 400, 1280, 960},
                                           mode_case{'3', 640, 480, 1280, 960},
                                           mode_case{'4', 800, 600, 800, 600},
                                           mode_case{'5', 1024, 768, 1024, 768}),
                         [](const auto& info) { return std::string(1, info.param.key); });

// On a desktop too small for the mode with a window manager's title bar, the
// framed window fits the screen at the largest 4:3 size that does, and shows
// the whole picture scaled into it.
TEST(WindowManager, FramedWindowFitsASmallDesktop) {
    const int screen_w = 1366, screen_h = 768;
    x_server x(screen_w, screen_h);
    std::optional<child_process> manager;
    try {
        manager.emplace(std::vector<std::string>{"openbox"}, environment{{"DISPLAY", x.name()}},
                        surroundings{.err_file = "/dev/null"});
    } catch (const std::exception&) {
    }
    if (!manager || !x.has_window_manager(patience)) GTEST_SKIP() << "openbox did not start";

    const std::string dump_path = temporary_file("window-dump");
    child_process driver({WINDOW_DRIVER, "5", "picture:31:120:2:1", dump_path}, driver_environment(x));
    const Window window = x.find_window("Vaporillantrix", patience).value_or(0);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(driver.wait_for_line("ready", patience));
    const auto fits = [&](const screen_rect& f) {
        return f.x >= 0 && f.y >= 0 && f.x + f.w <= screen_w && f.y + f.h <= screen_h;
    };
    screen_rect framed;
    for (int k = 0; k < looks && !fits(framed = x.frame(window)); ++k)
        std::this_thread::sleep_for(milliseconds(50));
    const auto [client_w, client_h] = x.size(window);
    EXPECT_TRUE(fits(framed)) << "frame " << framed.w << "x" << framed.h << " at " << framed.x << ","
                              << framed.y;
    EXPECT_GT(framed.h, client_h) << "no title bar";
    // As tall as the screen allows, and 4:3 to the pixel.
    EXPECT_EQ(framed.h, screen_h);
    EXPECT_NEAR(client_w * 3, client_h * 4, 4) << client_w << "x" << client_h;
    const frame_dump d = read_dump(dump_path, 1024, 768);
    EXPECT_EQ(shows_in(x, window, d, four_three(client_w, client_h)), "");
    std::remove(dump_path.c_str());
    ASSERT_EQ(type_into(x, window, {"space"}), 0);
    EXPECT_TRUE(driver.wait_for_line("closed", patience));
    EXPECT_EQ(driver.wait(patience), 0);
}

struct rows_case {
    char key;
    int height;        // rows of the frame buffer
    double thickness;  // screen rows each of them covers at 1280x960
};

class WindowRows : public ::testing::TestWithParam<rows_case> {};

// Pixels taller than wide come out as rows of one thickness, not as a mix of
// thinner and thicker ones.
TEST_P(WindowRows, ComeOutEvenlyThick) {
    const rows_case c = GetParam();
    session s(c.key, "rows");
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.driver.wait_for_line("ready", patience));
    // The rows' brightness down the middle column, 0 for colour 0, 1 for 255.
    std::vector<double> white;
    for (int k = 0; k < looks; ++k) {
        const rgb_image shot = s.x.screenshot(s.window);
        ASSERT_EQ(shot.height, 960);
        white.clear();
        for (int y = 0; y < shot.height; ++y) white.push_back(shot.at(shot.width / 2, y)[0] / 255.0);
        if (white[static_cast<size_t>(1.5 * c.thickness)] > 0.9) break;  // row 1 is up
        std::this_thread::sleep_for(milliseconds(50));
    }
    // Each white row's light, summed between the centres of its black
    // neighbours: the same for every row, and as much as the row is tall.
    std::vector<double> lights;
    for (int row = 1; row < c.height - 1; row += 2) {
        double light = 0;
        for (int y = 0; y < 960; ++y) {
            const double at = (y + 0.5) / c.thickness;  // in rows
            if (at > row - 0.5 && at < row + 1.5) light += white[static_cast<size_t>(y)];
        }
        lights.push_back(light);
    }
    const auto [thinnest, thickest] = std::minmax_element(lights.begin(), lights.end());
    EXPECT_LT(*thickest - *thinnest, 0.5) << "rows from " << *thinnest << " to " << *thickest;
    const double mean =
        std::accumulate(lights.begin(), lights.end(), 0.0) / static_cast<double>(lights.size());
    EXPECT_NEAR(mean, c.thickness, 0.1);
    ASSERT_EQ(s.type({"Escape"}), 0);
    s.ends_with(27);
}

INSTANTIATE_TEST_SUITE_P(TallPixels, WindowRows,
                         ::testing::Values(rows_case{'1', 200, 4.8}, rows_case{'2', 400, 2.4}),
                         [](const auto& info) { return std::string(1, info.param.key); });

// Resized to other shapes, the picture keeps 4:3 between black bars; covered
// and uncovered, it is drawn again.
TEST(Window, KeepsThePictureWhenResizedOrCovered) {
    session s('1', "picture:7:80:1:1");
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.driver.wait_for_line("ready", patience));
    const frame_dump d = read_dump(s.dump_path, 320, 200);
    for (const auto& [w, h] : {std::pair{1000, 500}, std::pair{500, 700}, std::pair{1280, 960}}) {
        s.x.resize(s.window, w, h);
        EXPECT_EQ(s.shows(d, four_three(w, h)), "") << w << "x" << h;
    }
    s.x.cover(s.window);
    EXPECT_EQ(s.shows(d, four_three(1280, 960)), "") << "after being covered";
    ASSERT_EQ(s.type({"Return"}), 0);
    s.ends_with(13);
}

// Keys typed in the window reach the program in order, as the console's codes;
// the window's own keys (fullscreen) are not among them.
TEST(Window, KeysArriveInOrderAsTheConsolesCodes) {
    session s('5', "keys");
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.driver.wait_for_line("ready", patience));
    ASSERT_EQ(s.type({"a", "B", "1", "Up", "F1", "F12", "Return", "alt+Return", "Escape", "BackSpace", "Tab",
                      "F11", "KP_Home", "shift+Tab", "Delete", "ctrl+c", "eacute", "q"}),
              0);
    const std::vector<int> wanted = {97, 66, 49, 0,  72, 0,  59, 0,  134, 13,  27,
                                     8,  9,  0,  71, 0,  15, 0,  83, 3,   233, 113};
    std::vector<int> got;
    while (got.size() < wanted.size()) {
        const std::optional<std::string> l = s.driver.line(patience);
        if (!l || l->rfind("key ", 0) != 0) break;
        got.push_back(std::stoi(l->substr(4)));
    }
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(s.driver.line(patience), "closed");
    EXPECT_EQ(s.driver.wait(patience), 0);
}

// The close button acts as a key: the passes end before their next column,
// the wait ends, and graphics closes.
TEST(Window, CloseButtonEndsThePassesAndTheWait) {
    session s('5', "endless");
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.driver.wait_for_line("open", patience));
    ASSERT_TRUE(s.driver.wait_for_line("passing", patience));
    s.x.send_close(s.window);
    const std::optional<std::string> passes = s.driver.line(patience);
    ASSERT_TRUE(passes && passes->rfind("passes ", 0) == 0) << passes.value_or("(nothing)");
    EXPECT_LT(std::stol(passes->substr(7)), 100000);
    EXPECT_EQ(s.driver.line(patience), "ready");
    s.ends_with(27);
}

// The pictures saved in a folder.
std::vector<fs::path> saved_pictures(const fs::path& folder) {
    const std::regex stamped(R"(vaporillantrix-\d{8}-\d{6}(-\d+)?\.png)");
    std::vector<fs::path> out;
    for (const fs::directory_entry& e : fs::directory_iterator(folder))
        if (std::regex_match(e.path().filename().string(), stamped)) out.push_back(e.path());
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// PrintScreen and Ctrl+S each save the picture as it stands into the current
// folder, named with the date and time, and are no keys. Each file is named
// on standard error on a line of its own, and all once more at the end.
TEST(Window, PrintScreenAndCtrlSSaveThePictureAndAreNoKeys) {
    const temporary_folder folder("window-print");
    session s('2', "picture:99:60:1:1", folder.path, folder.path / "errors");
    ASSERT_NE(s.window, 0u);
    ASSERT_TRUE(s.driver.wait_for_line("ready", patience));
    ASSERT_EQ(s.type({"Print", "ctrl+s"}), 0);
    std::vector<fs::path> saved;
    for (int k = 0; k < looks && (saved = saved_pictures(folder.path)).size() < 2; ++k)
        std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(saved.size(), 2u) << "pictures saved";
    // The same file as the writer makes of the frame buffer itself.
    const frame_dump d = read_dump(s.dump_path, 640, 400);
    std::string error;
    ASSERT_TRUE(
        image_file::write_png(folder.path / "wanted.png", d.pixels.data(), d.width, d.height, d.palette,
                              "vaporillantrix-render --mode 2 --density 60 --wind 1 --aa 1 --seed 99", error))
        << error;
    for (const fs::path& p : saved)
        EXPECT_TRUE(slurp(p) == slurp(folder.path / "wanted.png")) << p.filename() << " differs";
    ASSERT_EQ(s.type({"x"}), 0);
    s.ends_with('x');
    // A line end first, since the line may be open; each name once as it is
    // saved, then all again.
    const std::vector<std::string> said = lines_of(slurp(folder.path / "errors"));
    ASSERT_EQ(said.size(), 5u) << ::testing::PrintToString(said);
    EXPECT_EQ(said[0], "");
    std::vector<std::string> names;
    for (const fs::path& p : saved) names.push_back("picture saved as " + p.filename().string());
    EXPECT_TRUE(std::is_permutation(said.begin() + 1, said.begin() + 3, names.begin()))
        << ::testing::PrintToString(said);
    EXPECT_TRUE(std::equal(said.begin() + 1, said.begin() + 3, said.begin() + 3))
        << ::testing::PrintToString(said);
}

// The width and height at the head of the window's icon, 0 by 0 without one.
std::pair<long, long> icon_size(x_server& x, Window window) {
    const Atom icon = XInternAtom(x.connection(), "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::pair<long, long> size{0, 0};
    if (XGetWindowProperty(x.connection(), window, icon, 0, 2, False, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 32 && count == 2) {
        const long* words = reinterpret_cast<const long*>(data);
        size = {words[0], words[1]};
    }
    if (data) XFree(data);
    return size;
}

// A picture saved while it paints says so in its Comment, with the step it
// was saved in and the command of the finished picture; once painted, the
// Comment is that command, which makes the same file again. The window has
// the program's icon, and its title names the seed once the picture is
// painted.
TEST(Window, SavedMidPaintTheCommentSaysHowFarThePictureCame) {
    const temporary_folder folder("window-mid-paint");
    session s('2', "paused:99:60:3:1:2", folder.path, folder.path / "errors");
    ASSERT_NE(s.window, 0u);
    EXPECT_EQ(icon_size(s.x, s.window), std::make_pair(48L, 48L));
    ASSERT_TRUE(s.driver.wait_for_line("paused", patience));
    EXPECT_EQ(s.x.title(s.window), "Vaporillantrix");
    // The save comes before the key that ends the hold.
    ASSERT_EQ(s.type({"ctrl+s", "space"}), 0);
    ASSERT_TRUE(s.driver.wait_for_line("resumed by key 32", patience));
    std::vector<fs::path> saved = saved_pictures(folder.path);
    ASSERT_EQ(saved.size(), 1u);
    const std::string finished = "vaporillantrix-render --mode 2 --density 60 --wind 3 --aa 1 --seed 99";
    const frame_dump d = read_dump(s.dump_path, 640, 400);
    std::string error;
    ASSERT_TRUE(image_file::write_png(
        folder.path / "wanted.png", d.pixels.data(), d.width, d.height, d.palette,
        "unfinished, saved during wind pass 2 of 3; the finished picture: " + finished, error))
        << error;
    EXPECT_TRUE(slurp(saved[0]) == slurp(folder.path / "wanted.png"));
    fs::rename(saved[0], folder.path / "unfinished.png");

    ASSERT_TRUE(s.driver.wait_for_line("ready", patience));
    EXPECT_EQ(title_once(s.x, s.window, "Vaporillantrix: seed 99"), "Vaporillantrix: seed 99");
    ASSERT_EQ(s.type({"ctrl+s", "x"}), 0);
    s.ends_with('x');
    saved = saved_pictures(folder.path);
    ASSERT_EQ(saved.size(), 1u);
    const std::string painted = slurp(saved[0]);
    ASSERT_EQ(run({RENDER_TOOL, "--mode", "2", "--density", "60", "--wind", "3", "--aa", "1", "--seed", "99",
                   "-o", (folder.path / "again.png").string()},
                  {}),
              0);
    EXPECT_TRUE(slurp(folder.path / "again.png") == painted) << "the finished picture is not made again";
    EXPECT_FALSE(slurp(folder.path / "unfinished.png") == painted);
}

// The real program, its clock pinned, on a private X server and a
// pseudo-terminal: the menu key and the answers typed at the terminal.
struct program_session {
    static constexpr const char* pinned = "2026-01-01 00:00:00";  // UTC

    x_server x;
    pty_run::run program;
    Window window = 0;

    static pty_run::options how(const x_server& x, const std::string& display) {
        pty_run::options o;
        o.env = {{"DISPLAY", display},
                 {"LD_PRELOAD", FAKETIME_LIBRARY},
                 {"FAKETIME", std::string("@") + pinned},
                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                 {"TZ", "UTC"},
                 // The clock's library comes first, before the sanitizers' own.
                 {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
        for (const auto& [name, value] : driver_environment(x))
            if (value && name.rfind("SDL_", 0) == 0) o.env.emplace_back(name, *value);
        return o;
    }

    // The seed that randomize takes from the pinned clock.
    static uint16_t seed() {
        tm t{};
        strptime(pinned, "%Y-%m-%d %H:%M:%S", &t);
        return static_cast<uint16_t>(timegm(&t) & 0xFFFF);
    }

    // Up to the picture, in a window unless `display` names no server.
    program_session(char mode, const std::string& answers, const std::string& display = "")
        : program(how(x, display.empty() ? x.name() : display)) {
        EXPECT_TRUE(program.wait_screen(texts::crlf(texts::menu))) << program.screen();
        program.type(std::string(1, mode));
        EXPECT_TRUE(program.wait_screen(texts::density)) << program.screen();
        program.type(answers + "\r");
        if (display.empty()) window = x.find_window("Vaporillantrix", patience).value_or(0);
    }

    // The program ended well: the credits last on the terminal, left as it was.
    void ends_with_credits() {
        EXPECT_EQ(program.status(), 0) << program.screen();
        EXPECT_TRUE(program.screen().ends_with(texts::crlf(texts::credits_utf8))) << program.screen();
        EXPECT_TRUE(pty_run::same_modes(program.modes(), program.initial_modes()));
        EXPECT_TRUE(pty_run::screen_restored(program.screen()));
    }
};

// The batch renderer's picture for a seed, as a frame dump with the ramp.
frame_dump rendered(uint16_t seed, char mode, const std::string& counts) {
    const std::string name = temporary_file("window-render");
    const std::string path = name + ".pgm";
    std::istringstream c(counts);
    std::string density, wind, aa;
    c >> density >> wind >> aa;
    EXPECT_EQ(run({RENDER_TOOL, "--mode", std::string(1, mode), "--seed", std::to_string(seed), "--density",
                   density, "--wind", wind, "--aa", aa, "-o", path},
                  {}),
              0);
    std::istringstream pgm(slurp(path));
    std::remove(name.c_str());
    std::remove(path.c_str());
    frame_dump d;
    std::string magic;
    int maxval = 0;
    pgm >> magic >> d.width >> d.height >> maxval;
    pgm.get();
    d.pixels.resize(static_cast<size_t>(d.width) * d.height);
    pgm.read(reinterpret_cast<char*>(d.pixels.data()), static_cast<std::streamsize>(d.pixels.size()));
    EXPECT_TRUE(magic == "P5" && maxval == 255 && pgm) << "not the grey map of the indices";
    ramp(d.palette);
    for (int k = 0; k < 256; ++k) {
        d.rgb[k][0] = display::level8(d.palette[k].r);
        d.rgb[k][1] = display::level8(d.palette[k].g);
        d.rgb[k][2] = display::level8(d.palette[k].b);
    }
    return d;
}

// The program's own picture in the window: the seed's, at 4:3; Alt+Enter is
// no key, a key in the window ends the wait, and the credits follow in the
// terminal, left as it was.
TEST(ProgramWindow, ShowsThePictureOfItsSeedUntilAKey) {
    program_session s('1', "10 1 1");
    ASSERT_NE(s.window, 0u) << s.program.screen();
    EXPECT_EQ(s.x.size(s.window), std::make_pair(1280, 960));
    // The frame buffer of the seed, as the sky made again off-screen.
    EXPECT_EQ(shows_in(s.x, s.window, rendered(program_session::seed(), '1', "10 1 1"), {0, 0, 1280, 960}),
              "");
    ASSERT_EQ(type_into(s.x, s.window, {"alt+Return"}), 0);
    // Resized after the keys, the window shows the picture at its new size:
    // the program still waits, with the keys behind it.
    s.x.resize(s.window, 1000, 500);
    EXPECT_EQ(
        shows_in(s.x, s.window, rendered(program_session::seed(), '1', "10 1 1"), four_three(1000, 500)), "")
        << "Alt+Enter ended the wait";
    EXPECT_TRUE(s.program.running()) << "Alt+Enter ended the wait";
    ASSERT_EQ(type_into(s.x, s.window, {"space"}), 0);
    s.ends_with_credits();
}

// The close button and a key typed at the terminal end the wait as a key in
// the window does.
TEST(ProgramWindow, CloseButtonOrTerminalKeyEndsTheWait) {
    for (const bool close_button : {true, false}) {
        SCOPED_TRACE(close_button ? "close button" : "terminal key");
        program_session s('5', "1000 10 10");
        ASSERT_NE(s.window, 0u) << s.program.screen();
        if (close_button)
            s.x.send_close(s.window);
        else
            s.program.type("x");
        s.ends_with_credits();
    }
}

// With the answers from a pipe, the last prompt's line is still open when a
// picture is saved: its line starts below it. The credits clear the screen,
// so the file is named again after them.
TEST(ProgramWindow, SavedPictureIsNamedOnItsOwnLineAndAfterTheCredits) {
    const temporary_folder folder("window-program-save");
    x_server x;
    environment e = driver_environment(x);
    child_process program({"sh", "-c", "printf '1\\n10 0 0\\n' | \"$0\" 2>&1", VAPORILLANTRIX_PROGRAM}, e,
                          surroundings{.folder = folder.path.string()});
    const Window window = x.find_window("Vaporillantrix", patience).value_or(0);
    ASSERT_NE(window, 0u);
    ASSERT_EQ(type_into(x, window, {"ctrl+s"}), 0);
    std::vector<fs::path> saved;
    for (int k = 0; k < looks && (saved = saved_pictures(folder.path)).empty(); ++k)
        std::this_thread::sleep_for(milliseconds(50));
    ASSERT_EQ(saved.size(), 1u);
    ASSERT_EQ(type_into(x, window, {"space"}), 0);
    std::vector<std::string> lines;
    while (const std::optional<std::string> l = program.line(patience)) lines.push_back(*l);
    EXPECT_EQ(program.wait(patience), 0);
    const std::string said = "picture saved as " + saved[0].filename().string();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 2) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), said);
    // The credits' last row, in UTF-8 or in code page 437.
    const std::string& above = lines[lines.size() - 2];
    EXPECT_TRUE(above.find("╛") != std::string::npos || above.find('\xBE') != std::string::npos)
        << "before the last name: " << above;

    // The picture says how to make it again, and the renderer then makes the same file.
    const std::string picture = slurp(saved[0]);
    const std::string comment = png_comment(picture);
    ASSERT_TRUE(comment.starts_with("vaporillantrix-render --mode 1 --density 10 --wind 0 --aa 0 --seed "))
        << comment;
    std::vector<std::string> again{RENDER_TOOL};
    std::istringstream words(comment.substr(comment.find(' ')));
    for (std::string w; words >> w;) again.push_back(w);
    again.insert(again.end(), {"-o", (folder.path / "again.png").string()});
    ASSERT_EQ(run(again, {}), 0);
    EXPECT_TRUE(slurp(folder.path / "again.png") == picture) << "remade picture differs";
}

// With a window system named that cannot be reached, the picture shows in
// the terminal instead.
TEST(ProgramWindow, UnreachableWindowSystemMeansTheTerminalDisplay) {
    program_session s('1', "10 1 1", ":65000");
    EXPECT_TRUE(s.program.wait_screen("\x1b[?1049h")) << "no picture in the terminal";
    // One line says why, on the main screen, before the picture takes the terminal.
    const std::string& screen = s.program.screen();
    const std::string why =
        "\r\nvaporillantrix: the window could not open (no window system answers at "
        "DISPLAY=:65000); the picture shows in the terminal\r\n";
    const size_t said = screen.find(why);
    EXPECT_NE(said, std::string::npos) << screen;
    EXPECT_LT(said, screen.find("\x1b[?1049h"));
    EXPECT_EQ(screen.find("could not open", said + why.size()), std::string::npos) << "said twice";
    s.program.type(" ");
    s.ends_with_credits();
}

// Without a window system, no window is offered, so the surface goes on to
// the next display.
TEST(WindowSystem, AbsentMeansNoWindow) {
    struct absent {
        const char* display;
    };
    const absent cases[] = {{nullptr}, {""}, {":65000"}};
    const char* saved_x = std::getenv("DISPLAY");
    const char* saved_wayland = std::getenv("WAYLAND_DISPLAY");
    const std::string x = saved_x ? saved_x : "", wayland = saved_wayland ? saved_wayland : "";
    unsetenv("WAYLAND_DISPLAY");
    const pixel_t pixels[4] = {};
    const display::rgb6 palette[256] = {};
    for (const absent& c : cases) {
        if (c.display)
            setenv("DISPLAY", c.display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(display::open_window({pixels, 2, 2, palette, 4}), nullptr)
            << "DISPLAY=" << (c.display ? c.display : "(unset)");
    }
    if (saved_x)
        setenv("DISPLAY", x.c_str(), 1);
    else
        unsetenv("DISPLAY");
    if (saved_wayland) setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}

}  // namespace
