#include "flow/sequence.h"

#include <algorithm>

#include "geometry/modes.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "render/pass_rules.h"
#include "render/seamless.h"
#include "render/stages.h"

namespace {

// The puff at column X, row Y, and again a whole width to either side for as
// long as a copy still reaches the screen: its extent is that of megadot's
// two discs, the small one off to the left by half the large radius.
void megadot_wrapped(int16_t X, int16_t Y) {
    megadot(X, Y);
    const int dstr = puff_radius(Y);
    const int small_centre = X - dstr / 2;
    const int left = std::min(X - dstr, small_centre - dstr / 3);
    const int right = std::max(X + dstr, small_centre + dstr / 3);
    for (int shift = Xoppl; right - shift >= 0; shift += Xoppl) megadot(static_cast<int16_t>(X - shift), Y);
    for (int shift = Xoppl; left + shift <= Xoppl - 1; shift += Xoppl)
        megadot(static_cast<int16_t>(X + shift), Y);
}

}  // namespace

const char* stage_name(stage s) {
    switch (s) {
        case stage::sky:
            return "sky";
        case stage::clouds:
            return "clouds";
        case stage::wind:
            return "wind";
        case stage::antialiasing:
            return "anti-aliasing";
    }
    return "";
}

void picture(int16_t tett, int16_t sm0r, int16_t ali, progress_fn progress, bool seamless, bool each_pass) {
    auto tell = [&](stage s, int done, int total) {
        if (progress) progress(s, done, total);
    };
    // An animation shows the puffs and the passes one by one, and a seamless
    // picture wraps each; a still picture takes the puffs in one call, on
    // threads where it is big, and the anti-aliasing passes together.
    const bool all_at_once = !seamless && !each_pass;
    tell(stage::sky, 0, 1);
    setpicturestep("while painting the sky");
    gradvis();
    setpicturestep("while drawing the cloud puffs");
    if (all_at_once) {
        tell(stage::clouds, 0, tett);
        megadots(tett);
    } else {
        for (int16_t teller = 0; teller < tett; ++teller) {
            tell(stage::clouds, teller, tett);
            const int16_t Y = random(Yoppl);
            const int16_t X = random(Xoppl);
            if (seamless)
                megadot_wrapped(X, Y);
            else
                megadot(X, Y);
        }
    }
    for (int16_t teller = 0; teller < sm0r; ++teller) {
        setpicturestep("during wind pass", teller + 1, sm0r);
        tell(stage::wind, teller, sm0r);
        if (seamless)
            smear_seamless();
        else
            smear();
    }
    if (all_at_once && ali > 1) {
        setpicturestep("during the anti-aliasing passes");
        tell(stage::antialiasing, 0, ali);
        aliasall_passes(ali);
    } else {
        for (int16_t teller = 0; teller < ali; ++teller) {
            setpicturestep("during anti-aliasing pass", teller + 1, ali);
            tell(stage::antialiasing, teller, ali);
            if (seamless)
                aliasall_seamless();
            else
                aliasall();
        }
    }
    setpicturestep(nullptr);
}
