// The yardstick as a whole program, for comparing whole processes with the
// batch renderer: the same picture by the plain passes, written as a PGM.
//   yardstick-render WIDTH HEIGHT DENSITY WIND AA SEED FILE

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/files/image_file.h"
#include "platform/surface/graphics.h"
#include "platform/system/random.h"
#include "render/yardstick.h"

int main(int argc, char** argv) {
    if (argc != 8) {
        std::cerr << "usage: yardstick-render WIDTH HEIGHT DENSITY WIND AA SEED FILE\n";
        return 2;
    }
    const int W = std::atoi(argv[1]), H = std::atoi(argv[2]);
    headless::use_offscreen();
    Xoppl = static_cast<int16_t>(W);
    Yoppl = static_cast<int16_t>(H);
    Vmodus = 4;
    headless::set_size(W, H);
    rt::srand(static_cast<uint16_t>(std::atoi(argv[6])));
    grafikk();
    yardstick::picture(static_cast<int16_t>(std::atoi(argv[3])), static_cast<int16_t>(std::atoi(argv[4])),
                       static_cast<int16_t>(std::atoi(argv[5])));
    std::string error;
    if (!image_file::write_pgm(argv[7], headless::pixels(), W, H, error)) {
        std::cerr << error << '\n';
        return 1;
    }
    return 0;
}
