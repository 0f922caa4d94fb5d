#pragma once
// The passes as plainly as they can be written: one pixel at a time through a
// bounds-checked read and a write, drawing the random numbers one call at a
// time. The fast passes are measured against these and tested against them.

#include <cstdint>
#include <vector>

#include "platform/system/random.h"
#include "render/pass_rules.h"

namespace yardstick {

// One wind-smear pass over a W x H picture; get(x, y) is 0 off the picture.
// stop() is asked before each column and ends the pass when it says so.
template <typename Get, typename Put, typename Stop>
void smear(int W, int H, Get get, Put put, Stop stop) {
    for (int x = 0; x < W; ++x) {
        if (stop()) return;
        for (int y = 0; y < H - 1; ++y) {
            int z = x - random(smear_reach + 1);
            if (z < 0) z = W + z;
            const int source = y - random(3) + 1;
            const int temp = get(z, source);
            if (temp > 0) put(x, y, temp);
        }
    }
}

// One anti-aliasing pass over a W x H picture, in place.
template <typename Get, typename Put, typename Stop>
void aliasall(int W, int H, Get get, Put put, Stop stop) {
    for (int x = 0; x < W; ++x) {
        if (stop()) return;
        for (int y = 0; y < H; ++y) {
            const int X = inward(x, W), Y = inward(y, H);
            int S = 0;
            for (int dy = 1; dy >= -1; --dy)
                for (int dx = -1; dx <= 1; ++dx) S += get(X + dx, Y + dy);
            put(x, y, weigh_nine(S));
        }
    }
}

// The passes on a copy of a W x H screen held row by row, asking stop()
// before each column.
template <typename Stop>
void smear(std::vector<uint8_t>& px, int W, int H, Stop stop) {
    smear(
        W, H, [&](int x, int y) { return x < 0 || x >= W || y < 0 || y >= H ? 0 : int{px[y * W + x]}; },
        [&](int x, int y, int colour) { px[y * W + x] = static_cast<uint8_t>(colour); }, stop);
}

template <typename Stop>
void aliasall(std::vector<uint8_t>& px, int W, int H, Stop stop) {
    aliasall(
        W, H, [&](int x, int y) { return x < 0 || x >= W || y < 0 || y >= H ? 0 : int{px[y * W + x]}; },
        [&](int x, int y, int colour) { px[y * W + x] = static_cast<uint8_t>(colour); }, stop);
}

// Never stops.
inline bool never() { return false; }

}  // namespace yardstick

#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/surface/graphics.h"
#include "render/stages.h"

namespace yardstick {

// The whole picture on the open display: the program's sky and puffs, then
// the plain passes through getpixel and putpixel, asking the keyboard before
// each column.
inline void picture(int16_t tett, int16_t sm0r, int16_t ali) {
    auto get = [](int x, int y) { return static_cast<int>(getpixel(x, y)); };
    auto put = [](int x, int y, int colour) { putpixel(x, y, colour); };
    auto key = [] { return kbhit() != 0; };
    gradvis();
    for (int16_t teller = 0; teller < tett; ++teller) {
        const int16_t Y = random(Yoppl);
        const int16_t X = random(Xoppl);
        megadot(X, Y);
    }
    for (int16_t teller = 0; teller < sm0r; ++teller) smear(Xoppl, Yoppl, get, put, key);
    for (int16_t teller = 0; teller < ali; ++teller) aliasall(Xoppl, Yoppl, get, put, key);
}

}  // namespace yardstick
