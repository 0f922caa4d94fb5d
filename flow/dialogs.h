#pragma once
// The start-up dialogs in the text console.

#include <cstdint>

// The video-mode menu: sets Xoppl, Yoppl and Vmodus from the key pressed.
void videomodus();
// The three parameter prompts, each repeated until its answer is in range.
void verdier(int16_t& tett, int16_t& sm0r, int16_t& ali);
