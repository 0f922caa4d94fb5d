#pragma once
// One picture of the batch renderer, painted off the screen and written to
// its file.

#include <cstdint>
#include <string>

#include "options.h"

// Paints the picture of `s` with `seed` on the surface already chosen, with
// the progress line where it is allowed, and writes its file; false with the
// message in `error` when the file cannot be written or memory runs out.
bool render_one(const settings& s, uint16_t seed, std::string& error);

// The name of the picture with `seed`: the output name with each {seed}
// replaced by it.
std::string output_for(const settings& s, uint16_t seed);
