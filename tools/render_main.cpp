// The batch renderer: paints one picture off the screen, with the same stages
// and the same random draws as the interactive program, into a PNG or PGM;
// or a run of pictures of consecutive seeds.

#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "geometry/modes.h"
#include "options.h"
#include "picture_file.h"
#include "platform/console/headless.h"
#include "platform/files/image_file.h"
#include "platform/system/progress.h"
#include "platform/system/random.h"
#include "platform/system/workers.h"
#include "run.h"

namespace {

// A seed from the system's random source, so that renders in a row never
// share one by chance; the clock's, as the interactive program takes it,
// where that source fails.
uint16_t fresh_seed() {
    uint16_t seed;
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
    return clock_seed();
}

// Either format is raw bytes, which a terminal would take for its own
// controls: no picture's name, once its seed fills it in, may be one.
bool names_a_terminal(const settings& s, uint16_t seed) {
    if (s.output == "-") return false;
    const int pictures = s.output.find(seed_field) == std::string::npos ? 1 : std::max(s.count, 1);
    for (int k = 0; k < pictures; ++k) {
        const std::string path = output_for(s, static_cast<uint16_t>(seed + k));
        if (!image_file::is_terminal(path)) continue;
        const char* format = s.gif ? "GIF" : s.png ? "PNG" : "PGM";
        std::fprintf(stderr, "%s: will not write a %s picture to a terminal: %s is one; name a file\n",
                     program, format, printable(path).c_str());
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    const int stop = parse_options(argc, argv, s);
    if (stop >= 0) return stop;

    headless::use_offscreen();
    if (s.width > 0) {
        choosesize(s.width, s.height);
    } else {
        choosemode(static_cast<int16_t>('0' + s.mode));
    }
    const uint16_t seed = s.seed >= 0 ? static_cast<uint16_t>(s.seed) : fresh_seed();
    if (names_a_terminal(s, seed)) return 2;
    if (s.seed < 0) std::fprintf(stderr, "seed %u\n", static_cast<unsigned>(seed));
    set_threads(s.threads);

    if (s.count > 0) return render_run(s, seed);
    std::string error;
    progress::allow(true);
    if (!render_one(s, seed, error)) {
        std::fprintf(stderr, "%s: %s\n", program, printable(error).c_str());
        return 1;
    }
    return 0;
}
