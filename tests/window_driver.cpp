// A stand-in for the program in the window tests: opens the display in a
// mode, shows a known scene, waits for keys and reports on standard output
// what it did, so a test can follow it line by line.
//
//   window_driver MODE-KEY SCENE [DUMP-FILE]
//
// Scenes: "picture:SEED:DENSITY:WIND:AA" (the program's passes from a known
// seed, with the program's remake command), "paused:SEED:DENSITY:WIND:AA:PASS"
// (the same, holding before wind pass PASS until a key, after "paused" and
// a dump of the frame so far), "rows" (alternating rows of colours 0 and 255), "endless" (the sky,
// then anti-aliasing passes until a key is pending), "keys" (the sky, then
// every key read is reported until a 'q'). The dump file receives the frame
// buffer's indices and then the 256 colours, three 6-bit levels each.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flow/remake.h"
#include "flow/sequence.h"
#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/input/keyqueue.h"
#include "platform/surface/display.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "render/stages.h"

namespace {

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void dump(const char* path) {
    FILE* out = std::fopen(path, "wb");
    if (!out) std::exit(3);
    std::fwrite(headless::pixels(), 1, static_cast<size_t>(headless::width()) * headless::height(), out);
    display::rgb6 colours[256];
    headless::palette(colours);
    for (const display::rgb6& c : colours) {
        const unsigned char rgb[3] = {c.r, c.g, c.b};
        std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
}

// Waits as the console's getch does: presents when stale, handles events.
int next_key() {
    while (keyqueue::empty()) {
        surface::present_changes();
        usleep(5000);
    }
    return getch();
}

// The wind pass to hold before, for the "paused" scene, and the dump file.
int hold_before_pass = -1;
const char* dump_path = nullptr;

void hold_at(stage s, int done, int) {
    if (s != stage::wind || done + 1 != hold_before_pass) return;
    if (dump_path) dump(dump_path);
    say("paused");
    say("resumed by key " + std::to_string(next_key()));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: window_driver MODE-KEY SCENE [DUMP-FILE]\n");
        return 2;
    }
    const std::string scene = argv[2];
    choosemode(argv[1][0]);
    grafikk();
    say("open");

    if (scene.rfind("picture:", 0) == 0 || scene.rfind("paused:", 0) == 0) {
        unsigned seed, tett, sm0r, ali;
        const bool paused = scene[1] == 'a';
        if (paused) {
            if (std::sscanf(scene.c_str(), "paused:%u:%u:%u:%u:%d", &seed, &tett, &sm0r, &ali,
                            &hold_before_pass) != 5)
                return 2;
            if (argc > 3) dump_path = argv[3];
        } else if (std::sscanf(scene.c_str(), "picture:%u:%u:%u:%u", &seed, &tett, &sm0r, &ali) != 4) {
            return 2;
        }
        rt::srand(static_cast<uint16_t>(seed));
        setremakecommand(remake_command(Xoppl, Yoppl, static_cast<int16_t>(tett), static_cast<int16_t>(sm0r),
                                        static_cast<int16_t>(ali), static_cast<uint16_t>(seed)));
        picture(static_cast<int16_t>(tett), static_cast<int16_t>(sm0r), static_cast<int16_t>(ali),
                paused ? hold_at : nullptr);
        if (paused) dump_path = nullptr;
    } else if (scene == "rows") {
        for (int16_t y = 0; y < Yoppl; ++y) {
            setcolor(y % 2 ? 255 : 0);
            line(0, y, static_cast<int16_t>(Xoppl - 1), y);
        }
    } else if (scene == "endless") {
        gradvis();
        long passes = 0;
        while (!kbhit() && passes < 100000) {
            aliasall();
            // Tells a test that the passes are under way.
            if (++passes == 1) say("passing");
        }
        say("passes " + std::to_string(passes));
    } else if (scene == "keys") {
        gradvis();
    } else {
        return 2;
    }
    if (argc > 3 && scene.rfind("paused:", 0) != 0) dump(argv[3]);
    say("ready");

    int key;
    do {
        key = next_key();
        say("key " + std::to_string(key));
    } while (scene == "keys" && key != 'q');
    closegraph();
    say("closed");
    return 0;
}
