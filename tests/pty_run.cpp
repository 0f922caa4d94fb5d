/*
 * Forks a program onto the slave side of a new pseudo-terminal, with pipes or closed streams where
 * the options ask, and plays the person at the terminal from the master side. Output is taken in
 * by collect alone, which appends it to the screen, out and err texts; the waiting methods call it
 * in a loop until a condition holds, the program ends or the time is up. The end is noticed in
 * running, which reaps the child once and keeps its status. The parent holds the slave open
 * throughout, so the modes can be read even after the program has gone.
 */
#include "pty_run.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "support.h"

namespace pty_run {

namespace {

using clock = std::chrono::steady_clock;

// Resets the caller's descriptor to -1, so a second call does nothing and poll passes over it.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Zero or negative once the time is up. Less than a millisecond left also counts as 0, which the
// callers take as too late.
long left_ms(clock::time_point until) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - clock::now()).count();
}

}  // namespace

const char* real_program() { return VAPORILLANTRIX_PROGRAM; }

run::run(const options& how) {
    winsize size = how.size;
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty");
    // Taken before the fork, so that these are the modes from before the program could change
    // them.
    tcgetattr(slave_, &initial_);
    if (how.output_stopped) tcflow(slave_, TCOOFF);
    int in_pipe[2] = {-1, -1}, out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
    if (how.in == input::pipe && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
    if (how.out_to_pipe && pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    if (how.err_to_pipe && pipe(err_pipe) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        close(master_);
        // A process can take a controlling terminal only as the leader of a session that has none
        // yet, so this comes before TIOCSCTTY.
        setsid();
        if (how.controlling_terminal) ioctl(slave_, TIOCSCTTY, 0);
        if (!how.folder.empty() && chdir(how.folder.c_str()) != 0) _exit(127);
        dup2(slave_, 0);
        dup2(slave_, 1);
        dup2(slave_, 2);
        if (how.in == input::pipe) dup2(in_pipe[0], 0);
        if (how.out_to_pipe) dup2(out_pipe[1], 1);
        if (how.err_to_pipe) dup2(err_pipe[1], 2);
        if (how.in == input::none) close(0);
        if (how.out_closed) close(1);
        // With a file size limit of 0 the first byte written is refused. SIGXFSZ has to be
        // ignored, which lasts through exec, or the signal would end the program before it saw
        // EFBIG.
        if (how.out_full) {
            FILE* full = tmpfile();
            if (!full) _exit(127);
            dup2(fileno(full), 1);
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit nothing{0, 0};
            setrlimit(RLIMIT_FSIZE, &nothing);
        }
        // The signal tests end programs by the dozen: no core files.
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        if (how.address_space > 0) {
            const rlimit most{static_cast<rlim_t>(how.address_space), static_cast<rlim_t>(how.address_space)};
            setrlimit(RLIMIT_AS, &most);
        }
        // The streams are in place at 0 to 2 by now. A leftover copy of the input pipe's write end
        // would keep the program from ever seeing the end of its input.
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        if (how.bare_env) {
            clearenv();
        } else {
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("COLORTERM");
            unsetenv("COLUMNS");
            unsetenv("LINES");
            setenv("TERM", "xterm-256color", 1);
            setenv("LC_ALL", "C.UTF-8", 1);
        }
        // Set last, so a test's own value wins over the defaults above, TERM for one.
        for (const auto& [name, value] : how.env) setenv(name.c_str(), value.c_str(), 1);
        const std::string program = how.program.empty() ? VAPORILLANTRIX_PROGRAM : how.program;
        std::vector<std::string> args{program};
        args.insert(args.end(), how.args.begin(), how.args.end());
        execv(program.c_str(), testing_support::c_strings(args).data());
        // Reached only when execv fails. _exit leaves out the exit handlers and unflushed output
        // copied from the test process.
        _exit(127);
    }
    if (how.in == input::pipe) {
        close(in_pipe[0]);
        in_ = in_pipe[1];
        // The answers are small, far below what a pipe holds.
        if (write(in_, how.piped.data(), how.piped.size()) != ssize_t(how.piped.size()))
            throw std::runtime_error("write");
        // Closing the one write end left is what gives the program its end of input.
        close_fd(in_);
    }
    if (how.out_to_pipe) {
        // While the parent held a write end too, read could not return 0 at the program's end.
        close(out_pipe[1]);
        out_fd_ = out_pipe[0];
    }
    if (how.err_to_pipe) {
        close(err_pipe[1]);
        err_fd_ = err_pipe[0];
    }
    // Reads and writes on the master now return at once instead of blocking, which the loops in
    // type and collect depend on.
    fcntl(master_, F_SETFL, O_NONBLOCK);
}

run::~run() {
    // running has reaped a program that ended by itself, so the kill goes to a child that still
    // holds its process number.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

// Waits for output once and takes at most one chunk from each stream, so callers repeat it.
// Streams that are not pipes have descriptor -1, which poll ignores.
void run::collect(int timeout_ms) {
    pollfd fds[3] = {{master_, POLLIN, 0}, {out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    std::string* into[3] = {&screen_, &out_, &err_};
    if (poll(fds, 3, timeout_ms) <= 0) return;
    for (int k = 0; k < 3; ++k) {
        if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
        char chunk[65536];
        const ssize_t n = read(fds[k].fd, chunk, sizeof chunk);
        if (n > 0) into[k]->append(chunk, static_cast<size_t>(n));
        // A pipe at its end would report POLLHUP at once on each later poll, and the waiting loops
        // would spin.
        if (n == 0 && k > 0) close_fd(k == 1 ? out_fd_ : err_fd_);
    }
}

void run::type(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
        } else {
            // The terminal's input is full. Reading output meanwhile lets a program that is stuck
            // writing go on and take its keys.
            collect(1);
        }
    }
}

void run::resize(winsize size) { ioctl(master_, TIOCSWINSZ, &size); }

void run::signal(int sig) { kill(pid_, sig); }

bool run::ends_unread(int timeout_ms) {
    const auto until = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        if (left_ms(until) <= 0) return false;
        // With no descriptors, poll is just a sleep of 2 ms.
        poll(nullptr, 0, 2);
    }
    return true;
}

bool run::wait_full(int timeout_ms) {
    const auto until = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        // The program's side takes no more.
        pollfd p{slave_, POLLOUT, 0};
        if (poll(&p, 1, 0) == 0) return true;
        if (left_ms(until) <= 0) return false;
        poll(nullptr, 0, 2);
    }
    return false;
}

template <class Done>
bool run::wait_until(Done done, int timeout_ms) {
    const auto until = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (left_ms(until) <= 0) return false;
        if (!running()) {
            // Only what it wrote before its end can still come.
            for (int k = 0; k < 20; ++k) collect(1);
            return done();
        }
        collect(5);
    }
    return true;
}

