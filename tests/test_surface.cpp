#include <gtest/gtest.h>

#include "../display/modes.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"

TEST(Surface, OpensInTheModeOfTheCallback) {
    headless::use_offscreen();
    choosemode('1');
    grafikk();
    EXPECT_EQ(headless::width(), 320);
    EXPECT_EQ(headless::height(), 200);
    closegraph();
}
