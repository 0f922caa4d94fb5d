// The batch renderer: paints one picture off the screen, with the same stages
// and the same random draws as the interactive program, into a PNG or PGM;
// or a run of pictures of consecutive seeds.

#include <sys/random.h>

#include <cstdio>
#include <string>

#include "geometry/modes.h"
#include "options.h"
#include "picture_file.h"
#include "platform/console/headless.h"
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
    uint16_t seed;
    if (s.seed >= 0) {
        seed = static_cast<uint16_t>(s.seed);
    } else {
        seed = fresh_seed();
        std::fprintf(stderr, "seed %u\n", static_cast<unsigned>(seed));
    }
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
