#pragma once
// How a pass on one thread works its columns in groups and still stops
// after exactly the columns the one-pixel pass would have done: the
// keyboard is asked before each column of a group, before the group is
// worked, and a waiting key cuts the group short there.

#include <algorithm>

#include "platform/console/console.h"

// Columns x0 to W - 1 in groups of `width`; each(x, n) works the n columns
// from x; key_waiting() is the look before a column. False when a waiting
// key ended the pass.
template <typename Each, typename Look>
bool column_groups(int x0, int W, int width, Each each, Look key_waiting) {
    for (; x0 < W; x0 += width) {
        const int whole = std::min(width, W - x0);
        int n = 0;
        while (n < whole && !key_waiting()) ++n;
        if (n > 0) each(x0, n);
        if (n < whole) return false;
    }
    return true;
}

// The same, asking the keyboard.
template <typename Each>
bool column_groups(int x0, int W, int width, Each each) {
    return column_groups(x0, W, width, each, [] { return kbhit() != 0; });
}
