// The PNG chunks around the program's own deflate, and the rows' filters.

#include "platform/files/png_encode.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/files/deflate.h"
#include "platform/system/workers.h"

namespace {

// ---- Filters, chosen row by row.

// The rows are filtered and compressed in pieces of whole rows, about this
// many bytes each; a piece is a job of its own for the threads.
constexpr size_t piece_bytes = 64 * 1024;

uint8_t paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return static_cast<uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// How costly a filtered byte looks: its size taken as signed, the measure
// that tells smooth rows from busy ones cheaply.
inline unsigned cost(uint8_t v) { return static_cast<unsigned>(std::abs(static_cast<int8_t>(v))); }

// Eight pixels at a time, in the processor's vectors where it has them.
typedef int16_t lane8 __attribute__((vector_size(16)));
typedef uint8_t byte8 __attribute__((vector_size(8)));

inline lane8 load8(const uint8_t* p) {
    byte8 b;
    std::memcpy(&b, p, sizeof b);
    return __builtin_convertvector(b, lane8);
}
inline void store8(uint8_t* p, lane8 v) {
    const byte8 b = __builtin_convertvector(v & 0xFF, byte8);
    std::memcpy(p, &b, sizeof b);
}
// The filtered bytes' costs: each taken as a signed byte, its size.
inline lane8 cost8(lane8 v) {
    const lane8 s = static_cast<lane8>(v << 8) >> 8;
    const lane8 sign = s >> 15;
    return (s ^ sign) - sign;
}
inline lane8 abs8(lane8 v) {
    const lane8 sign = v >> 15;
    return (v ^ sign) - sign;
}

// Row `row` (width bytes) filtered with Sub into `sub` and with Paeth into
// `pae`; returns whether Sub looks the cheaper. These pictures' rows are
// gradients with streaks, where the other filters (None, Up, Average) hardly
// ever win; `above` is the row above (zeros for the first row).
bool sub_cheaper(const uint8_t* row, const uint8_t* above, size_t width, uint8_t* sub, uint8_t* pae) {
    sub[0] = row[0];
    pae[0] = static_cast<uint8_t>(row[0] - above[0]);
    unsigned long sub_cost = cost(sub[0]), pae_cost = cost(pae[0]);
    size_t x = 1;
    while (x + 8 <= width) {
        lane8 sub_sum = {}, pae_sum = {};
        // At most 128 a lane each time, so 128 rounds fit the lanes.
        for (int round = 0; round < 128 && x + 8 <= width; ++round, x += 8) {
            const lane8 r = load8(row + x), a = load8(row + x - 1), b = load8(above + x),
                        c = load8(above + x - 1);
            const lane8 s = r - a;
            const lane8 pa = abs8(b - c), pb = abs8(a - c), pc = abs8(a + b - c - c);
            const lane8 take_a = (pa <= pb) & (pa <= pc), take_b = ~take_a & (pb <= pc);
            const lane8 predicted = (a & take_a) | (b & take_b) | (c & ~(take_a | take_b));
            const lane8 p = r - predicted;
            store8(sub + x, s);
            store8(pae + x, p);
            sub_sum += cost8(s);
            pae_sum += cost8(p);
        }
        for (int k = 0; k < 8; ++k) {
            sub_cost += static_cast<unsigned long>(sub_sum[k]);
            pae_cost += static_cast<unsigned long>(pae_sum[k]);
        }
    }
    for (; x < width; ++x) {
        sub[x] = static_cast<uint8_t>(row[x] - row[x - 1]);
        pae[x] = static_cast<uint8_t>(row[x] - paeth(row[x - 1], above[x], above[x - 1]));
        sub_cost += cost(sub[x]);
        pae_cost += cost(pae[x]);
    }
    return sub_cost <= pae_cost;
}

// Row `row` after its filter byte into `out`: Sub or Paeth, whichever looks
// the cheaper; `trial` holds two rows.
void filter_row(const uint8_t* row, const uint8_t* above, size_t width, uint8_t* trial, uint8_t* out) {
    const bool sub = sub_cheaper(row, above, width, trial, trial + width);
    out[0] = sub ? 1 : 4;
    std::memcpy(out + 1, sub ? trial : trial + width, width);
}

// ---- Chunks.

struct crc_table {
    uint32_t of[256] = {};
    constexpr crc_table() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            of[n] = c;
        }
    }
};
constexpr crc_table crc;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Told of the pieces as the calling thread takes them.
void (*told)(int done, int count) = nullptr;

