// The batch renderer's two costs at its largest settings: the picture, and
// writing it to a file; and the program's PNG encoder against the
// libraries', in bytes and time, on one thread and on every core.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "flow/remake.h"
#include "flow/sequence.h"
#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/files/image_file.h"
#include "platform/files/png_encode.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"

namespace {

void open_largest() {
    headless::use_offscreen();
    choosemode('5');
    rt::srand(1);
    grafikk();
}

// A file name of this process's own in the temporary folder.
std::string scratch(const char* ext) {
    return (std::filesystem::temp_directory_path() / ("bench_files_" + std::to_string(getpid()) + ext))
        .string();
}

void BM_PictureLargest(benchmark::State& state) {
    for (auto _ : state) {
        open_largest();
        picture(1000, 10, 10);
        closegraph();
    }
}
BENCHMARK(BM_PictureLargest)->Unit(benchmark::kMillisecond);

// On one thread, as the window saves; or with range(0) threads (0: every
// core, as the renderer writes by default).
template <bool Png>
void BM_Write(benchmark::State& state) {
    set_threads(state.range(0));
    open_largest();
    picture(1000, 10, 10);
    display::rgb6 palette[256];
    headless::palette(palette);
    const std::string path = scratch(Png ? ".png" : ".pgm");
    std::string error;
    for (auto _ : state) {
        const bool ok = Png ? image_file::write_png(path, headless::pixels(), Xoppl, Yoppl, palette,
                                                    remake_command(Xoppl, Yoppl, 1000, 10, 10, 1), error)
                            : image_file::write_pgm(path, headless::pixels(), Xoppl, Yoppl, error);
        if (!ok) state.SkipWithError(error.c_str());
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(path));
    std::filesystem::remove(path);
    closegraph();
    set_threads(1);
}
BENCHMARK(BM_Write<true>)
    ->Name("BM_WritePng1024x768")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Write<false>)->Name("BM_WritePgm1024x768")->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Encoders compared, on the maximum picture's rows.

// The maximum picture's indices and colours (seed 7), painted once.
struct largest_picture {
    std::vector<uint8_t> pixels;
    uint8_t colours[768];
    largest_picture() {
        headless::use_offscreen();
        choosemode('5');
        rt::srand(7);
        grafikk();
        picture(1000, 10, 10);
        pixels.assign(headless::pixels(), headless::pixels() + static_cast<size_t>(Xoppl) * Yoppl);
        display::rgb6 palette[256];
        headless::palette(palette);
        for (int k = 0; k < 256; ++k) {
            colours[3 * k] = display::level8(palette[k].r);
            colours[3 * k + 1] = display::level8(palette[k].g);
            colours[3 * k + 2] = display::level8(palette[k].b);
        }
        closegraph();
    }
};
const largest_picture& largest() {
    static const largest_picture p;
    return p;
}

// The rows each with the Sub filter, as the encoders before this one had them.
std::vector<uint8_t> sub_rows(const std::vector<uint8_t>& pixels, size_t width) {
    const size_t height = pixels.size() / width, stride = width + 1;
    std::vector<uint8_t> out(stride * height);
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* row = pixels.data() + y * width;
        out[y * stride] = 1;
        out[y * stride + 1] = row[0];
        for (size_t x = 1; x < width; ++x)
            out[y * stride + x + 1] = static_cast<uint8_t>(row[x] - row[x - 1]);
    }
    return out;
}

// Makes the raw deflate stream `data` of `length` bytes go on into the next
// piece: walks its blocks with zlib's inflate to find the last one, clears its
// final-block bit, and appends an empty stored block to end on a byte
// boundary. False when the stream cannot be walked (out of memory).
bool continue_after(std::vector<uint8_t>& data, size_t length) {
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) return false;
    std::vector<uint8_t> sink(length);
    zs.next_in = data.data();
    zs.avail_in = static_cast<uInt>(data.size());
    // Where the header of the block being decoded begins, and how many bits
    // of the stream's last byte the last block leaves unused.
    size_t header = 0;
    int header_bit = 0, unused = 0, result = Z_OK;
    while (result == Z_OK) {
        zs.next_out = sink.data();
        zs.avail_out = static_cast<uInt>(sink.size());
        result = inflate(&zs, Z_BLOCK);
        // At a block's end: the next header starts at the first unused bit.
        if (result == Z_OK && (zs.data_type & 128)) {
            const int spare = zs.data_type & 7;
            const size_t at = static_cast<size_t>(zs.next_in - data.data());
            if (zs.data_type & 64)
                unused = spare;
            else if (spare)
                header = at - 1, header_bit = 8 - spare;
            else
                header = at, header_bit = 0;
        }
    }
    inflateEnd(&zs);
    if (result != Z_STREAM_END) return false;
    data[header] = static_cast<uint8_t>(data[header] & ~(1u << header_bit));
    // The stored block's three header bits, then its empty length.
    if (unused < 3) data.push_back(0);
    for (const uint8_t b : {0x00, 0x00, 0xFF, 0xFF}) data.push_back(b);
    return true;
}

