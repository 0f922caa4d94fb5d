// The built-in "Svga256" driver: registering drivers, and opening and closing
// the surface in a mode or at a free size.

#include "platform/surface/graphics.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/surface/internal/parts.h"

namespace {

// Drivers registered by installuserdriver, in order; only their callbacks
// matter, since the one driver that exists is built in.
std::vector<std::pair<std::string, int16_t (*)()>> detectors;

// The free size the next initgraph opens at instead of the mode's; 0 for none.
int forced_width = 0;
int forced_height = 0;

}  // namespace

int16_t installuserdriver(const char* name, int16_t (*detect)()) {
    // A name registered again keeps its number and takes the new callback.
    for (size_t k = 0; k < detectors.size(); ++k)
        if (detectors[k].first == name) {
            detectors[k].second = detect;
            return static_cast<int16_t>(10 + k);
        }
    detectors.emplace_back(name, detect);
    return static_cast<int16_t>(9 + detectors.size());
}

void initgraph(int16_t* graphdriver, int16_t* graphmode, const char*) {
    if (surface::graphics_open()) closegraph();
    int mode = -1;
    int16_t driver = 0;
    if (*graphdriver == 0) {
        for (size_t k = 0; k < detectors.size() && mode < 0; ++k) {
            const int16_t answer = detectors[k].second();
            if (answer >= 0) {
                mode = answer;
                driver = static_cast<int16_t>(10 + k);
            }
        }
    }
    if (mode < 0 || mode > 4) {
        *graphdriver = -2;  // no driver answered for a mode it has
        return;
    }
    const int w = forced_width > 0 ? forced_width : modetable[mode][0];
    const int h = forced_height > 0 ? forced_height : modetable[mode][1];
    surface::open_buffer(w, h, forced_width > 0 ? -1 : mode);
    if (!surface::show(surface::current_frame())) {
        surface::close_buffer();
        *graphdriver = -3;  // no display to show it on
        return;
    }
    *graphdriver = driver;
    *graphmode = static_cast<int16_t>(mode);
}

void closegraph() {
    surface::hide();
    surface::close_buffer();
}

void surface::force_size(int width, int height) {
    forced_width = width;
    forced_height = height;
}
