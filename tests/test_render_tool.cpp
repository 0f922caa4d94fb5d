// The batch renderer from outside: the real program, run with arguments, its
// exit status, its messages and the files it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../display/modes.h"
#include "../flow/random.h"
#include "../flow/sequence.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"
#include "../platform/image_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct png_picture {
    bool read = false;
    png_uint_32 width = 0, height = 0;
    int bit_depth = 0, colour_type = 0;
    std::vector<png_color> palette;
    bool has_phys = false;
    png_uint_32 phys_x = 0, phys_y = 0;
    int phys_unit = -1;
    bool has_trns = false;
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
    png_read_end(png, nullptr);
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
    Xoppl = static_cast<int16_t>(width);
    Yoppl = static_cast<int16_t>(height);
    Vmodus = 4;
    headless::set_size(width, height);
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

    // Runs the renderer with no standard input; its output is caught in
    // files outside the output folder.
    outcome run(const std::vector<std::string>& args) {
        std::vector<std::string> all{RENDER_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out_file = (root / "stdout").string(), err_file = (root / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid;
        outcome o;
        const int spawned = posix_spawn(&pid, RENDER_TOOL, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << RENDER_TOOL;
            return o;
        }
        int status;
        waitpid(pid, &status, 0);
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.out = slurp(out_file);
        o.err = slurp(err_file);
        return o;
    }

    std::set<std::string> files_in_out() {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(out)) names.insert(e.path().filename().string());
        return names;
    }

    std::string in_out(const std::string& name) { return (out / name).string(); }

    fs::path root, out;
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
        {{"--mode", "1", "--size", "320x200"}, true, {"--mode", "--size"}},
        {{"--bogus"}, true, {"--bogus"}},
        {{"stray"}, true, {"stray"}},
        {{}, false, {"-o", "required", ".png", ".pgm"}},
        {{"-o"}, false, {"-o", ".png", ".pgm"}},
        {{"-o", "OUT/sky.jpg"}, false, {"--output", "sky.jpg", ".png", ".pgm"}},
        {{"-o", "OUT/sky"}, false, {"--output", ".png", ".pgm"}},
        {{"-o", "OUT/sky.png", "--density"}, false, {"--density", "0 to 32767"}},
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
    for (const char* option :
         {"--mode", "--size", "--density", "--wind", "--aa", "--seed", "-o", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;

    const outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "vaporillantrix-render " VAPORILLANTRIX_VERSION "\n");
    EXPECT_EQ(version.err, "");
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

TEST_F(RenderTool, EveryThreadCountWritesTheSameBytes) {
    auto render = [&](const std::vector<std::string>& threads, const std::string& name) {
        std::vector<std::string> args = {"--size", "1000x301", "--seed", "31", "--density", "300", "--wind", "3",
                                         "--aa", "3", "-o", in_out(name)};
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

TEST_F(RenderTool, UnseededRunPrintsTheClockSeedThatMakesItAgain) {
    const std::vector<std::string> counts = {"--mode", "1", "--density", "60", "--wind", "2", "--aa", "1"};
    std::vector<std::string> args = counts;
    args.insert(args.end(), {"-o", in_out("clock.png")});
    const long before = std::time(nullptr) & 0xFFFF;
    const outcome o = run(args);
    const long after = std::time(nullptr) & 0xFFFF;
    ASSERT_EQ(o.status, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(o.err, m, std::regex("seed ([0-9]+)\n"))) << o.err;
    const long seed = std::stol(m[1]);
    // The low 16 bits of the clock's seconds while the program ran.
    EXPECT_TRUE(before <= after ? (seed >= before && seed <= after) : (seed >= before || seed <= after))
        << seed << " not in " << before << ".." << after;

    args = counts;
    args.insert(args.end(), {"--seed", m[1].str(), "-o", in_out("again.png")});
    const outcome again = run(args);
    ASSERT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(slurp(out / "clock.png"), slurp(out / "again.png"));
}

TEST_F(RenderTool, ReplacesAnExistingFileWithTheUsualPermissions) {
    std::ofstream(out / "sky.pgm") << "not a picture";
    const mode_t saved = umask(027);
    const outcome o = run({"--mode", "1", "--seed", "5", "-o", in_out("sky.pgm")});
    umask(saved);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(read_pgm(out / "sky.pgm").read);
    EXPECT_EQ(fs::status(out / "sky.pgm").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"sky.pgm"}));
}

TEST_F(RenderTool, WritesThroughASymbolicLink) {
    fs::create_directory(out / "pictures");
    std::ofstream(out / "pictures" / "today.pgm") << "yesterday";
    fs::create_symlink(fs::path("pictures") / "today.pgm", out / "sky.pgm");
    const outcome o = run({"--mode", "1", "--seed", "5", "-o", in_out("sky.pgm")});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(fs::is_symlink(out / "sky.pgm"));
    EXPECT_TRUE(read_pgm(out / "pictures" / "today.pgm").read);
    EXPECT_EQ(files_in_out(), (std::set<std::string>{"pictures", "sky.pgm"}));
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
    ASSERT_TRUE(image_file::write_png(in_out("any.png"), pixels.data(), 5, 3, palette, error)) << error;
    ASSERT_TRUE(image_file::write_pgm(in_out("any.pgm"), pixels.data(), 5, 3, error)) << error;
    const png_picture png = read_png(out / "any.png");
    ASSERT_TRUE(png.read);
    EXPECT_EQ(png.pixels, pixels);
    EXPECT_FALSE(png.has_phys);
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
}

}  // namespace
