#pragma once
// Writing the frame buffer to a file: the PNG and PGM encoders, each file
// written whole or not at all (see whole_file.h), a terminal never.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/surface/display.h"

namespace image_file {
// A palette colour at 8 bits a channel, as a PNG holds it.
struct rgb8 {
    uint8_t r, g, b;
};
// An 8-bit palette PNG carrying the 256 colours (each 6-bit level v written
// as (v << 2) | (v >> 4)); the 320x200 and 640x400 pictures get a pHYs chunk
// for their 5:6 pixel shape. A non-empty `comment` goes into a tEXt chunk with
// the keyword Comment. On failure, returns false with a message in `error`
// that names the file.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height,
               const display::rgb6 palette[256], const std::string& comment, std::string& error);
// The same with the colours given at 8 bits a channel, written as they are.
bool write_png(const std::string& path, const uint8_t* pixels, int width, int height, const rgb8 palette[256],
               const std::string& comment, std::string& error);
// A binary PGM (P5, maxval 255) whose values are the palette indices.
bool write_pgm(const std::string& path, const uint8_t* pixels, int width, int height, std::string& error);
// A file made beforehand in memory (an animation, say), written as a picture is.
bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error);
// `report` is told, on the calling thread, how many of the PNG's pieces are
// compressed before it takes each next one (null: nobody is told).
void on_compression(void (*report)(int done, int count));
// Whether `path` names a terminal (through links too), which no picture is
// written to.
bool is_terminal(const std::string& path);
}  // namespace image_file
