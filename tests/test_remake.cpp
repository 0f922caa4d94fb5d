// The command that paints a picture again.

#include <gtest/gtest.h>

#include "flow/remake.h"
#include "platform/system/random.h"

// Compares the whole command text, since its words and their order are what a user runs to get the
// picture back, and checks that the seed it needs can still be read after draws have moved the
// generator on.
TEST(Remake, NamesTheMenuKeyOfATableSizeAndTheSizeOfAnyOther) {
    struct {
        int16_t width, height;
        const char* size;
    } cases[] = {
        {320, 200, "--mode 1"},           {640, 400, "--mode 2"},  {640, 480, "--mode 3"},
        {800, 600, "--mode 4"},           {1024, 768, "--mode 5"}, {640, 200, "--size 640x200"},
        {1920, 1080, "--size 1920x1080"},
    };
    // Both sides must match a table size: 640x400 becomes --mode 2, but 640x200 stays a --size.
    for (const auto& c : cases)
        EXPECT_EQ(
            remake_command(c.width, c.height, 500, 3, 2, 39840),
            std::string("vaporillantrix-render ") + c.size + " --density 500 --wind 3 --aa 2 --seed 39840")
            << c.width << "x" << c.height;
}

TEST(Remake, NamesASeamlessPictureAndItsColoursAfterTheSeed) {
    const std::string base = "vaporillantrix-render --mode 1 --density 9 --wind 1 --aa 0 --seed 7";
    // With false and an empty string neither option appears.
    EXPECT_EQ(remake_command(320, 200, 9, 1, 0, 7, false, ""), base);
    EXPECT_EQ(remake_command(320, 200, 9, 1, 0, 7, true, ""), base + " --seamless");
    EXPECT_EQ(remake_command(320, 200, 9, 1, 0, 7, false, "#000000,#ffffff"),
              base + " --colors=#000000,#ffffff");
    EXPECT_EQ(remake_command(320, 200, 9, 1, 0, 7, true, "#102030,#405060"),
              base + " --seamless --colors=#102030,#405060");
}

TEST(Remake, TheSeedIsTheOneTheGeneratorWasLastStartedFrom) {
    rt::srand(65535);
    // This draw changes the running state, so seeded() must return the stored start, 65535,
    // unsigned.
    rt::rand();
    EXPECT_EQ(rt::seeded(), 65535);
    rt::srand(0);
    EXPECT_EQ(rt::seeded(), 0);
}