bool run::wait_for(const std::function<bool()>& done, int timeout_ms) { return wait_until(done, timeout_ms); }

bool run::wait_screen(std::string_view text, int timeout_ms) { return wait_screen_from(text, 0, timeout_ms); }

bool run::wait_screen_from(std::string_view text, size_t from, int timeout_ms) {
    return wait_until([&] { return screen_.find(text, from) != std::string::npos; }, timeout_ms);
}

bool run::wait_out(std::string_view text, int timeout_ms) {
    return wait_until([&] { return out_.find(text) != std::string::npos; }, timeout_ms);
}

bool run::wait_screen_ends(std::string_view text, int timeout_ms) {
    return wait_until([&] { return screen_.ends_with(text); }, timeout_ms);
}

bool run::wait_raw(bool raw, int timeout_ms) {
    return wait_until(
        [&] {
            const termios now = modes();
            return (!(now.c_lflag & ICANON) && !(now.c_lflag & ECHO)) == raw;
        },
        timeout_ms);
}

bool run::running() {
    // A child can be reaped once only; a second waitpid would fail and look like a program still
    // running.
    if (exit_status_ >= 0 || pid_ < 0) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return true;
    // A program ended by SIGTERM, signal 15, gives 143.
    exit_status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
}

int run::status(int timeout_ms) {
    const auto until = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (running()) {
        if (left_ms(until) <= 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            exit_status_ = -1;
            // The child is reaped, so its number may pass to another process; -1 keeps the
            // destructor from killing that one.
            pid_ = -1;
            return -1;
        }
        collect(5);
    }
    // What it wrote just before its end.
    for (int k = 0; k < 20; ++k) collect(1);
    return exit_status_;
}

termios run::modes() const {
    termios now{};
    tcgetattr(slave_, &now);
    return now;
}

bool same_modes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

bool screen_restored(const std::string& text) {
    auto undone = [&](std::string_view on, std::string_view off) {
        const size_t last_on = text.rfind(on);
        // The last switch on is enough to check, since what undoes it also comes after the earlier
        // ones. Text without a switch counts as restored.
        return last_on == std::string::npos || text.find(off, last_on) != std::string::npos;
    };
    return undone("\x1b[?1049h", "\x1b[?1049l") && undone("\x1b[?25l", "\x1b[?25h");
}

}  // namespace pty_run
