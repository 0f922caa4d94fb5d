// The batch renderer from outside: the real program, run with arguments, its
// exit status, its messages and the files it leaves.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "flow/sequence.h"
#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/files/deflate.h"
#include "platform/files/image_file.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::child_process;
using testing_support::slurp;

struct outcome {
    int status = -1;
    std::string out;
    std::string err;
};

struct png_picture {
    bool read = false;
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<png_color> palette;
    bool has_phys = false;
    png_uint_32 phys_x = 0, phys_y = 0;
    int phys_unit = -1;
    bool has_trns = false;
    std::map<std::string, std::string> texts;
    std::vector<uint8_t> pixels;
};

// Reads the PNG as it is stored: indices stay indices, the palette is not
// expanded. `p` lives outside this frame, since libpng fails by longjmp.
void read_png_into(FILE* in, png_picture* p) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    png_init_io(png, in);
    png_read_info(png, info);
    p->width = png_get_image_width(png, info);
    p->height = png_get_image_height(png, info);
    p->bit_depth = png_get_bit_depth(png, info);
    p->colour_type = png_get_color_type(png, info);
    png_colorp colours = nullptr;
    int count = 0;
    if (png_get_PLTE(png, info, &colours, &count)) p->palette.assign(colours, colours + count);
    p->has_phys = png_get_pHYs(png, info, &p->phys_x, &p->phys_y, &p->phys_unit) != 0;
    p->has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const size_t stride = png_get_rowbytes(png, info);
    p->pixels.resize(stride * p->height);
    for (png_uint_32 y = 0; y < p->height; ++y) png_read_row(png, p->pixels.data() + y * stride, nullptr);
    png_read_end(png, info);
    png_textp texts = nullptr;
    const int count_texts = png_get_text(png, info, &texts, nullptr);
    for (int k = 0; k < count_texts; ++k)
        p->texts[texts[k].key] = std::string(texts[k].text, texts[k].text_length);
    png_destroy_read_struct(&png, &info, nullptr);
    p->read = true;
}

png_picture read_png(const fs::path& path) {
    png_picture p;
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return p;
    read_png_into(in, &p);
    std::fclose(in);
    return p;
}

struct pgm_picture {
    bool read = false;
    int width = 0, height = 0, maxval = 0;
    std::vector<uint8_t> pixels;
};

pgm_picture read_pgm(const fs::path& path) {
    pgm_picture p;
    const std::string data = slurp(path);
    std::istringstream in(data);
    std::string magic;
    in >> magic >> p.width >> p.height >> p.maxval;
    if (magic != "P5" || !in || in.get() != '\n') return p;
    const size_t start = static_cast<size_t>(in.tellg());
    if (data.size() - start != static_cast<size_t>(p.width) * p.height) return p;
    p.pixels.assign(data.begin() + static_cast<long>(start), data.end());
    p.read = true;
    return p;
}

// The picture the interactive program paints with this seed, size and counts.
std::vector<uint8_t> paint_here(uint16_t seed, int width, int height, int16_t tett, int16_t sm0r,
                                int16_t ali) {
    headless::use_offscreen();
    choosesize(width, height);
    rt::srand(seed);
    grafikk();
    picture(tett, sm0r, ali);
    std::vector<uint8_t> pixels(headless::pixels(), headless::pixels() + static_cast<size_t>(width) * height);
    closegraph();
    headless::set_size(0, 0);
    return pixels;
}

class RenderTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "render_tool_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        out = root / "out";
        fs::create_directory(out);
    }
    void TearDown() override { fs::remove_all(root); }

    // Starts the renderer with no standard input, its output caught in files
    // outside the output folder, the ending signals as a shell leaves them,
    // and `in_child` (limits, a umask) done just before it starts.
    std::unique_ptr<child_process> start(const std::vector<std::string>& args,
                                         const std::function<void()>& in_child = {},
                                         const testing_support::environment& env = {}) {
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<child_process>(
            all, env,
            testing_support::surroundings{.out_file = (root / "stdout").string(),
                                          .err_file = (root / "stderr").string(),
                                          .in_child = in_child});
    }

    // Waits for the renderer to end; a signal's end is 128 plus it.
    outcome finish(child_process& renderer) {
        outcome o;
        o.status = renderer.wait();
        o.out = slurp(root / "stdout");
        o.err = slurp(root / "stderr");
        return o;
    }

    outcome run(const std::vector<std::string>& args, const std::function<void()>& in_child = {},
                const testing_support::environment& env = {}) {
        return finish(*start(args, in_child, env));
    }

    std::set<std::string> files_in_out() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
        return names;
    }

    std::string in_out(const std::string& name) { return (out / name).string(); }

    // Returns once a file is in the output folder, woken by the folder's own
    // change events; false should none come for two minutes (a hang).
    bool await_a_file() {
        const int changes = inotify_init1(IN_CLOEXEC);
        if (changes < 0 || inotify_add_watch(changes, out.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return false;
        bool seen = !files_in_out().empty();
        while (!seen) {
            pollfd ready{changes, POLLIN, 0};
            char events[4096];
            if (poll(&ready, 1, 120000) != 1 || read(changes, events, sizeof events) <= 0) break;
            seen = !files_in_out().empty();
        }
        close(changes);
        return seen;
    }

    // From now on the renderer runs from a copy in the test's own folder,
    // for the tests that run it as another user: the build folder may be a
    // private one that no other user can reach.
    void run_a_copy_others_reach() {
        const fs::path copy = root / "vaporillantrix-render";
        fs::copy_file(RENDER_TOOL, copy, fs::copy_options::overwrite_existing);
        fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
        program = copy.string();
    }

    fs::path root, out;
    std::string program = RENDER_TOOL;
};

// One line on standard error, from the program, holding every fragment.
void expect_one_line(const std::string& err, const std::vector<std::string>& fragments) {
    EXPECT_EQ(err.rfind("vaporillantrix-render: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    for (const auto& f : fragments)
        EXPECT_NE(err.find(f), std::string::npos) << "no '" << f << "' in " << err;
}

TEST_F(RenderTool, BadOptionsExitTwoWithOneLineNamingTheOptionAndItsRange) {
    struct bad {
        std::vector<std::string> args;
        bool give_output;
        std::vector<std::string> fragments;
    };
    const std::vector<bad> cases = {
        {{"--mode", "0"}, true, {"--mode", "1 to 5"}},
        {{"--mode", "6"}, true, {"--mode", "1 to 5"}},
        {{"--mode", "two"}, true, {"--mode", "1 to 5"}},
        {{"--size", "2x100"}, true, {"--size", "3 to 16384", "100 to 16384"}},
        {{"--size", "16385x100"}, true, {"--size", "3 to 16384"}},
        {{"--size", "3x99"}, true, {"--size", "100 to 16384"}},
        {{"--size", "640"}, true, {"--size", "WxH"}},
        {{"--size", "640x480x2"}, true, {"--size", "WxH"}},
        {{"--size", "-3x100"}, true, {"--size", "WxH"}},
        {{"--density", "32768"}, true, {"--density", "0 to 32767"}},
        {{"--density", "-1"}, true, {"--density", "0 to 32767"}},
        {{"--wind", "1.5"}, true, {"--wind", "0 to 32767"}},
        {{"--aa", ""}, true, {"--aa", "0 to 32767"}},
        {{"--seed", "65536"}, true, {"--seed", "0 to 65535"}},
        {{"--seed", "0x10"}, true, {"--seed", "0 to 65535"}},
        // Control characters in a value are shown escaped, on the one line.
        {{"--seed", "1\n2"}, true, {"--seed", "'1\\n2'"}},
        {{"--wind", "\x1b[2J"}, true, {"--wind", "'\\x1b[2J'"}},
        {{"stray\nword"}, true, {"stray\\nword"}},
        {{"--mode", "1", "--size", "320x200"}, true, {"--mode", "--size"}},
        {{"--bogus"}, true, {"--bogus"}},
        {{"--bogus"}, false, {"--bogus"}},
        {{"--seed", "00000000065536"}, true, {"--seed", "0 to 65535"}},
        {{"stray"}, true, {"stray"}},
        {{}, false, {"-o", "required", ".png", ".pgm"}},
        {{"-o"}, false, {"-o", ".png", ".pgm"}},
        {{"-o", "OUT/sky.jpg"}, false, {"--output", "sky.jpg", ".png", ".pgm"}},
        {{"-o", "OUT/sky"}, false, {"--output", ".png", ".pgm"}},
        {{"-o", "OUT/sky.png", "--density"}, false, {"--density", "0 to 32767"}},
        {{"--colors", "#102030"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "#10203,#ffffff"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "#1020300,#ffffff"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "#10203g,#ffffff"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "102030,ffffff"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "blue,white"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "#102030;#ffffff"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "#102030,"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "#1020,#ffffff"}, true, {"--colors", "#rrggbb or #rgb"}},
        {{"--colors", "#000,#111,#222,#333,#444,#555,#666,#777,#888,#999,#aaa,#bbb,#ccc,#ddd,#eee,#fff,#f00"},
         true,
         {"--colors", "2 to 16"}},
        {{"--colors", "#000000,#ffffff", "-o", "OUT/sky.pgm"}, false, {"--colors", ".pgm"}},
        {{"--colors", "#000000,#ffffff", "--format", "pgm"}, true, {"--colors", ".pgm"}},
        {{"--count", "0"}, true, {"--count", "1 to 65536"}},
        {{"--count", "65537"}, true, {"--count", "1 to 65536"}},
        {{"--count", "3"}, true, {"--count", "{seed}"}},
        {{"--count", "2", "-o", "-"}, false, {"--count", "{seed}"}},
        {{"--format", "jpg"}, true, {"--format", "png or pgm"}},
        {{"--format", "sky.png"}, true, {"--format", "png or pgm"}},
        {{"-o", "OUT/sky.jpg", "--format"}, false, {"--format", "png or pgm"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (auto a : c.args) args.push_back(a.rfind("OUT/", 0) == 0 ? in_out(a.substr(4)) : a);
        if (c.give_output) args.insert(args.end(), {"-o", in_out("sky.png")});
        std::string shown;
        for (const auto& a : args) shown += " '" + a + "'";
        SCOPED_TRACE(shown);
        const outcome o = run(args);
        EXPECT_EQ(o.status, 2);
        expect_one_line(o.err, c.fragments);
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(files_in_out().empty());
    }
}

TEST_F(RenderTool, HelpAndVersionGoToStandardOutput) {
    const outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    for (const char* option : {"--mode", "--size", "--density", "--wind", "--aa", "--seed", "-o", "--format",
                               "--seamless", "--colors", "--count", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vaporillantrix-render " VAPORILLANTRIX_VERSION "\n");
    EXPECT_EQ(version.err, "");

    // Output that cannot be written is a failure: a full device, or
    // standard output closed.
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        const outcome full = run({option}, [] {
            const int fd = open("/dev/full", O_WRONLY);
            if (fd < 0 || dup2(fd, 1) != 1) _exit(125);
        });
        EXPECT_EQ(full.status, 1);
        expect_one_line(full.err, {"standard output", strerror(ENOSPC)});
        const outcome closed = run({option}, [] { close(1); });
        EXPECT_EQ(closed.status, 1);
        expect_one_line(closed.err, {"standard output"});
    }
}

TEST_F(RenderTool, UnwritableOutputExitsOneNamingTheFileAndLeavesNothing) {
    fs::create_directory(out / "taken.png");
    fs::create_directory(out / "taken.pgm");
    const std::set<std::string> before = files_in_out();
    for (const std::string name : {"missing/sky.png", "missing/sky.pgm", "taken.png", "taken.pgm"}) {
        SCOPED_TRACE(name);
        const std::string path = in_out(name);
        const outcome o = run({"--mode", "1", "--seed", "1", "--density", "5", "-o", path});
        EXPECT_EQ(o.status, 1);
        expect_one_line(o.err, {path});
        EXPECT_EQ(files_in_out(), before);
        EXPECT_TRUE(fs::is_empty(out / "taken.png"));
        EXPECT_TRUE(fs::is_empty(out / "taken.pgm"));
    }
}

TEST_F(RenderTool, PngAndPgmHoldThePictureOfTheSeed) {
    const std::vector<std::string> common = {"--size", "90x120", "--seed", "4242", "--density",
                                             "40",     "--wind", "2",      "--aa", "1"};
    auto with_output = [&](const std::string& name) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"-o", in_out(name)});
        return args;
    };
    const outcome png_run = run(with_output("sky.png"));
    const outcome pgm_run = run(with_output("sky.PGM"));
    ASSERT_EQ(png_run.status, 0) << png_run.err;
    ASSERT_EQ(pgm_run.status, 0) << pgm_run.err;
    EXPECT_EQ(png_run.err, "");

    const png_picture png = read_png(out / "sky.png");
    const pgm_picture pgm = read_pgm(out / "sky.PGM");
    ASSERT_TRUE(png.read);
    ASSERT_TRUE(pgm.read);
    EXPECT_EQ(png.colour_type, PNG_COLOR_TYPE_PALETTE);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_FALSE(png.has_trns);
    EXPECT_EQ(png.width, 90u);
    EXPECT_EQ(png.height, 120u);
    EXPECT_EQ(pgm.width, 90);
    EXPECT_EQ(pgm.height, 120);
    EXPECT_EQ(pgm.maxval, 255);
    EXPECT_EQ(png.pixels, pgm.pixels);
    EXPECT_EQ(pgm.pixels, paint_here(4242, 90, 120, 40, 2, 1));
}

// The image data of a PNG, its IDAT chunks joined, and how many bytes zlib
// inflates it to (-1 when the stream is broken or its checksum wrong).
long inflated_size(const std::string& file, size_t room) {
    std::string data;
    for (size_t at = 8; at + 12 <= file.size();) {
        const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(file[k])); };
        const size_t length = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
        if (file.compare(at + 4, 4, "IDAT") == 0) data += file.substr(at + 8, length);
        at += 12 + length;
    }
    std::vector<Bytef> raw(room + 1);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(data.data()), data.size()) != Z_OK)
        return -1;
    return static_cast<long>(size);
}

