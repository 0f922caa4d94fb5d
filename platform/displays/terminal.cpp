// The terminal display: the picture drawn in the terminal itself, on its
// alternate screen, while keys keep coming to the console.
#include "platform/terminal/terminal.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/displays/terminal_picture.h"
#include "platform/surface/display.h"

extern char** environ;

namespace {

// Set by SIGWINCH, taken by pump.
volatile sig_atomic_t resized = 0;

void on_resize(int) { resized = 1; }

class terminal_display;
// The display while it is open, so that a program ending with it open
// closes it before the terminal is restored.
terminal_display* open_display = nullptr;

class terminal_display final : public display::backend {
public:
    terminal_display() : view_(STDOUT_FILENO, environ, terminal::alt_screen_on) {
        resized = 0;
        struct sigaction action {};
        action.sa_handler = on_resize;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGWINCH, &action, &before_);
        open_display = this;
    }

    ~terminal_display() override { close(true); }

    // Stops drawing, after the frame still waiting unless the program is
    // ending, and gives the main screen back; when it is ending, the
    // terminal's own restore does that, without waiting on a terminal that
    // does not read.
    void close(bool draw_last) {
        if (open_display != this) return;
        open_display = nullptr;
        view_.finish(draw_last);
        sigaction(SIGWINCH, &before_, nullptr);
        if (draw_last) terminal::alt_screen(false);
    }

    void present(const display::frame& f) override { view_.submit(f, false); }

    void pump(const display::frame& f) override {
        if (!resized) return;
        resized = 0;
        view_.submit(f, true);
    }

    int interval_ms() const override { return 66; }

    bool has_keyboard() const override { return false; }

    void save(const display::frame& f) override { surface::save_picture(f); }

    // Standard error on the same screen would land in the picture, so the
    // line goes below it, where the picture leaves a row.
    bool tell(const std::string& line) override {
        if (!terminal::is_tty(STDERR_FILENO)) return false;
        view_.notice(line);
        return true;
    }

private:
    termpic::presenter view_;
    struct sigaction before_ {};
};

void close_at_exit() {
    if (open_display) open_display->close(false);
}

}  // namespace

std::unique_ptr<display::backend> display::open_terminal(const frame&) {
    if (!terminal::is_tty(STDOUT_FILENO)) return nullptr;
    if (const std::string why = termpic::unusable(environ); !why.empty()) {
        display::terminal_failed(why);
        return nullptr;
    }
    terminal::guard();
    // Armed after the terminal's own restore, so it runs before it.
    static const bool armed = std::atexit(close_at_exit) == 0;
    (void)armed;
    terminal::alt_screen(true);
    return std::make_unique<terminal_display>();
}
