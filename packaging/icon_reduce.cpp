// A build step for the icons: shrinks a picture of the batch renderer by a
// whole factor, averaging each square of pixels, into an RGB PNG. The
// renderer paints nothing under 100 rows, so the small icons are painted
// larger and reduced here.

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: icon_reduce IN.png FACTOR OUT.png\n");
        return 2;
    }
    const int factor = std::atoi(argv[2]);
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    if (factor < 1 || !png_image_begin_read_from_file(&in, argv[1])) {
        std::fprintf(stderr, "icon_reduce: cannot read %s\n", argv[1]);
        return 1;
    }
    in.format = PNG_FORMAT_RGB;
    std::vector<png_byte> source(PNG_IMAGE_SIZE(in));
    if (!png_image_finish_read(&in, nullptr, source.data(), 0, nullptr)) {
        std::fprintf(stderr, "icon_reduce: cannot read %s: %s\n", argv[1], in.message);
        return 1;
    }
    const int width = static_cast<int>(in.width) / factor;
    const int height = static_cast<int>(in.height) / factor;
    std::vector<png_byte> reduced(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum +=
                            source[((static_cast<size_t>(y) * factor + dy) * in.width + x * factor + dx) * 3 +
                                   c];
                const int area = factor * factor;
                reduced[(static_cast<size_t>(y) * width + x) * 3 + c] =
                    static_cast<png_byte>((sum + area / 2) / area);
            }

    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(width);
    out.height = static_cast<png_uint_32>(height);
    out.format = PNG_FORMAT_RGB;
    // Written beside its name and renamed, so a failed step leaves no icon.
    const std::string partial = std::string(argv[3]) + ".partial";
    if (!png_image_write_to_file(&out, partial.c_str(), 0, reduced.data(), 0, nullptr) ||
        std::rename(partial.c_str(), argv[3]) != 0) {
        std::remove(partial.c_str());
        std::fprintf(stderr, "icon_reduce: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