// Every kind of picture the renderer writes, as zlib and libpng read it:
// the same indices as its PGM, the rows (each its width and a filter byte)
// all there. Sizes up to the largest width, of runs and of noise-like rows.
TEST_F(RenderTool, EveryPngDecodesToTheIndicesOfItsPgm) {
    const std::vector<std::vector<std::string>> cases = {
        {"--mode", "1"},
        {"--mode", "2", "--density", "900", "--wind", "9", "--aa", "0"},
        {"--mode", "3", "--density", "0", "--wind", "0", "--aa", "0"},
        {"--mode", "4", "--density", "3000", "--wind", "1", "--aa", "1"},
        {"--mode", "5", "--density", "1000", "--wind", "10", "--aa", "10"},
        {"--size", "3x100"},
        {"--size", "1000x301", "--density", "300", "--wind", "3", "--aa", "3"},
        {"--size", "16384x100", "--density", "50", "--wind", "1", "--aa", "0"},
        {"--size", "777x555", "--seamless"},
        {"--size", "640x400", "--colors", "#301040,#ffd890"},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& word : c) name += word + " ";
        SCOPED_TRACE(name);
        for (const char* file : {"sky.png", "sky.pgm"}) {
            std::vector<std::string> args = c;
            // A grey map holds the indices alone, which no ramp changes.
            if (file == std::string("sky.pgm"))
                if (const auto colors = std::find(args.begin(), args.end(), "--colors"); colors != args.end())
                    args.erase(colors, colors + 2);
            args.insert(args.end(), {"--seed", "2026", "-o", in_out(file)});
            const outcome o = run(args);
            ASSERT_EQ(o.status, 0) << o.err;
        }
        const pgm_picture pgm = read_pgm(out / "sky.pgm");
        const png_picture png = read_png(out / "sky.png");
        ASSERT_TRUE(pgm.read);
        ASSERT_TRUE(png.read);
        EXPECT_EQ(png.width, static_cast<png_uint_32>(pgm.width));
        EXPECT_EQ(png.height, static_cast<png_uint_32>(pgm.height));
        EXPECT_TRUE(png.pixels == pgm.pixels);
        const size_t rows = static_cast<size_t>(pgm.width + 1) * static_cast<size_t>(pgm.height);
        EXPECT_EQ(inflated_size(slurp(out / "sky.png"), rows), static_cast<long>(rows));
    }
}

TEST_F(RenderTool, PngPaletteIsTheRamp) {
    ASSERT_EQ(run({"--mode", "1", "--seed", "9", "--density", "0", "--wind", "0", "--aa", "0", "-o",
                   in_out("sky.png")})
                  .status,
              0);
    const png_picture png = read_png(out / "sky.png");
    ASSERT_TRUE(png.read);
    ASSERT_EQ(png.palette.size(), 256u);
    for (int k = 0; k < 256; ++k) {
        const int v = k / 4;
        const int level = (v << 2) | (v >> 4);
        SCOPED_TRACE(k);
        EXPECT_EQ(png.palette[k].red, level);
        EXPECT_EQ(png.palette[k].green, level);
        EXPECT_EQ(png.palette[k].blue, 255);
    }
    EXPECT_EQ(png.palette[3].red, 0);
    EXPECT_EQ(png.palette[4].red, 4);
    EXPECT_EQ(png.palette[128].red, 130);
    EXPECT_EQ(png.palette[255].red, 255);
}

TEST_F(RenderTool, PixelShapeOnlyForTheTwoModesWithTallPixels) {
    struct shape {
        std::vector<std::string> geometry;
        png_uint_32 width, height;
        bool tall;
    };
    const std::vector<shape> cases = {
        {{"--mode", "1"}, 320, 200, true},        {{"--mode", "2"}, 640, 400, true},
        {{"--mode", "3"}, 640, 480, false},       {{"--mode", "4"}, 800, 600, false},
        {{"--mode", "5"}, 1024, 768, false},      {{"--size", "320x200"}, 320, 200, true},
        {{"--size", "321X200"}, 321, 200, false}, {{"--size", "400x640"}, 400, 640, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.geometry[0] + " " + c.geometry[1]);
        std::vector<std::string> args = c.geometry;
        args.insert(args.end(),
                    {"--seed", "3", "--density", "0", "--wind", "0", "--aa", "0", "-o", in_out("shape.png")});
        ASSERT_EQ(run(args).status, 0);
        const png_picture png = read_png(out / "shape.png");
        ASSERT_TRUE(png.read);
        EXPECT_EQ(png.width, c.width);
        EXPECT_EQ(png.height, c.height);
        EXPECT_EQ(png.has_phys, c.tall);
        if (c.tall) {
            // Pixels per unit 6 across and 5 down: each pixel 5 wide, 6 tall.
            EXPECT_EQ(png.phys_x, 6u);
            EXPECT_EQ(png.phys_y, 5u);
            EXPECT_EQ(png.phys_unit, PNG_RESOLUTION_UNKNOWN);
        }
    }
}

