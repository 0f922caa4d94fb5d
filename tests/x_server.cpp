/*
 * Starts Xvfb as a child process, learns its display number through a pipe and opens one Xlib
 * connection, which the other methods share. The lookups that wait (find_window,
 * has_window_manager) ask the server again every 20 ms until a deadline, since windows appear in
 * their own time. The methods that act on a window end with XSync, so the server has handled their
 * requests by the time they return. Requests about a vanished window come back as failures, which
 * the queries turn into empty or zero results.
 */
#include "x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace testing_support {

using std::chrono::milliseconds;

namespace {
// Windows come and go while the tests look at them (SDL makes short-lived
// ones of its own): a request about one that has gone fails harmlessly.
int ignore_error(Display*, XErrorEvent*) { return 0; }
// xdotool types a keysym that the keymap lacks by binding it to a spare
// keycode for a moment; a busy client can read the key only after the binding
// is gone, and loses it. The keysyms the tests type beyond the plain keyboard
// are bound for good instead.
void bind_extra_keysyms(Display* d) {
    // Looks for a keycode with no keysym at all, from the top down, so that no existing key is
    // changed. The map holds `per` keysyms for each keycode in turn: with first 8 and per 7,
    // keycode 10 has entries 14 to 20. When no keycode is free, nothing is bound.
    int first = 0, last = 0;
    XDisplayKeycodes(d, &first, &last);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(first), last - first + 1, &per);
    if (!map) return;
    for (int code = last; code >= first; --code) {
        bool spare = true;
        for (int k = 0; k < per; ++k) spare = spare && map[(code - first) * per + k] == NoSymbol;
        if (!spare) continue;
        // The first keysym is the plain key, the second the key with Shift.
        KeySym extra[2] = {XK_eacute, XK_Eacute};
        XChangeKeyboardMapping(d, code, 2, extra, 1);
        break;
    }
    XFree(map);
    XSync(d, False);
}

}  // namespace

x_server::x_server(int width, int height) {
    // Xlib's default handler ends the process on any error. The handler is set for the whole
    // process, not for this connection alone.
    XSetErrorHandler(ignore_error);
    int fds[2];
    // Close-on-exec keeps both pipe ends from leaking into the server; the copy that dup2 makes on
    // stream 3 does not inherit the flag.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    // Taken before the child exists, so the child can compare it with its own parent.
    const pid_t parent = getpid();
    const int number_out = fds[1];
    try {
        server_ = std::make_unique<child_process>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp",
                                     "-noreset"},
            environment{},
            surroundings{.out_file = "/dev/null", .err_file = "/dev/null", .in_child = [parent, number_out] {
                             // The server goes with the test, even when the test dies.
                             prctl(PR_SET_PDEATHSIG, SIGKILL);
                             // The death signal comes only for a parent that dies after prctl. If
                             // it died earlier, the child already has another parent and must
                             // leave by itself.
                             if (getppid() != parent) _exit(127);
                             // It says its display number on this stream.
                             dup2(number_out, 3);
                         }});
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    // While this copy of the write end stayed open, a server that died early would not show as end
    // of file, and the loop below would run its full minute.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The number may arrive in pieces, and only the line end proves it whole: "1" could be the
    // start of "12". Polling in steps of 100 ms lets the deadline be checked.
    while (number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[16];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        number.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        server_.reset();
        throw std::runtime_error("Xvfb did not start");
    }
    name_ = ":" + number.substr(0, number.find('\n'));
    connection_ = XOpenDisplay(name_.c_str());
    if (!connection_) {
        server_.reset();
        throw std::runtime_error("cannot connect to " + name_);
    }
    bind_extra_keysyms(connection_);
}

x_server::~x_server() {
    // The connection goes first: closing it still talks to the server, and Xlib ends the process
    // when the server has vanished.
    if (connection_) XCloseDisplay(connection_);
    // Asked to end, and killed when it has not after two seconds.
    kill(server_->pid(), SIGTERM);
    server_->wait(milliseconds(2000));
}

