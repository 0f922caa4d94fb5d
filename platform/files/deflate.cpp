// Deflate for filtered picture rows: a greedy parse with a look one byte
// ahead over a handful of distances, then dynamic Huffman blocks.

#include "platform/files/deflate.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// ---- The format's tables.

constexpr int min_match = 3, max_match = 258, window = 32768;
constexpr int end_of_block = 256;
constexpr int litlen_symbols = 286, dist_symbols = 30, codelen_symbols = 19;
constexpr int max_bits = 15, max_codelen_bits = 7;

constexpr uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a block's header gives the code-length code's lengths.
constexpr uint8_t codelen_order[codelen_symbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                    11, 4,  12, 3, 13, 2, 14, 1, 15};

// The length code (0 to 28) of each match length.
struct length_codes {
    uint8_t of[max_match + 1] = {};
    constexpr length_codes() {
        for (int code = 0; code < 29; ++code) {
            const int top = code == 28 ? max_match : length_base[code + 1] - 1;
            for (int n = length_base[code]; n <= top && n <= max_match; ++n)
                of[n] = static_cast<uint8_t>(code);
        }
        of[max_match] = 28;
    }
};
constexpr length_codes length_code;

int dist_code(unsigned dist) {
    if (dist <= 4) return static_cast<int>(dist) - 1;
    const unsigned d = dist - 1;
    const int top = 31 - __builtin_clz(d);
    return 2 * top + static_cast<int>((d >> (top - 1)) & 1);
}

// ---- The parse: literals and matches, as the blocks will code them.

// A literal (dist 0, `value` the byte) or a match (`value` its length).
struct item {
    uint16_t value;
    uint16_t dist;
};

// How far data[at] and data[at - dist] agree, up to `most` bytes.
size_t agree(const uint8_t* data, size_t at, size_t dist, size_t most) {
    const uint8_t* a = data + at;
    const uint8_t* b = a - dist;
    size_t n = 0;
    while (n + 8 <= most) {
        uint64_t x, y;
        std::memcpy(&x, a + n, 8);
        std::memcpy(&y, b + n, 8);
        if (x != y) return n + static_cast<size_t>(__builtin_ctzll(x ^ y) >> 3);
        n += 8;
    }
    while (n < most && a[n] == b[n]) ++n;
    return n;
}

// The distances a match may have in rows of `stride` bytes: the run first,
// then the row above and its neighbours; 0 for one beyond the window.
constexpr int distances = 4;
void match_distances(size_t stride, size_t* dists) {
    dists[0] = 1;
    dists[1] = stride;
    dists[2] = stride - 1;
    dists[3] = stride + 1;
    for (int k = 1; k < distances; ++k)
        if (dists[k] > window) dists[k] = 0;
}

// What each symbol costs in bits under some block's codes.
struct costs {
    uint32_t lit[litlen_symbols];
    uint32_t dist[dist_symbols];
};

