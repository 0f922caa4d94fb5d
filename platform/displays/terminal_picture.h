#pragma once
// The inside of the terminal display, open to its tests and benchmarks:
// fitting the picture into the terminal, turning a frame into one screen
// update, and the worker that writes those updates so that the passes never
// wait for the terminal.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/surface/display.h"

struct ChafaCanvas;
struct ChafaTermInfo;

namespace termpic {

// The terminal's size in character cells and the size of one cell in pixels.
struct grid {
    int cols, rows;
    int cell_width, cell_height;
};

// Where the picture goes, in cells counted from 0 at the top-left corner.
struct area {
    int col, row;
    int cols, rows;
};

// The largest area of shape 4:3 (in pixels) that fits the terminal above its
// last row, centred there.
area fit(const grid& g);

// The size of the terminal on the descriptor; 80x24 when it has none, and
// cells of 8x16 pixels when it does not tell their size.
grid measure(int fd);

// How the picture is drawn: an image protocol, or coloured symbols.
enum class pixels { kitty, sixel, iterm2, symbols };
// The colours that symbols can have.
enum class colours { direct, indexed, sixteen, eight, none };

// Why the terminal that the environment describes cannot show the picture
// at all (its description says it cannot move the cursor, or shows no
// colours and no images), as "TERM=dumb cannot move its cursor"; empty
// when it can, or when it has no description to tell.
std::string unusable(char** envp);

// What the picture's frame is made of, copied out of the surface.
struct snapshot {
    std::vector<pixel_t> indices;
    int width = 0;
    int height = 0;
    display::rgb6 palette[256];
};

// Turns frames into screen updates for the terminal that the environment
// describes, in the best way that terminal can show them.
class picture {
public:
    explicit picture(char** envp);
    ~picture();
    picture(const picture&) = delete;
    picture& operator=(const picture&) = delete;

    pixels pixel_mode() const { return pixels_; }
    colours colour_mode() const { return colours_; }

    // Appends the update that shows the frame on a terminal of that size to
    // out; with clear, the screen is blanked first.
    void render(const snapshot& s, const grid& g, bool clear, std::string& out);

private:
    ChafaTermInfo* info_;
    pixels pixels_;
    colours colours_;
    // With 16 or 8 colours, the picture is drawn here rather than by the
    // library, mixing only the terminal colours near the picture's own.
    void render_few(const snapshot& s, const area& a, std::string& out);

    ChafaCanvas* canvas_ = nullptr;
    area placed_{};
    int cell_width_ = 0;
    int cell_height_ = 0;
    std::vector<uint8_t> rgba_;
};

// Draws the frames it is given on a worker thread and writes each update to
// the descriptor in one piece. A frame given while the worker is busy waits
// in one slot, where a newer frame replaces it; the last frame given is
// drawn at the latest by finish(), unless finish(false) drops it.
// Nothing is written while may_write (when given) says no, nor once the
// program is ending; a terminal that stops reading holds up only the worker.
class presenter {
public:
    presenter(int fd, char** envp, bool (*may_write)() = nullptr);
    ~presenter();
    presenter(const presenter&) = delete;
    presenter& operator=(const presenter&) = delete;

    // Copies the frame for the worker; with clear, its update blanks the
    // screen first (also when a newer frame takes its place). Throws
    // std::bad_alloc once the worker has run out of memory.
    void submit(const display::frame& f, bool clear);
    // Shows one line of text on the terminal's last row, below the picture,
    // after what was given before it.
    void notice(const std::string& line);
    // Draws what is still waiting (or, without draw_waiting, drops it) and
    // stops the worker.
    void finish(bool draw_waiting = true);

private:
    void run();
    void write_update(const std::string& text);

    const int fd_;
    // The terminal on fd opened again, non-blocking, for the worker's writes;
    // -1 where fd is no terminal, which is then written as it is.
    int out_fd_ = -1;
    bool (*const may_write_)();
    // Set when what is waiting or being written is dropped: the program ends.
    std::atomic<bool> dropping_{false};
    // Set when the worker ran out of memory, for submit to say so.
    std::atomic<bool> out_of_memory_{false};
    picture picture_;
    std::mutex lock_;
    std::condition_variable wake_;
    snapshot waiting_;
    bool has_waiting_ = false;
    bool clear_waiting_ = true;
    std::string notice_waiting_;
    bool has_notice_ = false;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace termpic
