#pragma once
// Opens the off-screen surface for a test and closes it again.

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <vector>

#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/input/keyqueue.h"
#include "platform/surface/graphics.h"

// The display in the mode of a menu key, or at a free size.
inline void open_display(int16_t key, int width = 0, int height = 0) {
    headless::use_offscreen();
    keyqueue::clear();
    if (width > 0)
        choosesize(width, height);
    else
        choosemode(key);
    grafikk();
}

// A copy of the screen as it stands.
inline std::vector<uint8_t> screen() {
    const uint8_t* p = headless::pixels();
    return std::vector<uint8_t>(p, p + static_cast<size_t>(headless::width()) * headless::height());
}

inline void fill_screen(int16_t colour) {
    for (int16_t y = 0; y < Yoppl; ++y)
        for (int16_t x = 0; x < Xoppl; ++x) putpixel(x, y, colour);
}

class Display : public ::testing::Test {
protected:
    void TearDown() override {
        closegraph();
        headless::set_size(0, 0);
        keyqueue::clear();
    }
};
