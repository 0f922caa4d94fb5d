#pragma once
// A progress line on standard error, for work that takes a while: shown only
// when standard error is a terminal, from half a second after the start, at
// most ten times a second, each time over the last, and cleared at the end or
// by an interrupt.

#include <string>

namespace progress {

// Lets the line show from now on, when `wanted` and standard error is a
// terminal, or keeps it from showing.
void allow(bool wanted);
// Starts the half second again, as a new piece of work begins.
void restart();
// Lets the next line show without waiting for its tenth of a second.
void hurry();
// Whether a line may show now; asks only the steady clock.
bool due();
// Writes `text` over the line. The first line also makes SIGINT and SIGTERM,
// where they still have their default action, clear it before they end the
// program as they would have.
void show(const std::string& text);
// Clears the line, if it shows.
void clear();
// Clears the line, if it shows, from the program's own signal handler.
void clear_from_signal();

}  // namespace progress
