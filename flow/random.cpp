#include "random.h"

#include <ctime>

void randomize() { rt::srand(static_cast<uint16_t>(std::time(nullptr) & 0xFFFF)); }
