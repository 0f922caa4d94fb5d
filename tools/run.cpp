// The run of pictures: the workers, what they report, and the end of the run
// at an ending signal or at the first picture that fails.

#include "run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "picture_file.h"
#include "platform/system/progress.h"
#include "platform/system/signals.h"
#include "platform/system/workers.h"

namespace {

// The workers of a run of pictures, for the parent's signal handler.
std::vector<pid_t> workers;

// The signals that end a run, its workers with it.
constexpr const auto& ending_signals = signals::ending;
// Those the renderer was started with ignored: the run and its workers keep
// them so.
bool ignored[NSIG];

// An ending signal to the parent of a run ends its workers too (each leaves
// its file whole or not at all), clears the progress line and ends the
// parent as the signal would have.
void end_run(int sig) {
    for (pid_t worker : workers) kill(worker, sig);
    progress::clear_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// A worker's life: the pictures `first`, `first + step`, ... of the run, each
// reported on `report` by a '.' once written; the first that fails is
// reported by '!' and its message, and ends the worker.
[[noreturn]] void work(const settings& s, uint16_t seed, int first, int step, int report, pid_t parent) {
    // A worker ends with its parent, however the parent ends: by SIGTERM,
    // which leaves its file whole or not at all, unless the run keeps that
    // one ignored. A parent gone before this took effect is seen here.
    prctl(PR_SET_PDEATHSIG, ignored[SIGTERM] ? SIGKILL : SIGTERM);
    if (getppid() != parent) _exit(1);
    for (int sig : ending_signals) signal(sig, ignored[sig] ? SIG_IGN : SIG_DFL);
    const sigset_t ending = signals::ending_set();
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    progress::allow(false);
    // The workers share the cores: each paints and compresses on one thread.
    set_threads(1);
    for (int k = first; k < s.count; k += step) {
        std::string error;
        const bool written = render_one(s, static_cast<uint16_t>(seed + k), error);
        const std::string said = written ? "." : "!" + error;
        for (size_t done = 0; done < said.size();) {
            const ssize_t n = write(report, said.data() + done, said.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<size_t>(n);
        }
        if (!written) _exit(1);
    }
    _exit(0);
}

// The progress line of a run: how many of its pictures are written.
void show_run(int done, int count) {
    if (progress::due()) progress::show(std::to_string(done) + " of " + std::to_string(count) + " pictures");
}

// Starts `count` workers, each reporting on a pipe of its own in `reports`,
// the ending signals held meanwhile; from then on an ending signal ends them
// with the run. Returns why the last one could not be started, or 0.
int start_workers(const settings& s, uint16_t seed, int count, std::vector<pollfd>& reports) {
    const sigset_t ending = signals::ending_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    for (int sig : ending_signals) {
        struct sigaction was;
        ignored[sig] = sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN;
    }
    std::fflush(nullptr);
    int start_error = 0;  // why a worker could not be started
    const pid_t parent = getpid();
    for (int w = 0; w < count; ++w) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            start_error = errno;
            break;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            for (const pollfd& other : reports) close(other.fd);
            work(s, seed, w, count, ends[1], parent);
        }
        close(ends[1]);
        if (pid < 0) {
            start_error = errno;
            close(ends[0]);
            break;
        }
        workers.push_back(pid);
        reports.push_back({ends[0], POLLIN, 0});
    }
    for (int sig : ending_signals)
        if (!ignored[sig]) signal(sig, end_run);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return start_error;
}

// Reads what the workers report until every one has ended its reports,
// showing the run's progress; at the first picture that fails the others are
// stopped. The run's failure, unless it has one, goes into `failed`.
void follow_reports(const settings& s, std::vector<pollfd>& reports, std::string& failed) {
    progress::allow(true);
    progress::restart();
    int done = 0, open = static_cast<int>(reports.size());
    // What each worker has said of a picture it could not write; its first
    // such message is the run's.
    std::vector<bool> failing(reports.size(), false);
    std::vector<std::string> message(reports.size());
    bool stopping = false;
    while (open > 0) {
        if (poll(reports.data(), reports.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t w = 0; w < reports.size(); ++w) {
            if (reports[w].fd < 0 || reports[w].revents == 0) continue;
            char bytes[4096];
            const ssize_t n = read(reports[w].fd, bytes, sizeof bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(reports[w].fd);
                reports[w].fd = -1;
                --open;
                if (failing[w] && failed.empty()) failed = message[w];
                continue;
            }
            for (ssize_t k = 0; k < n; ++k) {
                if (failing[w])
                    message[w] += bytes[k];
                else if (bytes[k] == '!')
                    failing[w] = true;
                else
                    ++done;
            }
        }
        const bool any_failing = std::find(failing.begin(), failing.end(), true) != failing.end();
        if ((any_failing || !failed.empty()) && !stopping) {
            stopping = true;
            for (size_t w = 0; w < reports.size(); ++w)
                if (!failing[w]) kill(workers[w], SIGTERM);
        }
        show_run(done, s.count);
    }
}

// Waits for every worker, taking the run's failure from their statuses when
// it has none yet.
void reap_workers(std::string& failed) {
    for (size_t w = 0; w < workers.size(); ++w) {
        int status = 0;
        while (waitpid(workers[w], &status, 0) < 0 && errno == EINTR) {
        }
        // A worker that ended by a signal nobody sent it, or gave up
        // reporting, said nothing of why.
        if (failed.empty() && WIFSIGNALED(status))
            failed = std::string("a worker process ended by ") + strsignal(WTERMSIG(status));
        if (failed.empty() && WIFEXITED(status) && WEXITSTATUS(status) != 0)
            failed = "a worker process failed";
    }
}

}  // namespace

int render_run(const settings& s, uint16_t seed) {
    // One picture a worker process at a time, as many workers as threads.
    const int count = std::min(s.threads > 0 ? s.threads : usable_cores(), s.count);
    std::vector<pollfd> reports;
    const int start_error = start_workers(s, seed, count, reports);
    std::string failed;
    if (static_cast<int>(workers.size()) < count)
        failed = std::string("cannot start a worker process: ") + std::strerror(start_error);
    follow_reports(s, reports, failed);
    reap_workers(failed);
    progress::clear();
    if (failed.empty()) return 0;
    std::cerr << program << ": " << printable(failed) << '\n';
    return 1;
}
