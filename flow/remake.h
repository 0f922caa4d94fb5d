#pragma once
// The batch renderer's command line that paints a picture again.

#include <cstdint>
#include <string>

// "vaporillantrix-render --mode K --density T --wind S --aa A --seed N": the
// menu key of the mode when the size is one of the table's, else --size WxH;
// then --seamless for a picture that wraps, and --colors=FROM,TO for a ramp
// of other colours (`colors` as "#rrggbb,#rrggbb", empty for the program's
// own), joined by "=" so that a shell does not take its # for a comment.
std::string remake_command(int16_t width, int16_t height, int16_t tett, int16_t sm0r, int16_t ali,
                           uint16_t seed, bool seamless = false, const std::string& colors = "");
