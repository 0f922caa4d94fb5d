/*
 * Clock seeding for the generator; the seeds recur after 65536 seconds.
 */
#include "random.h"

#include "../platform/clock.h"

void randomize() { rt::srand(static_cast<uint16_t>(clock_seconds() & 0xFFFF)); }
