// The terminal's modes: saved once as found, changed only through keys_raw
// and alt_screen, and put back on every way out of the program.

#include "platform/terminal/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "platform/system/signals.h"

namespace {

// The terminal keys are read from: standard input when it is one, else the
// controlling terminal, opened (as a pager does) for the key that ends the
// picture when the answers come from a pipe; -1 for none.
int keys_tty = -1;
// The modes of that terminal as found, valid when have_saved is set.
termios saved;
// The modes of keys one at a time, as keys_raw last set them.
termios raw_modes;
bool have_saved = false;
bool armed = false;
// Standard output's terminal opened a second time, non-blocking, so that
// the restore on the way out never waits on a terminal that does not read
// (and leaves the flags of the shell's own descriptor alone); -1 if none.
int restore_fd = -1;
// Set once standard output has been reported as not taking what is written.
bool output_reported = false;

// What is changed now; read by the signal handlers, hence sig_atomic_t. Each
// is set before its change is made and cleared once it has been undone.
volatile sig_atomic_t raw_now = 0;
volatile sig_atomic_t alt_now = 0;
// Set while the switch back to the main screen is being written, so that a
// signal that cuts it short writes it whole.
volatile sig_atomic_t leaving_alt = 0;

constexpr char enter_alt[] = "\x1b[?1049h\x1b[?25l";
constexpr char leave_alt[] = "\x1b[0m\x1b[?1049l\x1b[?25h";
// CAN first: a signal may have cut a frame in the middle of an escape sequence.
constexpr char leave_alt_cancel[] = "\x18\x1b[0m\x1b[?1049l\x1b[?25h";

// The signals whose default action ends the program: the ending ones, and a
// write to standard output that nobody reads any longer.
constexpr auto ending_signals = [] {
    std::array<int, std::size(signals::ending) + 1> all{};
    std::copy(std::begin(signals::ending), std::end(signals::ending), all.begin());
    all.back() = SIGPIPE;
    return all;
}();
// The signals of a program that has failed; their default action also dumps core.
constexpr int fatal_signals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS};
// How long the way out waits for a terminal to take the restoring sequence.
constexpr long restore_wait_ms = 250;

// The actions these signals had before guard, taken again before the signal
// is raised once more; indexed by signal number.
struct sigaction before[NSIG];