TEST_F(RenderTool, SameSeedGivesTheSameFileAndAnotherSeedAnother) {
    auto render = [&](const char* seed, const std::string& name) {
        return run({"--mode", "1", "--seed", seed, "--density", "60", "--wind", "2", "--aa", "1", "-o",
                    in_out(name)})
            .status;
    };
    ASSERT_EQ(render("777", "a.png"), 0);
    ASSERT_EQ(render("777", "b.png"), 0);
    ASSERT_EQ(render("778", "c.png"), 0);
    const std::string a = slurp(out / "a.png");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, slurp(out / "b.png"));
    EXPECT_NE(a, slurp(out / "c.png"));
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

TEST_F(RenderTool, NumbersAreDecimalWhateverTheirLeadingZeros) {
    struct same {
        std::vector<std::string> written, meant;
    };
    const std::vector<same> cases = {
        {{"--mode", "1", "--seed", "010"}, {"--mode", "1", "--seed", "10"}},
        {{"--mode", "1", "--seed", "08"}, {"--mode", "1", "--seed", "8"}},
        {{"--mode", "1", "--seed", "00"}, {"--mode", "1", "--seed", "0"}},
        {{"--mode", "1", "--seed", "000000000000065535"}, {"--mode", "1", "--seed", "65535"}},
        {{"--mode", "01", "--seed", "9", "--density", "0090", "--wind", "09", "--aa", "010"},
         {"--mode", "1", "--seed", "9", "--density", "90", "--wind", "9", "--aa", "10"}},
        {{"--size", "0090x0120", "--seed", "7"}, {"--size", "90x120", "--seed", "7"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.written) shown += " " + a;
        SCOPED_TRACE(shown);
        std::vector<std::string> written = c.written, meant = c.meant;
        written.insert(written.end(), {"-o", in_out("written.png")});
        meant.insert(meant.end(), {"-o", in_out("meant.png")});
        const outcome w = run(written);
        ASSERT_EQ(w.status, 0) << w.err;
        ASSERT_EQ(run(meant).status, 0);
        EXPECT_TRUE(slurp(out / "written.png") == slurp(out / "meant.png"));
    }
}

TEST_F(RenderTool, EveryThreadCountWritesTheSameBytes) {
    auto render = [&](const std::vector<std::string>& threads, const std::string& name) {
        std::vector<std::string> args = {"--size", "1000x301", "--seed", "31", "--density", "300",
                                         "--wind", "3",        "--aa",   "3",  "-o",        in_out(name)};
        args.insert(args.end(), threads.begin(), threads.end());
        return run(args).status;
    };
    for (const char* ext : {".png", ".pgm"}) {
        ASSERT_EQ(render({"--threads", "1"}, std::string("one") + ext), 0);
        const std::string one = slurp(out / (std::string("one") + ext));
        ASSERT_FALSE(one.empty());
        for (const char* n : {"2", "3"}) {
            ASSERT_EQ(render({"--threads", n}, std::string(n) + ext), 0);
            EXPECT_EQ(slurp(out / (std::string(n) + ext)), one) << n << " threads, " << ext;
        }
        ASSERT_EQ(render({}, std::string("all") + ext), 0);
        EXPECT_EQ(slurp(out / (std::string("all") + ext)), one) << "every core, " << ext;
    }
    for (const char* bad : {"0", "x", "1025"}) EXPECT_EQ(render({"--threads", bad}, "bad.png"), 2) << bad;
}

// The words of a command line written with single spaces.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> all;
    std::istringstream in(line);
    for (std::string w; in >> w;) all.push_back(w);
    return all;
}

TEST_F(RenderTool, PngCommentIsTheCommandThatMakesTheSameFileAgain) {
    struct remade {
        std::vector<std::string> args;
        std::string comment;  // with S for the seed the renderer drew
    };
    const std::vector<remade> cases = {
        {{"--mode", "3", "--density", "50", "--wind", "1", "--aa", "1", "--seed", "39840"},
         "vaporillantrix-render --mode 3 --density 50 --wind 1 --aa 1 --seed 39840"},
        {{"--size", "90x120", "--density", "040", "--seed", "4242"},
         "vaporillantrix-render --size 90x120 --density 40 --wind 3 --aa 2 --seed 4242"},
        {{"--size", "320x200", "--density", "10", "--wind", "0", "--aa", "0"},
         "vaporillantrix-render --mode 1 --density 10 --wind 0 --aa 0 --seed S"},
        {{"--size", "300x100", "--seamless", "--colors", "#0A1b2C,#fFeEdD", "--seed", "12"},
         "vaporillantrix-render --size 300x100 --density 250 --wind 3 --aa 2 --seed 12 --seamless "
         "--colors=#0a1b2c,#ffeedd"},
        {{"--mode", "1", "--colors", "#000000,#ffffff", "--seed", "13"},
         "vaporillantrix-render --mode 1 --density 250 --wind 3 --aa 2 --seed 13 --colors=#000000,#ffffff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", in_out("first.png")});
        const outcome first = run(args);
        ASSERT_EQ(first.status, 0) << first.err;
        const png_picture png = read_png(out / "first.png");
        ASSERT_TRUE(png.read);
        ASSERT_EQ(png.texts.size(), 1u);
        const std::string comment = png.texts.begin()->second;
        EXPECT_EQ(png.texts.begin()->first, "Comment");
        std::string expected = c.comment;
        if (expected.back() == 'S') {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(first.err, m, std::regex("seed ([0-9]+)\n"))) << first.err;
            expected.replace(expected.size() - 1, 1, m[1].str());
        }
        EXPECT_EQ(comment, expected);

        std::vector<std::string> again = words(comment);
        ASSERT_GT(again.size(), 1u);
        again.erase(again.begin());
        again.insert(again.end(), {"-o", in_out("again.png")});
        const outcome second = run(again);
        ASSERT_EQ(second.status, 0) << second.err;
        EXPECT_EQ(second.err, "");
        EXPECT_TRUE(slurp(out / "first.png") == slurp(out / "again.png"));
    }
}

