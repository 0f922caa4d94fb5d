// The program on a real (pseudo-)terminal through the picture, which shows
// on the terminal's alternate screen, to the credits box.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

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
        // key is a key for the picture: it stays.
        r.linger(300);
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

// Pasted at the menu, the whole dialog arrives in raw mode, with Enter as
// "\r": the picture still ends on the next key.
TEST(Picture, AnswersPastedAtTheMenuReachThePromptsAndAKeyEndsThePicture) {
    run r;
    ASSERT_TRUE(r.wait_screen(crlf(menu)));
    ASSERT_TRUE(r.wait_raw(true));
    r.type("1\r10 1 1\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen)) << r.screen();
    ASSERT_TRUE(r.wait_raw(true));
    r.linger(200);
    ASSERT_TRUE(r.running());
    r.type(" ");
    EXPECT_EQ(r.status(), 0);
    EXPECT_EQ(r.screen().substr(0, r.screen().find(alternate_screen)),
              clear + crlf(menu) + clear + crlf(title + density + wind + aa));
    EXPECT_TRUE(credits_last(r.screen()));
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

// A bad answer typed ahead is answered at once, not at the next "\n".
TEST(Picture, ABadAnswerPastedAtTheMenuGetsItsErrorAtOnce) {
    run r;
    ASSERT_TRUE(r.wait_screen(crlf(menu)));
    ASSERT_TRUE(r.wait_raw(true));
    r.type("1abc\r");
    EXPECT_TRUE(r.wait_screen(crlf(density + density_error + density_again), 3000)) << r.screen();
    r.type("10 1 1\r");
    ASSERT_TRUE(r.wait_screen(alternate_screen)) << r.screen();
    r.type(" ");
    EXPECT_EQ(r.status(), 0);
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

TEST(Picture, AnswersFromAPipeRunThroughToTheCredits) {
    pty_run::options how;
    how.in = input::pipe;
    how.piped = "1\n10 1 1\n";
    run r(how);
    EXPECT_EQ(r.status(), 0) << r.screen();
    EXPECT_NE(r.screen().find(alternate_screen), std::string::npos);
    EXPECT_TRUE(credits_last(r.screen()));
    EXPECT_TRUE(pty_run::screen_restored(r.screen()));
}

TEST(Picture, SignalsWhileRenderingRestoreTheTerminal) {
    const struct {
        const char* typed;  // or else the signal is sent
        int sig;
        int status;
    } cases[] = {{"\x03", 0, 130}, {nullptr, SIGTERM, 143}, {nullptr, SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        run r;
        ASSERT_TRUE(r.wait_screen(crlf(menu)));
        ASSERT_TRUE(r.wait_raw(true));
        r.type("5");
        ASSERT_TRUE(r.wait_screen(density));
        ASSERT_TRUE(r.wait_raw(false));
        r.type("1000 10 10\r");
        ASSERT_TRUE(r.wait_screen(alternate_screen));
        if (c.typed)
            r.type(c.typed);
        else
            r.signal(c.sig);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_TRUE(pty_run::screen_restored(r.screen()));
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    }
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
    ASSERT_TRUE(r.wait_screen(main_screen));
    r.linger(300);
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
