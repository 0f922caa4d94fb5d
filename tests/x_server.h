#pragma once
// A private X server (Xvfb) for one test, on a display number it picks
// itself, stopped again when the object goes; and what the tests need to
// look at and act on the windows in it.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class child_process;

// A screenshot: 8-bit red, green and blue per pixel, row by row.
struct rgb_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    const uint8_t* at(int x, int y) const { return &rgb[3 * (static_cast<size_t>(y) * width + x)]; }
};

// A rectangle on the screen, in the root window's pixels.
struct screen_rect {
    int x = 0, y = 0, w = 0, h = 0;
};

class x_server {
public:
    x_server(int width = 1280, int height = 1024);
    ~x_server();
    x_server(const x_server&) = delete;
    x_server& operator=(const x_server&) = delete;

    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }
    Display* connection() const { return connection_; }

    // The first mapped window with this title (or this title, a colon and
    // more), once it appears, whether at the top or inside a window
    // manager's frame.
    std::optional<Window> find_window(const std::string& title, std::chrono::milliseconds timeout);
    std::string title(Window w);
    // The size of the window's client area.
    std::pair<int, int> size(Window w);
    rgb_image screenshot(Window w);
    // The window with the window manager's frame around it, if any.
    screen_rect frame(Window w);
    // Whether a window manager has announced itself within the time.
    bool has_window_manager(std::chrono::milliseconds timeout);
    // What a window manager sends when the close button is clicked.
    void send_close(Window w);
    void resize(Window w, int width, int height);
    // An opaque window laid over the given one for a moment, then taken away.
    void cover(Window w);

private:
    std::unique_ptr<child_process> server_;
    std::string name_;
    Display* connection_ = nullptr;
};

}  // namespace testing_support
