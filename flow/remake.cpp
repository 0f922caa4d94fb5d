/*
 * Builds the command text from a picture's size, numbers and seed, with optional flags appended
 * last.
 */
#include "flow/remake.h"

#include "geometry/modes.h"

std::string remake_command(int16_t width, int16_t height, int16_t tett, int16_t sm0r, int16_t ali,
                           uint16_t seed, bool seamless, const std::string& colors) {
    std::string size;
    // Menu keys count from 1, so 800x600 in row 3 gives "--mode 4".
    for (int row = 0; row < 5; ++row)
        if (modetable[row][0] == width && modetable[row][1] == height)
            size = "--mode " + std::to_string(row + 1);
    // Still empty means no table row matched: 500x300 becomes "--size 500x300".
    if (size.empty()) size = "--size " + std::to_string(width) + "x" + std::to_string(height);
    std::string command = "vaporillantrix-render " + size + " --density " + std::to_string(tett) +
                          " --wind " + std::to_string(sm0r) + " --aa " + std::to_string(ali) + " --seed " +
                          std::to_string(seed);
    if (seamless) command += " --seamless";
    if (!colors.empty()) command += " --colors=" + colors;
    return command;
}