// The zlib stream of the rows: filtered and compressed in pieces of whole
// rows, the pieces joined and the checksums of their bytes combined.
std::vector<uint8_t> image_data(const uint8_t* pixels, int width, int height) {
    const size_t w = static_cast<size_t>(width), stride = w + 1;
    const size_t rows_each = std::max<size_t>(1, piece_bytes / stride);
    const int count = static_cast<int>((static_cast<size_t>(height) + rows_each - 1) / rows_each);
    std::vector<uint8_t> filtered(stride * static_cast<size_t>(height));
    std::vector<uint32_t> sums(static_cast<size_t>(count));
    const std::vector<uint8_t> zeros(w, 0);
    const auto first_row = [&](int k) { return static_cast<size_t>(k) * rows_each; };
    const auto end_row = [&](int k) {
        return std::min(first_row(k) + rows_each, static_cast<size_t>(height));
    };
    // Memory that runs out on a thread of the pool is reported on the calling
    // thread, once the round is over.
    std::atomic<bool> short_of_memory{false};
    const auto guarded = [&](auto job) {
        return [&short_of_memory, job](int k) {
            try {
                job(k);
            } catch (const std::bad_alloc&) {
                short_of_memory = true;
            }
        };
    };
    run_jobs(count, guarded([&](int k) {
                 std::vector<uint8_t> trial(2 * w);
                 for (size_t y = first_row(k); y < end_row(k); ++y)
                     filter_row(pixels + y * w, y ? pixels + (y - 1) * w : zeros.data(), w, trial.data(),
                                filtered.data() + y * stride);
                 sums[static_cast<size_t>(k)] = deflater::adler32(1, filtered.data() + first_row(k) * stride,
                                                                  (end_row(k) - first_row(k)) * stride);
             }),
             [] { return true; });
    std::vector<deflater::piece> pieces(static_cast<size_t>(count));
    std::atomic<int> done{0};
    if (!short_of_memory)
        run_jobs(count, guarded([&](int k) {
                     deflater::compress(filtered.data(), first_row(k) * stride, end_row(k) * stride, stride,
                                        k == count - 1, pieces[static_cast<size_t>(k)]);
                     done.fetch_add(1, std::memory_order_relaxed);
                 }),
                 [&] {
                     if (told) told(done.load(std::memory_order_relaxed), count);
                     return true;
                 });
    if (short_of_memory) throw std::bad_alloc();
    // The zlib header: the largest window, and the level a decoder may take
    // as "best".
    std::vector<uint8_t> stream = {0x78, 0xDA};
    deflater::join(pieces, stream);
    uint32_t sum = sums[0];
    for (int k = 1; k < count; ++k)
        sum = deflater::adler32_combine(sum, sums[static_cast<size_t>(k)],
                                        (end_row(k) - first_row(k)) * stride);
    put32(stream, sum);
    return stream;
}

}  // namespace

void png_encode::chunk(std::vector<uint8_t>& out, const char* kind, const uint8_t* data, size_t length) {
    put32(out, static_cast<uint32_t>(length));
    const size_t start = out.size();
    out.insert(out.end(), kind, kind + 4);
    if (length) out.insert(out.end(), data, data + length);
    uint32_t c = 0xFFFFFFFFu;
    for (size_t k = start; k < out.size(); ++k) c = crc.of[(c ^ out[k]) & 0xFF] ^ (c >> 8);
    put32(out, c ^ 0xFFFFFFFFu);
}

std::vector<uint8_t> png_encode::zlib_stream(const uint8_t* filtered, size_t size, size_t stride) {
    deflater::piece all;
    deflater::compress(filtered, 0, size, stride, true, all);
    std::vector<uint8_t> stream = {0x78, 0xDA};
    deflater::join({all}, stream);
    put32(stream, deflater::adler32(1, filtered, size));
    return stream;
}

void png_encode::on_pieces(void (*report)(int done, int count)) { told = report; }

bool png_encode::tall_pixels(int width, int height) {
    return (width == 320 && height == 200) || (width == 640 && height == 400);
}

std::vector<uint8_t> png_encode::encode(const uint8_t* pixels, int width, int height,
                                        const uint8_t palette[768], const std::string& comment) {
    const std::vector<uint8_t> data = image_data(pixels, width, height);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.reserve(data.size() + comment.size() + 1024);
    std::vector<uint8_t> header;
    put32(header, static_cast<uint32_t>(width));
    put32(header, static_cast<uint32_t>(height));
    // 8 bits, palette colours, the one compression and filter method, not
    // interlaced.
    for (const uint8_t b : {8, 3, 0, 0, 0}) header.push_back(b);
    chunk(out, "IHDR", header.data(), header.size());
    chunk(out, "PLTE", palette, 768);
    if (tall_pixels(width, height)) {
        // 6 pixels a unit across and 5 down, the unit unknown: a shape only.
        std::vector<uint8_t> shape;
        put32(shape, 6);
        put32(shape, 5);
        shape.push_back(0);
        chunk(out, "pHYs", shape.data(), shape.size());
    }
    if (!comment.empty()) {
        std::vector<uint8_t> text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
        text.insert(text.end(), comment.begin(), comment.end());
        chunk(out, "tEXt", text.data(), text.size());
    }
    chunk(out, "IDAT", data.data(), data.size());
    chunk(out, "IEND", nullptr, 0);
    return out;
}
