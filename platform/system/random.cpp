/*
 * Restarts the random sequence from the clock's seconds.
 */
#include "platform/system/random.h"

#include "platform/system/clock.h"

// Seeds repeat every 65536 seconds, about 18 hours.
uint16_t clock_seed() { return static_cast<uint16_t>(clock_seconds() & 0xFFFF); }

void randomize() { rt::srand(clock_seed()); }
