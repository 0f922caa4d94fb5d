#pragma once
// The display geometry, the mode table, and opening the 256-colour display.

#include <cstdint>

// Screen width and height in pixels, and the driver's mode number (0 to 4).
// Set once from the mode table, read by the mode callback and every stage.
extern int16_t Xoppl;
extern int16_t Yoppl;
extern int16_t Vmodus;

// Rows of the mode table for the menu keys '1' to '5': Xoppl, Yoppl, Vmodus.
inline constexpr int16_t modetable[5][3] = {
    {320, 200, 0}, {640, 400, 1}, {640, 480, 2}, {800, 600, 3}, {1024, 768, 4}};

// Stores the mode-table row of a menu key into the geometry: the digits 1 to
// 4 their own rows, every other code the default 1024x768.
void choosemode(int16_t key);

// The mode callback: answers Vmodus.
int16_t DetectVGA256();

// Registers the driver, opens the display in mode Vmodus, loads the ramp.
void grafikk();
