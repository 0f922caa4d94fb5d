// The terminal's modes: saved once as found, changed only through keys_raw
// and alt_screen, and put back on every way out of the program.

#include "terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace {

// The modes of standard input as found, valid when have_saved is set.
termios saved;
// The modes of keys one at a time, as keys_raw last set them.
termios raw_modes;
bool have_saved = false;
bool armed = false;

// What is changed now; read by the signal handlers, hence sig_atomic_t.
volatile sig_atomic_t raw_now = 0;
volatile sig_atomic_t alt_now = 0;

constexpr char enter_alt[] = "\x1b[?1049h\x1b[?25l";
constexpr char leave_alt[] = "\x1b[0m\x1b[?1049l\x1b[?25h";
// CAN first: a signal may have cut a frame in the middle of an escape sequence.
constexpr char leave_alt_cancel[] = "\x18\x1b[0m\x1b[?1049l\x1b[?25h";

// The signals whose default action ends the program.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void write_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

// Async-signal-safe: only tcsetattr and write.
void put_back(bool cancel) {
    if (raw_now && have_saved) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    raw_now = 0;
    if (alt_now) {
        if (cancel)
            write_all(STDOUT_FILENO, leave_alt_cancel, sizeof leave_alt_cancel - 1);
        else
            write_all(STDOUT_FILENO, leave_alt, sizeof leave_alt - 1);
    }
    alt_now = 0;
}

// Ctrl-Z: the terminal goes back to how it was found while the program is
// stopped, and to the program's modes when it goes on; a picture on the
// alternate screen is then drawn again, as after a resize.
void on_stop(int) {
    const int saved_errno = errno;
    const bool was_raw = raw_now, was_alt = alt_now;
    put_back(true);
    struct sigaction stop;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine;
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Going on (or never stopped, where no shell could have resumed it).
    sigaction(SIGTSTP, &mine, nullptr);
    if (was_raw && have_saved) {
        tcsetattr(STDIN_FILENO, TCSANOW, &raw_modes);
        raw_now = 1;
    }
    if (was_alt) {
        write_all(STDOUT_FILENO, enter_alt, sizeof enter_alt - 1);
        alt_now = 1;
        raise(SIGWINCH);
    }
    errno = saved_errno;
}

void at_exit() {
    std::cout.flush();
    put_back(false);
}

// Installed with SA_RESETHAND and SA_NODEFER, so raising the signal again
// takes its default action at once and the exit status stays the signal's.
void on_signal(int sig) {
    const int saved_errno = errno;
    put_back(true);
    raise(sig);
    errno = saved_errno;
}

}  // namespace

bool terminal::is_tty(int fd) { return isatty(fd) == 1; }

void terminal::guard() {
    if (armed) return;
    armed = true;
    have_saved = is_tty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    std::atexit(at_exit);
    for (const int sig : ending_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = on_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &act, nullptr);
    }
    struct sigaction old;
    if (sigaction(SIGTSTP, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = on_stop;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &act, nullptr);
    }
}

void terminal::keys_raw(bool on) {
    guard();
    if (!have_saved) return;
    if (!on) {
        if (raw_now) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        raw_now = 0;
        return;
    }
    termios raw = saved;
    // Signals stay on, so Ctrl-C still interrupts; Enter arrives as 13.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_modes = raw;
    raw_now = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

void terminal::alt_screen(bool on) {
    guard();
    if (!is_tty(STDOUT_FILENO)) return;
    std::cout.flush();
    if (on) {
        alt_now = 1;
        write_all(STDOUT_FILENO, enter_alt, sizeof enter_alt - 1);
    } else if (alt_now) {
        write_all(STDOUT_FILENO, leave_alt, sizeof leave_alt - 1);
        alt_now = 0;
    }
}

void terminal::restore() { put_back(false); }
