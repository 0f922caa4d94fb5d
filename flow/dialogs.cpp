#include "flow/dialogs.h"

#include <iostream>

#include "geometry/modes.h"
#include "platform/console/console.h"

namespace {

// One prompt: asks until the answer is a number from lowest to highest.
void ask(int16_t& value, const char* prompt, int16_t lowest, int16_t highest, const char* error,
         const char* again) {
    std::cout << prompt;
    while (!readnumber(value) || value < lowest || value > highest) {
        std::cout << error << std::endl;
        std::cout << again;
    }
}

}  // namespace

void videomodus() {
    clrscr();
    std::cout << "CHOOSE VIDEOMODE:" << std::endl;
    std::cout << "------------------" << std::endl;
    std::cout << "Type 1 for 320x200" << std::endl;
    std::cout << "Type 2 for 640x400" << std::endl;
    std::cout << "Type 3 for 640x480" << std::endl;
    std::cout << "Type 4 for 800x600" << std::endl;
    std::cout << "Type 5 for 1024x768 (Default)" << std::endl;
    choosemode(getch());
}

void verdier(int16_t& tett, int16_t& sm0r, int16_t& ali) {
    clrscr();
    // The program's own title, as it always read: not the package's version
    // (the CMake project's), which may move on without it.
    std::cout << "VAPORILLANTRIX v0.9" << std::endl << std::endl;
    ask(tett, "Type in cloud density (0-1000):", 0, 1000,
        "Error 0x20AC: Number must be within range 0-1000 !", "Type in cloud density:");
    ask(sm0r, "Type in wind velocity (0-10):", 0, 10, "Error 0x10AC: Number must be within range 0-10 !",
        "Type in wind velocity:");
    ask(ali, "Type in anti-aliasing factor (0-10):", 0, 10,
        "Error 0x21AB: Number must be within range 0-10 !", "Type in anti-aliasing factor:");
}
