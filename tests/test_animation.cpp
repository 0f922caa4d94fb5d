// The batch renderer's animations from outside: the real program with
// --animate, its files read back by giflib (the GIF) and libpng (the
// animated PNG's default image, and each of its frames' rows).
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::child_process;
using testing_support::slurp;

// The screen after each frame, and how long the frame shows.
struct shown_frame {
    // Palette indices of the whole canvas, row by row, not just the rectangle that the frame
    // changed.
    std::vector<uint8_t> screen;
    double seconds;
};

struct movie {
    // Set as the last step of a reader, so a file that broke off halfway leaves it false even if
    // some frames were stored.
    bool read = false;
    int width = 0, height = 0;
    std::vector<shown_frame> frames;
    std::string comment;
    // Stays -1 when the file says nothing of repeats, as a GIF without a loop block.
    int plays = -1;              // 0 for ever
    std::vector<uint8_t> still;  // the animated PNG's default image
};

// A rectangle's pixels drawn over `screen`, where they are not `hole`
// (-1: every pixel counts).
void draw(std::vector<uint8_t>& screen, int width, const uint8_t* pixels, int x0, int y0, int w, int h,
          int hole) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The rectangle's rows are packed w to a row, while the screen's are `width` apart. On
            // a screen 10 wide with x0 = 2 and y0 = 1, pixel (3, 2) lands at (1 + 2) * 10 + 2 + 3
            // = 35. The rectangle has to lie within the screen.
            const uint8_t p = pixels[static_cast<size_t>(y) * w + x];
            // An index is 0 to 255, so a hole of -1 matches none and the whole rectangle is
            // copied.
            if (p != hole) screen[static_cast<size_t>(y0 + y) * width + x0 + x] = p;
        }
}

// Decodes the whole file at once, then lays the images one after another on a single canvas,
// keeping a copy of it after each. What an image does not cover, or covers with its transparent
// index, stays as the earlier ones left it.
movie read_gif(const fs::path& path) {
    movie m;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif) return m;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return m;
    }
    m.width = gif->SWidth;
    m.height = gif->SHeight;
    std::vector<uint8_t> screen(static_cast<size_t>(m.width) * m.height, 0);
    for (int k = 0; k < gif->ImageCount; ++k) {
        const SavedImage& image = gif->SavedImages[k];
        for (int e = 0; e < image.ExtensionBlockCount; ++e) {
            const ExtensionBlock& b = image.ExtensionBlocks[e];
            if (b.Function == COMMENT_EXT_FUNC_CODE)
                m.comment += std::string(reinterpret_cast<char*>(b.Bytes), b.ByteCount);
            // The loop count is in the sub-block after the one with the name, which is why a next
            // block must exist. It stands low byte first after an identifying byte: 5 and 1 make 5
            // + 256 = 261.
            if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
                std::memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && e + 1 < image.ExtensionBlockCount)
                m.plays = image.ExtensionBlocks[e + 1].Bytes[1] | image.ExtensionBlocks[e + 1].Bytes[2] << 8;
        }
        GraphicsControlBlock control;
        // For an image without transparency giflib gives -1 as the transparent colour, just what
        // draw takes as no hole.
        DGifSavedExtensionToGCB(gif, k, &control);
        const GifImageDesc& d = image.ImageDesc;
        draw(screen, m.width, image.RasterBits, d.Left, d.Top, d.Width, d.Height, control.TransparentColor);
        // GIF delays are hundredths of a second, so 20 becomes 0.2.
        m.frames.push_back({screen, control.DelayTime / 100.0});
    }
    DGifCloseFile(gif, &error);
    m.read = true;
    return m;
}

// A PNG in memory, read by libpng into its indices and its see-through
// index (-1 for none). `out` lives outside this frame, since libpng fails
// by longjmp.
struct png_image {
    bool read = false;
    int width = 0, height = 0, hole = -1;
    // One byte a pixel, which holds for 8-bit indexed or grey pictures.
    std::vector<uint8_t> pixels;
    std::map<std::string, std::string> texts;
};

