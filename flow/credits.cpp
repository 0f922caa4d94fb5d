#include "credits.h"

void credits() {}
