/*
 * Runs a program as a separate process and lets the caller read its output line by line and
 * collect its exit status. The constructor forks, sets up the streams, folder and signals in the
 * copy, and returns only once the program has replaced that copy, or throws. Output then flows
 * through out_ into pending_, from which line() cuts whole lines. A process can be reaped only
 * once, so both wait() forms keep the result in status_, which running() and the destructor rely
 * on.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support.h"

extern char** environ;

namespace testing_support {

namespace {

// A change without a value removes the variable. The map keeps one entry per name, and the split
// is at the first '=', so values may contain more of them.
std::vector<std::string> merged_environment(const environment& changes) {
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq) vars[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    for (const auto& [name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
    return out;
}

// Opens `path` as the stream `fd` of the new process; false when it cannot.
bool open_as(int fd, const char* path, int flags) {
    const int opened = open(path, flags, 0644);
    if (opened < 0) return false;
    // When fd was closed, open may hand back that very number; closing it below would then lose
    // the stream.
    if (opened == fd) return true;
    const bool moved = dup2(opened, fd) == fd;
    close(opened);
    return moved;
}

}  // namespace

child_process::child_process(const std::vector<std::string>& argv, const environment& changes,
                             const surroundings& where) {
    // Everything the new process needs is made before the fork: after it,
    // only calls that are safe in a copy of a threaded process.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(changes);
    const std::vector<char*> arg_pointers = c_strings(args), env_pointers = c_strings(env);
    const bool to_pipe = where.out_file.empty();
    int out_pipe[2] = {-1, -1}, failure[2];
    // Close-on-exec keeps these descriptors out of the program; the copy dup2 makes on stream 1
    // lacks the flag and stays open.
    if ((to_pipe && pipe2(out_pipe, O_CLOEXEC) != 0) || pipe2(failure, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        // No controlling terminal, wherever the tests are run from: a program
        // would read its keys there.
        setsid();
        bool ready = open_as(0, "/dev/null", O_RDONLY);
        if (to_pipe)
            ready = ready && dup2(out_pipe[1], 1) == 1;
        else
            ready = ready && open_as(1, where.out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (!where.err_file.empty())
            ready = ready && open_as(2, where.err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC);
        if (!where.folder.empty()) ready = ready && chdir(where.folder.c_str()) == 0;
        // Ignored signals and the blocked mask survive exec, so both are reset or the program
        // would inherit them from its parent.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (ready) {
            if (where.in_child) where.in_child();
            execvpe(arg_pointers[0], arg_pointers.data(), env_pointers.data());
        }
        // Tells the parent that the program never started.
        const int why = errno;
        const ssize_t said = write(failure[1], &why, sizeof why);
        static_cast<void>(said);
        // Unlike exit, this neither runs the parent's exit handlers nor flushes its copied
        // buffers.
        _exit(127);
    }
    // The read below meets end of file only when no write end is left open, this one included.
    close(failure[1]);
    if (to_pipe) {
        close(out_pipe[1]);
        out_ = out_pipe[0];
    }
    int why = 0;
    ssize_t said = -1;
    if (pid_ > 0) {
        // Blocks until exec closes the child's end (0 bytes, started) or an errno arrives (more
        // than 0, failed).
        while ((said = read(failure[0], &why, sizeof why)) < 0 && errno == EINTR) {
        }
    }
    close(failure[0]);
    if (pid_ < 0 || said > 0) {
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
        // A constructor that throws gets no destructor call, so the pipe is closed here.
        if (out_ >= 0) close(out_);
        out_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

child_process::~child_process() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

// Gives nothing on timeout or end of output; an unfinished last line stays in pending_. Lines
// already buffered are returned even with a zero timeout.
std::optional<std::string> child_process::line(milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string l = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return l;
        }
        const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || out_ < 0) return std::nullopt;
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// Lines read on the way are consumed; `seen` receives them, the wanted one included.
bool child_process::wait_for_line(const std::string& wanted, milliseconds timeout,
                                  std::vector<std::string>* seen) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        const std::optional<std::string> l = line(left);
        if (!l) return false;
        if (seen) seen->push_back(*l);
        if (*l == wanted) return true;
    }
}

void child_process::ended(int status) {
    // Exit code 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<int> child_process::wait(milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        // Asked before the deadline is checked, so a zero timeout still looks once.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            ended(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(10));
    }
    return status_;
}

int child_process::wait() {
    int status = 0;
    while (!status_) {
        if (waitpid(pid_, &status, 0) == pid_)
            ended(status);
        else if (errno != EINTR)
            status_ = -1;
    }
    return *status_;
}

bool child_process::running() { return !wait(milliseconds(0)); }

int run(const std::vector<std::string>& argv, const environment& changes) {
    child_process c(argv, changes);
    // After a minute the answer is -1, and c's destructor kills the program.
    const std::optional<int> status = c.wait(milliseconds(60000));
    return status ? *status : -1;
}

}  // namespace testing_support
