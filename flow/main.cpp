// Vaporillantrix: asks for a display mode and three numbers, paints a cloudy
// sky, waits for a key and shows the credits.

#include <new>
#include <string_view>

#include "../display/modes.h"
#include "../platform/console.h"
#include "../platform/graphics.h"
#include "../platform/random.h"
#include "credits.h"
#include "dialogs.h"
#include "remake.h"
#include "sequence.h"

int main(int argc, char** argv) {
    // The desktop menu's entry starts it so: its terminal closes at the end.
    for (int k = 1; k < argc; ++k)
        if (std::string_view(argv[k]) == "--hold") {
            hold_at_exit();
            break;
        }
    int16_t tett, sm0r, ali;
    // The picture's size is known once the menu has been answered.
    bool sized = false;
    try {
        randomize();
        videomodus();
        sized = true;
        verdier(tett, sm0r, ali);
        setremakecommand(remake_command(Xoppl, Yoppl, tett, sm0r, ali, rt::seeded()));
        grafikk();
        picture(tett, sm0r, ali);
        getch();
        closegraph();
        credits();
    } catch (const std::bad_alloc&) {
        out_of_memory(sized ? Xoppl : 0, sized ? Yoppl : 0);
    }
    return 0;
}
