#include "geometry/modes.h"

#include "platform/console/headless.h"
#include "platform/surface/graphics.h"

int16_t Xoppl = 1024;
int16_t Yoppl = 768;
int16_t Vmodus = 4;

void choosemode(int16_t key) {
    const int row = key >= '1' && key <= '4' ? key - '1' : 4;
    Xoppl = modetable[row][0];
    Yoppl = modetable[row][1];
    Vmodus = modetable[row][2];
    headless::set_size(0, 0);
}

bool choosesize(int width, int height) {
    if (!headless::set_size(width, height)) return false;
    Xoppl = static_cast<int16_t>(width);
    Yoppl = static_cast<int16_t>(height);
    Vmodus = 4;
    return true;
}

int16_t DetectVGA256() { return Vmodus; }

void grafikk() {
    int16_t gd = 0;
    int16_t Gm;
    installuserdriver("Svga256", DetectVGA256);
    initgraph(&gd, &Gm, "");
    // Loaded from the top down; the first setrgbpalette is where a display
    // that failed to open stops the program.
    for (int16_t teller = 0; teller <= 255; ++teller) {
        setpalette(teller, teller);
        setrgbpalette(static_cast<int16_t>(255 - teller), static_cast<int16_t>(63 - teller / 4),
                      static_cast<int16_t>(63 - teller / 4), 63);
    }
}
