// Image files: PNG through libpng, PGM by hand, both written to a temporary
// file beside the final name and renamed into place.

#include "image_file.h"

#include <png.h>
#include <zlib.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "workers.h"

namespace {

// Why a write failed, in words; empty while nothing has failed.
struct failure {
    std::string why;
    void set(const char* text) {
        if (why.empty()) why = text;
    }
    void set_errno(int code) { set(std::strerror(code)); }
};

// Holds the termination signals while a temporary file exists, so that an
// interrupt arrives only once the file is renamed into place or removed.
class held_signals {
public:
    held_signals() {
        sigset_t hold;
        sigemptyset(&hold);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&hold, s);
        pthread_sigmask(SIG_BLOCK, &hold, &saved_);
    }
    ~held_signals() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    held_signals(const held_signals&) = delete;
    held_signals& operator=(const held_signals&) = delete;

private:
    sigset_t saved_;
};

// The temporary name's pattern: a hidden file in the folder of `path`.
std::string temp_pattern(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder + "." + name + ".XXXXXX";
}

// mkstemp makes files that only the owner can read; give the picture the
// permissions any new file gets.
void usual_permissions(int fd) {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

// The file that writing to `path` means to replace: the one a symbolic link
// points to, so that the link stays a link and its file gets the picture.
std::string destination(const std::string& path) {
    struct stat seen;
    if (lstat(path.c_str(), &seen) != 0 || !S_ISLNK(seen.st_mode)) return path;
    char* target = realpath(path.c_str(), nullptr);
    if (!target) return path;
    const std::string resolved = target;
    free(target);
    return resolved;
}

// Writes a file through `fill`, which returns false after recording why it
// failed; the file appears under `path` whole or not at all.
template <typename Fill>
bool write_atomically(const std::string& named, std::string& error, Fill fill) {
    held_signals hold;
    failure failed;
    const std::string path = destination(named);
    std::string temp = temp_pattern(path);
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot write " + named + ": " + std::strerror(errno);
        return false;
    }
    usual_permissions(fd);
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        failed.set_errno(errno);
        close(fd);
    } else {
        if (fill(out, failed) && std::fflush(out) != 0) failed.set_errno(errno);
        if (std::fclose(out) != 0) failed.set_errno(errno);
    }
    if (failed.why.empty() && std::rename(temp.c_str(), path.c_str()) != 0) failed.set_errno(errno);
    if (!failed.why.empty()) {
        unlink(temp.c_str());
        error = "cannot write " + named + ": " + failed.why;
        return false;
    }
    return true;
}

// The state libpng's callbacks report into.
struct png_sink {
    FILE* out;
    failure* failed;
};

void png_write_bytes(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<png_sink*>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, sink->out) != length) {
        sink->failed->set_errno(errno ? errno : EIO);
        png_error(png, "write failed");
    }
}

void png_flush_bytes(png_structp) {}

void png_fail(png_structp png, png_const_charp message) {
    auto* sink = static_cast<png_sink*>(png_get_error_ptr(png));
    sink->failed->set(message);
    png_longjmp(png, 1);
}

void png_warn(png_structp, png_const_charp) {}

// Screen sizes whose pixels were shown 5 wide by 6 tall, filling a 4:3 screen.
bool tall_pixels(int width, int height) {
    return (width == 320 && height == 200) || (width == 640 && height == 400);
}

// The rows each with the Sub filter: the indices run as a brightness ramp,
// so a pixel less its left neighbour is mostly 0 or a small step.
std::vector<uint8_t> filtered_rows(const uint8_t* pixels, int width, int height) {
    const size_t stride = static_cast<size_t>(width) + 1;
    std::vector<uint8_t> out(stride * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = pixels + static_cast<size_t>(y) * width;
        uint8_t* to = out.data() + y * stride;
        to[0] = 1;
        to[1] = row[0];
        for (int x = 1; x < width; ++x) to[x + 1] = static_cast<uint8_t>(row[x] - row[x - 1]);
    }
    return out;
}

