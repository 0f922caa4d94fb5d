// Vaporillantrix: asks for a display mode and three numbers, paints a cloudy
// sky, waits for a key and shows the credits.

#include "../display/modes.h"
#include "../platform/console.h"
#include "../platform/graphics.h"
#include "credits.h"
#include "dialogs.h"
#include "random.h"
#include "remake.h"
#include "sequence.h"

int main() {
    int16_t tett, sm0r, ali;
    randomize();
    videomodus();
    verdier(tett, sm0r, ali);
    setremakecommand(remake_command(Xoppl, Yoppl, tett, sm0r, ali, rt::seeded()));
    grafikk();
    picture(tett, sm0r, ali);
    getch();
    closegraph();
    credits();
    return 0;
}
