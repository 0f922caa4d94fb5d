#pragma once
// The controlling terminal's modes, entered in one place and restored on
// every exit path: a normal return, exit(), the signals that end a program
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE) and the fatal ones (SIGABRT,
// where an uncaught exception ends, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP,
// SIGSYS), in whichever thread they come, which
// then take the action they had before guard (their default one, so the exit
// status stays theirs). A restore in a handler runs with every signal held
// off; the ending signals and Ctrl-Z are held off too while the modes change
// outside one. Not covered, since no program can be: SIGKILL and _exit. A
// signal the program was started with ignored stays ignored. On the way out
// nothing waits for a terminal that has stopped reading: what it cannot take
// at once is dropped. Ctrl-Z puts the modes back too while the program is
// stopped, and takes them up again when it goes on.

namespace terminal {
// True when the descriptor is a terminal.
bool is_tty(int fd);
// Saves the modes as found (once) and arms the restore on every exit path.
void guard();
// Keys one at a time without echo (on), or back to line mode with echo; with
// every_key, flow control is off too, so that Ctrl+S and Ctrl+Q are keys.
// They are the modes of the terminal that keys_fd reads.
void keys_raw(bool on, bool every_key = false);
// The terminal keys are typed on: standard input where it is a terminal,
// else the controlling terminal, opened once (as pagers do) for the keys
// while the picture shows; -1 where there is none.
int keys_fd();
// The alternate screen with the cursor hidden (on), or the main screen with
// the cursor shown.
void alt_screen(bool on);
// True while the alternate screen is the program's to draw on; false from
// the moment it starts to be handed back.
bool alt_screen_on();
// Puts everything back as found.
void restore();
// Flushes std::cout; the first time standard output turns out not to take
// what is written (closed, a full device), says so on standard error.
void flush_output();
}  // namespace terminal
