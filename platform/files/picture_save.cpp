// Saving the picture as it stands, from whichever display shows it: the
// window's PrintScreen and Ctrl+S, and the same keys in the terminal.

#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/files/image_file.h"
#include "platform/surface/display.h"

namespace {

// A name in the current folder for a picture saved now, not taken yet.
std::string picture_name() {
    char stamp[32];
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = std::string("vaporillantrix-") + stamp;
    std::string name = stem + ".png";
    struct stat seen;
    for (int n = 2; stat(name.c_str(), &seen) == 0; ++n) name = stem + "-" + std::to_string(n) + ".png";
    return name;
}

// The pictures saved in this run, named once more as the program ends.
std::vector<std::string> saved_names;

// At the end, below the credits, which cleared the screen.
void name_saved_again() {
    for (const std::string& name : saved_names) std::fprintf(stderr, "picture saved as %s\n", name.c_str());
}

}  // namespace

void surface::save_picture(const display::frame& f) {
    const std::string name = picture_name();
    std::string error;
    bool saved = false;
    try {
        saved = image_file::write_png(name, reinterpret_cast<const uint8_t*>(f.pixels), f.width, f.height,
                                      f.palette, picture_comment(), error);
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (saved) {
        say("picture saved as " + name);
        if (saved_names.empty()) std::atexit(name_saved_again);
        saved_names.push_back(name);
    } else {
        say("picture not saved: " + error);
    }
}