// The place that libpng has read up to in a string; the string must outlive the reading.
struct memory_in {
    const std::string* bytes;
    size_t at;
};

void read_memory(png_structp png, png_bytep data, size_t length) {
    auto* in = static_cast<memory_in*>(png_get_io_ptr(png));
    // png_error does not return: it jumps back to the setjmp in read_png_into, so the copy below
    // is made only when all the bytes are there.
    if (in->at + length > in->bytes->size()) png_error(png, "short");
    std::memcpy(data, in->bytes->data() + in->at, length);
    in->at += length;
}

void read_png_into(const std::string& bytes, png_image* out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    memory_in in{&bytes, 0};
    // A failure in any libpng call below comes back here with a nonzero value. png and info were
    // set before setjmp and not changed since, so they can still be freed, and out->read stays
    // false.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    png_set_read_fn(png, &in, read_memory);
    png_read_info(png, info);
    out->width = static_cast<int>(png_get_image_width(png, info));
    out->height = static_cast<int>(png_get_image_height(png, info));
    png_bytep alpha = nullptr;
    int count = 0;
    // tRNS lists an alpha for the first palette entries. The hole is the last entry with alpha 0:
    // alphas 255, 255, 0 give 2.
    if (png_get_tRNS(png, info, &alpha, &count, nullptr))
        for (int k = 0; k < count; ++k)
            if (alpha[k] == 0) out->hole = k;
    out->pixels.resize(static_cast<size_t>(out->width) * out->height);
    // No conversions were asked of libpng, so the rows arrive as the file's own indices, not as
    // colours.
    for (int y = 0; y < out->height; ++y) png_read_row(png, out->pixels.data() + y * out->width, nullptr);
    // Also takes in the text chunks that stand after the picture data, so it comes before
    // png_get_text.
    png_read_end(png, info);
    png_textp texts = nullptr;
    const int n = png_get_text(png, info, &texts, nullptr);
    for (int k = 0; k < n; ++k) out->texts[texts[k].key] = std::string(texts[k].text, texts[k].text_length);
    png_destroy_read_struct(&png, &info, nullptr);
    out->read = true;
}

// Big-endian, as PNG stores its numbers: the bytes 0, 0, 1, 44 give 300. The step through uint8_t
// keeps a byte of 128 or more from turning negative where char is signed.
uint32_t be32(const std::string& s, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 | static_cast<uint8_t>(s[at + 3]);
}

