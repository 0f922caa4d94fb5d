// Kept apart: term.h defines a great many short names as macros.
#include "platform/displays/terminfo.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

terminfo::description terminfo::describe(const char* term) {
    description d;
    if (!term || !*term) return d;
    // setupterm replaces the library's current terminal, which is put back.
    TERMINAL* before = cur_term;
    int error = 0;
    if (setupterm(const_cast<char*>(term), STDOUT_FILENO, &error) == OK) {
        d.known = true;
        const char* cup = tigetstr(const_cast<char*>("cup"));
        d.addressing = cup != nullptr && cup != reinterpret_cast<char*>(-1);
        d.colours = tigetnum(const_cast<char*>("colors"));
        del_curterm(cur_term);
    }
    set_curterm(before);
    return d;
}