TEST_F(RenderTool, UnseededRunsInOneSecondDrawDifferentSeedsThatMakeThemAgain) {
    const std::vector<std::string> counts = {"--size", "64x100", "--density", "20",
                                             "--wind", "1",      "--aa",      "1"};
    // Four renders with the clock standing still at one second, so that a
    // seed taken from it would be the same four times.
    const testing_support::environment stopped_clock = {
        {"LD_PRELOAD", FAKETIME_LIBRARY},
        {"FAKETIME", "2026-01-01 00:00:00"},
        {"TZ", "UTC"},
        // The clock's library comes first, before the sanitizers' own.
        {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    std::vector<std::string> seeds;
    for (int k = 0; k < 4; ++k) {
        std::vector<std::string> args = counts;
        args.insert(args.end(), {"-o", in_out("unseeded" + std::to_string(k) + ".png")});
        const outcome o = run(args, {}, stopped_clock);
        ASSERT_EQ(o.status, 0) << o.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(o.err, m, std::regex("seed ([0-9]+)\n"))) << o.err;
        seeds.push_back(m[1]);
    }
    EXPECT_GE(std::set<std::string>(seeds.begin(), seeds.end()).size(), 2u) << seeds[0];

    std::vector<std::string> args = counts;
    args.insert(args.end(), {"--seed", seeds[0], "-o", in_out("again.png")});
    const outcome again = run(args);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_TRUE(slurp(out / "unseeded0.png") == slurp(out / "again.png"));
}

// Where `-o` leads and what is there: the writes that succeed go through
// links to their file, into FIFOs and devices as they are, and keep the
// permissions of a file they replace; those that fail say why with the
// system's words, leave everything as it was and nothing beside it.
TEST_F(RenderTool, TargetsLinksAndLimits) {
    const std::vector<std::string> picture = {"--mode", "1",      "--seed", "5",    "--density",
                                              "5",      "--wind", "0",      "--aa", "0"};
    std::vector<std::string> reference = picture;
    reference.insert(reference.end(), {"-o", (root / "reference.png").string()});
    ASSERT_EQ(run(reference).status, 0);
    const std::string wanted = slurp(root / "reference.png");
    ASSERT_FALSE(wanted.empty());

    const std::string long_name = std::string(251, 'n') + ".png";
    std::optional<child_process> reader;  // the child reading the FIFO
    int socket_fd = -1;
    auto link = [&](const fs::path& target, const std::string& name) {
        fs::create_symlink(target, out / name);
    };
    auto old_file = [&](const std::string& name,
                        fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
        std::ofstream(out / name) << "the old picture";
        fs::permissions(out / name, perms);
    };
    auto has = [&](const fs::path& path, const std::string& content) { return slurp(path) == content; };
    auto only = [&](std::set<std::string> names) { return files_in_out() == names; };
    auto mode_of = [](const fs::path& path) { return fs::status(path).permissions(); };
    constexpr fs::perms rw_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

    struct target {
        const char* what;
        std::function<std::string()> make;  // the fixture; returns the name for -o
        int status;
        const char* says;  // in the error line, when it fails
        std::function<bool()> holds;
        std::function<void()> in_child = {};  // limits for the renderer
    };
    const std::vector<target> cases = {
        {"a link to a file in another folder",
         [&] {
             fs::create_directory(out / "pictures");
             old_file("pictures/today.png");
             link(fs::path("pictures") / "today.png", "sky.png");
             return "sky.png";
         },
         0, "", [&] { return fs::is_symlink(out / "sky.png") && has(out / "pictures/today.png", wanted); }},
        {"a dangling link, its folder there",
         [&] {
             fs::create_directory(out / "pictures");
             link("pictures/new.png", "sky.png");
             return "sky.png";
         },
         0, "",
         [&] {
             return fs::is_symlink(out / "sky.png") && has(out / "pictures/new.png", wanted) &&
                    only({"pictures", "sky.png"});
         }},
        {"a chain of links, each relative to its own folder",
         [&] {
             fs::create_directory(out / "a");
             fs::create_directory(out / "b");
             fs::create_symlink("../b/end.png", out / "a/middle.png");
             link("a/middle.png", "sky.png");
             return "sky.png";
         },
         0, "",
         [&] {
             return fs::is_symlink(out / "sky.png") && fs::is_symlink(out / "a/middle.png") &&
                    has(out / "b/end.png", wanted);
         }},
        {"a dangling link into a missing folder",
         [&] {
             link("missing/new.png", "sky.png");
             return "sky.png";
         },
         1, "No such file or directory",
         [&] { return fs::is_symlink(out / "sky.png") && only({"sky.png"}); }},
        {"a loop of links",
         [&] {
             link("loop.png", "sky.png");
             link("sky.png", "loop.png");
             return "sky.png";
         },
         1, strerror(ELOOP),
         [&] {
             return fs::is_symlink(out / "sky.png") && fs::is_symlink(out / "loop.png") &&
                    only({"sky.png", "loop.png"});
         }},
        {"a FIFO read by a child",
         [&] {
             EXPECT_EQ(mkfifo((out / "fifo.png").c_str(), 0600), 0);
             const std::string fifo = (out / "fifo.png").string(), read = (root / "read").string();
             reader.emplace(std::vector<std::string>{"cat", fifo}, testing_support::environment{},
                            testing_support::surroundings{.out_file = read});
             return "fifo.png";
         },
         0, "",
         [&] {
             // The reader ends once the writer closes; it is stopped if the
             // writer never came.
             const bool ended = reader->wait(std::chrono::milliseconds(60000)).has_value();
             reader.reset();
             return ended && has(root / "read", wanted) && fs::is_fifo(out / "fifo.png") &&
                    only({"fifo.png"});
         }},
        {"a full device through a link",
         [&] {
             // Root gets a node of its own: a writer that replaced the
             // device would replace the system's.
             fs::path device = "/dev/full";
             if (geteuid() == 0) {
                 device = root / "full";
                 EXPECT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
             }
             link(device, "sky.png");
             return "sky.png";
         },
         1, strerror(ENOSPC), [&] { return fs::is_symlink(out / "sky.png") && only({"sky.png"}); }},
        {"a socket",
         [&] {
             socket_fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = (out / "socket.png").string();
             EXPECT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, sizeof address.sun_path - 1);
             EXPECT_EQ(bind(socket_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             return "socket.png";
         },
         1, strerror(ENXIO),
         [&] {
             close(socket_fd);
             return fs::is_socket(out / "socket.png") && only({"socket.png"});
         }},
        {"a new name of 255 bytes", [&] { return long_name; }, 0, "",
         [&] { return has(out / long_name, wanted) && only({long_name}); }},
        {"an old file named with 255 bytes",
         [&] {
             old_file(long_name);
             return long_name;
         },
         0, "", [&] { return has(out / long_name, wanted) && only({long_name}); }},
        {"an old file only its owner may read",
         [&] {
             old_file("sky.png");
             return "sky.png";
         },
         0, "",
         [&] {
             return has(out / "sky.png", wanted) &&
                    mode_of(out / "sky.png") == (fs::perms::owner_read | fs::perms::owner_write);
         }},
        {"a new file under umask 027", [&] { return "sky.png"; }, 0, "",
         [&] { return has(out / "sky.png", wanted) && mode_of(out / "sky.png") == rw_r; },
         [] { umask(027); }},
        {"an old file and a file-size limit below the picture",
         [&] {
             old_file("sky.png", rw_r);
             return "sky.png";
         },
         1, strerror(EFBIG), [&] { return has(out / "sky.png", "the old picture") && only({"sky.png"}); },
         [] {
             // Below the palette's chunk alone, and above the error line.
             const rlimit limit{512, 512};
             setrlimit(RLIMIT_FSIZE, &limit);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::remove(root / "full");
        fs::create_directory(out);
        const std::string name = in_out(c.make());
        std::vector<std::string> args = picture;
        args.insert(args.end(), {"-o", name});
        const outcome o = run(args, c.in_child);
        EXPECT_EQ(o.status, c.status) << o.err;
        if (c.status == 0)
            EXPECT_EQ(o.err, "");
        else
            expect_one_line(o.err, {name, c.says});
        EXPECT_TRUE(c.holds());
    }
}

// Another user's uid and gid for tests that run as root.
constexpr uid_t nobody = 65534;

// Makes the new process another user's, for the limits and the rights that
// bind a user other than root; only calls safe after fork.
void become(uid_t uid) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(125);
}

// Sets fs.protected_symlinks for the test and puts it back after; `ready`
// is false where the test may not set it.
struct protected_links {
    std::string before;
    bool ready = false;
    protected_links() {
        const char* path = "/proc/sys/fs/protected_symlinks";
        before = slurp(path);
        if (before.empty()) return;
        if (before == "1\n") {
            ready = true;
            return;
        }
        std::ofstream set(path);
        set << "1\n";
        set.close();
        ready = set.good() && slurp(path) == "1\n";
    }
    ~protected_links() {
        if (ready && before != "1\n") std::ofstream("/proc/sys/fs/protected_symlinks") << before;
    }
};

// In a sticky folder anyone may write, a link laid by another user takes
// root no further than the kernel would: root's render through it is
// refused, and neither the link's target nor the folder changes.
TEST_F(RenderTool, LinkAnotherUserLaidInASharedFolderIsNotFollowed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to lay a link as another user and follow it as root";
    const protected_links protection;
    if (!protection.ready) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
    const std::vector<std::string> picture = {"--mode", "1", "--seed", "5", "--density", "5"};
    const fs::path shared = out / "shared", precious = root / "precious.png", guarded = root / "guarded";
    fs::create_directory(guarded);
    struct laid {
        const char* what;
        fs::path target;
        uid_t folder_owner;
        int status;
    };
    const std::vector<laid> cases = {
        {"another user's link to root's file", precious, 0, 1},
        {"another user's link to a new file in root's folder", guarded / "new.png", 0, 1},
        {"a link of the folder's owner", precious, nobody, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(shared);
        fs::remove_all(guarded / "new.png");
        std::ofstream(precious) << "root's own";
        fs::create_directory(shared);
        ASSERT_EQ(chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        fs::create_symlink(c.target, shared / "sky.png");
        ASSERT_EQ(lchown((shared / "sky.png").c_str(), nobody, nobody), 0);
        std::vector<std::string> args = picture;
        args.insert(args.end(), {"-o", (shared / "sky.png").string()});
        const outcome o = run(args);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_TRUE(fs::is_symlink(shared / "sky.png"));
        EXPECT_EQ(std::distance(fs::directory_iterator(shared), fs::directory_iterator()), 1);
        if (c.status == 0) {
            EXPECT_TRUE(read_png(precious).read);
            continue;
        }
        expect_one_line(o.err, {"sky.png", strerror(EACCES)});
        EXPECT_EQ(slurp(precious), "root's own");
        EXPECT_FALSE(fs::exists(guarded / "new.png"));
    }
}

// A replaced file keeps its owner and group, and a file its caller may not
// write is refused, as a copy would refuse it; root may write any.
TEST_F(RenderTool, ReplacedFileKeepsItsOwnerAndAFileTheCallerMayNotWriteIsKept) {
    const std::vector<std::string> picture = {"--mode",    "1", "--seed", "5",
                                              "--density", "5", "-o",     in_out("sky.png")};
    const bool root_here = geteuid() == 0;
    const uid_t user = root_here ? nobody : geteuid();
    if (root_here) run_a_copy_others_reach();
    // The caller's folder, where it may replace files.
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    ASSERT_EQ(chown(out.c_str(), user, user), 0);
    auto old_file = [&](mode_t mode) {
        fs::remove(out / "sky.png");
        std::ofstream(out / "sky.png") << "the old picture";
        EXPECT_EQ(chown((out / "sky.png").c_str(), user, user), 0);
        EXPECT_EQ(chmod((out / "sky.png").c_str(), mode), 0);
    };
    auto as_user = [&] {
        if (root_here) become(nobody);
    };

    old_file(0444);
    outcome o = run(picture, as_user);
    EXPECT_EQ(o.status, 1);
    expect_one_line(o.err, {"sky.png", strerror(EACCES)});
    EXPECT_EQ(slurp(out / "sky.png"), "the old picture");
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"sky.png"}));

    if (!root_here) GTEST_SKIP() << "the rest needs root, to write another user's files";
    struct stat seen {};
    for (const mode_t mode : {0640, 0444}) {
        SCOPED_TRACE(mode);
        old_file(mode);
        o = run(picture);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(read_png(out / "sky.png").read);
        ASSERT_EQ(stat((out / "sky.png").c_str(), &seen), 0);
        EXPECT_EQ(seen.st_uid, nobody);
        EXPECT_EQ(seen.st_gid, nobody);
        EXPECT_EQ(seen.st_mode & 07777, mode);
    }
}

// Without /proc (an empty one mounted over it) the file the kernel finds
// is still the one replaced, through a link too, and a new one is made.
TEST_F(RenderTool, WithoutProcTheFileTheKernelFindsIsReplaced) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker reads /proc at the end";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to hide /proc in a mount namespace of its own";
    std::ofstream(out / "today.png") << "the old picture";
    fs::create_symlink("today.png", out / "sky.png");
    const auto without_proc = [] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(125);
    };
    for (const char* name : {"sky.png", "new.png"}) {
        SCOPED_TRACE(name);
        const outcome o =
            run({"--mode", "1", "--seed", "5", "--density", "5", "-o", in_out(name)}, without_proc);
        ASSERT_NE(o.status, 125) << "/proc could not be hidden";
        EXPECT_EQ(o.status, 0) << o.err;
    }
    EXPECT_TRUE(fs::is_symlink(out / "sky.png"));
    EXPECT_TRUE(read_png(out / "today.png").read);
    EXPECT_TRUE(read_png(out / "new.png").read);
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"sky.png", "today.png", "new.png"}));
}

