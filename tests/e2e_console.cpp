// The program on a real (pseudo-)terminal and on pipes, up to the point
// where the picture would show: the menu, the prompts, the ends of input,
// the signals and the stop when no display can be had.

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "pty_run.h"
#include "texts.h"

using pty_run::input;
using pty_run::run;
using namespace texts;

namespace {

// Starts the program on a terminal and waits for the menu's key.
void at_menu(run& r) {
    // Waiting for the whole menu first means that the mode looked at next is the one the program
    // reads its key in.
    ASSERT_TRUE(r.wait_screen(crlf(menu))) << r.screen();
    // A key typed while the terminal is still in line mode would be echoed and held back until a
    // line end, so callers may type only after this.
    ASSERT_TRUE(r.wait_raw(true)) << "the menu waits in line mode";
}

}  // namespace

TEST(Terminal, DialogByteForByteThenEndOfInput) {
    // Each wait below comes before the typing that depends on it; typing ahead would change what
    // is echoed and where, and the comparison of the whole screen would fail.
    run r;
    at_menu(r);
    r.type("1");
    ASSERT_TRUE(r.wait_screen(density));
    EXPECT_TRUE(r.wait_raw(false));
    // Each answer, and what the screen ends with once it has been answered.
    const std::pair<std::string, std::string> steps[] = {
        {"1001\n", density_error + density_again},
        {"-1\n", density_error + density_again},
        {"500\n", wind},
        {"11\n", wind_error + wind_again},
        {"-1\n", wind_error + wind_again},
        {"3\n", aa},
        {"11\n", aa_error + aa_again},
        {"-1\n", aa_error + aa_again},
    };
    // Refused answers repeat their prompt, while 500 and 3 move on to the next one, so the loop
    // leaves the program at the third prompt with its last answer refused. Matching the end of the
    // screen, and not text anywhere in it, keeps the next answer back until the reply to this one
    // is complete.
    for (const auto& [answer, then] : steps) {
        r.type(enter(answer));
        ASSERT_TRUE(r.wait_screen_ends(crlf(answer + then))) << r.screen();
    }
    // Ctrl+D means end of input only in line mode and on an empty line; after some typed
    // characters it would just hand those over.
    r.type("\x04");
    EXPECT_EQ(r.status(), 1);
    // The menu's key is missing between the two clears because it was not echoed, while each
    // answer stands after its prompt. The lone line end before the last message closes the prompt
    // that got no answer.
    EXPECT_EQ(r.screen(), clear + crlf(menu) + clear +
                              crlf(title + density + "1001\n" + density_error + density_again + "-1\n" +
                                   density_error + density_again + "500\n" + wind + "11\n" + wind_error +
                                   wind_again + "-1\n" + wind_error + wind_again + "3\n" + aa + "11\n" +
                                   aa_error + aa_again + "-1\n" + aa_error + aa_again + "\n" + input_ended));
    EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
}

TEST(Terminal, EveryKindOfMenuKeyIsOneKeyAndNotEchoed) {
    // Several of these keys send more than one byte: the cursor key three, the longest five, the
    // last a two-byte UTF-8 character. Bytes left over from a key would turn up at the density
    // prompt and spoil the exact screen below. The bare escape must count as a key although longer
    // ones start with it.
    const char* keys[] = {"1",    "2", "3",      "4",      "5",        "\r",
                          "\x1b", "a", "\x1b[A", "\x1bOP", "\x1b[15~", "\xc3\xb8"};
    for (const char* key : keys) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        run r;
        at_menu(r);
        r.type(key);
        ASSERT_TRUE(r.wait_screen(density));
        // In raw mode Ctrl+D would arrive as an ordinary byte and not end the input, so line mode
        // has to be back first.
        ASSERT_TRUE(r.wait_raw(false));
        r.type("\x04");
        EXPECT_EQ(r.status(), 1);
        EXPECT_EQ(r.screen(), clear + crlf(menu) + clear + crlf(title + density + "\n" + input_ended));
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    }
}

