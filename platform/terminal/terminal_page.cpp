// The web page as the program's terminal. The page's script is its line
// discipline: it echoes and edits a line while a number is read, and sends
// single keys without echo in raw mode, as a terminal's bytes. Those bytes
// reach the console on standard input; this file gives the console the two
// things a terminal device has and the browser lacks: the modes, and a poll
// that waits for the bytes without holding up the page.

#include <emscripten.h>
#include <poll.h>
#include <unistd.h>

#include <iostream>

#include "platform/terminal/terminal.h"

namespace {

// clang-format off
EM_JS(int, page_input_ready, (), { return Module.page.inputReady() ? 1 : 0; });

// Gives the page its event loop until the user types or timeout_ms passes
// (never, for -1); with wake_on_input false, a plain sleep.
EM_ASYNC_JS(void, page_wait, (int timeout_ms, int wake_on_input), {
    await Module.page.wait(timeout_ms, wake_on_input !== 0);
});

EM_JS(void, page_keys_raw, (int on), { Module.page.keysRaw(on !== 0); });
// clang-format on

// Marks the descriptors that can be read now; only standard input can.
int ready(pollfd* fds, nfds_t count) {
    int n = 0;
    for (nfds_t k = 0; k < count; ++k) {
        if (fds[k].fd == STDIN_FILENO)
            fds[k].revents = static_cast<short>(page_input_ready() ? fds[k].events & POLLIN : 0);
        else
            fds[k].revents = fds[k].fd < 0 ? 0 : POLLNVAL;
        if (fds[k].revents) ++n;
    }
    return n;
}

}  // namespace

// The console's poll: the libc one cannot wait, since the bytes come only
// while the page has its event loop.
extern "C" int poll(pollfd* fds, nfds_t count, int timeout_ms) {
    int n = ready(fds, count);
    if (n == 0 && timeout_ms != 0) {
        page_wait(timeout_ms, count > 0);
        n = ready(fds, count);
    }
    return n;
}

// Standard input and output are the page's console.
bool terminal::is_tty(int fd) { return fd == STDIN_FILENO || fd == STDOUT_FILENO; }

// The page's console has nothing to restore when the program ends.
void terminal::guard() {}

void terminal::keys_raw(bool on, bool) { page_keys_raw(on ? 1 : 0); }

int terminal::keys_fd() { return STDIN_FILENO; }

// The canvas is the picture's own screen; the console stays as it is.
void terminal::alt_screen(bool) {}

void terminal::restore() { keys_raw(false); }

// The page has no alternate screen to hand back.
bool terminal::alt_screen_on() { return false; }

// The page's console always takes what is written.
void terminal::flush_output() { std::cout.flush(); }
