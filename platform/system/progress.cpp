// The progress line: its timing, its writes to the terminal and the
// interrupt that clears it.

#include "platform/system/progress.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace progress {

namespace {

using clock = std::chrono::steady_clock;

// Whether the line may show at all.
bool allowed = false;
// When the work began, and the earliest time for the next line.
clock::time_point start;
clock::time_point next;
// Whether a line is on the terminal; read by the signal handler.
volatile sig_atomic_t shown = 0;

// The bytes that take the cursor back to the start of the line and clear it.
constexpr char clear_line[] = "\r\033[K";

// An interrupt while the line shows clears it, then ends the program as the
// signal would have.
void clear_and_end(int sig) {
    clear_from_signal();
    signal(sig, SIG_DFL);
    raise(sig);
}

// Lets `sig` clear the line, unless the program has its own way with it.
void clear_on(int sig) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_DFL) signal(sig, clear_and_end);
}

}  // namespace

void allow(bool wanted) { allowed = wanted && isatty(STDERR_FILENO) == 1; }

void restart() { start = next = clock::now(); }

void hurry() { next = {}; }

bool due() {
    if (!allowed) return false;
    const auto now = clock::now();
    if (now < next || now - start < std::chrono::milliseconds(500)) return false;
    next = now + std::chrono::milliseconds(100);
    return true;
}

void show(const std::string& text) {
    std::fprintf(stderr, "\r%s\033[K", text.c_str());
    std::fflush(stderr);
    if (!shown) {
        clear_on(SIGINT);
        clear_on(SIGTERM);
    }
    shown = 1;
}

void clear() {
    if (!shown) return;
    std::fputs(clear_line, stderr);
    std::fflush(stderr);
    shown = 0;
}

void clear_from_signal() {
    if (!shown) return;
    const ssize_t written = write(STDERR_FILENO, clear_line, sizeof clear_line - 1);
    static_cast<void>(written);
}

}  // namespace progress
