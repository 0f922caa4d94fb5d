#include "../display/modes.h"
#include "../platform/graphics.h"
#include "stages.h"

void gradvis() {
    const int16_t rows_per_band = static_cast<int16_t>(Yoppl / 100);
    for (int16_t teller = 0; teller < Yoppl; ++teller) {
        // Only sizes far beyond the five modes would pass 255.
        int colour = teller / rows_per_band + 120;
        if (colour > 255) colour = 255;
        setcolor(static_cast<int16_t>(colour));
        line(0, teller, Xoppl, teller);
    }
}

void megadot(int16_t X, int16_t Y) {
    const int16_t dstr = static_cast<int16_t>(Yoppl / 20 - Y / 20);
    const int16_t farge = static_cast<int16_t>(Yoppl / 13 - Y / 13);
    int16_t sfarge = static_cast<int16_t>(farge + 190);
    if (sfarge > 255) sfarge = 255;
    setfillstyle(SOLID_FILL, sfarge);
    setcolor(sfarge);
    fillellipse(X, Y, dstr, dstr);
    setfillstyle(SOLID_FILL, static_cast<int16_t>(255 - farge));
    int16_t lfarge = static_cast<int16_t>(255 - farge);
    if (lfarge < 0) lfarge = 0;
    setcolor(lfarge);
    fillellipse(static_cast<int16_t>(X - dstr / 2), static_cast<int16_t>(Y + dstr / 2),
                static_cast<int16_t>(dstr / 3), static_cast<int16_t>(dstr / 3));
}
