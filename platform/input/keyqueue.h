#pragma once
// Keys that have arrived but not yet been read, in the order they arrived.
// Display back ends push what the user pressed; kbhit and getch read here.

#include <cstdint>

namespace keyqueue {
void push(uint8_t code);
// A key without a character code: 0, then its second code.
void push_special(uint8_t second);
bool empty();
uint8_t pop();
void clear();
}  // namespace keyqueue