// The reverse of be32: 300 gives the bytes 0, 0, 1, 44.
std::string be32_bytes(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers the kind and the data. IEND, with no
// data, has length 0 but still its checksum.
std::string png_chunk(const std::string& kind, const std::string& data) {
    std::string body = kind + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    return be32_bytes(static_cast<uint32_t>(data.size())) + body + be32_bytes(static_cast<uint32_t>(crc));
}

// The animated PNG: libpng reads the default image as any PNG; each frame is
// made into a PNG of its own (its size in the header, the file's palette
// chunks, its fdAT data as the IDAT) that libpng reads, and is drawn over the
// frames before it as its fcTL says.
movie read_apng(const fs::path& path) {
    movie m;
    const std::string file = slurp(path);
    png_image still;
    read_png_into(file, &still);
    // The chunk walk below relies on libpng having read the file to its end first.
    if (!still.read || file.size() < 8) return m;
    m.width = still.width;
    m.height = still.height;
    m.still = still.pixels;
    if (still.texts.count("Comment")) m.comment = still.texts["Comment"];
    std::string ihdr, palette_chunks;
    struct control {
        uint32_t w, h, x, y;
        uint16_t num, den;
        uint8_t dispose, blend;
    };
    std::vector<std::pair<control, std::string>> frames;
    // Frame controls and frame data share one count, which starts at 0 and has to rise by one in
    // file order.
    uint32_t expected_sequence = 0;
    // Starts after the 8-byte signature. A chunk takes 12 bytes besides its data, for length, kind
    // and checksum: IHDR at 8 with 13 bytes of data puts the next chunk at 33.
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t length = be32(file, at);
        const std::string kind = file.substr(at + 4, 4), data = file.substr(at + 8, length);
        at += 12 + length;
        if (kind == "IHDR") ihdr = data;
        // Kept in file order, since a PNG needs PLTE before tRNS and both before the picture data.
        if (kind == "PLTE" || kind == "tRNS") palette_chunks += png_chunk(kind, data);
        // The first four bytes are the number of frames, the next four the number of plays, 0 for
        // endless.
        if (kind == "acTL") m.plays = static_cast<int>(be32(data, 4));
        if (kind == "fcTL" || kind == "fdAT") {
            EXPECT_EQ(be32(data, 0), expected_sequence++) << kind;
        }
        if (kind == "fcTL") {
            const auto u16 = [&](size_t k) {
                return static_cast<uint16_t>(static_cast<uint8_t>(data[k]) << 8 |
                                             static_cast<uint8_t>(data[k + 1]));
            };
            // Bytes 0 to 3 are the sequence number, checked above. Size and offset follow as
            // four-byte numbers, the delay as a two-byte fraction, then one byte each for disposal
            // and blending.
            frames.push_back({{be32(data, 4), be32(data, 8), be32(data, 12), be32(data, 16), u16(20), u16(22),
                               static_cast<uint8_t>(data[24]), static_cast<uint8_t>(data[25])},
                              ""});
        }
        // Drops the sequence number in front. A frame's data may be spread over several chunks,
        // which joined make one compressed stream. A frame whose picture is in IDAT would get no
        // data here and fail to read.
        if (kind == "fdAT" && !frames.empty()) frames.back().second += data.substr(4);
    }
    std::vector<uint8_t> screen(static_cast<size_t>(m.width) * m.height, 0);
    for (const auto& [c, data] : frames) {
        std::string header = ihdr;
        // Width and height are the first eight bytes of IHDR; depth, colour type and the rest hold
        // for all the frames.
        header.replace(0, 8, be32_bytes(c.w) + be32_bytes(c.h));
        const std::string own = file.substr(0, 8) + png_chunk("IHDR", header) + palette_chunks +
                                png_chunk("IDAT", data) + png_chunk("IEND", "");
        png_image frame;
        read_png_into(own, &frame);
        if (!frame.read) return m;
        // Disposal 0 leaves the frame standing for the next one, the one way in which this loop
        // builds up the screen.
        EXPECT_EQ(c.dispose, 0);
        // Blend 1 lets the see-through pixels show what is below; otherwise the frame replaces its
        // whole rectangle, hole and all.
        draw(screen, m.width, frame.pixels.data(), static_cast<int>(c.x), static_cast<int>(c.y),
             static_cast<int>(c.w), static_cast<int>(c.h), c.blend == 1 ? frame.hole : -1);
        // In an animated PNG a denominator of 0 stands for 100.
        m.frames.push_back({screen, static_cast<double>(c.num) / (c.den ? c.den : 100)});
    }
    m.read = true;
    return m;
}

std::vector<uint8_t> read_pgm(const fs::path& path) {
    const std::string data = slurp(path);
    std::istringstream in(data);
    std::string magic;
    int w, h, maxval;
    in >> magic >> w >> h >> maxval;
    // Takes the single white space after the header. The pixels are then cut out by position,
    // since a byte such as 10 or 32 would be skipped as white space by >>. The header must be four
    // plain words without comment lines.
    in.get();
    const size_t start = static_cast<size_t>(in.tellg());
    return {data.begin() + static_cast<long>(start), data.end()};
}

