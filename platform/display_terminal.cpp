// The terminal display (not yet built): the terminal cannot show pictures.
#include "display.h"

std::unique_ptr<display::backend> display::open_terminal(const frame&) { return nullptr; }