// Sixteen bytes at a time, in the processor's vectors where it has them.
typedef uint8_t bytes16 __attribute__((vector_size(16)));
inline bytes16 load16(const uint8_t* p) {
    bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A match this long or longer is taken without a look at the next byte.
constexpr size_t long_enough = 32;

// The items of data[from, to) under the costs `c`, into `items` (room for
// one a byte); returns how many. At each byte the match that saves the most
// bits over literals is taken, unless the best one a byte later saves more.
// (A search for the cheapest path through the bytes saves under 2% more
// here, at several times the time.)
size_t saving_parse(const uint8_t* data, size_t from, size_t to, size_t stride, const costs& c,
                    std::vector<int32_t>& prefix, std::vector<uint8_t>& hits, item* items) {
    constexpr int count = distances;
    size_t dists[count];
    match_distances(stride, dists);
    int32_t dist_cost[count];
    for (int k = 0; k < count; ++k) {
        const int dc = dists[k] ? dist_code(static_cast<unsigned>(dists[k])) : 0;
        dist_cost[k] = static_cast<int32_t>(c.dist[dc] + dist_extra[dc]);
    }
    int32_t length_cost[max_match + 1];
    for (int l = min_match; l <= max_match; ++l) {
        const int lc = length_code.of[l];
        length_cost[l] = static_cast<int32_t>(c.lit[257 + lc] + length_extra[lc]);
    }
    const size_t n = to - from;
    prefix.resize(n + 1);
    prefix[0] = 0;
    for (size_t i = 0; i < n; ++i) prefix[i + 1] = prefix[i] + static_cast<int32_t>(c.lit[data[from + i]]);
    // Where each distance finds the next three bytes again, a bit each,
    // worked out for the whole block at once (in the processor's vectors
    // where it has them), so that most bytes are passed over at one look.
    // None in the block's last three bytes; a distance beyond the window, or
    // reaching back before the data, finds none.
    hits.resize(n + 1);
    const uint8_t* p = data + from;
    const size_t end = n > min_match ? n - min_match : 0;
    size_t start = 0;
    for (int k = 0; k < count; ++k)
        if (dists[k] > from) start = std::max(start, std::min(end, dists[k] - from));
    std::fill(hits.begin(), hits.begin() + static_cast<long>(start), uint8_t{0});
    std::fill(hits.begin() + static_cast<long>(end), hits.end(), uint8_t{0});
    uint8_t on[count];
    for (int k = 0; k < count; ++k) on[k] = dists[k] != 0;
    const auto found = [&](size_t i, int k) {
        const size_t d = dists[k];
        return static_cast<uint8_t>(on[k] & (p[i] == p[i - d]) & (p[i + 1] == p[i + 1 - d]) &
                                    (p[i + 2] == p[i + 2 - d]));
    };
    for (size_t y = 0; y < start; ++y)
        for (int k = 0; k < count; ++k)
            if (dists[k] && dists[k] <= from + y) hits[y] |= static_cast<uint8_t>(found(y, k) << k);
    bytes16 bit[count];
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < 16; ++j) bit[k][j] = static_cast<uint8_t>(1u << k);
    size_t x = start;
    for (; x + 16 <= end; x += 16) {
        bytes16 hit = {};
        const bytes16 a = load16(p + x), b = load16(p + x + 1), c = load16(p + x + 2);
        for (int k = 0; k < count; ++k) {
            if (!on[k]) continue;
            const uint8_t* q = p + x - dists[k];
            const bytes16 same = (a == load16(q)) & (b == load16(q + 1)) & (c == load16(q + 2));
            hit |= same & bit[k];
        }
        std::memcpy(hits.data() + x, &hit, sizeof hit);
    }
    for (; x < end; ++x)
        hits[x] = static_cast<uint8_t>(found(x, 0) | found(x, 1) << 1 | found(x, 2) << 2 | found(x, 3) << 3);
    // The best saving at byte i, its length and distance.
    auto best_at = [&](size_t i, size_t& length, int& which) {
        int32_t top = 0;
        length = 0;
        const unsigned hit = hits[i];
        if (!hit) return top;
        const size_t at = from + i, most = std::min<size_t>(max_match, n - i);
        for (int k = 0; k < count; ++k) {
            if (!(hit >> k & 1)) continue;
            const size_t len = min_match + agree(data, at + min_match, dists[k], most - min_match);
            const int32_t saving = prefix[i + len] - prefix[i] - length_cost[len] - dist_cost[k];
            if (saving > top) top = saving, length = len, which = k;
        }
        return top;
    };
    item* put = items;
    size_t i = 0, length = 0;
    int which = 0;
    int32_t saving = best_at(0, length, which);
    while (i < n) {
        if (saving > 0 && length < long_enough) {
            size_t next_length = 0;
            int next_which = 0;
            const int32_t next = best_at(i + 1, next_length, next_which);
            if (next > saving) {
                *put++ = {data[from + i], 0};
                ++i;
                saving = next, length = next_length, which = next_which;
                continue;
            }
        }
        if (saving > 0) {
            *put++ = {static_cast<uint16_t>(length), static_cast<uint16_t>(dists[which])};
            i += length;
        } else {
            *put++ = {data[from + i], 0};
            ++i;
        }
        saving = i < n ? best_at(i, length, which) : 0;
    }
    return static_cast<size_t>(put - items);
}

// ---- Huffman codes.

