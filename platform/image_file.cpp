// Image files: PNG through libpng, PGM by hand, both written to a temporary
// file beside the final name and renamed into place.

#include "image_file.h"

#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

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

// libpng reports errors by longjmp, so this frame holds nothing that needs
// destroying; `rows` and `colours` are prepared by the caller.
bool encode_png(png_sink& sink, png_bytepp rows, int width, int height, png_colorp colours) {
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
    // Row filters do not help indexed pictures; deflate alone does better.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool image_file::write_png(const std::string& path, const uint8_t* pixels, int width, int height,
                           const display::rgb6 palette[256], std::string& error) {
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + static_cast<size_t>(y) * width);
    png_color colours[256];
    for (int k = 0; k < 256; ++k)
        colours[k] = {display::level8(palette[k].r), display::level8(palette[k].g),
                      display::level8(palette[k].b)};
    return write_atomically(path, error, [&](FILE* out, failure& failed) {
        png_sink sink{out, &failed};
        return encode_png(sink, rows.data(), width, height, colours);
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