TEST(Terminal, AnswersTypedOnOneLineStopWithoutADisplay) {
    // In "3500 3 2\r" the first 3 is the menu's key and the rest of the line answers the prompts:
    // density 500, wind 3, aa 2.
    const struct {
        const char* key;
        bool answers_with_key;  // typed at once with the key, while echo is off
    } cases[] = {{"3", false}, {"3500 3 2\r", true}, {"\x1b[B", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.key)));
        pty_run::options how;
        // With standard output on a pipe the dialog is read through out(), and the terminal's
        // screen is left with the echo and standard error.
        how.out_to_pipe = true;
        run r(how);
        ASSERT_TRUE(r.wait_out(menu));
        ASSERT_TRUE(r.wait_raw(true));
        r.type(c.key);
        if (!c.answers_with_key) {
            ASSERT_TRUE(r.wait_out(density));
            ASSERT_TRUE(r.wait_raw(false));
            r.type("500 3 2\r");
        }
        EXPECT_EQ(r.status(), 255);
        // One line answers all three prompts, yet each prompt is still written. On the pipe the
        // text has no clear sequences and no carriage returns, unlike on the terminal.
        EXPECT_EQ(r.out(), menu + title + density + wind + aa + no_display);
        // The terminal does the echoing, so a line sent together with the key, while echo is off,
        // does not show here.
        EXPECT_EQ(r.screen(), crlf((c.answers_with_key ? "" : "500 3 2\n") + no_display_why))
            << "only the answers are echoed";
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    }
}

TEST(Terminal, SignalsEndTheProgramWithTheirStatusAndTheModesRestored) {
    // The statuses are 128 plus the signal's number: SIGINT 2 gives 130, SIGTERM 15 gives 143,
    // SIGHUP 1 gives 129. Rows with typed text leave sig at 0, which is not used then.
    const struct {
        bool at_prompt;
        const char* typed;  // or else the signal is sent
        int sig;
        int status;
    } cases[] = {
        {false, "\x03", 0, 130},       {true, "\x03", 0, 130},        {false, nullptr, SIGTERM, 143},
        {true, nullptr, SIGTERM, 143}, {false, nullptr, SIGHUP, 129},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.at_prompt ? "at the prompt, " : "at the menu, ") << c.status);
        run r;
        at_menu(r);
        // Rows that skip this end the program while the terminal is raw, so the modes compared at
        // the end must have been put back on the way out.
        if (c.at_prompt) {
            r.type("1");
            ASSERT_TRUE(r.wait_screen(density));
            ASSERT_TRUE(r.wait_raw(false));
        }
        if (c.typed)
            r.type(c.typed);
        else
            r.signal(c.sig);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    }
}

// The stop names on standard error what is missing; standard output that
// takes nothing is said once too, and the statuses stay.
TEST(Pipes, AllAnswersGivenStopsWithoutADisplayAndSaysWhy) {
    enum class out { pipe, full, closed };
    // The first line of the piped text is the menu's key and the second holds the answers. In the
    // last row "500 3" answers density and wind, and the third prompt meets the end of input,
    // hence status 1 and not 255. The row with :87 holds only while no display answers there.
    const struct {
        out to;
        const char* display;  // DISPLAY, or unset
        const char* piped;
        int status;
        std::string err;
    } cases[] = {
        {out::pipe, nullptr, "3\n500 3 2\n", 255, no_display_why},
        {out::pipe, ":87", "3\n500 3 2\n", 255,
         "vaporillantrix: nowhere to show the picture: no window system could be reached (DISPLAY=:87), "
         "and standard output is not a terminal\n"},
        {out::full, nullptr, "3\n500 3 2\n", 255, out_failed + no_display_why},
        {out::closed, nullptr, "3\n500 3 2\n", 255, out_closed + no_display_why},
        {out::full, nullptr, "3\n500 3", 1, out_failed + input_ended},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.to) << ", "
                                        << (c.display ? c.display : "no DISPLAY") << ", " << c.status);
        pty_run::options how;
        how.in = input::pipe;
        // Separate pipes keep the dialog out of standard error, which is compared whole.
        how.out_to_pipe = how.err_to_pipe = true;
        how.out_full = c.to == out::full;
        how.out_closed = c.to == out::closed;
        if (c.display) how.env = {{"DISPLAY", c.display}};
        how.piped = c.piped;
        run r(how);
        EXPECT_EQ(r.status(), c.status);
        // A full or closed standard output leaves no text to compare; those rows are judged by
        // status and standard error.
        if (c.to == out::pipe) {
            EXPECT_EQ(r.out(), menu + title + density + wind + aa + no_display);
        }
        EXPECT_EQ(r.err(), c.err);
    }
}

