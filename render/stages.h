#pragma once
// The picture stages. Each works in place on the screen, through the surface.

#include <cstdint>

// Paints the sky: bands whose colour rises by one from 120 at the top row.
void gradvis();
// One cloud puff centred at column X, row Y.
void megadot(int16_t X, int16_t Y);
// `count` puffs, each at random(Yoppl) then random(Xoppl) as the one before
// left the generator, the picture that of as many calls of megadot. Where
// the picture would take more than one thread, it is painted in bands of
// rows on threads.
void megadots(int16_t count);
// One wind-smear pass. A key waiting ends it: on one thread before the next
// column; on threads at the next group of columns (the groups threads have
// already taken are finished), so the pass may run on past the column where
// the key came.
void smear();
// One anti-aliasing pass; a key waiting ends it as it ends smear, on threads
// at the next strip of columns.
void aliasall();
// `count` anti-aliasing passes, the picture and the keyboard rule those of
// as many calls of aliasall. Their strips go through all the passes at
// once, on as many threads as a pass would take, and the picture shows none
// of them until a strip is done (on one thread, until every strip is).
void aliasall_passes(int16_t count);
// The new colour of the pixel at column X, row Y under one pass.
int16_t antialias(int16_t X, int16_t Y);
