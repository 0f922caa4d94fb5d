// Terminal modes (a first, minimal form: nothing is changed yet).
#include "terminal.h"

#include <unistd.h>

bool terminal::is_tty(int fd) { return isatty(fd) == 1; }
void terminal::guard() {}
void terminal::keys_raw(bool) {}
void terminal::alt_screen(bool) {}
void terminal::restore() {}
