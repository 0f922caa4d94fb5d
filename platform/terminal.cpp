// Terminal modes (a first, minimal form: only the alternate screen changes).
#include "terminal.h"

#include <unistd.h>

#include <cstring>
#include <iostream>

bool terminal::is_tty(int fd) { return isatty(fd) == 1; }
void terminal::guard() {}
void terminal::keys_raw(bool) {}

void terminal::alt_screen(bool on) {
    if (!is_tty(STDOUT_FILENO)) return;
    std::cout << std::flush;
    const char* seq = on ? "\033[?1049h\033[?25l" : "\033[?25h\033[?1049l";
    if (write(STDOUT_FILENO, seq, std::strlen(seq)) < 0) return;
}

void terminal::restore() {}
