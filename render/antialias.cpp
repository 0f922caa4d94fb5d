#include "../display/modes.h"
#include "../platform/console.h"
#include "../platform/graphics.h"
#include "stages.h"

namespace {

// The weight 0.111 for each of the nine samples: (111 × S) div 1000, taken as
// one multiplication and a shift, which the check below proves exact for
// every sum of nine indices.
constexpr int weigh(int S) { return (S * 116392) >> 20; }

constexpr bool weigh_is_exact() {
    for (int S = 0; S <= 9 * 255; ++S)
        if (weigh(S) != 111 * S / 1000) return false;
    return true;
}
static_assert(weigh_is_exact());

}  // namespace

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
    // h was written just before, by the pixel above: added last, it holds up
    // the rest of the sum least.
    const int S = a + b + c + d + e + f + g + i + h;
    return static_cast<int16_t>(weigh(S));
}

// Flattened so that the window of every pixel is read inline, with the
// surface's bookkeeping kept in registers for the whole column.
[[gnu::flatten]] void aliasall() {
    for (int16_t x = 0; x < Xoppl; ++x) {
        if (kbhit()) return;
        for (int16_t y = 0; y < Yoppl; ++y) putpixel(x, y, antialias(x, y));
    }
}
