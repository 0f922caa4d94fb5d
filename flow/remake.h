#pragma once
// The batch renderer's command line that paints a picture again.

#include <cstdint>
#include <string>

// "vaporillantrix-render --mode K --density T --wind S --aa A --seed N": the
// menu key of the mode when the size is one of the table's, else --size WxH.
std::string remake_command(int16_t width, int16_t height, int16_t tett, int16_t sm0r, int16_t ali,
                           uint16_t seed);
