// The program on a real (pseudo-)terminal through the picture, which shows
// on the terminal's alternate screen, to the credits box.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png_comment.h"
#include "pty_run.h"
#include "texts.h"

using pty_run::input;
using pty_run::run;
using namespace texts;

namespace {

const std::string alternate_screen = "\x1b[?1049h";
const std::string main_screen = "\x1b[?1049l";

// The credits box on a screen cleared after the picture, and nothing after it.
bool credits_last(const std::string& screen) {
    const std::string box = clear + crlf(credits_utf8);
    const size_t left = screen.rfind(main_screen);
    return screen.ends_with(box) && left != std::string::npos && left < screen.size() - box.size();
}

// The terminal resized while the picture shows: the picture is drawn again,
// on a cleared screen, which only a program still showing it does.
void drawn_again(run& r) {
    const size_t drawn = r.screen().size();
    r.resize({30, 100, 0, 0});
    ASSERT_TRUE(r.wait_screen_from("\033[H\033[2J", drawn)) << "the picture was not drawn again";
}

// Starts the program on a terminal and waits for the menu's key.
void at_menu(run& r) {
    ASSERT_TRUE(r.wait_screen(crlf(menu)));
    ASSERT_TRUE(r.wait_raw(true));
}

// A new empty folder for the program to save its pictures in.
std::string temporary_folder() {
    std::string name = (std::filesystem::temp_directory_path() / "e2e-picture-XXXXXX").string();
    return mkdtemp(name.data()) ? name : "";
}

// The pictures the program saved in the folder, by name.
std::vector<std::string> saved_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().starts_with("vaporillantrix-")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Picture, WaitsForAKeyThenShowsTheCredits) {
    for (const char* key : {"1", "\x1b[A"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        run r;
        ASSERT_TRUE(r.wait_screen(crlf(menu)));
        ASSERT_TRUE(r.wait_raw(true));
        r.type(key);
        ASSERT_TRUE(r.wait_screen(density));
        ASSERT_TRUE(r.wait_raw(false));
        r.type("10 1 1\r");
        ASSERT_TRUE(r.wait_screen(alternate_screen)) << r.screen();
        EXPECT_TRUE(r.wait_raw(true)) << "keys are not taken one at a time while the picture shows";
        // Neither the rest of the answers' line nor the second code of a cursor
        // key is a key for the picture: it stays, and is drawn again at a new
        // size, after the program has looked at those codes.
        ASSERT_NO_FATAL_FAILURE(drawn_again(r));
        ASSERT_TRUE(r.running());
        EXPECT_EQ(r.screen().find(main_screen), std::string::npos);
        r.type(" ");
        EXPECT_EQ(r.status(), 0);
        EXPECT_EQ(r.screen().substr(0, r.screen().find(alternate_screen)),
                  clear + crlf(menu) + clear + crlf(title + density + "10 1 1\n" + wind + aa));
        EXPECT_TRUE(credits_last(r.screen())) << r.screen().substr(r.screen().rfind(main_screen));
        EXPECT_TRUE(pty_run::screen_restored(r.screen()));
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    }
}

// Started from the desktop menu, whose terminal closes with the program, the
// credits stay until a key; a key typed ahead of that is not it.
TEST(Picture, HoldKeepsTheCreditsUntilAKey) {
    pty_run::options how;
    how.args = {"--hold"};
    run r(how);
    ASSERT_NO_FATAL_FAILURE(at_menu(r));
    r.type("1\r10 1 1\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen)) << r.screen();
    ASSERT_TRUE(r.wait_raw(true));
    r.type("  ");
    const std::string held = crlf(credits_utf8) + "\r\nPress a key to close.";
    ASSERT_TRUE(r.wait_screen(held)) << r.screen();
    ASSERT_TRUE(r.running());
    r.type("x");
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(r.screen().ends_with(held + "\r\n")) << r.screen().substr(r.screen().rfind(main_screen));
    EXPECT_TRUE(pty_run::screen_restored(r.screen()));
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

// Pasted at the menu, the whole dialog arrives in raw mode, with Enter as
// "\r": the picture still ends on the next key. The prompt that takes the
// line typed ahead echoes it, so the screen reads as if the user had waited
// (the Enter after the menu's key is a line end at the first prompt then).
TEST(Picture, AnswersPastedAtTheMenuReachThePromptsAndAKeyEndsThePicture) {
    run r;
    ASSERT_NO_FATAL_FAILURE(at_menu(r));
    r.type("1\r10 1 1\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen)) << r.screen();
    ASSERT_TRUE(r.wait_raw(true));
    ASSERT_NO_FATAL_FAILURE(drawn_again(r));
    ASSERT_TRUE(r.running());
    r.type(" ");
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.screen().substr(0, r.screen().find(alternate_screen)),
              clear + crlf(menu) + clear + crlf(title + density + "\n10 1 1\n" + wind + aa));
    EXPECT_TRUE(credits_last(r.screen()));
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

// A bad answer typed ahead is answered at once, not at the next "\n".
TEST(Picture, ABadAnswerPastedAtTheMenuGetsItsErrorAtOnce) {
    run r;
    ASSERT_NO_FATAL_FAILURE(at_menu(r));
    r.type("1abc\r");
    EXPECT_TRUE(r.wait_screen(crlf(density + "abc\n" + density_error + density_again), 3000)) << r.screen();
    r.type("10 1 1\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen)) << r.screen();
    r.type(" ");
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

// With the answers from a pipe, the key that ends the picture is typed on
// the controlling terminal, as a pager reads its keys: the end of the pipe
// is no key (a save typed there shows the wait going on). Only a program
// with no terminal at all takes the end of input for the key.
TEST(Picture, AnswersFromAPipeAndTheKeyFromTheTerminal) {
    for (const bool controlling : {true, false}) {
        SCOPED_TRACE(controlling ? "a controlling terminal" : "none");
        const std::string folder = temporary_folder();
        pty_run::options how;
        how.in = input::pipe;
        how.piped = "1\n10 1 1\n";
        how.controlling_terminal = controlling;
        how.folder = folder;
        run r(how);
        if (controlling) {
            ASSERT_TRUE(r.wait_screen(alternate_screen)) << r.screen();
            ASSERT_TRUE(r.wait_raw(true));
            r.type("\x13");
            ASSERT_TRUE(r.wait_screen("picture saved as vaporillantrix-")) << r.screen();
            r.type(" ");
        }
        EXPECT_EQ(r.status(), 0) << r.screen();
        EXPECT_NE(r.screen().find(alternate_screen), std::string::npos);
        EXPECT_TRUE(pty_run::screen_restored(r.screen()));
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
        if (controlling) {
            EXPECT_EQ(saved_in(folder).size(), 1u);
        } else {
            EXPECT_TRUE(credits_last(r.screen()));
        }
        std::filesystem::remove_all(folder);
    }
}

// Ctrl+S while the picture shows in the terminal saves it as the window
// does, and so does PrintScreen where the terminal sends it (by its code):
// neither is a key, and flow control is off meanwhile. Each file is named
// below the picture and again after the credits; it is the file the
// renderer makes of the command in its Comment. The terminal's modes are
// as found at the end.
TEST(Picture, CtrlSAndPrintScreenSaveThePictureAndTheWaitGoesOn) {
    const std::string folder = temporary_folder();
    pty_run::options how;
    how.folder = folder;
    run r(how);
    ASSERT_NO_FATAL_FAILURE(at_menu(r));
    r.type("1");
    ASSERT_TRUE(r.wait_screen(density));
    ASSERT_TRUE(r.wait_raw(false));
    // No passes, so no look at the keys until the picture is painted: the
    // files are of the finished picture.
    r.type("10 0 0\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen));
    ASSERT_TRUE(r.wait_raw(true));
    EXPECT_EQ(r.modes().c_iflag & IXON, 0u) << "flow control is on while the picture shows";
    EXPECT_NE(r.initial_modes().c_iflag & IXON, 0u);
    const size_t before = r.screen().size();
    // Named below the picture, on the terminal's last row.
    const std::string notice = "\x1b[24;1H\x1b[0m\x1b[2Kpicture saved as vaporillantrix-";
    r.type("\x13");
    ASSERT_TRUE(r.wait_screen_from(notice, before)) << r.screen();
    r.type("\x1b[57361u");
    ASSERT_TRUE(r.wait_screen_from(notice, r.screen().find(notice, before) + 1)) << r.screen();
    r.type(" ");
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    EXPECT_TRUE(pty_run::screen_restored(r.screen()));
    const std::vector<std::string> saved = saved_in(folder);
    ASSERT_EQ(saved.size(), 2u);
    // Named after the credits, each on a line of its own.
    const size_t credits = r.screen().rfind(crlf(credits_utf8));
    ASSERT_NE(credits, std::string::npos);
    for (const std::string& name : saved) {
        SCOPED_TRACE(name);
        EXPECT_NE(r.screen().find("picture saved as " + name + "\r\n", credits), std::string::npos);
        const std::string picture = slurp(folder + "/" + name);
        const std::string comment = png_comment(picture);
        ASSERT_TRUE(
            comment.starts_with("vaporillantrix-render --mode 1 --density 10 --wind 0 --aa 0 --seed "))
            << comment;
        const std::string again = folder + "/again.png";
        ASSERT_EQ(std::system((RENDER_TOOL + comment.substr(comment.find(' ')) + " -o " + again).c_str()), 0);
        EXPECT_TRUE(slurp(again) == picture) << "the Comment does not make the file again";
    }
    std::filesystem::remove_all(folder);
}

namespace {

// Starts the program and waits until the picture of the largest settings
// shows on the alternate screen.
void picture_showing(run& r) {
    ASSERT_NO_FATAL_FAILURE(at_menu(r));
    r.type("5");
    ASSERT_TRUE(r.wait_screen(density));
    ASSERT_TRUE(r.wait_raw(false));
    r.type("1000 10 10\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen));
}

}  // namespace

// Every signal that ends the program, also two sent with no gap between them
// (the second may come while the first restores the terminal, hence the
// repeats), and the fatal ones: each ends it with its own status and the
// terminal as it was found.
TEST(Picture, SignalsWhileRenderingRestoreTheTerminal) {
    const struct {
        const char* typed;  // or else the signals are sent
        int sig, again;     // again: a second signal sent at once, or 0
        int status;
        int runs;
    } cases[] = {
        {"\x03", 0, 0, 130, 1},
        {nullptr, SIGTERM, 0, 143, 1},
        {nullptr, SIGHUP, 0, 129, 1},
        {nullptr, SIGQUIT, 0, 131, 1},
        {nullptr, SIGTERM, SIGTERM, 143, 25},
        {nullptr, SIGINT, SIGINT, 130, 25},
        {nullptr, SIGABRT, 0, 134, 1},
        {nullptr, SIGSEGV, 0, 139, 1},
        {nullptr, SIGBUS, 0, 135, 1},
        {nullptr, SIGFPE, 0, 136, 1},
        {nullptr, SIGILL, 0, 132, 1},
    };
    for (const auto& c : cases) {
        for (int k = 0; k < c.runs; ++k) {
            SCOPED_TRACE(testing::Message() << "status " << c.status << ", run " << k);
            // A sanitizer's own report of a fault would take the place of
            // the default action that the program leaves it to.
            pty_run::options how;
            how.env = {{"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0"}};
            run r(how);
            ASSERT_NO_FATAL_FAILURE(picture_showing(r));
            if (c.typed) {
                r.type(c.typed);
            } else {
                r.signal(c.sig);
                if (c.again) r.signal(c.again);
            }
            EXPECT_EQ(r.status(), c.status);
            EXPECT_TRUE(pty_run::screen_restored(r.screen()));
            EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
            if (HasFailure()) return;
        }
    }
}

namespace {

// The address space the process takes, in bytes.
long address_space_of(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) return std::stol(line.substr(7)) * 1024;
    return 0;
}

// The address space the program takes once its menu shows, from which the
// memory tests set their limits.
long address_space_at_menu() {
    run r;
    at_menu(r);
    if (testing::Test::HasFatalFailure()) return 0;
    const long space = address_space_of(r.pid());
    EXPECT_GT(space, 0);
    return space;
}

}  // namespace

// Memory that runs out as the picture opens ends the program with one line
// that says so and names the picture's size, status 1, and the terminal as
// it was found.
TEST(Picture, RunningOutOfMemoryForThePictureSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer takes more address space than a limit would leave";
#endif
    long menu_space = 0;
    ASSERT_NO_FATAL_FAILURE(menu_space = address_space_at_menu());
    // Room for the answers, not for the 1024x768 frame.
    pty_run::options how;
    how.err_to_pipe = true;
    how.address_space = menu_space + 400 * 1024;
    run r(how);
    ASSERT_NO_FATAL_FAILURE(at_menu(r));
    r.type("5");
    ASSERT_TRUE(r.wait_screen(density));
    r.type("0 0 0\r");
    EXPECT_EQ(r.status(), 1);
    EXPECT_EQ(r.err(), "vaporillantrix: out of memory for the picture of 1024x768\n");
    EXPECT_TRUE(pty_run::screen_restored(r.screen()));
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

// Memory that runs out anywhere in the picture in the terminal (its frame,
// its threads, the drawing library) never leaves the terminal raw or on the
// alternate screen. That is what this checks, not how the program ends: by
// saying so with status 1, by the failure's own signal once the terminal is
// put back (the drawing library's allocator aborts by design), or at the
// picture's end where the memory sufficed.
TEST(Picture, RunningOutOfMemoryAnywhereInThePictureRestoresTheTerminal) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer takes more address space than a limit would leave";
#endif
    long menu_space = 0;
    ASSERT_NO_FATAL_FAILURE(menu_space = address_space_at_menu());
    for (long more = 1; more <= 32; ++more) {
        SCOPED_TRACE(testing::Message() << more << " MiB over the menu's");
        pty_run::options how;
        how.err_to_pipe = true;
        how.address_space = menu_space + more * 1024 * 1024;
        run r(how);
        ASSERT_NO_FATAL_FAILURE(at_menu(r));
        r.type("5");
        ASSERT_TRUE(r.wait_screen(density));
        r.type("100 1 1\r");
        // The key, once the picture shows, draws its last frame on the way;
        // a program that has ended already is not sent one.
        const auto& screen = r.screen();
        ASSERT_TRUE(
            r.wait_for([&] { return screen.find(alternate_screen) != std::string::npos || !r.running(); }));
        if (r.running()) r.type(" ");
        const int status = r.status();
        EXPECT_TRUE(status == 0 || status == 1 || status == 128 + SIGABRT || status == 128 + SIGSEGV ||
                    status == 128 + SIGTRAP || status == 128 + SIGBUS)
            << status << " " << r.err();
        EXPECT_TRUE(pty_run::screen_restored(r.screen()));
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    }
}

// A terminal that stops reading (as after ^S) holds the picture's writes:
// an ending signal still ends the program at once, and its modes are as
// found once what it wrote is read.
TEST(Picture, AStalledTerminalStillEndsOnASignal) {
    run r;
    ASSERT_NO_FATAL_FAILURE(picture_showing(r));
    ASSERT_TRUE(r.wait_full()) << "the terminal never filled up";
    ASSERT_TRUE(r.running());
    r.signal(SIGTERM);
    // It ends without the terminal taking any more: a program that waited
    // for room would be there still when the time is up.
    EXPECT_TRUE(r.ends_unread(20000));
    EXPECT_EQ(r.status(), 143);
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

TEST(Picture, CtrlZGivesTheTerminalBackAndTheProgramGoesOn) {
    run r;
    ASSERT_TRUE(r.wait_screen(crlf(menu)));
    ASSERT_TRUE(r.wait_raw(true));
    r.type("1");
    ASSERT_TRUE(r.wait_screen(density));
    r.type("10 0 0\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen));
    ASSERT_TRUE(r.wait_raw(true));
    const size_t before = r.screen().size();
    // The test is no shell, so nothing stops the program: it hands the
    // terminal back and takes it up again at once.
    r.type("\x1a");
    ASSERT_TRUE(r.wait_screen_from(main_screen, before));
    EXPECT_TRUE(r.wait_screen_from(alternate_screen, r.screen().find(main_screen, before)));
    const std::string after = r.screen().substr(before);
    const size_t left = after.find(main_screen);
    ASSERT_NE(after.find(alternate_screen, left), std::string::npos) << "the picture was not taken up again";
    EXPECT_TRUE(r.wait_raw(true));
    ASSERT_TRUE(r.running());
    r.type(" ");
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(credits_last(r.screen()));
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

// Ctrl-Z, then `bg` in a shell with job control: in the background the
// program leaves the terminal to the shell (no raw mode, no alternate
// screen) and stops as the terminal's rules stop a job that would change
// it, until `fg` gives it the terminal back and the picture shows again.
// So too with the answers from a pipe, the key from the terminal.
TEST(Picture, InTheBackgroundAfterCtrlZTheProgramWaitsForFg) {
    for (const bool piped : {false, true}) {
        SCOPED_TRACE(piped ? "answers from a pipe" : "answers from the terminal");
        pty_run::options how;
        how.program = "/bin/bash";
        how.args = {"--norc", "--noprofile", "-i"};
        how.env = {{"PS1", "$ "}, {"HISTFILE", "/dev/null"}};
        run r(how);
        ASSERT_TRUE(r.wait_screen("$ "));
        // Job changes reported at once.
        r.type("set -b\r");
        if (piped) {
            r.type("printf '1\\n10 0 0\\n' | " + std::string(pty_run::real_program()) + "\r");
        } else {
            r.type(std::string(pty_run::real_program()) + "\r");
            ASSERT_NO_FATAL_FAILURE(at_menu(r));
            r.type("1");
            ASSERT_TRUE(r.wait_screen(density));
            r.type("10 0 0\r");
        }
        ASSERT_TRUE(r.wait_screen(alternate_screen));
        ASSERT_TRUE(r.wait_raw(true));
        const size_t before_z = r.screen().size();
        r.type("\x1a");
        ASSERT_TRUE(r.wait_screen_from("Stopped", before_z));
        ASSERT_TRUE(r.wait_screen_from("$ ", r.screen().find("Stopped", before_z)));
        const size_t before_bg = r.screen().size();
        r.type("bg\r");
        // The shell says at once that the job has stopped again, and why.
        ASSERT_TRUE(r.wait_screen_from("Stopped", before_bg + 4))
            << testing::PrintToString(r.screen().substr(before_bg));
        const size_t stopped = r.screen().size();
        r.type("jobs -l\r");
        EXPECT_TRUE(r.wait_screen_from("Stopped (tty output)", stopped))
            << testing::PrintToString(r.screen().substr(before_bg));
        EXPECT_EQ(r.screen().find(alternate_screen, before_bg), std::string::npos);
        const size_t before_fg = r.screen().size();
        r.type("fg\r");
        ASSERT_TRUE(r.wait_screen_from(alternate_screen, before_fg));
        ASSERT_TRUE(r.wait_raw(true));
        r.type(" ");
        ASSERT_TRUE(r.wait_screen_from(crlf(credits_utf8), before_fg));
        r.type("echo status=$?\r");
        EXPECT_TRUE(r.wait_screen("status=0"));
        r.type("exit\r");
        EXPECT_EQ(r.status(), 0);
    }
}

// A terminal that shows images is sent the picture at no more pixels than the
// frame has, in whole cells (61x23 of them in an 80x24 terminal of cells
// 100 by 200 pixels), so the size it is sent at tells the mode the menu's key chose.
TEST(Picture, EachMenuKeyOpensItsMode) {
    const struct {
        const char* key;
        const char* sent;
    } cases[] = {
        {"1", "s=366,v=207,"},   // 320x200
        {"2", "s=671,v=414,"},   // 640x400
        {"3", "s=671,v=483,"},   // 640x480
        {"4", "s=854,v=621,"},   // 800x600
        {"5", "s=1037,v=782,"},  // 1024x768, and so for every other key
        {"\r", "s=1037,v=782,"}, {"\x1b", "s=1037,v=782,"},
        {"a", "s=1037,v=782,"},  {"\x1b[B", "s=1037,v=782,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.key)));
        pty_run::options how;
        how.env = {{"TERM", "xterm-kitty"}};
        how.size = {24, 80, 8000, 4800};
        run r(how);
        ASSERT_TRUE(r.wait_screen(crlf(menu)));
        ASSERT_TRUE(r.wait_raw(true));
        r.type(c.key);
        ASSERT_TRUE(r.wait_screen(density));
        r.type("0 0 0\r");
        ASSERT_TRUE(r.wait_screen("\x1b_Ga=T,"));
        ASSERT_TRUE(r.wait_screen(c.sent)) << r.screen().substr(r.screen().find("\x1b_Ga=T,"), 60);
        r.type(" ");
        EXPECT_EQ(r.status(), 0);
    }
}
