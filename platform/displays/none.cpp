// No window and no terminal picture, for programs that only write files: so
// that they load neither library, which costs more than their pictures at
// start-up.

#include "platform/surface/display.h"

std::unique_ptr<display::backend> display::open_window(const frame&) { return nullptr; }

std::unique_ptr<display::backend> display::open_terminal(const frame&) { return nullptr; }
