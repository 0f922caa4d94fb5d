/*
 * Reads the wall clock in whole seconds through the C library.
 */
#include "platform/system/clock.h"

#include <ctime>

long clock_seconds() { return static_cast<long>(std::time(nullptr)); }
