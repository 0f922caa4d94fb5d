// The batch renderer (a first form): the default picture into nothing.
#include "../display/modes.h"
#include "../flow/random.h"
#include "../flow/sequence.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"

int main() {
    headless::use_offscreen();
    rt::srand(0);
    choosemode('5');
    grafikk();
    picture(200, 3, 2);
    closegraph();
    return 0;
}
