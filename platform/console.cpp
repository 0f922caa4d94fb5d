// The console (a first, minimal form): keys come only from the queue.
#include "console.h"

#include <iostream>

#include "display.h"
#include "keyqueue.h"

void clrscr() {}

int16_t getch() {
    std::cout << std::flush;
    surface::refresh();
    if (keyqueue::empty()) return 13;
    return keyqueue::pop();
}

int16_t kbhit() {
    surface::tick();
    return keyqueue::empty() ? 0 : 1;
}

bool readnumber(int16_t& value) {
    std::cout << std::flush;
    int v = 0;
    if (!(std::cin >> v)) std::exit(1);
    value = static_cast<int16_t>(v);
    return true;
}