void write_all(int fd, const char* text, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

// Async-signal-safe: clock_gettime only.
long now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Writes what the terminal takes within restore_wait_ms and drops the rest.
// Async-signal-safe: poll, write and clock_gettime only.
void write_bounded(const char* text, size_t size) {
    const int fd = restore_fd >= 0 ? restore_fd : STDOUT_FILENO;
    const long until = now_ms() + restore_wait_ms;
    while (size > 0) {
        const long left = until - now_ms();
        if (left <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return;
        const ssize_t n = write(fd, text, size);
        if (n > 0) {
            text += n;
            size -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            // Room, but another writer holds the terminal: let it finish.
            poll(nullptr, 0, 1);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}

// The signals that restore the terminal, held off while the modes change
// outside a handler, so that no handler sees a change half made.
struct hold_signals : signals::hold {
    hold_signals() : signals::hold(signals::ending_set({SIGPIPE, SIGTSTP})) {}
};

// Async-signal-safe: only tcsetattr, write and poll. On the way out
// (leaving), a terminal that does not read is not waited for.
void put_back(bool cancel, bool leaving) {
    if (raw_now && have_saved) tcsetattr(keys_tty, TCSANOW, &saved);
    raw_now = 0;
    if (alt_now || leaving_alt) {
        // Cleared first, so that the picture's worker draws no more.
        alt_now = 0;
        const char* text = cancel ? leave_alt_cancel : leave_alt;
        const size_t size = cancel ? sizeof leave_alt_cancel - 1 : sizeof leave_alt - 1;
        if (leaving) {
            // Output stopped by Ctrl-S would drop the bytes that give the
            // screen back: it goes on for them.
            tcflow(restore_fd >= 0 ? restore_fd : STDOUT_FILENO, TCOON);
            write_bounded(text, size);
        } else {
            write_all(STDOUT_FILENO, text, size);
        }
        leaving_alt = 0;
    }
}

// Waits until the program's process group is the terminal's foreground one
// again: in the background (`bg`, or `kill -CONT`) it stops as the
// terminal's rules stop a job that changes it (SIGTTOU), until `fg`. The
// ending signals may end it meanwhile: the terminal is already as found.
// A group no shell could resume (orphaned) is not stopped by the kernel;
// it looks again every so often. Async-signal-safe.
void wait_for_foreground() {
    const int fd = have_saved ? keys_tty : restore_fd >= 0 ? restore_fd : STDOUT_FILENO;
    for (;;) {
        const pid_t front = tcgetpgrp(fd);
        if (front < 0 || front == getpgrp()) return;
        struct sigaction stop;
        std::memset(&stop, 0, sizeof stop);
        stop.sa_handler = SIG_DFL;
        sigemptyset(&stop.sa_mask);
        struct sigaction mine;
        sigaction(SIGTTOU, &stop, &mine);
        sigset_t free_now, was;
        sigemptyset(&free_now);
        sigaddset(&free_now, SIGTTOU);
        for (const int sig : ending_signals) sigaddset(&free_now, sig);
        pthread_sigmask(SIG_UNBLOCK, &free_now, &was);
        raise(SIGTTOU);
        if (tcgetpgrp(fd) != getpgrp()) poll(nullptr, 0, 100);
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        sigaction(SIGTTOU, &mine, nullptr);
    }
}

// Ctrl-Z: the terminal goes back to how it was found while the program is
// stopped, and to the program's modes when it goes on in the foreground; a
// picture on the alternate screen is then drawn again, as after a resize.
// Every signal but the ending ones waits until it is done.
void on_stop(int, siginfo_t*, void*) {
    const int saved_errno = errno;
    const bool was_raw = raw_now, was_alt = alt_now;
    put_back(true, true);
    struct sigaction stop;
    std::memset(&stop, 0, sizeof stop);
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    struct sigaction mine;
    sigaction(SIGTSTP, &stop, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    raise(SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    // Going on (or never stopped, where no shell could have resumed it).
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    sigaction(SIGTSTP, &mine, nullptr);
    if (was_raw || was_alt) wait_for_foreground();
    if (was_raw && have_saved) {
        raw_now = 1;
        tcsetattr(keys_tty, TCSANOW, &raw_modes);
    }
    if (was_alt) {
        alt_now = 1;
        write_bounded(enter_alt, sizeof enter_alt - 1);
        raise(SIGWINCH);
    }
    errno = saved_errno;
}

void at_exit() {
    terminal::flush_output();
    const hold_signals held;
    put_back(false, true);
}

bool fatal(int sig) {
    for (const int f : fatal_signals)
        if (f == sig) return true;
    return false;
}

// Every signal waits while this runs. Afterwards the signal's action from
// before guard is taken again: the signal is raised once more, except a
// fault, which happens again when the handler returns.
void on_signal(int sig, siginfo_t* info, void*) {
    const int saved_errno = errno;
    put_back(true, true);
    sigaction(sig, &before[sig], nullptr);
    const bool fault = fatal(sig) && info != nullptr && info->si_code > 0;
    if (!fault) {
        raise(sig);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, sig);
        pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    }
    errno = saved_errno;
}

// Installs the handler for the signal, to run with every signal blocked,
// unless the program was started with the signal ignored.
void catch_signal(int sig, void (*handler)(int, siginfo_t*, void*), int flags) {
    if (sigaction(sig, nullptr, &before[sig]) != 0 || before[sig].sa_handler == SIG_IGN) return;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_sigaction = handler;
    sigfillset(&act.sa_mask);
    act.sa_flags = SA_SIGINFO | flags;
    sigaction(sig, &act, nullptr);
}

}  // namespace

bool terminal::is_tty(int fd) { return isatty(fd) == 1; }

void terminal::guard() {
    if (armed) return;
    armed = true;
    const bool input_tty = is_tty(STDIN_FILENO);
    keys_tty = input_tty ? STDIN_FILENO : open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Above the standard streams, which may be closed and would take its place.
    if (!input_tty && keys_tty >= 0 && keys_tty <= STDERR_FILENO) {
        const int moved = fcntl(keys_tty, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(keys_tty);
        keys_tty = moved;
    }
    have_saved = keys_tty >= 0 && tcgetattr(keys_tty, &saved) == 0;
    if (!have_saved && keys_tty > STDIN_FILENO) close(keys_tty);
    if (!have_saved) keys_tty = -1;
    if (is_tty(STDOUT_FILENO))
        restore_fd = open(("/proc/self/fd/" + std::to_string(STDOUT_FILENO)).c_str(),
                          O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    std::atexit(at_exit);
    for (const int sig : ending_signals) catch_signal(sig, on_signal, 0);
    // On a stack of their own where a thread has one, so that a thread whose
    // stack has run out still puts the terminal back.
    for (const int sig : fatal_signals) catch_signal(sig, on_signal, SA_ONSTACK);
    catch_signal(SIGTSTP, on_stop, SA_RESTART);
}

void terminal::keys_raw(bool on, bool every_key) {
    guard();
    if (!have_saved) return;
    const hold_signals held;
    if (!on) {
        if (raw_now) tcsetattr(keys_tty, TCSANOW, &saved);
        raw_now = 0;
        return;
    }
    termios raw = saved;
    // Signals stay on, so Ctrl-C still interrupts; Enter arrives as 13.
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    // Ctrl+S and Ctrl+Q reach the program rather than stopping the output.
    if (every_key) raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    raw_modes = raw;
    raw_now = 1;
    tcsetattr(keys_tty, TCSANOW, &raw);
}

int terminal::keys_fd() {
    guard();
    return keys_tty;
}

void terminal::alt_screen(bool on) {
    guard();
    if (!is_tty(STDOUT_FILENO)) return;
    std::cout.flush();
    // Only the flags change with the signals held: the switch itself is
    // written with them free, so that a terminal that has stopped reading
    // keeps no signal waiting; one that cuts the switch short writes it.
    if (on) {
        {
            const hold_signals held;
            alt_now = 1;
        }
        write_all(STDOUT_FILENO, enter_alt, sizeof enter_alt - 1);
    } else if (alt_now) {
        {
            const hold_signals held;
            alt_now = 0;
            leaving_alt = 1;
        }
        write_all(STDOUT_FILENO, leave_alt, sizeof leave_alt - 1);
        const hold_signals held;
        leaving_alt = 0;
    }
}

bool terminal::alt_screen_on() { return alt_now != 0; }

void terminal::restore() {
    const hold_signals held;
    put_back(false, false);
}

void terminal::flush_output() {
    std::cout.flush();
    if (std::cout.good() || output_reported) return;
    output_reported = true;
    const bool closed = fcntl(STDOUT_FILENO, F_GETFL) < 0 && errno == EBADF;
    std::cerr << "vaporillantrix: standard output cannot be written"
              << (closed ? " (it is closed)" : " (writing to it failed)") << std::endl;
}