// Code lengths for the symbols' frequencies, none longer than `limit`: a
// Huffman code, its too-long codes then shortened and the lengths dealt out
// again by frequency, which costs little where (as here) few codes are that
// long.
void code_lengths(const uint32_t* freq, int n, int limit, uint8_t* lengths) {
    std::fill(lengths, lengths + n, 0);
    std::array<std::pair<uint32_t, int>, litlen_symbols> leaves;
    int used = 0;
    for (int s = 0; s < n; ++s)
        if (freq[s]) leaves[used++] = {freq[s], s};
    if (used == 0) return;
    if (used == 1) {
        lengths[leaves[0].second] = 1;
        return;
    }
    std::sort(leaves.begin(), leaves.begin() + used);
    // Two queues: the leaves by weight, and the inner nodes as made, which
    // come out by weight too.
    std::array<uint32_t, litlen_symbols> weight;
    std::array<int, litlen_symbols> parent, leaf_parent;
    int next_leaf = 0, next_node = 0, nodes = 0;
    auto take = [&](int& child_is_leaf) -> uint32_t {
        if (next_leaf < used && (next_node >= nodes || leaves[next_leaf].first <= weight[next_node])) {
            child_is_leaf = next_leaf++;
            return leaves[child_is_leaf].first;
        }
        child_is_leaf = -1 - next_node;
        return weight[next_node++];
    };
    for (int k = 0; k < used - 1; ++k) {
        int a, b;
        const uint32_t wa = take(a), wb = take(b);
        weight[nodes] = wa + wb;
        for (const int c : {a, b}) (c >= 0 ? leaf_parent[c] : parent[-1 - c]) = nodes;
        ++nodes;
    }
    // Depths from the root (the last node) down.
    std::array<int, litlen_symbols> depth;
    depth[nodes - 1] = 0;
    for (int k = nodes - 2; k >= 0; --k) depth[k] = depth[parent[k]] + 1;
    int count[max_bits + 2] = {};
    for (int k = 0; k < used; ++k) ++count[std::min(depth[leaf_parent[k]] + 1, limit + 1)];
    // Codes longer than the limit become limit long; then, while the code is
    // over-full, one of the limit-long codes goes and a shorter one splits.
    count[limit] += count[limit + 1];
    count[limit + 1] = 0;
    uint32_t total = 0;
    for (int b = 1; b <= limit; ++b) total += static_cast<uint32_t>(count[b]) << (limit - b);
    while (total > (1u << limit)) {
        --count[limit];
        for (int b = limit - 1; b > 0; --b)
            if (count[b]) {
                --count[b];
                count[b + 1] += 2;
                break;
            }
        --total;
    }
    // The longest codes to the rarest symbols.
    int k = 0;
    for (int b = limit; b >= 1; --b)
        for (int c = 0; c < count[b]; ++c) lengths[leaves[k++].second] = static_cast<uint8_t>(b);
}