// libdeflate at `level` in pieces of 16 KiB on the threads, joined into one
// zlib stream: the encoder before this one (level 10). Returns its size.
size_t libdeflate_pieces(const std::vector<uint8_t>& raw, int level) {
    constexpr size_t piece_bytes = 16 * 1024;
    const size_t count = (raw.size() + piece_bytes - 1) / piece_bytes;
    std::vector<std::vector<uint8_t>> pieces(count);
    std::atomic<bool> failed{false};
    run_jobs(
        static_cast<int>(count),
        [&](int k) {
            thread_local struct own {
                int level = -1;
                libdeflate_compressor* c = nullptr;
                ~own() { libdeflate_free_compressor(c); }
            } mine;
            if (mine.level != level) {
                libdeflate_free_compressor(mine.c);
                mine.c = libdeflate_alloc_compressor(level);
                mine.level = level;
            }
            const size_t start = static_cast<size_t>(k) * piece_bytes;
            const size_t length = std::min(piece_bytes, raw.size() - start);
            auto& out = pieces[static_cast<size_t>(k)];
            out.resize(libdeflate_deflate_compress_bound(mine.c, length));
            out.resize(
                libdeflate_deflate_compress(mine.c, raw.data() + start, length, out.data(), out.size()));
            if (out.empty() || (start + length < raw.size() && !continue_after(out, length))) failed = true;
        },
        [] { return true; });
    size_t total = 2 + 4;
    for (const auto& p : pieces) total += p.size();
    return failed ? 0 : total;
}

// zlib at `level` with `strategy`, one stream on one thread. Returns its size.
size_t zlib_whole(const std::vector<uint8_t>& raw, int level, int strategy) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 9, strategy) != Z_OK) return 0;
    std::vector<uint8_t> out(deflateBound(&zs, raw.size()));
    zs.next_in = const_cast<Bytef*>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&zs, Z_FINISH);
    const size_t size = zs.total_out;
    deflateEnd(&zs);
    return result == Z_STREAM_END ? size : 0;
}

// The length of the image data in a PNG of one IDAT chunk.
size_t idat_size(const std::vector<uint8_t>& file) {
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = static_cast<size_t>(file[at]) << 24 | static_cast<size_t>(file[at + 1]) << 16 |
                              static_cast<size_t>(file[at + 2]) << 8 | file[at + 3];
        if (std::equal(file.begin() + static_cast<long>(at) + 4, file.begin() + static_cast<long>(at) + 8,
                       "IDAT"))
            return length;
        at += 12 + length;
    }
    return 0;
}

// Each encoder's image data for the maximum picture, filter included, on one
// thread or (range(0) = 0) on every core; "bytes" is the whole file's size
// (the chunks around the data are the same for all).
enum class encoder { own, libdeflate10, libdeflate6, zlib9, zlib_rle };

template <encoder E>
void BM_Encode(benchmark::State& state) {
    const largest_picture& p = largest();
    set_threads(static_cast<int>(state.range(0)));
    const std::string comment = remake_command(1024, 768, 1000, 10, 10, 7);
    const size_t own_file = png_encode::encode(p.pixels.data(), 1024, 768, p.colours, comment).size();
    size_t size = 0;
    for (auto _ : state) {
        if constexpr (E == encoder::own) {
            size = png_encode::encode(p.pixels.data(), 1024, 768, p.colours, comment).size();
        } else {
            const std::vector<uint8_t> raw = sub_rows(p.pixels, 1024);
            size = E == encoder::libdeflate10  ? libdeflate_pieces(raw, 10)
                   : E == encoder::libdeflate6 ? libdeflate_pieces(raw, 6)
                   : E == encoder::zlib9       ? zlib_whole(raw, 9, Z_DEFAULT_STRATEGY)
                                               : zlib_whole(raw, 9, Z_RLE);
        }
        benchmark::DoNotOptimize(size);
    }
    if (size == 0) state.SkipWithError("compressing failed");
    // The others' files: their image data in the program's chunks.
    if constexpr (E != encoder::own)
        size += own_file - idat_size(png_encode::encode(p.pixels.data(), 1024, 768, p.colours, comment));
    state.counters["bytes"] = static_cast<double>(size);
    set_threads(1);
}
BENCHMARK(BM_Encode<encoder::own>)
    ->Name("BM_EncodeOwn")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Encode<encoder::libdeflate10>)
    ->Name("BM_EncodeLibdeflate10")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Encode<encoder::libdeflate6>)
    ->Name("BM_EncodeLibdeflate6")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Encode<encoder::zlib9>)
    ->Name("BM_EncodeZlib9")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Encode<encoder::zlib_rle>)
    ->Name("BM_EncodeZlibRle")
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
