// Runs the real surface in the terminal it is started in, for the terminal
// display's tests: opens the mode of the menu key given as the argument,
// paints the sky with a pure blue and a white disc, keeps the display going
// as the passes do until a key is typed, then reads the key and closes; with
// "exit" after the key, it ends the program with the picture still showing.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/surface/graphics.h"
#include "render/stages.h"

namespace {

bool typed() {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    return poll(&in, 1, 0) > 0;
}

void disc(int16_t x, int16_t colour) {
    setfillstyle(SOLID_FILL, colour);
    setcolor(colour);
    fillellipse(x, static_cast<int16_t>(Yoppl / 2), static_cast<int16_t>(Xoppl / 5),
                static_cast<int16_t>(Yoppl / 3));
}

}  // namespace

int main(int argc, char** argv) {
    choosemode(argc > 1 ? argv[1][0] : '1');
    grafikk();
    gradvis();
    disc(static_cast<int16_t>(Xoppl / 4), 0);
    disc(static_cast<int16_t>(3 * Xoppl / 4), 255);
    while (!kbhit() && !typed()) usleep(5000);
    if (argc > 2 && std::strcmp(argv[2], "exit") == 0) std::exit(0);
    getch();
    closegraph();
    return 0;
}
