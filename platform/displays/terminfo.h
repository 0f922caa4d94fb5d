#pragma once
// What the terminal's own description (its terminfo entry) says about it,
// read by ncurses' terminfo library (platform only).

namespace terminfo {

struct description {
    bool known = false;       // the terminal type has an entry
    bool addressing = false;  // it can move the cursor to a row and column
    int colours = -1;         // how many colours it shows; -1 for none
};

// The entry of the terminal type `term` (TERM's value); unknown for an empty
// name or one without an entry.
description describe(const char* term);

}  // namespace terminfo