TEST(Pipes, EndOfInputEndsTheProgramWithOneLine) {
    // An answer needs no line end when the input stops: the 3 in "500 3" still counts as the wind,
    // so the third prompt shows, and "abc" still gets its error and a new prompt. With no input,
    // or an empty pipe, not even the key is there and the menu is all that shows.
    const struct {
        input in;
        const char* piped;
        std::string shown;
    } cases[] = {
        {input::none, "", menu},
        {input::pipe, "", menu},
        {input::pipe, "\x1b", menu + title + density},
        {input::pipe, "3", menu + title + density},
        {input::pipe, "3\n500 3", menu + title + density + wind + aa},
        {input::pipe, "3\nabc", menu + title + density + density_error + density_again},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.piped)));
        pty_run::options how;
        how.in = c.in;
        how.out_to_pipe = how.err_to_pipe = true;
        how.piped = c.piped;
        run r(how);
        // The status is known only once the program has ended, so the two texts compared after it
        // come from a finished run.
        EXPECT_EQ(r.status(), 1);
        EXPECT_EQ(r.out(), c.shown);
        EXPECT_EQ(r.err(), input_ended);
    }
}

// --help and --version are answered on standard output, status 0, wherever
// they stand among the arguments; every other argument is ignored.
TEST(Arguments, HelpAndVersionAreAnsweredAndOthersIgnored) {
    // With both options given, in the order of the second row, the usage text is what must come
    // out.
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"--help"}, "Usage: vaporillantrix [--help | --version | --hold]\n"},
        {{"stray", "--help", "--version"}, "Usage: vaporillantrix"},
        {{"--version"}, "vaporillantrix " VAPORILLANTRIX_VERSION "\n"},
        {{"-x", "--version"}, "vaporillantrix " VAPORILLANTRIX_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        pty_run::options how;
        how.out_to_pipe = how.err_to_pipe = true;
        how.args = c.args;
        run r(how);
        EXPECT_EQ(r.status(), 0);
        EXPECT_TRUE(r.out().starts_with(c.starts)) << r.out();
        EXPECT_EQ(r.err(), "");
        // For the version rows the expected start is also the entire output; the usage text is
        // checked by its first line and the words it must mention.
        if (c.starts.starts_with("Usage"))
            for (const char* said : {"--help", "--version", "Ctrl+S", "vaporillantrix-render"})
                EXPECT_NE(r.out().find(said), std::string::npos) << said;
        else
            EXPECT_EQ(r.out(), c.starts);
    }
    // Anything else opens the menu as before.
    pty_run::options how;
    // Here -h is no short form of --help: it is ignored like the unknown option.
    how.args = {"--bogus", "-h"};
    run r(how);
    // A failed ASSERT inside at_menu returns from at_menu alone; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(at_menu(r));
    r.type("\x03");
    EXPECT_EQ(r.status(), 130);
}

// A terminal whose description says it cannot move the cursor, or shows no
// colours, has nowhere to show the picture: the stop, with the reason.
TEST(Terminal, OneThatCannotShowThePictureStopsAndSaysWhy) {
    const struct {
        const char* term;
        std::string why;
    } cases[] = {
        {"dumb", "the terminal (TERM=dumb) cannot move its cursor"},
        {"vt100", "the terminal (TERM=vt100) shows no colours"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term);
        pty_run::options how;
        // Only TERM differs between the rows, so the reason at the end of the message must come
        // from the terminal's description.
        how.env = {{"TERM", c.term}};
        how.err_to_pipe = true;
        run r(how);
        ASSERT_NO_FATAL_FAILURE(at_menu(r));
        r.type("1");
        ASSERT_TRUE(r.wait_screen(density));
        ASSERT_TRUE(r.wait_raw(false));
        r.type("10 1 1\r");
        EXPECT_EQ(r.status(), 255);
        EXPECT_EQ(
            r.err(),
            "vaporillantrix: nowhere to show the picture: no window system (DISPLAY and WAYLAND_DISPLAY are "
            "unset), and " +
                c.why + "\n");
        // The short notice still goes to standard output, here the terminal, while the reason goes
        // to standard error.
        EXPECT_TRUE(r.screen().ends_with(crlf(no_display))) << r.screen();
        // This sequence switches to the alternate screen; its absence shows that the program gave
        // up before it began the picture.
        EXPECT_EQ(r.screen().find("\x1b[?1049h"), std::string::npos);
        EXPECT_TRUE(pty_run::same_modes(r.modes(), r.initial_modes()));
    }
}
