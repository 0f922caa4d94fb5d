#include "../display/modes.h"
#include "../platform/console.h"
#include "../platform/graphics.h"
#include "stages.h"

int16_t antialias(int16_t X, int16_t Y) {
    if (X == 0) X = 1;
    if (X == Xoppl - 1) X = static_cast<int16_t>(Xoppl - 2);
    if (Y == 0) Y = 1;
    if (Y == Yoppl - 1) Y = static_cast<int16_t>(Yoppl - 2);
    const int16_t l = static_cast<int16_t>(X - 1), r = static_cast<int16_t>(X + 1);
    const int16_t up = static_cast<int16_t>(Y - 1), down = static_cast<int16_t>(Y + 1);
    const int a = getpixel(l, down), b = getpixel(X, down), c = getpixel(r, down);
    const int d = getpixel(l, Y), e = getpixel(X, Y), f = getpixel(r, Y);
    const int g = getpixel(l, up), h = getpixel(X, up), i = getpixel(r, up);
    // The weight 0.111 for each sample, as an exact integer rule.
    const int S = a + b + c + d + e + f + g + h + i;
    const int16_t Aha = static_cast<int16_t>(111 * S / 1000);
    return Aha;
}

void aliasall() {
    for (int16_t x = 0; x < Xoppl; ++x) {
        if (kbhit()) return;
        for (int16_t y = 0; y < Yoppl; ++y) putpixel(x, y, antialias(x, y));
    }
}
