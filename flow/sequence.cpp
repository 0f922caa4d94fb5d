#include "sequence.h"

#include "../display/modes.h"
#include "../platform/random.h"
#include "../render/stages.h"

void picture(int16_t tett, int16_t sm0r, int16_t ali, progress_fn progress) {
    auto tell = [&](const char* stage, int done, int total) {
        if (progress) progress(stage, done, total);
    };
    tell("sky", 0, 1);
    gradvis();
    for (int16_t teller = 0; teller < tett; ++teller) {
        tell("clouds", teller, tett);
        const int16_t Y = random(Yoppl);
        const int16_t X = random(Xoppl);
        megadot(X, Y);
    }
    for (int16_t teller = 0; teller < sm0r; ++teller) {
        tell("wind", teller, sm0r);
        smear();
    }
    for (int16_t teller = 0; teller < ali; ++teller) {
        tell("anti-aliasing", teller, ali);
        aliasall();
    }
}
