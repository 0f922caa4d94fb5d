#pragma once
// The graphics surface: one 8-bit indexed frame buffer and a palette of 256
// entries of 6-bit red, green and blue. It guarantees:
// - drawing is clipped to the screen; getpixel off the screen returns 0 and
//   putpixel off the screen does nothing;
// - only the low 8 bits of a colour count;
// - getpixel returns what was last written;
// - drawing while graphics is closed prints the library's message and ends
//   the program with status 255;
// - what is drawn reaches the screen only through kbhit and getch (see
//   console.h): kbhit presents the frame when a present is due, getch while
//   it waits, so a pass that calls kbhit now and then shows as it runs.
// The driver "Svga256" is built in; initgraph shows the frame buffer through
// whichever display back end is available (window, terminal or off-screen).

#include <cstddef>
#include <cstdint>
#include <string>

enum : int16_t { SOLID_FILL = 1 };

// The built-in driver's modes 0 to 4, which are also the rows of the menu
// keys '1' to '5': width, height and mode number.
inline constexpr int16_t modetable[5][3] = {
    {320, 200, 0}, {640, 400, 1}, {640, 480, 2}, {800, 600, 3}, {1024, 768, 4}};

// Registers a driver name with its mode callback; returns the driver number.
int16_t installuserdriver(const char* name, int16_t (*detect)());
// With *graphdriver == 0, asks the registered callbacks for the mode and opens
// the display in it. On failure graphics stays closed, nothing is printed,
// and *graphdriver says why: -2 when no callback answered a mode 0 to 4, -3
// when there is no display to show the picture on.
void initgraph(int16_t* graphdriver, int16_t* graphmode, const char* path);
void closegraph();

void setpalette(int16_t index, int16_t colour);
void setrgbpalette(int16_t index, int16_t red, int16_t green, int16_t blue);
void setfillstyle(int16_t pattern, int16_t colour);
void setcolor(int16_t colour);
void fillellipse(int16_t x, int16_t y, int16_t xradius, int16_t yradius);
void line(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

// The batch renderer's command that paints the picture on the screen again.
// Displays that save or show the picture keep it with it (a saved PNG's
// comment, say); it stands until it is set again.
void setremakecommand(const std::string& command);
// How far the picture on the screen has come, for displays that save it
// unfinished: `what` is the step under way, told as "during wind pass" with
// `step` of `steps`, or as "while painting the sky" with no steps (0); nullptr
// once the picture is painted, when a saved file's Comment is the command
// above. Cheap: it only keeps what it is given, which must outlive the step.
void setpicturestep(const char* what, int step = 0, int steps = 0);

// What follows is how getpixel and putpixel stay cheap inline; the notes say
// why each type is as it is, for the optimizer, and promise nothing more.

// The frame buffer's cells are a type of their own, not a character type, so
// the compiler knows a pixel store never changes the surface's bookkeeping
// and can keep it in registers across a whole pass.
enum class pixel_t : uint8_t {};

namespace surface {
// The open frame buffer; null, with width and height 0, while graphics is
// closed. The sizes are longs so that no store of an int or unsigned (such as
// the random generator's state) can be taken to change them.
inline pixel_t* pixels = nullptr;
// The start of every row, so that finding a pixel takes a load rather than a
// multiplication (which the generator's steps keep busy in the smear).
inline pixel_t* const* rows = nullptr;
inline long width = 0;
inline long height = 0;

[[noreturn]] void not_initialized();

inline bool inside(int x, int y) {
    return static_cast<unsigned long>(static_cast<long>(x)) < static_cast<unsigned long>(width) &&
           static_cast<unsigned long>(static_cast<long>(y)) < static_cast<unsigned long>(height);
}
}  // namespace surface

// Inline, and with no call on the way out but the one that never returns, so
// that a pass keeps the surface's bookkeeping in registers. They take ints,
// which every 16-bit coordinate fits, so callers need not truncate first.
inline int16_t getpixel(int x, int y) {
    if (surface::inside(x, y)) [[likely]]
        return static_cast<uint8_t>(surface::rows[y][x]);
    if (!surface::pixels) surface::not_initialized();
    return 0;
}

inline void putpixel(int x, int y, int colour) {
    if (surface::inside(x, y)) [[likely]]
        surface::rows[y][x] = static_cast<pixel_t>(colour & 0xFF);
    else if (!surface::pixels)
        surface::not_initialized();
}

// For stages that walk many pixels at once: the bytes of row y (0 <= y <
// height), width of them, one pixel a byte. Rows lie rowpitch() cells apart
// in one block, so a column's bytes are rowpitch() apart too. Writing there
// is drawing with putpixel, unclipped.
inline pixel_t* rowbytes(int y) {
    if (!surface::pixels) surface::not_initialized();
    return surface::rows[y];
}

inline long rowpitch() { return surface::width; }
