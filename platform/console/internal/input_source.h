#pragma once
// Where the console reads, as the headless use of it points it elsewhere
// (the console's own files only).

#include <cstdint>

namespace console {
// Reads from fd from now on, afresh with nothing pending; -1 for nothing.
void read_from(int fd);
// The next kbhit reads the input, however soon after the last read.
void look_at_input();
// A key that kbhit makes pending after `looks` more looks (-1: none).
void key_at_look(long looks, uint8_t code);
// Keys come from the terminal fd from now on; what standard input still
// holds stays unread. The surface calls it as the picture shows, with the
// answers from a pipe and the keys typed on the controlling terminal.
void keys_from(int fd);
}  // namespace console