// A reader that goes away (a pipe closed before the picture comes, a FIFO
// whose reader leaves once it has the first bytes) fails the write: status
// 1 and a line naming the output, not a silent end by SIGPIPE.
TEST_F(RenderTool, ReaderThatGoesAwayIsAFailedWrite) {
    // Far more than a pipe holds.
    const std::vector<std::string> picture = {"--size", "2000x2000", "--seed", "5", "--density", "0",
                                              "--wind", "0",         "--aa",   "0", "--format",  "pgm"};
    std::vector<std::string> args = picture;
    args.insert(args.end(), {"-o", "-"});
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int write_end = ends[1];
    close(ends[0]);
    outcome o = run(args, [write_end] {
        if (dup2(write_end, 1) != 1) _exit(125);
    });
    close(write_end);
    EXPECT_EQ(o.status, 1);
    expect_one_line(o.err, {"standard output", strerror(EPIPE)});

    const fs::path fifo = out / "fifo.pgm";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    args = picture;
    args.insert(args.end(), {"-o", fifo.string()});
    const std::unique_ptr<child_process> renderer = start(args);
    pollfd first{reader, POLLIN, 0};
    ASSERT_EQ(poll(&first, 1, 120000), 1);
    char bytes[16];
    EXPECT_GT(read(reader, bytes, sizeof bytes), 0);
    close(reader);
    o = finish(*renderer);
    EXPECT_EQ(o.status, 1);
    expect_one_line(o.err, {fifo.string(), strerror(EPIPE)});
}

// True once the process `pid` holds a file open in `folder`.
bool writing_into(pid_t pid, const fs::path& folder) {
    const std::string inside = fs::canonical(folder).string() + "/";
    std::error_code ec;
    fs::directory_iterator fds("/proc/" + std::to_string(pid) + "/fd", ec);
    for (; !ec && fds != fs::directory_iterator(); fds.increment(ec)) {
        std::error_code unread;
        const std::string file = fs::read_symlink(fds->path(), unread).string();
        if (!unread && file.rfind(inside, 0) == 0) return true;
    }
    return false;
}

// Stops the process `pid` and returns once it is stopped (false if it ended).
bool stopped(pid_t pid) {
    if (kill(pid, SIGSTOP) != 0) return false;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The state follows the parenthesised name.
        const size_t name_end = line.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= line.size()) return false;
        const char state = line[name_end + 2];
        if (state == 'T') return true;
        if (state == 'Z' || state == 'X') return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST_F(RenderTool, EndingSignalDuringTheWriteLeavesTheOldFileThenEnds) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        std::ofstream(out / "sky.png") << "the old picture";
        // A big canvas, so that its file is open for a while to be seen.
        const std::unique_ptr<child_process> renderer =
            start({"--size", "16384x16384", "--density", "0", "--wind", "0", "--aa", "0", "--seed", "1", "-o",
                   in_out("sky.png")},
                  [] {
                      const rlimit no_core{0, 0};
                      setrlimit(RLIMIT_CORE, &no_core);
                  });
        const pid_t pid = renderer->pid();
        // Looked at while stopped, and signalled before it goes on: the
        // signal comes while the file is open, however soon it would be done.
        bool writing = false;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!writing && std::chrono::steady_clock::now() < give_up && stopped(pid)) {
            writing = writing_into(pid, out);
            if (writing) kill(pid, sig);
            kill(pid, SIGCONT);
            if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(writing) << "the file was never seen open";
        if (!writing) kill(pid, sig);
        const outcome o = finish(*renderer);
        EXPECT_EQ(o.status, 128 + sig) << o.err;
        EXPECT_EQ(slurp(out / "sky.png"), "the old picture");
        EXPECT_EQ(files_in_out(), (std::set<std::string>{"sky.png"}));
    }
}

// A run started with an ending signal ignored, as a shell starts a job in
// the background, goes on through that signal to its last picture.
TEST_F(RenderTool, RunKeepsASignalItWasStartedWithIgnored) {
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    const int count = 8 * CPU_COUNT(&cores);
    const std::unique_ptr<child_process> renderer =
        start({"--size", "1000x600", "--density", "1000", "--wind", "10", "--aa", "10", "--seed", "1",
               "--count", std::to_string(count), "-o", in_out("{seed}.pgm")},
              [] { signal(SIGINT, SIG_IGN); });
    await_a_file();
    // Held still while it is counted and signalled, so that the signal comes
    // while the run is under way, however fast the machine.
    ASSERT_TRUE(stopped(renderer->pid())) << "the run ended before the signal";
    const size_t seen = files_in_out().size();
    kill(renderer->pid(), SIGINT);
    kill(renderer->pid(), SIGCONT);
    const outcome o = finish(*renderer);
    EXPECT_GT(seen, 0u) << "no picture was written before the signal";
    EXPECT_LT(seen, static_cast<size_t>(count)) << "the run ended before the signal";
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(files_in_out().size(), static_cast<size_t>(count));
}

TEST_F(RenderTool, OutOfMemorySaysForWhatAndExitsOne) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs more address space than the limit leaves";
#endif
    // Limits that run out in the frame buffer, and past it in the passes or
    // the file's compression, on one thread and on several (where a job that
    // fails must not leave the jobs behind it waiting).
    for (const rlim_t kib : {200000, 650000}) {
        for (const char* threads : {"1", "2", "8"}) {
            SCOPED_TRACE(std::to_string(kib) + " KiB, threads " + threads);
            const outcome o =
                run({"--size", "16384x16384", "--seed", "1", "--threads", threads, "-o", in_out("big.png")},
                    [kib] {
                        const rlimit limit{kib * 1024, kib * 1024};
                        setrlimit(RLIMIT_AS, &limit);
                    });
            EXPECT_EQ(o.status, 1);
            expect_one_line(o.err, {"out of memory for a 16384x16384 picture"});
            EXPECT_TRUE(files_in_out().empty());
        }
    }
}

// Threads the system will not start (a limit of processes) leave the
// picture to the threads there are, the calling one at least.
TEST_F(RenderTool, ThreadsThatCannotStartLeaveThePictureToFewer) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the leak checker starts a process of its own at the end, which the limit forbids";
#endif
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user of its own with a limit of processes";
    run_a_copy_others_reach();
    const std::vector<std::string> picture = {"--size", "700x300", "--seed", "3", "--density", "100"};
    std::vector<std::string> args = picture;
    args.insert(args.end(), {"--threads", "1", "-o", (root / "one.png").string()});
    ASSERT_EQ(run(args).status, 0);
    fs::permissions(root, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // A user no process runs as: the renderer is its only process, so no
    // thread of its own can start.
    constexpr uid_t alone = 54321;
    ASSERT_EQ(chown(out.c_str(), alone, alone), 0);
    args = picture;
    args.insert(args.end(), {"--threads", "4", "-o", in_out("four.png")});
    const outcome o = run(args, [] {
        become(alone);
        const rlimit one{1, 1};
        setrlimit(RLIMIT_NPROC, &one);
    });
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_TRUE(slurp(out / "four.png") == slurp(root / "one.png"));
}

// How much the picture changes from one column to the next: the mean
// absolute difference of the pixels of a row between each column and the
// next, the last column's next being the first (the seam), summed over
// `pictures`.
struct roughness {
    double seam = 0, inside = 0, roughest = 0;  // inside: the mean; roughest: the largest
};
roughness measure(const std::vector<pgm_picture>& pictures) {
    const int width = pictures.front().width, height = pictures.front().height;
    std::vector<double> steps(static_cast<size_t>(width), 0.0);
    for (const pgm_picture& p : pictures)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint8_t* row = p.pixels.data() + static_cast<size_t>(y) * width;
                steps[x] += std::abs(row[(x + 1) % width] - row[x]) / static_cast<double>(height);
            }
    roughness r;
    r.seam = steps.back();
    for (int x = 0; x + 1 < width; ++x) {
        r.inside += steps[x] / (width - 1);
        r.roughest = std::max(r.roughest, steps[x]);
    }
    return r;
}

