#pragma once
// The controlling terminal's modes, entered in one place and restored on
// every exit path: a normal return, exit(), and SIGINT, SIGTERM and SIGHUP
// (which are re-raised after the restore, so the exit status stays theirs).
// Ctrl-Z puts them back too while the program is stopped, and takes them up
// again when it goes on.

namespace terminal {
// True when the descriptor is a terminal.
bool is_tty(int fd);
// Saves the modes as found (once) and arms the restore on every exit path.
void guard();
// Keys one at a time without echo (on), or back to line mode with echo.
void keys_raw(bool on);
// The alternate screen with the cursor hidden (on), or the main screen with
// the cursor shown.
void alt_screen(bool on);
// Puts everything back as found. Safe to call from a signal handler.
void restore();
}  // namespace terminal
