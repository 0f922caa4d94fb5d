#pragma once
// A run of pictures of consecutive seeds, made side by side in worker
// processes.

#include <cstdint>

#include "options.h"

// Makes the s.count pictures from `seed` up in worker processes, one picture
// at a time in each, since the surface and the display are the process's
// own. At the first picture that cannot be written the other workers are
// stopped; its message is said and the status is 1.
int render_run(const settings& s, uint16_t seed);
