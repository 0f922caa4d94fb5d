#pragma once
// The display geometry, chosen from the driver's mode table or as a free
// size, and opening the 256-colour display at it.

#include <cstdint>

#include "platform/surface/graphics.h"

// Screen width and height in pixels, and the driver's mode number (0 to 4).
// Set once, by choosemode or choosesize, read by the mode callback and every
// stage. They are the one owner of the picture's size: grafikk opens the
// surface at it, and choosing another closes a surface that is open, so a
// pass never sees a size the surface was not opened at.
extern int16_t Xoppl;
extern int16_t Yoppl;
extern int16_t Vmodus;

// Stores the mode-table row of a menu key into the geometry: the digits 1 to
// 4 their own rows, every other code the default 1024x768. The display opens
// at the table's size.
void choosemode(int16_t key);

// A free size in place of a mode (the batch renderer's, the tests'): sets the
// geometry and the size the display opens at together, the mode the default
// one that the size stands in for. A size the stages cannot draw (see
// headless::set_size) changes nothing and gives false.
bool choosesize(int width, int height);

// The mode callback: answers Vmodus.
int16_t DetectVGA256();

// Registers the driver, opens the display in mode Vmodus, loads the ramp.
void grafikk();