TEST_F(RenderTool, SeamlessPicturesShowNoSeamAndAreTheSameForTheSameSeed) {
    struct counts {
        std::vector<std::string> args;
    };
    const std::vector<counts> cases = {
        {{}},  // the default counts
        {{"--density", "600", "--wind", "1", "--aa", "6"}},
        {{"--density", "1000", "--wind", "10", "--aa", "10"}},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        std::vector<pgm_picture> seamless, plain;
        for (const char* seed : {"1", "2", "3", "4", "5", "6", "7", "8"}) {
            std::vector<std::string> args = {"--size", "400x150", "--seed", seed};
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::vector<std::string> wrapping = args;
            wrapping.insert(wrapping.end(), {"--seamless", "-o", in_out("seamless.pgm")});
            args.insert(args.end(), {"-o", in_out("plain.pgm")});
            ASSERT_EQ(run(wrapping).status, 0);
            ASSERT_EQ(run(args).status, 0);
            seamless.push_back(read_pgm(out / "seamless.pgm"));
            plain.push_back(read_pgm(out / "plain.pgm"));
            ASSERT_TRUE(seamless.back().read && plain.back().read);
            EXPECT_NE(seamless.back().pixels, plain.back().pixels);
        }
        const roughness wraps = measure(seamless), edges = measure(plain);
        // Inside, the seamless pictures are as rough as the plain ones; their
        // seam is no rougher than the step between some two columns inside,
        // where that of the plain ones is several times the mean.
        EXPECT_LE(wraps.seam, wraps.roughest)
            << "seam " << wraps.seam << ", inside " << wraps.inside << " and at most " << wraps.roughest;
        EXPECT_LT(wraps.seam, 1.2 * wraps.inside);
        EXPECT_GT(edges.seam, 2 * edges.inside) << "seam " << edges.seam << ", inside " << edges.inside;
        EXPECT_NEAR(wraps.inside, edges.inside, 0.1 * edges.inside);
    }
    // The same seed and counts give the same picture.
    const std::vector<std::string> args = {"--size", "400x150", "--seed", "9", "--seamless", "-o"};
    std::vector<std::string> first = args, second = args;
    first.push_back(in_out("first.png"));
    second.push_back(in_out("second.png"));
    ASSERT_EQ(run(first).status, 0);
    ASSERT_EQ(run(second).status, 0);
    EXPECT_TRUE(slurp(out / "first.png") == slurp(out / "second.png"));
}

TEST_F(RenderTool, SeamlessWorksOnPicturesNarrowerThanTheirPuffs) {
    // Puffs up to 41 pixels wide: on these the puff is drawn several times
    // over, and the smear's columns read themselves across the edge.
    for (const char* size : {"3x820", "11x300", "12x300", "40x300"}) {
        SCOPED_TRACE(size);
        const outcome o = run(
            {"--size", size, "--seed", "21", "--density", "300", "--seamless", "-o", in_out("narrow.pgm")});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(read_pgm(out / "narrow.pgm").read);
    }
}

// FNV-1a over the pixels: the pictures below as the renderer made them
// before any of the texture options existed.
uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325u;
    for (uint8_t b : bytes) hash = (hash ^ b) * 0x100000001b3u;
    return hash;
}

TEST_F(RenderTool, WithoutTheNewOptionsThePicturesAreAsBefore) {
    const struct {
        std::vector<std::string> args;
        uint64_t hash;
    } cases[] = {
        {{"--size", "400x300", "--seed", "1990"}, 0xc4a6226df26f3d7du},
        {{"--mode", "1", "--seed", "4711", "--density", "600", "--wind", "5", "--aa", "3"},
         0xb40faa814a24fd8eu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", in_out("sky.pgm")});
        ASSERT_EQ(run(args).status, 0);
        const pgm_picture pgm = read_pgm(out / "sky.pgm");
        ASSERT_TRUE(pgm.read);
        EXPECT_EQ(fnv1a(pgm.pixels), c.hash);
    }
}

TEST_F(RenderTool, ColorsMakeTheRampBetweenTwoColoursAndKeepTheIndices) {
    const std::vector<std::string> picture = {"--mode", "1", "--seed", "31", "--density", "80"};
    auto render = [&](const std::string& name, const std::vector<std::string>& more) {
        std::vector<std::string> args = picture;
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"-o", in_out(name)});
        return run(args).status;
    };
    ASSERT_EQ(render("ramp.png", {"--colors", "#F01005,#0a80fF"}), 0);
    ASSERT_EQ(render("plain.png", {}), 0);
    const png_picture ramp = read_png(out / "ramp.png"), plain = read_png(out / "plain.png");
    ASSERT_TRUE(ramp.read && plain.read);
    EXPECT_EQ(ramp.pixels, plain.pixels);
    ASSERT_EQ(ramp.palette.size(), 256u);
    const int from[3] = {0xf0, 0x10, 0x05}, to[3] = {0x0a, 0x80, 0xff};
    auto channels = [](const png_color& c) { return std::vector<int>{c.red, c.green, c.blue}; };
    EXPECT_EQ(channels(ramp.palette[0]), std::vector<int>(from, from + 3));
    EXPECT_EQ(channels(ramp.palette[255]), std::vector<int>(to, to + 3));
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        std::vector<int> want;
        for (int c = 0; c < 3; ++c)
            want.push_back(static_cast<int>(std::lround(from[c] + (to[c] - from[c]) * (k / 4) / 63.0)));
        EXPECT_EQ(channels(ramp.palette[k]), want);
        EXPECT_EQ(channels(ramp.palette[k]), channels(ramp.palette[k / 4 * 4]));
    }
    // Where (TO - FROM) x level / 63 has a fraction: 0xf0 - 230 x 1 / 63 is
    // 236.35, so red falls to 236; 0x05 + 250 x 1 / 63 is 8.97, blue 9.
    EXPECT_EQ(channels(ramp.palette[4]), (std::vector<int>{236, 18, 9}));
}

// Colour i of n sits at level 63 i / (n - 1); the levels between lie on the
// line between its neighbours, rounded; #rgb is #rrggbb, and spaces may
// follow the commas. The Comment keeps the colours as #rrggbb.
TEST_F(RenderTool, ColorsOfThreeToSixteenStopsPassThroughEachAtEqualSteps) {
    auto channels = [](const png_color& c) { return std::vector<int>{c.red, c.green, c.blue}; };
    // The reference: the straight line between the two colours around the
    // level, in floating point.
    auto expected = [](const std::vector<std::vector<int>>& stops, int k) {
        const int steps = static_cast<int>(stops.size()) - 1;
        const double t = (k / 4) * steps / 63.0;
        const int from = std::min(static_cast<int>(t), steps - 1);
        std::vector<int> want;
        for (int c = 0; c < 3; ++c)
            want.push_back(static_cast<int>(
                std::lround(stops[from][c] + (stops[from + 1][c] - stops[from][c]) * (t - from))));
        return want;
    };
    std::vector<std::vector<int>> sixteen;
    std::string sixteen_typed, sixteen_said;
    for (int i = 0; i < 16; ++i) {
        const int r = (i * 37) % 256, g = 255 - i * 17, b = (i * 91 + 5) % 256;
        sixteen.push_back({r, g, b});
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02X%02x%02X", r, g, b);
        sixteen_typed += (i ? "," : "") + std::string(hex);
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", r, g, b);
        sixteen_said += (i ? "," : "") + std::string(hex);
    }
    const struct {
        std::string typed, said;
        std::vector<std::vector<int>> stops;
    } cases[] = {
        {"#000000,#ff8000,#ffffff", "#000000,#ff8000,#ffffff", {{0, 0, 0}, {255, 128, 0}, {255, 255, 255}}},
        {"#000, #F80,  #fff", "#000000,#ff8800,#ffffff", {{0, 0, 0}, {255, 136, 0}, {255, 255, 255}}},
        {"#123,#abcdef", "#112233,#abcdef", {{0x11, 0x22, 0x33}, {0xab, 0xcd, 0xef}}},
        {sixteen_typed, sixteen_said, sixteen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(run({"--mode", "1", "--seed", "31", "--density", "80", "--colors", c.typed, "-o",
                       in_out("r.png")})
                      .status,
                  0);
        const png_picture ramp = read_png(out / "r.png");
        ASSERT_TRUE(ramp.read);
        ASSERT_EQ(ramp.palette.size(), 256u);
        for (int k = 0; k < 256; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(channels(ramp.palette[k]), expected(c.stops, k));
        }
        EXPECT_EQ(channels(ramp.palette[0]), c.stops.front());
        EXPECT_EQ(channels(ramp.palette[255]), c.stops.back());
        EXPECT_EQ(ramp.texts.at("Comment"),
                  "vaporillantrix-render --mode 1 --density 80 --wind 3 --aa 2 --seed 31 --colors=" + c.said);
    }
    // The middle one of three sits at level 31.5, between two levels: the
    // ramp runs black to orange over levels 0 to 31.5, on to white after.
    ASSERT_EQ(
        run({"--mode", "1", "--seed", "31", "--colors", "#000000,#ff8000,#ffffff", "-o", in_out("r.png")})
            .status,
        0);
    const png_picture three = read_png(out / "r.png");
    EXPECT_EQ(channels(three.palette[31 * 4]), (std::vector<int>{251, 126, 0}));
    EXPECT_EQ(channels(three.palette[32 * 4]), (std::vector<int>{255, 130, 4}));
    // Sixteen colours over 63 levels: every fifth level from 0 lands on one
    // of them, 63 i / 15 = 4.2 i.
    const png_picture many = [&] {
        run({"--mode", "1", "--seed", "31", "--colors", sixteen_typed, "-o", in_out("r.png")});
        return read_png(out / "r.png");
    }();
    for (int i = 0; i < 16; i += 5) EXPECT_EQ(channels(many.palette[(63 * i / 15) * 4]), sixteen[i]) << i;
}

// A single picture's name has its {seed} filled in as a run's does.
TEST_F(RenderTool, SeedInTheNameOfOnePictureIsFilledIn) {
    ASSERT_EQ(run({"--size", "64x100", "--seed", "4711", "-o", in_out("sky-{seed}.pgm")}).status, 0);
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"sky-4711.pgm"}));
    const outcome drawn = run({"--size", "64x100", "-o", in_out("{seed}-{seed}.pgm")});
    ASSERT_EQ(drawn.status, 0);
    ASSERT_TRUE(drawn.err.starts_with("seed ")) << drawn.err;
    const std::string seed = drawn.err.substr(5, drawn.err.size() - 6);
    EXPECT_TRUE(files_in_out().contains(seed + "-" + seed + ".pgm")) << seed;
}

