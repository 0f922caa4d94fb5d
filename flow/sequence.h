#pragma once
// The picture part of the main sequence, shared by the interactive program
// and the batch renderer.

#include <cstdint>

// The picture's stages, in the order they run.
enum class stage { sky, clouds, wind, antialiasing };
// A stage's name, as a progress line shows it.
const char* stage_name(stage s);

// Told before each stage step: which stage, how many of its steps are done,
// and how many there are.
using progress_fn = void (*)(stage s, int done, int total);

// The sky, tett puffs (row drawn before column), sm0r smear passes and ali
// anti-aliasing passes, on the open display. A seamless picture wraps from
// its right edge to its left: each puff is drawn again a width away wherever
// it crosses an edge, and the anti-aliasing takes its neighbours across it.
// The puffs are drawn in one call (megadots) and the anti-aliasing passes
// worked together (aliasall_passes), and progress told once for each,
// unless `each_pass` asks to see the picture after every puff and pass.
void picture(int16_t tett, int16_t sm0r, int16_t ali, progress_fn progress = nullptr, bool seamless = false,
             bool each_pass = false);