class Animation : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "animation_XXXXXX").string();
        // mkdtemp writes the folder's real name over the X's in place, so the string itself is
        // handed over.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    struct outcome {
        int status;
        std::string out, err;
    };
    // Output goes to files in the test's folder, which are read after the program has ended and so
    // hold all it wrote.
    outcome run(const std::vector<std::string>& args) {
        std::vector<std::string> all{RENDER_TOOL};
        all.insert(all.end(), args.begin(), args.end());
        child_process renderer(
            all, {}, {.out_file = (root / "stdout").string(), .err_file = (root / "stderr").string()});
        const int status = renderer.wait();
        return {status, slurp(root / "stdout"), slurp(root / "stderr")};
    }
    // Renders `args` into `name` and says nothing.
    void render(std::vector<std::string> args, const std::string& name) {
        args.insert(args.end(), {"-o", path(name)});
        const outcome o = run(args);
        // A failed ASSERT leaves this helper only, not the test that called it, so the tests check
        // for themselves what they read back.
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(o.err, "");
    }
    std::string path(const std::string& name) { return (root / name).string(); }
    movie read(const std::string& name) {
        return name.ends_with(".gif") ? read_gif(root / name) : read_apng(root / name);
    }

    fs::path root;
};

// 160x100, no puffs, two smear passes, 10 frames a second over 2 seconds:
// 20 ticks, of which the bare sky takes 0.05 / 0.8 (1.25 ticks: frames 0
// and 1, shown as one), each pass 9.375 and every one of its ticks moves
// its front on (ticks 2 to 10, and 11 to 19); then the picture holds 3 s.
TEST_F(Animation, FramesAndTheirDelaysFollowTheRatesAndTheCostOfTheSteps) {
    const std::vector<std::string> args = {"--size",    "160x100", "--density", "0",          "--wind",
                                           "2",         "--aa",    "0",         "--seed",     "3",
                                           "--animate", "--fps",   "10",        "--duration", "2"};
    for (const char* name : {"a.gif", "a.png"}) {
        SCOPED_TRACE(name);
        render(args, name);
        const movie m = read(name);
        ASSERT_TRUE(m.read);
        // The sky, 18 moves of the front and the finished picture: 0.2 + 18 * 0.1 + 3 = 5 seconds,
        // the 2 asked for and the 3 held.
        ASSERT_EQ(m.frames.size(), 20u);
        EXPECT_DOUBLE_EQ(m.frames[0].seconds, 0.2);
        for (size_t k = 1; k + 1 < m.frames.size(); ++k) EXPECT_DOUBLE_EQ(m.frames[k].seconds, 0.1) << k;
        EXPECT_DOUBLE_EQ(m.frames.back().seconds, 3);
        EXPECT_EQ(m.plays, 0);
    }
    // Played once; and the picture itself, the delays at other rates
    // rounded on a running clock in the GIF, exact in the animated PNG.
    std::vector<std::string> once = {"--size", "160x100",    "--density", "0",      "--wind",    "2",
                                     "--aa",   "0",          "--seed",    "3",      "--animate", "--fps",
                                     "30",     "--duration", "1",         "--loop", "off"};
    for (const char* name : {"once.gif", "once.png"}) {
        SCOPED_TRACE(name);
        render(once, name);
        const movie m = read(name);
        ASSERT_TRUE(m.read);
        // The GIF played once has no loop block, hence -1, while the PNG states its one play.
        EXPECT_EQ(m.plays, name == std::string("once.gif") ? -1 : 1);
        double total = 0;
        for (const shown_frame& f : m.frames) {
            total += f.seconds;
            // A tick at 30 a second is 3.33 hundredths, so a GIF delay comes out as 3 or 4. The
            // first frame can cover several ticks and the last holds the picture, so both are left
            // out.
            if (name == std::string("once.gif") && &f != &m.frames.front() && &f != &m.frames.back()) {
                EXPECT_TRUE(std::lround(f.seconds * 100) == 3 || std::lround(f.seconds * 100) == 4)
                    << f.seconds;
            }
        }
        // Rounding each delay by itself would drift: thirty delays of 3 make 0.9 seconds, not 1.
        EXPECT_NEAR(total, 1 + 3, 1e-9);
    }
}

