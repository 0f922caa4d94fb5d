#include "geometry/modes.h"

#include "platform/console/headless.h"
#include "platform/surface/graphics.h"

int16_t Xoppl = 1024;
int16_t Yoppl = 768;
int16_t Vmodus = 4;

namespace {

// The picture of another size is gone: a pass over the open surface would
// read past its rows.
void close_open_picture() {
    if (headless::pixels()) closegraph();
}

}  // namespace

void choosemode(int16_t key) {
    close_open_picture();
    const int row = key >= '1' && key <= '4' ? key - '1' : 4;
    Xoppl = modetable[row][0];
    Yoppl = modetable[row][1];
    Vmodus = modetable[row][2];
}

bool choosesize(int width, int height) {
    if (!headless::set_size(width, height)) return false;
    close_open_picture();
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
    // The surface opens at the geometry: the mode's own size, or the free
    // size that stands in for it.
    const bool table =
        Vmodus >= 0 && Vmodus <= 4 && Xoppl == modetable[Vmodus][0] && Yoppl == modetable[Vmodus][1];
    headless::set_size(table ? 0 : Xoppl, table ? 0 : Yoppl);
    initgraph(&gd, &Gm, "");
    // Loaded from the top down; the first setrgbpalette is where a display
    // that failed to open stops the program.
    for (int16_t teller = 0; teller <= 255; ++teller) {
        setpalette(teller, teller);
        setrgbpalette(static_cast<int16_t>(255 - teller), static_cast<int16_t>(63 - teller / 4),
                      static_cast<int16_t>(63 - teller / 4), 63);
    }
}
