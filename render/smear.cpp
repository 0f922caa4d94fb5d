#include "../display/modes.h"
#include "../flow/random.h"
#include "../platform/console.h"
#include "../platform/graphics.h"
#include "stages.h"

void smear() {
    for (int16_t x = 0; x < Xoppl; ++x) {
        if (kbhit()) return;
        for (int16_t y = 0; y < Yoppl - 1; ++y) {
            int16_t z = static_cast<int16_t>(x - random(7));
            if (z < 0) z = static_cast<int16_t>(Xoppl + z);
            const int16_t source = static_cast<int16_t>(y - random(3) + 1);
            const int16_t temp = getpixel(z, source);
            if (temp > 0) putpixel(x, y, temp);
        }
    }
}