TEST_F(Animation, FirstFrameIsTheBareSkyAndLastIsThePicture) {
    // The order of the options matters: c[1] names the case in a failure, and c[3] below tells
    // whether there is anything to paint.
    const std::vector<std::vector<std::string>> cases = {
        {"--mode", "1", "--seed", "1990"},
        {"--size", "200x120", "--density", "40", "--wind", "1", "--aa", "1", "--seed", "77", "--seamless",
         "--colors", "#102030,#f0e0d0"},
        {"--size", "100x100", "--density", "0", "--wind", "0", "--aa", "0", "--seed", "5"},
    };
    for (const auto& c : cases) {
        // A grey map holds the indices alone, which no ramp changes.
        std::vector<std::string> indices = c;
        // Removes the option along with its value.
        if (const auto colors = std::find(indices.begin(), indices.end(), "--colors");
            colors != indices.end())
            indices.erase(colors, colors + 2);
        std::vector<std::string> bare = indices, still = indices;
        // The seed stays, so it is the same sky. Where a case already sets one of these options,
        // the later value has to win.
        bare.insert(bare.end(), {"--density", "0", "--wind", "0", "--aa", "0"});
        render(bare, "bare.pgm");
        render(still, "still.pgm");
        const std::vector<uint8_t> sky = read_pgm(root / "bare.pgm"), picture = read_pgm(root / "still.pgm");
        for (const char* name : {"a.gif", "a.png"}) {
            SCOPED_TRACE(c[1] + " " + name);
            std::vector<std::string> args = c;
            args.push_back("--animate");
            render(args, name);
            const movie m = read(name);
            ASSERT_TRUE(m.read);
            ASSERT_GE(m.frames.size(), 1u);
            EXPECT_TRUE(m.frames.front().screen == sky);
            EXPECT_TRUE(m.frames.back().screen == picture);
            if (name == std::string("a.png")) {
                // A viewer that knows nothing of animation shows this image, so it has to be the
                // finished picture, not the first frame.
                EXPECT_TRUE(m.still == picture);
            }
            // Between them the painting moves on.
            if (c[3] != "0") {
                // Skipped for the last case alone, whose density is 0. With nothing painted, the
                // sky and the picture are the same, and one frame can be enough.
                EXPECT_GT(m.frames.size(), 100u);
            }
        }
    }
}

TEST_F(Animation, EveryThreadCountWritesTheSameBytes) {
    for (const char* ext : {".gif", ".png"}) {
        const std::vector<std::string> args = {"--size", "700x200",   "--density",  "200", "--seed",
                                               "8",      "--animate", "--duration", "3"};
        // `all` gets no --threads, so it runs with the program's own choice.
        std::vector<std::string> one = args, two = args, all = args;
        one.insert(one.end(), {"--threads", "1"});
        two.insert(two.end(), {"--threads", "2"});
        render(one, std::string("one") + ext);
        render(two, std::string("two") + ext);
        render(all, std::string("all") + ext);
        const std::string first = slurp(root / (std::string("one") + ext));
        // slurp gives an empty string for a file it cannot read, and two missing files would
        // compare as equal.
        ASSERT_FALSE(first.empty());
        EXPECT_TRUE(slurp(root / (std::string("two") + ext)) == first) << ext;
        EXPECT_TRUE(slurp(root / (std::string("all") + ext)) == first) << ext;
    }
}

