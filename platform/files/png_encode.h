#pragma once
// The program's PNG, made in memory: an 8-bit palette picture with its 256
// colours, the pixel shape (5 wide by 6 tall) for 320x200 and 640x400, a
// Comment, and the rows compressed by the program's own deflate. The bytes
// depend only on what is given, never on the thread count: big pictures are
// compressed in pieces on the passes' threads, the pieces fixed by the
// picture's size. No library, so the page makes the same files.

#include <cstdint>
#include <string>
#include <vector>

namespace png_encode {

// Screen sizes whose pixels were shown 5 wide by 6 tall, filling a 4:3 screen.
bool tall_pixels(int width, int height);

// The whole file for `pixels` (width x height indices, row by row), the
// `palette` as 256 red, green, blue triples at 8 bits, and a `comment`
// (none when empty). Throws std::bad_alloc when memory runs out.
std::vector<uint8_t> encode(const uint8_t* pixels, int width, int height, const uint8_t palette[768],
                            const std::string& comment);

// `report` is told, on the calling thread, how many of a picture's pieces
// are compressed before it takes each next one (null: nobody is told), for a
// progress line.
void on_pieces(void (*report)(int done, int count));

// For other files made of PNG's chunks (an animated PNG): a chunk of `kind`
// holding `data`, with its length and checksum, appended to `out`.
void chunk(std::vector<uint8_t>& out, const char* kind, const uint8_t* data, size_t length);
// Rows already filtered (each a filter byte and then stride - 1 bytes) as
// one zlib stream, compressed on this thread. Throws std::bad_alloc when
// memory runs out.
std::vector<uint8_t> zlib_stream(const uint8_t* filtered, size_t size, size_t stride);

}  // namespace png_encode
