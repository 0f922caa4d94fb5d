// Image files: PNG by the program's own encoder, PGM by hand, each written
// whole or not at all.

#include "platform/files/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "platform/files/png_encode.h"
#include "platform/files/whole_file.h"

// Turns pictures and ready-made bytes into files by handing whole_file::write a callback that
// fills the open stream. The callback returns true on success, or records the reason in `failed`
// and returns false. Both PNG forms meet in the 8-bit one: this one widens the palette with level8
// and passes it on. The PNG is encoded in memory before its first byte is put, while the PGM goes
// out as a header and then the raw pixels.
bool image_file::write_png(const std::string& path, const uint8_t* pixels, int width, int height,
                           const display::rgb6 palette[256], const std::string& comment, std::string& error) {
    rgb8 colours[256];
    for (int k = 0; k < 256; ++k)
        colours[k] = {display::level8(palette[k].r), display::level8(palette[k].g),
                      display::level8(palette[k].b)};
    return write_png(path, pixels, width, height, colours, comment, error);
}

bool image_file::write_png(const std::string& path, const uint8_t* pixels, int width, int height,
                           const rgb8 palette[256], const std::string& comment, std::string& error) {
    // Three bytes a colour in r, g, b order: colour 255 fills bytes 765 to 767.
    uint8_t colours[768];
    for (int k = 0; k < 256; ++k) {
        colours[3 * k] = palette[k].r;
        colours[3 * k + 1] = palette[k].g;
        colours[3 * k + 2] = palette[k].b;
    }
    return whole_file::write(path, error, [&](FILE* out, whole_file::failure& failed) {
        std::vector<uint8_t> file;
        // Running out of memory while encoding becomes an ordinary failure here, so it does not
        // leave the callback as an exception.
        try {
            file = png_encode::encode(pixels, width, height, colours, comment);
        } catch (const std::bad_alloc&) {
            failed.out_of_memory();
            return false;
        }
        if (!whole_file::put(out, file.data(), file.size())) {
            // A failed put may leave errno at 0, so EIO stands in to give the failure a reason.
            failed.set_errno(errno ? errno : EIO);
            return false;
        }
        return true;
    });
}

bool image_file::write_pgm(const std::string& path, const uint8_t* pixels, int width, int height,
                           std::string& error) {
    return whole_file::write(path, error, [&](FILE* out, whole_file::failure& failed) {
        // Widened before multiplying, so the product is not worked out in int.
        const size_t count = static_cast<size_t>(width) * height;
        // If the header fails, || skips the pixels.
        if (std::fprintf(out, "P5\n%d %d\n255\n", width, height) < 0 ||
            !whole_file::put(out, pixels, count)) {
            failed.set_errno(errno ? errno : EIO);
            return false;
        }
        return true;
    });
}

bool image_file::write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    return whole_file::write(path, error, [&](FILE* out, whole_file::failure& failed) {
        if (!whole_file::put(out, bytes.data(), bytes.size())) {
            failed.set_errno(errno ? errno : EIO);
            return false;
        }
        return true;
    });
}

void image_file::on_compression(void (*report)(int done, int count)) { png_encode::on_pieces(report); }

bool image_file::is_terminal(const std::string& path) {
    struct stat seen;
    // Only character devices go on to be opened, so a FIFO or plain file is left untouched.
    if (stat(path.c_str(), &seen) != 0 || !S_ISCHR(seen.st_mode)) return false;
    // O_NOCTTY keeps the terminal from becoming the process's controlling one, and O_NONBLOCK
    // keeps open from waiting on a line.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool terminal = isatty(fd) == 1;
    close(fd);
    return terminal;
}
