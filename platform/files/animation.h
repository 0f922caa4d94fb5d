#pragma once
// The painting as an animation: a recorder that takes frames of the frame
// buffer as the painting goes on, and the animated GIF and PNG files made
// from them.
//
// The recorder is told when each step of the painting begins and over which
// stretch of the animation's time it is to be seen. A step that sweeps (a
// pass, which works the columns from left to right, each once) is shown as
// its front crossing the screen: a frame at a fraction f of its time shows
// the columns left of f × width as the pass leaves them and the others as it
// found them, which is the screen the moment the pass has done those columns.
// Since only the screens between steps are read, the frames are the same for
// every thread count the passes run on. A frame keeps only the rectangle
// that changed since the one before; a frame that changes nothing lengthens
// the one before.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/files/image_file.h"

namespace animation {

// One frame: the rectangle that changed, its pixels row after row, and how
// long it shows, in ticks (1 / fps of a second).
struct frame {
    int x, y, width, height;
    std::vector<uint8_t> pixels;
    long ticks;
};

// Starts recording the open frame buffer; the first frame comes at the first
// step. Whatever was recorded before is dropped.
void start();
// A step of the painting begins now and is seen from tick `from` to tick
// `to` of the animation (from <= to; a step after the one before). Frames
// fall on whole ticks: each tick from `from` up to, not including, `to`
// shows this step, at the fraction of its time that the tick has reached;
// a step that does not sweep shows as it stands at its start.
void step(double from, double to, bool sweeps);
// The last step has ended: the frame buffer as it stands now is the last
// frame, shown for `hold` ticks.
void finish(long hold);
// The frames recorded; the first is the whole screen.
const std::vector<frame>& frames();

// What a file of the animation is: its size, colours, speed and comment.
struct movie {
    int width, height;
    image_file::rgb8 palette[256];
    int fps;
    bool loop;            // plays again and again; otherwise once
    std::string comment;  // the command that makes the file again
};

// The animated GIF of the frames: a global colour table of the palette, each
// frame an image of its rectangle over the frames before it, its delay
// rounded to hundredths of a second on a running clock, so that the delays
// add up to the whole; the comment in a comment extension. Written whole or
// not at all, as image_file writes a picture; false with the message in
// `error`. Memory that runs out is thrown as std::bad_alloc, no file left.
bool write_gif(const std::string& path, const movie& m, const std::vector<frame>& frames, std::string& error);
// The animated PNG of the frames, whose default image, which viewers that do
// not animate show, is `still` (the last frame), outside the animation; the
// comment in a tEXt chunk, the pixel shape as image_file gives a still.
// Written and failing as write_gif.
bool write_apng(const std::string& path, const movie& m, const std::vector<frame>& frames,
                const uint8_t* still, std::string& error);

}  // namespace animation
