#pragma once
// The text console and the keyboard. Text goes out through std::cout (with
// std::endl for line ends); numbers come in through readnumber, which first
// flushes std::cout so that a prompt is on the screen before the read waits.
// Keys typed in the terminal and keys pressed in a graphics window arrive in
// one queue, in the order they were pressed.

#include <cstdint>

// Blanks the text screen and puts the cursor in its top-left corner; writes
// nothing when standard output is not a terminal.
void clrscr();
// Waits for one key and returns its code, 0 to 255, without echo. A key
// without a character code gives 0, then a second code at the next getch.
// The end of input ends the program (status 1) while graphics is closed; while
// the picture shows it ends the wait, unless the display has keys of its own.
int16_t getch();
// Non-zero while a key is waiting; never waits and never takes the key.
// Presenting the picture is its side effect: each call lets the display
// show the frame when a present is due (cheap otherwise), so the stages call
// it between columns to show the passes as they run.
int16_t kbhit();
// Reads one whole decimal number: white space skipped, an optional sign, the
// digits; what ends the number stays for the next read. Returns false when
// the text is not a number (dropping the rest of its line) or when the number
// does not fit in 16 bits. The end of input ends the program (status 1).
bool readnumber(int16_t& value);
// True when the console's character set (the locale's) is code page 437.
bool codepage437();
// Ends the program when memory has run out: the picture closed, the terminal
// as it was found, then one line on standard error saying so (with the
// picture's size, unless it is 0) and status 1.
[[noreturn]] void out_of_memory(int width, int height);
// For a terminal that closes when the program ends (the desktop menu's):
// on every way out but a signal, once everything else the program writes at
// its end is out (the credits, the names of saved pictures), says so and
// waits for a key. Keys typed before that do not count. Nothing waits where
// standard input or output is not a terminal. Called first thing.
void hold_at_exit();
