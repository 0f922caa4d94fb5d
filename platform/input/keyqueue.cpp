/*
 * One first-in, first-out byte queue shared by all callers; a special key takes two pops.
 */
#include "platform/input/keyqueue.h"

#include <deque>

namespace {
std::deque<uint8_t> keys;
}

void keyqueue::push(uint8_t code) { keys.push_back(code); }

void keyqueue::push_special(uint8_t second) {
    keys.push_back(0);
    keys.push_back(second);
}

bool keyqueue::empty() { return keys.empty(); }

// Needs empty() false first: front() on an empty deque is undefined.
uint8_t keyqueue::pop() {
    const uint8_t code = keys.front();
    keys.pop_front();
    return code;
}

void keyqueue::clear() { keys.clear(); }