TEST_F(RenderTool, CountMakesOneFileASeedEachTheSameAsASingleRender) {
    const std::vector<std::string> picture = {"--size", "120x100", "--density", "30", "--seamless"};
    std::vector<std::string> args = picture;
    args.insert(args.end(), {"--count", "5", "--seed", "65533", "-o", in_out("sky-{seed}-{seed}.png")});
    const outcome o = run(args);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::vector<std::string> seeds = {"65533", "65534", "65535", "0", "1"};
    std::set<std::string> names;
    for (const auto& seed : seeds) names.insert("sky-" + seed + "-" + seed + ".png");
    EXPECT_EQ(files_in_out(), names);
    for (const auto& seed : seeds) {
        SCOPED_TRACE(seed);
        std::vector<std::string> single = picture;
        single.insert(single.end(), {"--seed", seed, "-o", (root / "single.png").string()});
        ASSERT_EQ(run(single).status, 0);
        EXPECT_TRUE(slurp(out / ("sky-" + seed + "-" + seed + ".png")) == slurp(root / "single.png"));
    }

    // Without --seed, the run starts at the seed drawn, which it says.
    fs::remove_all(out);
    fs::create_directory(out);
    const outcome drawn = run({"--size", "64x100", "--count", "2", "-o", in_out("{seed}.pgm")});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(drawn.err, m, std::regex("seed ([0-9]+)\n"))) << drawn.err;
    const int first = std::stoi(m[1]);
    EXPECT_EQ(files_in_out(), (std::set<std::string>{std::to_string(first) + ".pgm",
                                                     std::to_string((first + 1) % 65536) + ".pgm"}));
}

