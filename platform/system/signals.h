#pragma once
// The signals that end a program, in one list, and holding signals off for
// a while. Its users differ in what they take in:
// - the terminal restores its modes on every ending signal and on SIGPIPE
//   as well (standard output gone while the picture shows), and holds
//   Ctrl-Z too while it changes them;
// - a file written whole or not at all, and a run of pictures, hold off the
//   ending signals alone: a broken pipe there is the write's own error.

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace signals {

// Sent by the user or the system to end a program: Ctrl-C, kill, the
// terminal hanging up, Ctrl-\.
inline constexpr int ending[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// The ending signals, and `more` besides, as a set.
inline sigset_t ending_set(std::initializer_list<int> more = {}) {
    sigset_t set;
    sigemptyset(&set);
    for (const int sig : ending) sigaddset(&set, sig);
    for (const int sig : more) sigaddset(&set, sig);
    return set;
}

// Holds a set of signals off on the calling thread while it lives; a signal
// that comes meanwhile waits, and acts once the mask is put back as it was.
class hold {
public:
    explicit hold(const sigset_t& set) : set_(set) { pthread_sigmask(SIG_BLOCK, &set_, &before_); }
    ~hold() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    hold(const hold&) = delete;
    hold& operator=(const hold&) = delete;

    // Whether a signal of the set is waiting that was not held off already
    // before: one that is to act once the hold ends.
    bool came() const {
        sigset_t waiting;
        if (sigpending(&waiting) != 0) return false;
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&set_, sig) == 1 && sigismember(&waiting, sig) == 1 &&
                sigismember(&before_, sig) != 1)
                return true;
        return false;
    }

private:
    sigset_t set_;
    sigset_t before_;
};

}  // namespace signals
