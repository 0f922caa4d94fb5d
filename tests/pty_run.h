#pragma once
// Runs the real program (or another one) on a new pseudo-terminal, or with
// pipes in place of its standard streams, and watches what it writes, its
// terminal's modes and how it ends.

#include <sys/ioctl.h>
#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pty_run {

enum class input {
    terminal,  // the pseudo-terminal
    pipe,      // a pipe carrying `piped`, then the end of input
    none,      // standard input closed
};

struct options {
    input in = input::terminal;
    bool out_to_pipe = false;  // standard output a pipe, not the terminal
    bool err_to_pipe = false;  // standard error a pipe, not the terminal
    // Standard output a file that can take nothing more, as on a full
    // device (writes fail with EFBIG), or closed.
    bool out_full = false;
    bool out_closed = false;
    // The terminal's output stopped from the start, as by Ctrl-S: writes
    // wait until it goes on (Ctrl-Q, or tcflow by the program).
    bool output_stopped = false;
    // The most address space the program may take, in bytes; 0 for no limit.
    long address_space = 0;
    std::string piped;
    // The terminal's rows and columns, and its size in pixels as a terminal
    // that shows images gives it (0 for one that does not say).
    winsize size{24, 80, 0, 0};
    // Settings added to the environment, over TERM=xterm-256color and
    // LC_ALL=C.UTF-8; DISPLAY, WAYLAND_DISPLAY, COLORTERM, COLUMNS and LINES
    // are always unset.
    std::vector<std::pair<std::string, std::string>> env;
    // With bare_env, the environment is `env` and nothing else.
    bool bare_env = false;
    // Without it, the pseudo-terminal is not the program's controlling
    // terminal, so that it has none.
    bool controlling_terminal = true;
    // The folder the program runs in; empty for the test's own.
    std::string folder;
    // The program to run and its arguments; empty for the real program.
    std::string program;
    std::vector<std::string> args;
};

class run {
public:
    explicit run(const options& how = {});
    ~run();
    run(const run&) = delete;
    run& operator=(const run&) = delete;

    // Types bytes at the terminal.
    void type(std::string_view bytes);
    // Gives the terminal a new size, as a resized window does.
    void resize(winsize size);
    void signal(int sig);
    // Waits for the end without reading what the program writes, as from a
    // terminal that has stopped reading; false if it still runs after the time.
    bool ends_unread(int timeout_ms);
    // Waits, reading nothing, until the terminal holds all it can of what
    // the program writes, as one that has stopped reading fills up; false
    // if it has not (or the program has ended) after the time.
    bool wait_full(int timeout_ms = 60000);
    // Waits until the text has appeared on the terminal (or on the pipe of
    // standard output); false when it has not after the time.
    bool wait_screen(std::string_view text, int timeout_ms = 60000);
    // The same, for text that shows at or after the offset `from`.
    bool wait_screen_from(std::string_view text, size_t from, int timeout_ms = 60000);
    bool wait_out(std::string_view text, int timeout_ms = 60000);
    bool wait_screen_ends(std::string_view text, int timeout_ms = 60000);
    // Waits until the terminal gives keys one at a time without echo (raw)
    // or is back in line mode with echo.
    bool wait_raw(bool raw, int timeout_ms = 60000);
    // The exit status, 128 + the signal for a program killed by one, -1 if
    // still running after the time (it is then killed).
    int status(int timeout_ms = 60000);
    bool running();
    pid_t pid() const { return pid_; }

    const std::string& screen() const { return screen_; }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }
    termios modes() const;
    const termios& initial_modes() const { return initial_; }

    // Waits until done() holds, taking in what the program writes meanwhile;
    // false when it does not after the time.
    bool wait_for(const std::function<bool()>& done, int timeout_ms = 60000);

private:
    void collect(int timeout_ms);
    template <class Done>
    bool wait_until(Done done, int timeout_ms);

    pid_t pid_ = -1;
    int master_ = -1, slave_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1;
    int exit_status_ = -1;
    termios initial_{};
    std::string screen_, out_, err_;
};

// The real program's path.
const char* real_program();

// Equal in every flag and in the read settings.
bool same_modes(const termios& a, const termios& b);
// True when every switch to the alternate screen and every hiding of the
// cursor in the text was undone later in it.
bool screen_restored(const std::string& text);

}  // namespace pty_run