// Empty when the window has no title or is gone.
std::string x_server::title(Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(connection_, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

// Searches at least once, even with a timeout of zero.
std::optional<Window> x_server::find_window(const std::string& wanted, milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Depth first, since a window manager puts each window into a frame.
    auto search = [&](auto& self, Window w) -> std::optional<Window> {
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        std::optional<Window> found;
        if (!XQueryTree(connection_, w, &root, &parent, &children, &count)) return found;
        for (unsigned k = 0; k < count && !found; ++k) {
            XWindowAttributes a;
            // A window is viewable only when all its ancestors are mapped, so nothing below a
            // skipped one could match either.
            if (!XGetWindowAttributes(connection_, children[k], &a) || a.map_state != IsViewable) continue;
            // The title may name more after a colon (the picture's seed, say).
            if (const std::string t = title(children[k]); t == wanted || t.starts_with(wanted + ":"))
                found = children[k];
            else
                found = self(self, children[k]);
        }
        if (children) XFree(children);
        return found;
    };
    do {
        if (std::optional<Window> found = search(search, DefaultRootWindow(connection_))) return found;
        std::this_thread::sleep_for(milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

std::pair<int, int> x_server::size(Window w) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(connection_, w, &a)) return {0, 0};
    return {a.width, a.height};
}

// Climbs from the window to its ancestor directly below the root, which is the frame, or the
// window itself when it has none. X leaves the border out of width and height, so it is added on
// both sides: 640 with a border of 1 gives 642.
screen_rect x_server::frame(Window w) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    while (XQueryTree(connection_, w, &root, &parent, &children, &count)) {
        if (children) XFree(children);
        if (parent == root || parent == 0) break;
        w = parent;
    }
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(connection_, w, &root, &x, &y, &width, &height, &border, &depth)) return {};
    return {x, y, static_cast<int>(width + 2 * border), static_cast<int>(height + 2 * border)};
}

// Looks for the property on the root window by which a window manager names its check window; one
// item means it is set.
bool x_server::has_window_manager(milliseconds timeout) {
    const Atom check = XInternAtom(connection_, "_NET_SUPPORTING_WM_CHECK", False);
    const auto end = std::chrono::steady_clock::now() + timeout;
    do {
        Atom type;
        int format;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        const bool found = XGetWindowProperty(connection_, DefaultRootWindow(connection_), check, 0, 1, False,
                                              XA_WINDOW, &type, &format, &items, &left, &data) == Success &&
                           items == 1;
        // Xlib may allocate data even when the answer is no, so it is freed before the result is
        // looked at.
        if (data) XFree(data);
        if (found) return true;
        std::this_thread::sleep_for(milliseconds(20));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

rgb_image x_server::screenshot(Window w) {
    const auto [width, height] = size(w);
    rgb_image out;
    XImage* image = XGetImage(connection_, w, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    // XGetImage fails for a window that is not viewable, for one; the caller then gets an image of
    // 0x0.
    if (!image) return out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height * 3);
    // Moves the channel down by the number of zero bits below its mask: with mask 0xFF0000 the
    // shift is 16, and pixel 0x123456 gives 0x12. The test for a zero mask keeps the loop from
    // running forever.
    auto channel = [](unsigned long pixel, unsigned long mask) {
        int shift = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++shift;
        }
        return static_cast<uint8_t>((pixel >> shift) & 0xFF);
    };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* px = &out.rgb[3 * (static_cast<size_t>(y) * width + x)];
            px[0] = channel(pixel, image->red_mask);
            px[1] = channel(pixel, image->green_mask);
            px[2] = channel(pixel, image->blue_mask);
        }
    XDestroyImage(image);
    return out;
}

// Only asks: the program receives the message and decides itself whether to close. With an empty
// event mask, the event goes to the client that created the window.
void x_server::send_close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(connection_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(connection_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(connection_, w, False, NoEventMask, &e);
    XSync(connection_, False);
}

// Under a window manager the request may be handed to it, so the new size can come after this
// returns.
void x_server::resize(Window w, int width, int height) {
    XResizeWindow(connection_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(connection_, False);
}

void x_server::cover(Window w) {
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    XGetGeometry(connection_, w, &root, &x, &y, &width, &height, &border, &depth);
    XSetWindowAttributes a{};
    // Keeps a window manager from framing or moving the lid. The background pixel makes it opaque;
    // without one the server would paint nothing.
    a.override_redirect = True;
    a.background_pixel = WhitePixel(connection_, DefaultScreen(connection_));
    const Window lid = XCreateWindow(connection_, root, x, y, width, height, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
    // Once the server has mapped the lid it has painted it over the window;
    // taking it away exposes what it covered, for the program to draw again.
    XMapRaised(connection_, lid);
    XSync(connection_, False);
    XDestroyWindow(connection_, lid);
    XSync(connection_, False);
}

}  // namespace testing_support
