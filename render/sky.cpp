#include <algorithm>
#include <cstring>

#include "geometry/modes.h"
#include "platform/surface/graphics.h"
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

void megadot(int16_t X, int16_t Y) {
    const int16_t dstr = static_cast<int16_t>(puff_radius(Y));
    // At 65 the large disc is white and the small one as pale as the sky
    // gets; taller pictures than the modes would go past both ends.
    const int16_t farge = static_cast<int16_t>(std::min(Yoppl / 13 - Y / 13, 65));
    const int16_t sfarge = static_cast<int16_t>(farge + 190);
    setfillstyle(SOLID_FILL, sfarge);
    setcolor(sfarge);
    fillellipse(X, Y, dstr, dstr);
    const int16_t lfarge = static_cast<int16_t>(255 - farge);
    setfillstyle(SOLID_FILL, lfarge);
    setcolor(lfarge);
    fillellipse(static_cast<int16_t>(X - dstr / 2), static_cast<int16_t>(Y + dstr / 2),
                static_cast<int16_t>(dstr / 3), static_cast<int16_t>(dstr / 3));
}
