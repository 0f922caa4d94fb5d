#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "geometry/modes.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "render/pass_rules.h"
#include "render/stages.h"

namespace {

// The colour of the sky's row y, of bands `rows_per_band` rows tall. No
// mode's bands pass 255; those of a free height of 137 to 199 or 273 to 299
// rows would, and stay at 255.
int16_t sky_colour(int y, int rows_per_band) {
    return static_cast<int16_t>(std::min(y / rows_per_band + 120, 255));
}

// Rows of the sky a thread paints at a time.
constexpr int sky_rows = 32;

}  // namespace

void gradvis() {
    const int16_t rows_per_band = static_cast<int16_t>(Yoppl / 100);
    int16_t teller = 0;
    // A big sky is painted by many threads, which also share the first
    // writes to the frame's fresh pages, each of which the system must find
    // and clear; all rows but the last, which is drawn as the others are on
    // one thread, leaving the colour set as they leave it.
    if (const int threads = pass_threads(long{Xoppl} * Yoppl); threads > 1) {
        const int H = Yoppl - 1;
        run_jobs((H + sky_rows - 1) / sky_rows,
                 [&](int k) {
                     for (int y = k * sky_rows; y < std::min(H, (k + 1) * sky_rows); ++y)
                         std::memset(rowbytes(y), sky_colour(y, rows_per_band), static_cast<size_t>(Xoppl));
                 },
                 [] { return true; }, threads);
        teller = static_cast<int16_t>(H);
    }
    for (; teller < Yoppl; ++teller) {
        setcolor(sky_colour(teller, rows_per_band));
        line(0, teller, Xoppl, teller);
    }
}

namespace {

// A puff's two discs: the large one round its centre, the small one below
// and left of it, each in one colour for outline and inside alike.
struct puff_discs {
    int16_t x[2], y[2], radius[2], colour[2];
};

puff_discs discs_of(int16_t X, int16_t Y) {
    const int16_t dstr = static_cast<int16_t>(puff_radius(Y));
    // At 65 the large disc is white and the small one as pale as the sky
    // gets; taller pictures than the modes would go past both ends.
    const int16_t farge = static_cast<int16_t>(std::min(Yoppl / 13 - Y / 13, 65));
    return {{X, static_cast<int16_t>(X - dstr / 2)},
            {Y, static_cast<int16_t>(Y + dstr / 2)},
            {dstr, static_cast<int16_t>(dstr / 3)},
            {static_cast<int16_t>(farge + 190), static_cast<int16_t>(255 - farge)}};
}

// The rows from y0 to y1 (not included) of a disc as fillellipse fills one
// of radius r in one colour: on row dy from the centre, the columns dx from
// it with 4 (dx² + dy²) at most (2r + 1)².
void disc_rows(int x, int y, int r, int colour, int y0, int y1) {
    const long reach = (2L * r + 1) * (2L * r + 1);
    const int W = Xoppl;
    for (int row = std::max(y0, y - r); row < std::min(y1, y + r + 1); ++row) {
        const long dy = row - y, rest = reach - 4 * dy * dy;
        long dx = std::lround(std::sqrt(static_cast<double>(rest) / 4));
        while (dx > 0 && 4 * dx * dx > rest) --dx;
        while (4 * (dx + 1) * (dx + 1) <= rest) ++dx;
        const long from = std::max<long>(x - dx, 0), to = std::min<long>(x + dx, W - 1);
        if (from <= to) std::memset(rowbytes(row) + from, colour, static_cast<size_t>(to - from + 1));
    }
}

// Rows of the screen a thread paints the puffs on at a time.
constexpr int puff_rows = 64;

}  // namespace

void megadot(int16_t X, int16_t Y) {
    const puff_discs d = discs_of(X, Y);
    for (int k = 0; k < 2; ++k) {
        setfillstyle(SOLID_FILL, d.colour[k]);
        setcolor(d.colour[k]);
        fillellipse(d.x[k], d.y[k], d.radius[k], d.radius[k]);
    }
}

void megadots(int16_t count) {
    // The places as one by one would draw them.
    std::vector<std::pair<int16_t, int16_t>> places(static_cast<size_t>(std::max<int16_t>(count, 0)));
    for (auto& [X, Y] : places) {
        Y = random(Yoppl);
        X = random(Xoppl);
    }
    const int threads = pass_threads(long{Xoppl} * Yoppl);
    if (threads == 1 || places.size() < 2) {
        for (const auto& [X, Y] : places) megadot(X, Y);
        return;
    }
    // Each band of rows takes every puff but the last in turn, so that a
    // later puff still covers an earlier one; the last is drawn as one by
    // one, which leaves the colours set and the screen told.
    std::vector<puff_discs> puffs;
    puffs.reserve(places.size() - 1);
    for (size_t k = 0; k + 1 < places.size(); ++k)
        puffs.push_back(discs_of(places[k].first, places[k].second));
    const int H = Yoppl;
    run_jobs((H + puff_rows - 1) / puff_rows,
             [&](int b) {
                 const int y0 = b * puff_rows, y1 = std::min(H, y0 + puff_rows);
                 for (const puff_discs& d : puffs)
                     for (int k = 0; k < 2; ++k)
                         if (d.y[k] + d.radius[k] >= y0 && d.y[k] - d.radius[k] < y1)
                             disc_rows(d.x[k], d.y[k], d.radius[k], d.colour[k] & 0xFF, y0, y1);
             },
             [] { return true; }, threads);
    megadot(places.back().first, places.back().second);
}
