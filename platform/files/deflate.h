#pragma once
// A small deflate encoder for filtered picture rows. It looks for matches
// only where such rows repeat: a run (distance 1) and the row above, as it
// is and shifted by a byte either way (distances stride - 1 to stride + 1),
// and codes each block with Huffman codes of its own. A stream may be made
// in pieces, each compressed on its own and able to refer back to the bytes
// of the pieces before it, then joined bit for bit: the bytes depend only on
// the data and where the pieces begin, never on which thread made which.
// No library: it builds for the page as well.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace deflater {

// Whole deflate blocks, `bits` long; the last byte is filled from its low bit.
struct piece {
    std::vector<uint8_t> bytes;
    uint64_t bits = 0;
};

// Compresses data[begin, end) into `out` as one or more blocks. Matches may
// reach back before `begin` (to data[0] at most), since a decoder has those
// bytes already; `stride` is the length of a row. The last block of the
// `last` piece is marked final.
void compress(const uint8_t* data, size_t begin, size_t end, size_t stride, bool last, piece& out);

// The pieces one after another, as one raw deflate stream appended to `out`.
void join(const std::vector<piece>& pieces, std::vector<uint8_t>& out);

// The Adler-32 checksum that ends a zlib stream: `adler` carried on over
// `data` (start with 1).
uint32_t adler32(uint32_t adler, const uint8_t* data, size_t length);
// The checksum of two parts one after the other, from the parts' sums and
// the second's length.
uint32_t adler32_combine(uint32_t first, uint32_t second, size_t second_length);

}  // namespace deflater
