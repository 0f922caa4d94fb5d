// The window display (not yet built): no window can be had.
#include "display.h"

std::unique_ptr<display::backend> display::open_window(const frame&) { return nullptr; }