// The comment is the command that makes the same file again, once -o is
// added; a run of seeds and standard output give the same files too.
TEST_F(Animation, CommentRemakesTheFileAndRunsAndPipesGiveTheSameBytes) {
    const std::vector<std::string> args = {"--size",    "120x100", "--density", "30",     "--seed", "9",
                                           "--animate", "--fps",   "12",        "--loop", "off"};
    for (const char* ext : {".gif", ".png"}) {
        SCOPED_TRACE(ext);
        const std::string name = std::string("first") + ext;
        render(args, name);
        const movie m = read(name);
        ASSERT_TRUE(m.read);
        // The wind and aa values appear although args leaves them out.
        EXPECT_EQ(
            m.comment,
            "vaporillantrix-render --size 120x100 --density 30 --wind 3 --aa 2 --seed 9 --animate --fps 12 "
            "--loop off");
        std::istringstream words(m.comment);
        std::vector<std::string> again;
        for (std::string w; words >> w;) again.push_back(w);
        // Drops the program's name, since run puts the tool's path in front. Splitting at spaces
        // is enough, as no value here contains one.
        again.erase(again.begin());
        render(again, std::string("again") + ext);
        EXPECT_TRUE(slurp(root / (std::string("again") + ext)) == slurp(root / name));

        std::vector<std::string> piped = args;
        // ext + 1 skips the dot. Standard output has no file ending to tell the format by, so it
        // is named.
        piped.insert(piped.end(), {"--format", ext + 1, "-o", "-"});
        const outcome o = run(piped);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(o.out == slurp(root / name));

        std::vector<std::string> run_of_seeds = args;
        // Elements 4 and 5 are --seed and its 9. The run starts at 8 and makes two files, so its
        // second has to match the single one with seed 9.
        run_of_seeds.erase(run_of_seeds.begin() + 4, run_of_seeds.begin() + 6);
        run_of_seeds.insert(run_of_seeds.end(), {"--seed", "8", "--count", "2"});
        render(run_of_seeds, std::string("s{seed}") + ext);
        EXPECT_TRUE(slurp(root / (std::string("s9") + ext)) == slurp(root / name));
        EXPECT_TRUE(fs::exists(root / (std::string("s8") + ext)));
    }
}

TEST_F(Animation, BadValuesAreUsageErrors) {
    struct bad {
        std::vector<std::string> args;
        std::string said;
    };
    const std::vector<bad> cases = {
        {{"--animate", "--fps", "0"}, "--fps: '0' is not a whole number from 1 to 50"},
        {{"--animate", "--fps", "51"}, "--fps: '51' is not a whole number from 1 to 50"},
        {{"--animate", "--fps", "2.5"}, "--fps: '2.5' is not a whole number from 1 to 50"},
        {{"--animate", "--duration", "0"}, "--duration: '0' is not a whole number from 1 to 600"},
        {{"--animate", "--duration", "601"}, "--duration: '601' is not a whole number from 1 to 600"},
        {{"--animate", "--duration", "-3"}, "--duration"},
        {{"--animate", "--loop", "twice"}, "--loop: 'twice' is not on or off"},
        {{"--fps", "10"}, "--fps goes with --animate"},
        {{"--loop", "off"}, "--loop goes with --animate"},
        {{"--animate", "--format", "pgm"}, "--animate writes a .gif or .png, not a PGM"},
        {{"--format", "gif"}, "a GIF is written with --animate only"},
    };
    for (const bad& b : cases) {
        std::vector<std::string> args = b.args;
        // All the cases aim at the same file, so one look after the loop shows that none of them
        // wrote it.
        args.insert(args.end(), {"--size", "100x100", "-o", path("x.gif")});
        // A .gif with --format pgm is asked for as a PGM.
        const outcome o = run(args);
        EXPECT_EQ(o.status, 2) << b.said;
        // rfind from position 0 can match only at the start, so this checks that the message
        // begins with the program's name.
        EXPECT_EQ(o.err.rfind("vaporillantrix-render: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find(b.said), std::string::npos) << o.err;
        // One line break means one line of complaint, without a usage text after it.
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    }
    EXPECT_FALSE(fs::exists(root / "x.gif"));
    // Here the file's ending alone asks for a GIF, with no --format given.
    const outcome still_gif = run({"--size", "100x100", "-o", path("still.gif")});
    EXPECT_EQ(still_gif.status, 2);
    EXPECT_NE(still_gif.err.find("a GIF is written with --animate only"), std::string::npos) << still_gif.err;
}

}  // namespace
