#include "../display/modes.h"
#include "../platform/console.h"
#include "../platform/graphics.h"
#include "../platform/random.h"
#include "stages.h"

// The coordinates are ints: they hold the same values as 16-bit ones would
// (all lie within the screen, or one row beyond it), and the inner loop is
// spared re-truncating them.
void smear() {
    for (int x = 0; x < Xoppl; ++x) {
        if (kbhit()) return;
        for (int y = 0; y < Yoppl - 1; ++y) {
            // random(7) for the column, then random(3) for the row.
            int16_t offset, row;
            random2(7, offset, 3, row);
            int z = x - offset;
            if (z < 0) z = Xoppl + z;
            const int source = y - row + 1;
            const int16_t temp = getpixel(z, source);
            if (temp > 0) putpixel(x, y, temp);
        }
    }
}
