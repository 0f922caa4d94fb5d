#pragma once
// The graphics surface: one 8-bit indexed frame buffer and a palette of 256
// entries of 6-bit red, green and blue. It guarantees:
// - drawing is clipped to the screen; getpixel off the screen returns 0 and
//   putpixel off the screen does nothing;
// - only the low 8 bits of a colour count;
// - getpixel returns what was last written;
// - drawing while graphics is closed prints the library's message and ends
//   the program with status 255.
// The driver "Svga256" is built in; initgraph shows the frame buffer through
// whichever display back end is available (window, terminal or off-screen).

#include <cstddef>
#include <cstdint>

enum : int16_t { SOLID_FILL = 1 };

// Registers a driver name with its mode callback; returns the driver number.
int16_t installuserdriver(const char* name, int16_t (*detect)());
// With *graphdriver == 0, asks the registered callback for the mode and opens
// the display in it. On failure graphics stays closed; nothing is reported.
void initgraph(int16_t* graphdriver, int16_t* graphmode, const char* path);
void closegraph();

void setpalette(int16_t index, int16_t colour);
void setrgbpalette(int16_t index, int16_t red, int16_t green, int16_t blue);
void setfillstyle(int16_t pattern, int16_t colour);
void setcolor(int16_t colour);
void fillellipse(int16_t x, int16_t y, int16_t xradius, int16_t yradius);
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// The frame buffer's cells are a type of their own, not a character type, so
// the compiler knows a pixel store never changes the surface's bookkeeping
// and can keep it in registers across a whole pass.
enum class pixel_t : uint8_t {};

namespace surface {
// The open frame buffer; width and height are 0 while graphics is closed, so
// every access then takes the slow path below.
inline pixel_t* pixels = nullptr;
inline int width = 0;
inline int height = 0;

int16_t getpixel_slow(int16_t x, int16_t y);
void putpixel_slow(int16_t x, int16_t y);
}  // namespace surface

inline int16_t getpixel(int16_t x, int16_t y) {
    if (static_cast<unsigned>(x) < static_cast<unsigned>(surface::width) &&
        static_cast<unsigned>(y) < static_cast<unsigned>(surface::height))
        return static_cast<uint8_t>(
            surface::pixels[static_cast<size_t>(y) * surface::width + x]);
    return surface::getpixel_slow(x, y);
}

inline void putpixel(int16_t x, int16_t y, int16_t colour) {
    if (static_cast<unsigned>(x) < static_cast<unsigned>(surface::width) &&
        static_cast<unsigned>(y) < static_cast<unsigned>(surface::height))
        surface::pixels[static_cast<size_t>(y) * surface::width + x] =
            static_cast<pixel_t>(colour & 0xFF);
    else
        surface::putpixel_slow(x, y);
}