// The filtered bytes are compressed in pieces of this size, each on its own
// thread with the 32 KiB before it as its dictionary, and joined into one
// zlib stream; the pieces do not depend on the thread count, nor do the bytes.
constexpr size_t piece_bytes = 32 * 1024;
constexpr size_t window_bytes = 32 * 1024;
constexpr int level = 9;

// The image data of the PNG: one zlib stream of the filtered rows. Empty
// when zlib fails (out of memory).
std::vector<uint8_t> image_data(const uint8_t* pixels, int width, int height) {
    const std::vector<uint8_t> raw = filtered_rows(pixels, width, height);
    const size_t count = (raw.size() + piece_bytes - 1) / piece_bytes;
    std::vector<std::vector<uint8_t>> pieces(count);
    std::atomic<bool> failed{false};
    const auto job = [&](int k) {
        const size_t start = static_cast<size_t>(k) * piece_bytes;
        const size_t length = std::min(piece_bytes, raw.size() - start);
        z_stream zs{};
        if (deflateInit2(&zs, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
            failed = true;
            return;
        }
        const size_t window = std::min(start, window_bytes);
        if (window) deflateSetDictionary(&zs, raw.data() + start - window, static_cast<uInt>(window));
        auto& out = pieces[static_cast<size_t>(k)];
        // A piece but the last ends on a byte boundary with no final block.
        out.resize(deflateBound(&zs, static_cast<uLong>(length)) + 16);
        zs.next_in = const_cast<Bytef*>(raw.data() + start);
        zs.avail_in = static_cast<uInt>(length);
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        const bool last = start + length == raw.size();
        const int result = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
        if (result != (last ? Z_STREAM_END : Z_OK) || zs.avail_in != 0) failed = true;
        out.resize(zs.total_out);
        deflateEnd(&zs);
    };
    run_jobs(static_cast<int>(count), job, [] { return true; }, usable_cores());
    if (failed) return {};
    // The zlib header for the largest window and the best compression, and
    // the checksum of everything at the end.
    std::vector<uint8_t> stream = {0x78, 0xDA};
    for (const auto& p : pieces) stream.insert(stream.end(), p.begin(), p.end());
    const uLong sum = adler32(adler32(0, nullptr, 0), raw.data(), static_cast<uInt>(raw.size()));
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<uint8_t>(sum >> shift));
    return stream;
}

// libpng reports errors by longjmp, so this frame holds nothing that needs
// destroying; `colours` and the compressed image `data` are prepared by the
// caller.
bool encode_png(png_sink& sink, const std::vector<uint8_t>& data, int width, int height, png_colorp colours) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
    if (!png) {
        sink.failed->set("out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        sink.failed->set("out of memory");
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, png_write_bytes, png_flush_bytes);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    if (tall_pixels(width, height)) png_set_pHYs(png, info, 6, 5, PNG_RESOLUTION_UNKNOWN);
    png_write_info(png, info);
    // The image data, compressed beforehand on every core, as one chunk;
    // libpng writes the chunks around it.
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data.data(), data.size());
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool image_file::write_png(const std::string& path, const uint8_t* pixels, int width, int height,
                           const display::rgb6 palette[256], std::string& error) {
    png_color colours[256];
    for (int k = 0; k < 256; ++k)
        colours[k] = {display::level8(palette[k].r), display::level8(palette[k].g),
                      display::level8(palette[k].b)};
    return write_atomically(path, error, [&](FILE* out, failure& failed) {
        png_sink sink{out, &failed};
        const std::vector<uint8_t> data = image_data(pixels, width, height);
        if (data.empty()) {
            failed.set("out of memory");
            return false;
        }
        return encode_png(sink, data, width, height, colours);
    });
}

bool image_file::write_pgm(const std::string& path, const uint8_t* pixels, int width, int height,
                           std::string& error) {
    return write_atomically(path, error, [&](FILE* out, failure& failed) {
        const size_t count = static_cast<size_t>(width) * height;
        if (std::fprintf(out, "P5\n%d %d\n255\n", width, height) < 0 ||
            std::fwrite(pixels, 1, count, out) != count) {
            failed.set_errno(errno ? errno : EIO);
            return false;
        }
        return true;
    });
}
