#include "dialogs.h"

#include "../display/modes.h"
#include "../platform/console.h"

void videomodus() { choosemode(getch()); }

void verdier(int16_t& tett, int16_t& sm0r, int16_t& ali) {
    readnumber(tett);
    readnumber(sm0r);
    readnumber(ali);
}
