#pragma once
// Writing the frame buffer to a file. The file is written beside its final
// name and renamed into place, so a failed run never leaves a partial file.

#include <string>

#include "display.h"

namespace image_file {
// An 8-bit palette PNG carrying the 256 colours (each 6-bit level v written
// as (v << 2) | (v >> 4)); the 320x200 and 640x400 pictures get a pHYs chunk
// for their 5:6 pixel shape. On failure, returns false with a message in
// `error` that names the file.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height,
               const display::rgb6 palette[256], std::string& error);
// A binary PGM (P5, maxval 255) whose values are the palette indices.
bool write_pgm(const std::string& path, const uint8_t* pixels, int width, int height, std::string& error);
}  // namespace image_file
