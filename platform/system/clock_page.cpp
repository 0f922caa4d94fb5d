// The page's clock: a link's ?seed= stands in for the clock's seconds, so
// that it shows the same picture to everyone who opens it.

#include <emscripten.h>

#include "platform/system/clock.h"

namespace {
// clang-format off
EM_JS(double, page_seconds, (), { return Module.page.seconds(); });
// clang-format on
}  // namespace

long clock_seconds() { return static_cast<long>(page_seconds()); }
