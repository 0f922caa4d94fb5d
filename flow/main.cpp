// Vaporillantrix: asks for a display mode and three numbers, paints a cloudy
// sky, waits for a key and shows the credits.

#include <iostream>
#include <new>
#include <string_view>

#include "flow/credits.h"
#include "flow/dialogs.h"
#include "flow/remake.h"
#include "flow/sequence.h"
#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"

namespace {

constexpr const char* usage =
    "Usage: vaporillantrix [--help | --version | --hold]\n"
    "\n"
    "Paints a synthetic cloudy sky in 256 colours. Asks for a video mode and three\n"
    "numbers (cloud density, wind velocity, anti-aliasing factor), paints the sky in a\n"
    "window, or in the terminal where there is no desktop, and waits for a key; the\n"
    "answers may come from a pipe. Every other argument is ignored.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  print the version and exit\n"
    "  --hold     after the credits, wait for a key (for a terminal that closes\n"
    "             when the program ends, as the desktop menu's does)\n"
    "\n"
    "While the picture shows, PrintScreen or Ctrl+S saves it into the current folder\n"
    "as vaporillantrix-YYYYMMDD-HHMMSS.png, whose Comment names the command that\n"
    "paints it again; in a window, Alt+Enter or F11 switches to full screen and back.\n"
    "vaporillantrix-render paints pictures into files without a display.\n";

// --help or --version, the first of them given, answered; false when neither
// is there, and every argument is ignored.
bool answered(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg == "--help") {
            std::cout << usage;
        } else if (arg == "--version") {
            std::cout << "vaporillantrix " VAPORILLANTRIX_VERSION "\n";
        } else {
            continue;
        }
        std::cout.flush();
        return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answered(argc, argv)) return std::cout.good() ? 0 : 1;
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