// The processes `pid` has started and not yet reaped.
std::vector<pid_t> children_of(pid_t pid) {
    std::istringstream listed(
        slurp("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; listed >> child;) children.push_back(child);
    return children;
}

// A run killed outright (no signal it can pass on) takes its workers with
// it, in the middle of their pictures, which would take minutes.
TEST_F(RenderTool, KilledRunEndsItsWorkers) {
    const std::unique_ptr<child_process> renderer =
        start({"--size", "4096x4096", "--density", "0", "--wind", "32767", "--aa", "0", "--seed", "1",
               "--count", "2", "--threads", "2", "-o", in_out("{seed}.pgm")});
    std::vector<pid_t> workers;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((workers = children_of(renderer->pid())).size() < 2 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
    ASSERT_EQ(workers.size(), 2u);
    std::vector<int> ends;
    for (pid_t worker : workers) ends.push_back(static_cast<int>(syscall(SYS_pidfd_open, worker, 0)));
    kill(renderer->pid(), SIGKILL);
    EXPECT_EQ(finish(*renderer).status, 128 + SIGKILL);
    for (const int end : ends) {
        ASSERT_GE(end, 0);
        pollfd ended{end, POLLIN, 0};
        EXPECT_EQ(poll(&ended, 1, 60000), 1) << "a worker paints on";
        syscall(SYS_pidfd_send_signal, end, SIGKILL, nullptr, 0);
        close(end);
    }
    EXPECT_TRUE(files_in_out().empty());
}

TEST_F(RenderTool, CountStopsAtAFileItCannotWriteAndLeavesOnlyWholeFiles) {
    fs::create_directory(out / "sky-3.png");
    const outcome o =
        run({"--size", "200x150", "--seed", "1", "--count", "40", "-o", in_out("sky-{seed}.png")});
    EXPECT_EQ(o.status, 1);
    expect_one_line(o.err, {in_out("sky-3.png"), strerror(EISDIR)});
    for (const std::string& name : files_in_out()) {
        if (name == "sky-3.png") continue;
        SCOPED_TRACE(name);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(name, m, std::regex("sky-([0-9]+)\\.png")));
        ASSERT_EQ(run({"--size", "200x150", "--seed", m[1], "-o", (root / "single.png").string()}).status, 0);
        EXPECT_TRUE(slurp(out / name) == slurp(root / "single.png"));
    }
}

TEST_F(RenderTool, DashWritesThePictureToStandardOutput) {
    const std::vector<std::string> picture = {"--mode", "1", "--seed", "17", "--colors", "#203040,#fefefe"};
    struct to_output {
        std::vector<std::string> args;
        std::string file;  // the file whose bytes standard output holds
    };
    const std::vector<to_output> cases = {
        {{"-o", "-"}, "sky.png"},
        {{"-o", "-", "--format", "png"}, "sky.png"},
        {{"--format", "PGM", "-o", "-"}, "sky.pgm"},
    };
    // A grey map holds no colours, so it is made without them.
    auto picture_for = [&](const std::string& file) {
        return file.ends_with(".pgm") ? std::vector<std::string>(picture.begin(), picture.end() - 2)
                                      : picture;
    };
    for (const char* name : {"sky.png", "sky.pgm"}) {
        std::vector<std::string> args = picture_for(name);
        args.insert(args.end(), {"-o", in_out(name)});
        ASSERT_EQ(run(args).status, 0);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = picture_for(c.file);
        args.insert(args.end(), c.args.begin(), c.args.end());
        const outcome o = run(args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(o.out == slurp(out / c.file));
    }
    // --format overrides a name's ending.
    std::vector<std::string> args = picture_for("sky.pgm");
    args.insert(args.end(), {"--format", "pgm", "-o", in_out("grey.png")});
    ASSERT_EQ(run(args).status, 0);
    EXPECT_TRUE(slurp(out / "grey.png") == slurp(out / "sky.pgm"));
    args = picture;
    args.insert(args.end(), {"--format", "png", "-o", in_out("sky.data")});
    ASSERT_EQ(run(args).status, 0);
    EXPECT_TRUE(slurp(out / "sky.data") == slurp(out / "sky.png"));
}

// A pseudo-terminal for standard output, its far side held open here too so
// that it is never hung up.
struct terminal_pair {
    int terminal = -1, held = -1;
    std::string name;
    terminal_pair() {
        terminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return;
        name = ptsname(terminal);
        held = open(name.c_str(), O_RDWR | O_NOCTTY);
    }
    ~terminal_pair() {
        if (held >= 0) close(held);
        if (terminal >= 0) close(terminal);
    }
    bool ready() const { return held >= 0; }
    // Closes the far side, so that a reader of the near side sees the end.
    void hang_up() {
        if (held >= 0) close(held);
        held = -1;
    }
};

TEST_F(RenderTool, RefusesToWriteAPictureToATerminal) {
    const terminal_pair pty;
    ASSERT_TRUE(pty.ready());
    const int terminal = pty.terminal;
    const std::string& name = pty.name;
    fs::create_symlink(name, out / "t.png");
    fs::create_symlink(name, out / "t1.png");
    fs::create_symlink(name, out / "c3.png");
    fs::create_symlink(name, out / "t.gif");
    // The terminal as standard output, by its name, and behind a link, also
    // once the seed fills the name in, for the third picture of a run.
    const struct {
        std::vector<std::string> target;
        const char* format;
    } cases[] = {
        {{"--format", "png", "-o", "-"}, "PNG"},
        {{"--format", "pgm", "-o", "-"}, "PGM"},
        {{"--format", "png", "-o", name}, "PNG"},
        {{"--format", "pgm", "-o", name}, "PGM"},
        {{"-o", in_out("t.png")}, "PNG"},
        {{"-o", in_out("t{seed}.png")}, "PNG"},
        {{"--count", "3", "-o", in_out("c{seed}.png")}, "PNG"},
        {{"--animate", "-o", in_out("t.gif")}, "GIF"},
    };
    for (const auto& c : cases) {
        const auto& target = c.target;
        SCOPED_TRACE(target.back() + " " + target[1]);
        std::vector<std::string> args = {"--mode", "1", "--seed", "1"};
        args.insert(args.end(), target.begin(), target.end());
        const outcome o = run(args, [&] {
            const int fd = open(name.c_str(), O_WRONLY | O_NOCTTY);
            if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
        });
        EXPECT_EQ(o.status, 2);
        expect_one_line(o.err, {"terminal", std::string("a ") + c.format + " picture"});
        EXPECT_FALSE(fs::exists(out / "c1.png")) << "a picture of the run was written before the refusal";
        pollfd waiting{terminal, POLLIN, 0};
        EXPECT_EQ(poll(&waiting, 1, 0), 0) << "the picture went to the terminal";
    }
    EXPECT_TRUE(fs::is_symlink(out / "t.png"));
}

TEST_F(RenderTool, CountShowsHowManyPicturesAreWrittenOnATerminal) {
    terminal_pair pty;
    ASSERT_TRUE(pty.ready());
    const int terminal = pty.terminal;
    const std::string& name = pty.name;
    // What the renderer writes to the terminal, read as it comes so that it
    // never waits for room.
    std::string shown;
    std::thread reader([&] {
        char bytes[4096];
        for (ssize_t n; (n = read(terminal, bytes, sizeof bytes)) > 0;)
            shown.append(bytes, static_cast<size_t>(n));
    });
    // A few small pictures, on a clock that runs a hundred thousand times
    // fast: the half second before the line shows passes within the first.
    const int count = 8;
    const testing_support::environment fast_clock = {{"LD_PRELOAD", FAKETIME_LIBRARY},
                                                     {"FAKETIME", "+0 x100000"},
                                                     {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    const outcome o = run(
        {"--size", "64x100", "--density", "20", "--wind", "1", "--aa", "1", "--seed", "1", "--count",
         std::to_string(count), "-o", in_out("{seed}.png")},
        [&] {
            const int fd = open(name.c_str(), O_WRONLY | O_NOCTTY);
            if (fd < 0 || dup2(fd, 2) < 0) _exit(125);
        },
        fast_clock);
    pty.hang_up();
    reader.join();
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(files_in_out().size(), static_cast<size_t>(count));
    EXPECT_TRUE(
        std::regex_search(shown, std::regex("\r[0-9]+ of " + std::to_string(count) + " pictures\x1b\\[K")))
        << shown;
    const std::string cleared = "\r\x1b[K";
    EXPECT_TRUE(shown.size() >= cleared.size() && shown.substr(shown.size() - cleared.size()) == cleared)
        << shown;
}

// The writer on its own, as the window's screenshot uses it: any palette,
// any size.
using ImageFile = RenderTool;

TEST_F(ImageFile, KeepsAnyPaletteAndIndices) {
    display::rgb6 palette[256];
    for (int k = 0; k < 256; ++k)
        palette[k] = {static_cast<uint8_t>(k & 63), static_cast<uint8_t>((k * 7) & 63),
                      static_cast<uint8_t>((k * 13) & 63)};
    std::vector<uint8_t> pixels(5 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 17 + 3);
    std::string error;
    ASSERT_TRUE(image_file::write_png(in_out("any.png"), pixels.data(), 5, 3, palette, "", error)) << error;
    ASSERT_TRUE(image_file::write_pgm(in_out("any.pgm"), pixels.data(), 5, 3, error)) << error;
    const png_picture png = read_png(out / "any.png");
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.pixels, pixels);
    EXPECT_FALSE(png.has_phys);
    EXPECT_TRUE(png.texts.empty());
    ASSERT_EQ(png.palette.size(), 256u);
    for (int k = 0; k < 256; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(png.palette[k].red, display::level8(palette[k].r));
        EXPECT_EQ(png.palette[k].green, display::level8(palette[k].g));
        EXPECT_EQ(png.palette[k].blue, display::level8(palette[k].b));
    }
    EXPECT_EQ(slurp(out / "any.pgm"),
              std::string("P5\n5 3\n255\n") + std::string(pixels.begin(), pixels.end()));

    EXPECT_FALSE(image_file::write_pgm(in_out("none/any.pgm"), pixels.data(), 5, 3, error));
    EXPECT_NE(error.find(in_out("none/any.pgm")), std::string::npos) << error;

    ASSERT_TRUE(image_file::write_png(in_out("said.png"), pixels.data(), 5, 3, palette, "any words", error));
    EXPECT_EQ(read_png(out / "said.png").texts,
              (std::map<std::string, std::string>{{"Comment", "any words"}}));
}

// A file of several of the writer's pieces and part of one more, new and
// replacing an old one: every byte in its place.
TEST_F(ImageFile, ABigFileIsWrittenWhole) {
    constexpr int W = 4099, H = 2101;
    std::vector<uint8_t> pixels(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 2654435761u >> 24);
    const std::string want = "P5\n4099 2101\n255\n" + std::string(pixels.begin(), pixels.end());
    std::string error;
    for (const char* when : {"new", "replacing"}) {
        ASSERT_TRUE(image_file::write_pgm(in_out("big.pgm"), pixels.data(), W, H, error))
            << when << ": " << error;
        EXPECT_TRUE(slurp(out / "big.pgm") == want) << when;
    }
}

// Raw deflate data inflated by zlib; empty when broken.
std::vector<uint8_t> inflate_raw(const std::vector<uint8_t>& data, size_t size) {
    z_stream zs{};
    std::vector<uint8_t> out(size + 1);
    if (inflateInit2(&zs, -15) != Z_OK) return {};
    zs.next_in = const_cast<Bytef*>(data.data());
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    return result == Z_STREAM_END ? out : std::vector<uint8_t>{};
}

// Bytes whose counts run as the Fibonacci numbers make a Huffman code deeper
// than deflate allows, in any order: the codes must be cut to 15 bits. Then
// pieces that refer back across their boundaries, joined; and the checksums
// of parts combined, as zlib sums the whole.
TEST(Deflate, LongCodesAreCutPiecesJoinAndSumsCombine) {
    std::vector<uint8_t> data;
    for (uint32_t k = 0, a = 1, b = 1; k < 22; ++k, b = a + b, a = b - a)
        data.insert(data.end(), a, static_cast<uint8_t>(k * 11));
    uint32_t state = 7;
    for (size_t i = data.size() - 1; i > 0; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(data[i], data[(state >> 8) % (i + 1)]);
    }
    ASSERT_GT(data.size(), 40000u);
    for (const size_t stride : {size_t{4}, size_t{1000}, size_t{40000}}) {
        SCOPED_TRACE(stride);
        std::vector<deflater::piece> pieces(3);
        const size_t cut[] = {0, 5000, 5001, data.size()};
        for (int k = 0; k < 3; ++k)
            deflater::compress(data.data(), cut[k], cut[k + 1], stride, k == 2, pieces[k]);
        std::vector<uint8_t> joined;
        deflater::join(pieces, joined);
        EXPECT_TRUE(inflate_raw(joined, data.size()) == data);
    }
    // Runs and repeated rows, where the matches cross the pieces' ends.
    std::vector<uint8_t> rows(50 * 101);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>((i % 101) / 9 + (i / 101) % 3);
    std::vector<deflater::piece> pieces(5);
    for (int k = 0; k < 5; ++k)
        deflater::compress(rows.data(), k * 1010, (k + 1) * 1010, 101, k == 4, pieces[k]);
    std::vector<uint8_t> joined;
    deflater::join(pieces, joined);
    EXPECT_TRUE(inflate_raw(joined, rows.size()) == rows);
    EXPECT_LT(joined.size(), rows.size() / 5);

    const uLong whole = ::adler32(::adler32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size()));
    for (const size_t at : {size_t{0}, size_t{1}, size_t{5552}, size_t{30000}, data.size()}) {
        const uint32_t first = deflater::adler32(1, data.data(), at);
        const uint32_t second = deflater::adler32(1, data.data() + at, data.size() - at);
        EXPECT_EQ(deflater::adler32_combine(first, second, data.size() - at), whole) << at;
    }
}

// The image data is compressed in pieces of about 64 KiB of filtered rows (a
// row is its width and a filter byte), each in blocks of 16 KiB, and joined
// bit for bit: pictures of less than one piece and block, of several, of
// rows longer than a piece, and with a short last one, of noise (whose
// codes run to the longest lengths) and of smooth steps, read back as they
// were, with the same bytes on one thread and on three.
TEST_F(ImageFile, PiecesJoinIntoTheSameIndicesOnEveryThreadCount) {
    const struct {
        int width, height;
    } sizes[] = {{5, 3}, {3, 9000}, {127, 128}, {255, 128}, {300, 100}, {1023, 200}, {16384, 12}, {20000, 3}};
    display::rgb6 palette[256] = {};
    uint32_t state = 12345;
    for (const auto& z : sizes)
        for (const bool noise : {true, false}) {
            std::vector<uint8_t> pixels(static_cast<size_t>(z.width) * z.height);
            for (size_t i = 0; i < pixels.size(); ++i) {
                state = state * 1103515245u + 12345u;
                pixels[i] = static_cast<uint8_t>(noise ? state >> 24 : (i % z.width) / 7 + (state >> 31));
            }
            std::string error, bytes;
            for (const int threads : {1, 3}) {
                set_threads(threads);
                const std::string name = "pieces" + std::to_string(threads) + ".png";
                ASSERT_TRUE(
                    image_file::write_png(in_out(name), pixels.data(), z.width, z.height, palette, "", error))
                    << error;
                const png_picture png = read_png(out / name);
                ASSERT_TRUE(png.read) << z.width << "x" << z.height << (noise ? " noise" : " steps");
                EXPECT_EQ(png.pixels, pixels) << z.width << "x" << z.height << (noise ? " noise" : " steps");
                if (threads == 1)
                    bytes = slurp(out / name);
                else
                    EXPECT_TRUE(slurp(out / name) == bytes) << z.width << "x" << z.height;
            }
            set_threads(1);
        }
}

}  // namespace
