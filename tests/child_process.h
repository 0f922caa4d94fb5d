#pragma once
// Programs started by the tests without a terminal: standard input empty,
// standard output read line by line or caught in a file, the environment the
// test's own with some variables changed. (Programs on a pseudo-terminal are
// pty_run's.)

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using std::chrono::milliseconds;

// Variables to set, or to remove when mapped to nullopt.
using environment = std::map<std::string, std::optional<std::string>>;

// Where a program runs and where its output goes.
struct surroundings {
    std::string folder = {};    // runs there, when given
    std::string out_file = {};  // standard output into this file instead of the pipe
    std::string err_file = {};  // standard error into this file instead of the test's
    // Done in the new process just before the program starts (limits, a
    // umask, another stream); only what is safe after fork.
    std::function<void()> in_child = {};
};

class child_process {
public:
    // Starts argv[0], found on the PATH, with the ending signals at their
    // defaults and none blocked, as a shell starts it; throws when it cannot.
    child_process(const std::vector<std::string>& argv, const environment& changes,
                  const surroundings& where = {});
    ~child_process();  // kills the program if it still runs
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // The next line of standard output, or nullopt at its end or after the time.
    std::optional<std::string> line(milliseconds timeout);
    // Lines until one equals `wanted`; false when it never comes in time.
    bool wait_for_line(const std::string& wanted, milliseconds timeout,
                       std::vector<std::string>* seen = nullptr);
    // The exit status once it has ended (128 + the signal for a program
    // ended by one), or nullopt after the time.
    std::optional<int> wait(milliseconds timeout);
    // The same, waiting as long as it takes.
    int wait();
    bool running();
    pid_t pid() const { return pid_; }

private:
    void ended(int status);

    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

// Runs a program to its end (at most a minute) and returns its exit status.
int run(const std::vector<std::string>& argv, const environment& changes);

}  // namespace testing_support
