#pragma once
// Programs started by the tests: standard input empty, standard output read
// line by line, the environment the test's own with some variables changed.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using std::chrono::milliseconds;

// Variables to set, or to remove when mapped to nullopt.
using environment = std::map<std::string, std::optional<std::string>>;

class child_process {
public:
    // Runs in `folder` when given, standard error into `errors` when given.
    child_process(const std::vector<std::string>& argv, const environment& changes,
                  const std::string& folder = "", const std::string& errors = "");
    ~child_process();  // kills the program if it still runs
    child_process(const child_process&) = delete;
    child_process& operator=(const child_process&) = delete;

    // The next line of standard output, or nullopt at its end or after the time.
    std::optional<std::string> line(milliseconds timeout);
    // Lines until one equals `wanted`; false when it never comes in time.
    bool wait_for_line(const std::string& wanted, milliseconds timeout,
                       std::vector<std::string>* seen = nullptr);
    // The exit status once it has ended, or nullopt after the time (-1 when
    // ended by a signal).
    std::optional<int> wait(milliseconds timeout);
    bool running();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::optional<int> status_;
};

// Runs a program to its end (at most ten seconds) and returns its exit status.
int run(const std::vector<std::string>& argv, const environment& changes);

}  // namespace testing_support
