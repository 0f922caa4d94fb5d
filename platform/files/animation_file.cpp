// The animation's files: an animated GIF through giflib, and an animated PNG
// whose chunks are put together here around the compressed rows.

#include <gif_lib.h>

#include <atomic>
#include <cstring>
#include <new>

#include "platform/files/animation.h"
#include "platform/files/png_encode.h"
#include "platform/system/workers.h"

namespace {

// ---- The compressed image data of a PNG -----------------------------------

// The rows of a rectangle each with the Sub filter (`sub`), as the still PNG
// has them, since the indices run as a brightness ramp and a pixel less its
// left neighbour is mostly 0 or a small step; or unfiltered, which suits
// frames full of holes better.
std::vector<uint8_t> filtered_rows(const uint8_t* pixels, int width, int height, bool sub) {
    const size_t stride = static_cast<size_t>(width) + 1;
    std::vector<uint8_t> out(stride * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * width;
        uint8_t* to = out.data() + y * stride;
        to[0] = sub ? 1 : 0;
        to[1] = row[0];
        for (int x = 1; x < width; ++x) to[x + 1] = sub ? static_cast<uint8_t>(row[x] - row[x - 1]) : row[x];
    }
    return out;
}

// The filtered rows of a picture `width` wide as one zlib stream, by the
// still picture's own compressor; empty when memory runs out.
std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& filtered, int width) {
    try {
        return png_encode::zlib_stream(filtered.data(), filtered.size(), static_cast<size_t>(width) + 1);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

// ---- What both files share ------------------------------------------------

// The frames' pixels with those that a frame leaves as the frames before it
// left them replaced by `hole`, an index that no frame shows, which the
// files make see-through: runs of it compress far better than the sky they
// stand for. Without such an index (-1) the pixels stay as they are.
struct holed {
    int hole = -1;
    std::vector<std::vector<uint8_t>> pixels;
};

holed with_holes(const std::vector<animation::frame>& frames, int width, int height) {
    holed out;
    bool used[256] = {};
    for (const animation::frame& f : frames)
        for (const uint8_t p : f.pixels) used[p] = true;
    for (int k = 0; k < 256 && out.hole < 0; ++k)
        if (!used[k]) out.hole = k;
    std::vector<int> shown(static_cast<size_t>(width) * height, -1);
    for (const animation::frame& f : frames) {
        std::vector<uint8_t> own = f.pixels;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                uint8_t& p = own[static_cast<size_t>(y) * f.width + x];
                int& there = shown[static_cast<size_t>(f.y + y) * width + f.x + x];
                if (there == p && out.hole >= 0)
                    p = static_cast<uint8_t>(out.hole);
                else
                    there = p;
            }
        out.pixels.push_back(std::move(own));
    }
    return out;
}

// ---- The animated PNG ----------------------------------------------------

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// A chunk: its length, its kind, its data and the checksum of the last two.
void chunk(std::vector<uint8_t>& out, const char* kind, const std::vector<uint8_t>& data) {
    png_encode::chunk(out, kind, data.data(), data.size());
}

// ---- The GIF -------------------------------------------------------------

// Where giflib writes: the bytes of the file, in memory until it is whole.
int gif_bytes(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// The hundredths of a second at which tick `t` begins, rounded.
long centiseconds(long t, int fps) { return (200 * t + fps) / (2L * fps); }

bool encode_gif(std::vector<uint8_t>& out, const animation::movie& m,
                const std::vector<animation::frame>& frames) {
    int code = 0;
    GifFileType* gif = EGifOpen(&out, gif_bytes, &code);
    if (!gif) return false;
    EGifSetGifVersion(gif, true);
    GifColorType colours[256];
    for (int k = 0; k < 256; ++k) colours[k] = {m.palette[k].r, m.palette[k].g, m.palette[k].b};
    ColorMapObject* map = GifMakeMapObject(256, colours);
    bool good = map && EGifPutScreenDesc(gif, m.width, m.height, 8, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    if (good && m.loop) {
        // The application extension that browsers read as "play forever".
        const GifByteType loops[3] = {1, 0, 0};
        good = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
               EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
               EGifPutExtensionBlock(gif, 3, loops) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
    }
    if (good && !m.comment.empty()) good = EGifPutComment(gif, m.comment.c_str()) == GIF_OK;
    const holed h = with_holes(frames, m.width, m.height);
    long tick = 0;
    for (size_t k = 0; good && k < frames.size(); ++k) {
        const animation::frame& f = frames[k];
        const std::vector<uint8_t>& pixels = h.pixels[k];
        GraphicsControlBlock control{};
        control.DisposalMode = DISPOSE_DO_NOT;
        control.UserInputFlag = false;
        control.DelayTime = static_cast<int>(centiseconds(tick + f.ticks, m.fps) - centiseconds(tick, m.fps));
        control.TransparentColor = h.hole >= 0 && k > 0 ? h.hole : NO_TRANSPARENT_COLOR;
        tick += f.ticks;
        GifByteType extension[4];
        EGifGCBToExtension(&control, extension);
        good = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
               EGifPutImageDesc(gif, f.x, f.y, f.width, f.height, false, nullptr) == GIF_OK;
        for (int y = 0; good && y < f.height; ++y)
            good =
                EGifPutLine(gif, const_cast<GifPixelType*>(pixels.data() + static_cast<size_t>(y) * f.width),
                            f.width) == GIF_OK;
    }
    return EGifCloseFile(gif, &code) == GIF_OK && good;
}

}  // namespace

bool animation::write_gif(const std::string& path, const movie& m, const std::vector<frame>& frames,
                          std::string& error) {
    std::vector<uint8_t> bytes;
    // Only memory can fail in making the bytes: said as every other stage
    // says it.
    if (!encode_gif(bytes, m, frames)) throw std::bad_alloc();
    return image_file::write_bytes(path, bytes, error);
}

bool animation::write_apng(const std::string& path, const movie& m, const std::vector<frame>& frames,
                           const uint8_t* still, std::string& error) {
    // Every frame's rows, compressed side by side; the still's last.
    const holed h = with_holes(frames, m.width, m.height);
    const size_t count = frames.size() + 1;
    std::vector<std::vector<uint8_t>> data(count);
    std::atomic<bool> failed{false};
    run_jobs(
        static_cast<int>(count),
        [&](int k) {
            const size_t n = static_cast<size_t>(k);
            // The first frame and the still are whole pictures; the others
            // mostly holes, which the Sub filter would only scatter.
            data[n] = n < frames.size() ? zlib_stream(filtered_rows(h.pixels[n].data(), frames[n].width,
                                                                    frames[n].height, n == 0),
                                                      frames[n].width)
                                        : zlib_stream(filtered_rows(still, m.width, m.height, true), m.width);
            if (data[n].empty()) failed = true;
        },
        [] { return true; });
    if (failed) throw std::bad_alloc();

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> c;
    put32(c, static_cast<uint32_t>(m.width));
    put32(c, static_cast<uint32_t>(m.height));
    // 8-bit palette indices, deflate, adaptive filters, no interlacing.
    c.insert(c.end(), {8, 3, 0, 0, 0});
    chunk(out, "IHDR", c);
    c.clear();
    put32(c, static_cast<uint32_t>(frames.size()));
    put32(c, m.loop ? 0 : 1);  // plays: 0 for ever
    chunk(out, "acTL", c);
    c.clear();
    for (const image_file::rgb8& colour : m.palette) c.insert(c.end(), {colour.r, colour.g, colour.b});
    chunk(out, "PLTE", c);
    if (png_encode::tall_pixels(m.width, m.height)) {
        c.clear();
        put32(c, 6);
        put32(c, 5);
        c.push_back(0);  // the unit is unknown: only the shape counts
        chunk(out, "pHYs", c);
    }
    if (h.hole >= 0) {
        // Only the hole is see-through; the still never shows it.
        c.assign(static_cast<size_t>(h.hole) + 1, 255);
        c.back() = 0;
        chunk(out, "tRNS", c);
    }
    if (!m.comment.empty()) {
        c.assign({'C', 'o', 'm', 'm', 'e', 'n', 't', 0});
        c.insert(c.end(), m.comment.begin(), m.comment.end());
        chunk(out, "tEXt", c);
    }
    // The default image, outside the animation: no frame control before it.
    chunk(out, "IDAT", data.back());
    uint32_t sequence = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const frame& f = frames[k];
        c.clear();
        put32(c, sequence++);
        put32(c, static_cast<uint32_t>(f.width));
        put32(c, static_cast<uint32_t>(f.height));
        put32(c, static_cast<uint32_t>(f.x));
        put32(c, static_cast<uint32_t>(f.y));
        // Delays of more than 65535 ticks are shown in seconds.
        if (f.ticks <= 65535) {
            put16(c, static_cast<uint16_t>(f.ticks));
            put16(c, static_cast<uint16_t>(m.fps));
        } else {
            put16(c, static_cast<uint16_t>(std::min<long>(65535, f.ticks / m.fps)));
            put16(c, 1);
        }
        // Kept as it is for the next frame, which is drawn over it, through
        // its holes.
        c.push_back(0);
        c.push_back(h.hole >= 0 && k > 0 ? 1 : 0);
        chunk(out, "fcTL", c);
        c.clear();
        put32(c, sequence++);
        c.insert(c.end(), data[k].begin(), data[k].end());
        chunk(out, "fdAT", c);
    }
    chunk(out, "IEND", {});
    return image_file::write_bytes(path, out, error);
}