// The canonical codes of `lengths`, bit-reversed for a stream that is filled
// from each byte's low bit.
void canonical_codes(const uint8_t* lengths, int n, uint16_t* codes) {
    int count[max_bits + 1] = {};
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int next[max_bits + 2] = {};
    for (int b = 1, code = 0; b <= max_bits; ++b) {
        code = (code + count[b - 1]) << 1;
        next[b] = code;
    }
    for (int s = 0; s < n; ++s) {
        const int len = lengths[s];
        if (!len) continue;
        unsigned code = static_cast<unsigned>(next[len]++), reversed = 0;
        for (int b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
        codes[s] = static_cast<uint16_t>(reversed);
    }
}

// ---- Writing bits.

// Bits into `out` from each byte's low bit, 32 at a time; room is made
// beforehand for what is to come.
struct bit_writer {
    std::vector<uint8_t>& out;
    size_t at = out.size();
    uint64_t acc = 0;
    int count = 0;

    void room(size_t bytes) {
        if (out.size() < at + bytes + 8) out.resize(std::max(2 * out.size(), at + bytes + 8));
    }
    // Up to 16 bits.
    void put(uint32_t bits, int n) {
        acc |= static_cast<uint64_t>(bits) << count;
        count += n;
        if (count >= 32) {
            for (int k = 0; k < 4; ++k)
                out[at + static_cast<size_t>(k)] = static_cast<uint8_t>(acc >> (8 * k));
            at += 4;
            acc >>= 32;
            count -= 32;
        }
    }
    uint64_t written() const { return at * 8 + static_cast<uint64_t>(count); }
    // The bits still held, the last byte filled with zeros; `out` ends there.
    void finish() {
        room(8);
        for (; count > 0; count -= 8, acc >>= 8) out[at++] = static_cast<uint8_t>(acc);
        count = 0;
        out.resize(at);
    }
};

// The code lengths of a block of `items`: of the literals and lengths, and
// of the distances.
void block_codes(const item* items, size_t n, uint8_t* lit_len, uint8_t* dist_len) {
    uint32_t lit_freq[litlen_symbols] = {}, dist_freq[dist_symbols] = {};
    for (size_t k = 0; k < n; ++k) {
        if (items[k].dist == 0) {
            ++lit_freq[items[k].value];
        } else {
            ++lit_freq[257 + length_code.of[items[k].value]];
            ++dist_freq[dist_code(items[k].dist)];
        }
    }
    lit_freq[end_of_block] = 1;
    // A decoder takes an incomplete distance code only when it has one code
    // of one bit, so a block with a single distance, or none, gets two.
    int dists_used = 0;
    for (const uint32_t f : dist_freq) dists_used += f != 0;
    if (dists_used < 2) {
        if (!dist_freq[0])
            dist_freq[0] = 1;
        else
            dist_freq[1] = 1;
    }
    code_lengths(lit_freq, litlen_symbols, max_bits, lit_len);
    code_lengths(dist_freq, dist_symbols, max_bits, dist_len);
}

// One dynamic block of `items`, coded with the lengths it leaves in
// `lit_len` and `dist_len`.
void write_block(const item* items, size_t n, bool final, bit_writer& w, uint8_t* lit_len,
                 uint8_t* dist_len) {
    // At most 48 bits an item, and the header's codes.
    w.room(6 * n + 1024);
    block_codes(items, n, lit_len, dist_len);
    int nlit = litlen_symbols, ndist = dist_symbols;
    while (nlit > 257 && !lit_len[nlit - 1]) --nlit;
    while (ndist > 1 && !dist_len[ndist - 1]) --ndist;

    // The lengths of both codes, run-length coded with the symbols 16 (the
    // last length again, 3 to 6 times), 17 (3 to 10 zeros) and 18 (11 to 138).
    uint8_t all[litlen_symbols + dist_symbols];
    std::copy(lit_len, lit_len + nlit, all);
    std::copy(dist_len, dist_len + ndist, all + nlit);
    const int total = nlit + ndist;
    struct run {
        uint8_t symbol, extra;
    };
    std::array<run, litlen_symbols + dist_symbols> runs;
    int nruns = 0;
    uint32_t cl_freq[codelen_symbols] = {};
    for (int k = 0; k < total;) {
        const uint8_t len = all[k];
        int same = 1;
        while (k + same < total && all[k + same] == len) ++same;
        k += same;
        if (len == 0) {
            while (same >= 11) {
                const int m = std::min(same, 138);
                runs[nruns++] = {18, static_cast<uint8_t>(m - 11)};
                same -= m;
            }
            if (same >= 3) {
                runs[nruns++] = {17, static_cast<uint8_t>(same - 3)};
                same = 0;
            }
        } else {
            runs[nruns++] = {len, 0};
            --same;
            while (same >= 3) {
                const int m = std::min(same, 6);
                runs[nruns++] = {16, static_cast<uint8_t>(m - 3)};
                same -= m;
            }
        }
        for (; same > 0; --same) runs[nruns++] = {len, 0};
    }
    for (int k = 0; k < nruns; ++k) ++cl_freq[runs[k].symbol];
    // The code-length code must be complete: at least two codes.
    int cl_used = 0;
    for (const uint32_t f : cl_freq) cl_used += f != 0;
    if (cl_used < 2) {
        if (!cl_freq[0])
            cl_freq[0] = 1;
        else
            cl_freq[1] = 1;
    }
    uint8_t cl_len[codelen_symbols];
    code_lengths(cl_freq, codelen_symbols, max_codelen_bits, cl_len);
    int ncl = codelen_symbols;
    while (ncl > 4 && !cl_len[codelen_order[ncl - 1]]) --ncl;

    uint16_t lit_code[litlen_symbols] = {}, dist_code_of[dist_symbols] = {}, cl_code[codelen_symbols] = {};
    canonical_codes(lit_len, litlen_symbols, lit_code);
    canonical_codes(dist_len, dist_symbols, dist_code_of);
    canonical_codes(cl_len, codelen_symbols, cl_code);

    w.put(final ? 1 : 0, 1);
    w.put(2, 2);
    w.put(static_cast<uint32_t>(nlit - 257), 5);
    w.put(static_cast<uint32_t>(ndist - 1), 5);
    w.put(static_cast<uint32_t>(ncl - 4), 4);
    for (int k = 0; k < ncl; ++k) w.put(cl_len[codelen_order[k]], 3);
    for (int k = 0; k < nruns; ++k) {
        const run r = runs[k];
        w.put(cl_code[r.symbol], cl_len[r.symbol]);
        if (r.symbol == 16)
            w.put(r.extra, 2);
        else if (r.symbol == 17)
            w.put(r.extra, 3);
        else if (r.symbol == 18)
            w.put(r.extra, 7);
    }
    for (size_t k = 0; k < n; ++k) {
        const item it = items[k];
        if (it.dist == 0) {
            w.put(lit_code[it.value], lit_len[it.value]);
            continue;
        }
        const int lc = length_code.of[it.value];
        w.put(lit_code[257 + lc], lit_len[257 + lc]);
        if (length_extra[lc]) w.put(it.value - length_base[lc], length_extra[lc]);
        const int dc = dist_code(it.dist);
        w.put(dist_code_of[dc], dist_len[dc]);
        if (dist_extra[dc]) w.put(it.dist - dist_base[dc], dist_extra[dc]);
    }
    w.put(lit_code[end_of_block], lit_len[end_of_block]);
}

// What a symbol no code has is taken to cost, should a parse want it.
constexpr uint32_t unused_cost = 12;

// What the symbols cost under a block's code lengths.
void costs_of(const uint8_t* lit_len, const uint8_t* dist_len, costs& c) {
    for (int s = 0; s < litlen_symbols; ++s) c.lit[s] = lit_len[s] ? lit_len[s] : unused_cost;
    for (int s = 0; s < dist_symbols; ++s) c.dist[s] = dist_len[s] ? dist_len[s] : unused_cost;
}

// Costs to begin with, before any block is coded: the bytes' own Huffman
// code for the literals, and a guess for matches.
void guess_costs(const uint8_t* data, size_t n, costs& c) {
    uint32_t freq[litlen_symbols] = {};
    for (size_t k = 0; k < n; ++k) ++freq[data[k]];
    uint8_t len[litlen_symbols];
    code_lengths(freq, 256, max_bits, len);
    for (int s = 0; s < 256; ++s) c.lit[s] = len[s] ? len[s] : unused_cost;
    for (int s = 256; s < litlen_symbols; ++s) c.lit[s] = 6;
    for (int s = 0; s < dist_symbols; ++s) c.dist[s] = s == 0 ? 2 : 4;
}

// A block ends after this many bytes of data, so that its codes follow the
// picture as it changes down the rows.
constexpr size_t block_bytes = 16 * 1024;

}  // namespace

