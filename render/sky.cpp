#include <algorithm>

#include "geometry/modes.h"
#include "platform/surface/graphics.h"
#include "render/pass_rules.h"
#include "render/stages.h"

void gradvis() {
    const int16_t rows_per_band = static_cast<int16_t>(Yoppl / 100);
    for (int16_t teller = 0; teller < Yoppl; ++teller) {
        // No mode's bands pass 255; those of a free height of 137 to 199 or
        // 273 to 299 rows would, and stay at 255.
        int colour = teller / rows_per_band + 120;
        if (colour > 255) colour = 255;
        setcolor(static_cast<int16_t>(colour));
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
