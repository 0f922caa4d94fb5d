#include "render/seamless.h"

#include <algorithm>
#include <vector>

#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "render/pass_rules.h"
#include "render/stages.h"

namespace {

// How many columns the run ahead of each pass covers: far beyond the length
// of the smear's chains of copies (some 31 columns on average), and beyond
// the reach of the anti-aliasing, whose weight on the column before falls by
// a third a column.
constexpr int smear_lead = 256;
constexpr int alias_lead = 16;

// The columns from `first` on, `count` of them, read off the screen, one
// column of Yoppl pixels after another.
std::vector<uint8_t> copy_columns(int first, int count) {
    std::vector<uint8_t> copy(static_cast<size_t>(count) * Yoppl);
    for (int c = 0; c < count; ++c)
        for (int y = 0; y < Yoppl; ++y) copy[static_cast<size_t>(c) * Yoppl + y] = getpixel(first + c, y);
    return copy;
}

// Writes `count` columns of `copy`, from its column `from` on, onto the
// screen from column `first` on.
void put_columns(const std::vector<uint8_t>& copy, int from, int first, int count) {
    for (int c = 0; c < count; ++c)
        for (int y = 0; y < Yoppl; ++y)
            putpixel(first + c, y, copy[static_cast<size_t>(from + c) * Yoppl + y]);
}

// The columns of the right edge that the left one reads, held while the
// right edge's coming values stand in for them.
struct stand_in {
    std::vector<uint8_t> kept;
    int first = 0, count = 0;
    bool in_place = false;
};

// Puts `columns` columns of `coming`, from its column `from` on, in place of
// the screen's columns from `at` on, keeping what they held.
void stand_in_put(stand_in& s, const std::vector<uint8_t>& coming, int from, int at, int columns) {
    s.first = at;
    s.count = columns;
    s.kept = copy_columns(s.first, s.count);
    put_columns(coming, from, s.first, s.count);
    s.in_place = true;
}

// Puts back what the stand-in covered, once the left columns are done or the
// pass ends.
void stand_in_take_back(stand_in& s) {
    if (s.in_place) put_columns(s.kept, 0, s.first, s.count);
    s.in_place = false;
}

// One column `c` of the anti-aliasing pass on a copy of whole columns, its
// neighbours the columns beside it there.
void pass_column(std::vector<uint8_t>& columns, int c) {
    for (int y = 0; y < Yoppl; ++y) {
        const int Y = inward(y, Yoppl);
        int S = 0;
        for (int dc = -1; dc <= 1; ++dc)
            for (int dy = -1; dy <= 1; ++dy) S += columns[static_cast<size_t>(c + dc) * Yoppl + Y + dy];
        columns[static_cast<size_t>(c) * Yoppl + y] = static_cast<uint8_t>(weigh_nine(S));
    }
}

}  // namespace

void smear_seamless() {
    // The widest offset of a copy, and the narrowest picture whose left
    // columns never read what they themselves write through the wrap.
    constexpr int reach = smear_reach;
    if (Xoppl < 2 * reach) {
        smear();
        return;
    }
    const int rows = Yoppl - 1;
    const int lead = std::min(smear_lead, Xoppl - reach);
    const int lead_from = Xoppl - lead;
    // The draws of the right edge's columns, taken first, for the run ahead
    // and for the pass itself.
    std::vector<int8_t> offsets(static_cast<size_t>(lead) * rows), shifts(offsets.size());
    for (size_t k = 0; k < offsets.size(); ++k) {
        int16_t offset, row;
        random2(smear_reach + 1, offset, 3, row);
        offsets[k] = static_cast<int8_t>(offset);
        shifts[k] = static_cast<int8_t>(row);
    }
    // The run ahead, on a copy of the right edge and the columns before it.
    std::vector<uint8_t> ahead = copy_columns(lead_from - reach, lead + reach);
    for (int c = 0; c < lead; ++c)
        for (int y = 0; y < rows; ++y) {
            const size_t k = static_cast<size_t>(c) * rows + y;
            const int source = y - shifts[k] + 1;
            if (source < 0) continue;
            const uint8_t temp = ahead[static_cast<size_t>(c + reach - offsets[k]) * Yoppl + source];
            if (temp > 0) ahead[static_cast<size_t>(c + reach) * Yoppl + y] = temp;
        }
    stand_in right_edge;
    stand_in_put(right_edge, ahead, lead, Xoppl - reach, reach);
    for (int x = 0; x < Xoppl; ++x) {
        if (x == reach) stand_in_take_back(right_edge);
        if (kbhit()) {
            stand_in_take_back(right_edge);
            return;
        }
        for (int y = 0; y < rows; ++y) {
            int16_t offset, row;
            if (x < lead_from) {
                random2(smear_reach + 1, offset, 3, row);
            } else {
                const size_t k = static_cast<size_t>(x - lead_from) * rows + y;
                offset = offsets[k];
                row = shifts[k];
            }
            int z = x - offset;
            if (z < 0) z = Xoppl + z;
            const int16_t temp = getpixel(z, y - row + 1);
            if (temp > 0) putpixel(x, y, temp);
        }
    }
}

int16_t antialias_seamless(int16_t X, int16_t Y) {
    Y = static_cast<int16_t>(inward(Y, Yoppl));
    const int16_t l = static_cast<int16_t>(X == 0 ? Xoppl - 1 : X - 1);
    const int16_t r = static_cast<int16_t>(X == Xoppl - 1 ? 0 : X + 1);
    const int16_t up = static_cast<int16_t>(Y - 1), down = static_cast<int16_t>(Y + 1);
    const int a = getpixel(l, down), b = getpixel(X, down), c = getpixel(r, down);
    const int d = getpixel(l, Y), e = getpixel(X, Y), f = getpixel(r, Y);
    const int g = getpixel(l, up), h = getpixel(X, up), i = getpixel(r, up);
    const int S = a + b + c + d + e + f + g + h + i;
    return static_cast<int16_t>(weigh_nine(S));
}

void aliasall_seamless() {
    // As everywhere inside, each pixel's left neighbours are to be the ones
    // this pass has written and its right ones those from before it, across
    // the edge too. The run ahead, on a copy of the right edge's last columns
    // with the column before them and the first column as it stands, tells
    // what the last column will be; the first column as it stands is put
    // back beside the last while that is done.
    const int lead = std::min(alias_lead, Xoppl - 2);
    std::vector<uint8_t> ahead = copy_columns(Xoppl - lead - 1, lead + 1);
    const std::vector<uint8_t> first = copy_columns(0, 1);
    ahead.insert(ahead.end(), first.begin(), first.end());
    for (int c = 1; c <= lead; ++c) pass_column(ahead, c);
    stand_in edge;
    stand_in_put(edge, ahead, lead, Xoppl - 1, 1);
    for (int16_t x = 0; x < Xoppl; ++x) {
        if (x == 1) stand_in_take_back(edge);
        if (x == Xoppl - 1) stand_in_put(edge, first, 0, 0, 1);
        if (kbhit()) {
            stand_in_take_back(edge);
            return;
        }
        for (int16_t y = 0; y < Yoppl; ++y) putpixel(x, y, antialias_seamless(x, y));
    }
    stand_in_take_back(edge);
}