void deflater::compress(const uint8_t* data, size_t begin, size_t end, size_t stride, bool last, piece& out) {
    out.bytes.clear();
    // At most one item a byte.
    std::vector<item> items(std::min(block_bytes, end - begin));
    bit_writer w{out.bytes};
    std::vector<int32_t> prefix;
    std::vector<uint8_t> hits;
    costs c;
    for (size_t from = begin; from < end || from == begin;) {
        const size_t to = std::min(end, from + block_bytes);
        // The first block of a piece has only a guess to go on; the others
        // take the codes of the block before, which are close.
        if (from == begin) guess_costs(data + from, to - from, c);
        const size_t count = saving_parse(data, from, to, stride, c, prefix, hits, items.data());
        uint8_t lit_len[litlen_symbols], dist_len[dist_symbols];
        write_block(items.data(), count, last && to == end, w, lit_len, dist_len);
        costs_of(lit_len, dist_len, c);
        from = to;
        if (to == end) break;
    }
    out.bits = w.written();
    w.finish();
}

void deflater::join(const std::vector<piece>& pieces, std::vector<uint8_t>& out) {
    bit_writer w{out};
    for (const piece& p : pieces) {
        w.room(p.bytes.size());
        const size_t whole = static_cast<size_t>(p.bits / 8);
        for (size_t k = 0; k < whole; ++k) w.put(p.bytes[k], 8);
        if (const int rest = static_cast<int>(p.bits % 8)) w.put(p.bytes[whole] & ((1u << rest) - 1), rest);
    }
    w.finish();
}

uint32_t deflater::adler32(uint32_t adler, const uint8_t* data, size_t length) {
    constexpr uint32_t base = 65521;
    // The most bytes before the sums must be reduced to stay in 32 bits.
    constexpr size_t most = 5552;
    uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (length > 0) {
        const size_t n = std::min(length, most);
        for (size_t k = 0; k < n; ++k) {
            a += data[k];
            b += a;
        }
        a %= base;
        b %= base;
        data += n;
        length -= n;
    }
    return b << 16 | a;
}

uint32_t deflater::adler32_combine(uint32_t first, uint32_t second, size_t second_length) {
    constexpr uint32_t base = 65521;
    const uint64_t n = second_length % base;
    const uint64_t a1 = first & 0xFFFF, b1 = first >> 16, a2 = second & 0xFFFF, b2 = second >> 16;
    const uint64_t a = (a1 + a2 + base - 1) % base;
    const uint64_t b = (b1 + b2 + n * a1 + base * 2 - n) % base;
    return static_cast<uint32_t>(b << 16 | a);
}
