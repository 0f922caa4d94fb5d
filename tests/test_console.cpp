// The console, the dialogs and the credits with standard input replaced by a
// pipe and standard output by a string.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "flow/credits.h"
#include "flow/dialogs.h"
#include "geometry/modes.h"
#include "platform/console/console.h"
#include "platform/console/headless.h"
#include "platform/input/input_scan.h"
#include "platform/input/keyqueue.h"
#include "platform/surface/graphics.h"
#include "texts.h"

namespace {

// What fn writes to std::cout, with standard output not a terminal.
template <class Fn>
std::string output_of(Fn fn) {
    // Text already buffered in std::cout goes out to the real descriptor first; flushed later, it
    // would end up in /dev/null.
    std::cout.flush();
    // Both routes are switched: descriptor 1 points at /dev/null, so a check for a terminal says
    // no, and the stream buffer of std::cout is swapped, so the text lands in the string. The
    // duplicate in real is the only way back to the first descriptor once dup2 has replaced it.
    const int real = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    std::ostringstream text;
    std::streambuf* old = std::cout.rdbuf(text.rdbuf());
    fn();
    std::cout.rdbuf(old);
    dup2(real, STDOUT_FILENO);
    close(real);
    return text.str();
}

// Gives each test a pipe in place of the keyboard: the test writes to one end and the console
// reads the other. Closing the write end is how a test brings about the end of the input.
class Console : public testing::Test {
protected:
    void SetUp() override {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        from = ends[0];
        to = ends[1];
        headless::use_input(from);
    }

    // The console is turned back to the real standard input before the pipe closes, so it is not
    // left holding a closed descriptor.
    void TearDown() override {
        headless::use_input(STDIN_FILENO);
        end_input();
        close(from);
    }

    // A write larger than the pipe's buffer blocks until the other end is read, so long input has
    // to be typed from a thread of its own.
    void type(const std::string& bytes) {
        ASSERT_EQ(write(to, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    // May be called twice: a test that ends its own input is followed by TearDown, and the -1
    // keeps that second call from closing a descriptor number that may since belong to something
    // else.
    void end_input() {
        if (to >= 0) close(to);
        to = -1;
    }

    // Whether kbhit finds a key in what has been typed so far: it reads the
    // input only every few milliseconds, so it is told to read it now.
    static bool key_typed() {
        headless::look_at_input();
        return kbhit() != 0;
    }

    int from = -1;
    int to = -1;
};

// Bytes typed at the menu, and what Xoppl, Yoppl and Vmodus must hold afterwards.
struct menu_case {
    std::string typed;
    int16_t x, y, v;
};

// Keys 1 to 4 have modes of their own; 5, Enter, escape sequences and the other keys here all give
// 1024 by 768. The last row is an ESC followed by a 1, written as two literals because a hex
// escape would otherwise take in the digit. The ESC alone is the key there, so the 1 must not
// select 320 by 200.
const menu_case menu_cases[] = {
    {"1", 320, 200, 0},
    {"2", 640, 400, 1},
    {"3", 640, 480, 2},
    {"4", 800, 600, 3},
    {"5", 1024, 768, 4},
    {"\r", 1024, 768, 4},
    {"\n", 1024, 768, 4},
    {"\x1b", 1024, 768, 4},
    {"a", 1024, 768, 4},
    {"0", 1024, 768, 4},
    {"6", 1024, 768, 4},
    {"\x1b[A", 1024, 768, 4},
    {"\x1b[[A", 1024, 768, 4},
    {"\xc3\xb8", 1024, 768, 4},
    {"\x1b"
     "1",
     1024, 768, 4},
};

}  // namespace

// The last key is '1' + 256, which has the low byte of '1' but must still give row 4: a choice
// made on the low byte alone would wrongly give row 0.
TEST(ChooseMode, KeysSelectTheirRows) {
    const struct {
        int16_t key;
        int row;
    } cases[] = {{'1', 0}, {'2', 1}, {'3', 2}, {'4', 3}, {'5', 4}, {'0', 4},      {'6', 4},
                 {13, 4},  {27, 4},  {'a', 4}, {0, 4},   {255, 4}, {'1' + 256, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        // The -1 values make a variable that choosemode leaves unset show up as a failure, instead
        // of passing on what the case before left there.
        Xoppl = Yoppl = Vmodus = -1;
        choosemode(c.key);
        EXPECT_EQ(Xoppl, modetable[c.row][0]);
        EXPECT_EQ(Yoppl, modetable[c.row][1]);
        EXPECT_EQ(Vmodus, modetable[c.row][2]);
    }
}

// The whole output must equal the menu text, so a menu printed again for an unlisted key, or an
// echo of the key, fails the test.
TEST_F(Console, MenuIsWrittenOnceAndTheTypedKeyChoosesTheMode) {
    for (const menu_case& c : menu_cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        headless::use_input(from);
        type(c.typed);
        EXPECT_EQ(output_of(videomodus), texts::menu);
        EXPECT_EQ(Xoppl, c.x);
        EXPECT_EQ(Yoppl, c.y);
        EXPECT_EQ(Vmodus, c.v);
    }
}

// Nothing is typed into the pipe here, so the keys can only come from the queue. The special key
// 72 is no digit and must give the last mode, just as an arrow typed at the terminal does.
TEST_F(Console, MenuTakesQueuedKeys) {
    headless::press_key('2');
    output_of(videomodus);
    EXPECT_EQ(Xoppl, 640);
    keyqueue::push_special(72);
    output_of(videomodus);
    EXPECT_EQ(Xoppl, 1024);
    EXPECT_EQ(Vmodus, 4);
}

// The menu must take exactly one key and leave the rest for the prompts. In "3500 3 2" the 3 picks
// 640 by 480 and 500 is the first answer; in the second row the whole three-byte arrow sequence is
// the key, so no part of it spoils the 500 after it.
TEST_F(Console, KeysTypedAheadAfterTheMenuKeyAnswerThePrompts) {
    const struct {
        std::string typed;
        int16_t x;
    } cases[] = {{"3500 3 2\n", 640},
                 {"\x1b[B500 3 2\n", 1024},
                 {"\x1bOP\n500\n3\n2\n", 1024},
                 // As a terminal in raw mode sends Enter.
                 {"3\r500 3 2\r", 640},
                 {"3\r\n500 3 2\r\n", 640},
                 {"3\r500\r3\r2\r", 640}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        headless::use_input(from);
        type(c.typed);
        int16_t tett = -1, sm0r = -1, ali = -1;
        // Both calls run under one capture, so the comparison also fixes the order: the menu
        // first, then the title and the three prompts, with no error text between them.
        const std::string shown = output_of([&] {
            videomodus();
            verdier(tett, sm0r, ali);
        });
        EXPECT_EQ(shown, texts::menu + texts::title + texts::density + texts::wind + texts::aa);
        EXPECT_EQ(Xoppl, c.x);
        EXPECT_EQ(tett, 500);
        EXPECT_EQ(sm0r, 3);
        EXPECT_EQ(ali, 2);
        EXPECT_FALSE(key_typed()) << "a key is pending for the picture";
    }
}

// The first answer may be 0 to 1000, the others 0 to 10. A number out of range loses only its own
// digits, so "70000 3 4 5" is refused once and then answers 3, 4 and 5. A non-number loses its
// whole line, so the 7 in "abc 7" is never an answer. 65536 must be refused as it stands: cut to
// 16 bits it would be 0, which is in range.
TEST_F(Console, PromptsRepeatUntilTheAnswerIsInRange) {
    using namespace texts;
    const struct {
        std::string typed;
        std::string shown;
        int16_t tett, sm0r, ali;
    } cases[] = {
        {"0\n0\n0\n", density + wind + aa, 0, 0, 0},
        {"1000\n10\n10\n", density + wind + aa, 1000, 10, 10},
        {"1001\n-1\n500\n11\n-1\n3\n11\n-1\n2\n",
         density + density_error + density_again + density_error + density_again + wind + wind_error +
             wind_again + wind_error + wind_again + aa + aa_error + aa_again + aa_error + aa_again,
         500, 3, 2},
        {"500 3 2\n", density + wind + aa, 500, 3, 2},
        {"\n\n \t 7\n\n8\n9\n", density + wind + aa, 7, 8, 9},
        {"+5 +5 010\n", density + wind + aa, 5, 5, 10},
        {"abc 7\n1\n2\n3\n", density + density_error + density_again + wind + aa, 1, 2, 3},
        {"-\n+\n- 5\n1 2 3\n",
         density + density_error + density_again + density_error + density_again + density_error +
             density_again + wind + aa,
         1, 2, 3},
        {"12abc 4\n3\n4\n", density + wind + wind_error + wind_again + aa, 12, 3, 4},
        {"65536\n32768\n-32769\n99999999999999999999\n5 5 5\n",
         density + density_error + density_again + density_error + density_again + density_error +
             density_again + density_error + density_again + wind + aa,
         5, 5, 5},
        {"70000 3 4 5\n", density + density_error + density_again + wind + aa, 3, 4, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.typed));
        headless::use_input(from);
        type(c.typed);
        // -1 is outside all three ranges, so an answer that was never stored cannot pass for a
        // real one.
        int16_t tett = -1, sm0r = -1, ali = -1;
        EXPECT_EQ(output_of([&] { verdier(tett, sm0r, ali); }), title + c.shown);
        EXPECT_EQ(tett, c.tett);
        EXPECT_EQ(sm0r, c.sm0r);
        EXPECT_EQ(ali, c.ali);
    }
}

// Blank lines before the answers are each looked at once, however many
// reads bring them: the bytes scanned grow with the input, not its square.
TEST_F(Console, BlankLinesBeforeTheAnswersAreScannedOnce) {
    const std::string typed = std::string(1 << 20, '\n') + "7\r\n\r\n8\n9\n";
    // The text is over a megabyte, more than a pipe holds by default, so typing it on this thread
    // would block before verdier began to read. The join comes before the text and the pipe go
    // away.
    std::thread typist([&] { type(typed); });
    // The counter is a running total that earlier tests may have raised, so only the difference
    // counts.
    const size_t before = input_scan::number_bytes_scanned();
    int16_t tett = -1, sm0r = -1, ali = -1;
    output_of([&] { verdier(tett, sm0r, ali); });
    typist.join();
    EXPECT_EQ(tett, 7);
    EXPECT_EQ(sm0r, 8);
    EXPECT_EQ(ali, 9);
    // Twice the length leaves room for some bytes to be looked at again. Scanning from the start
    // at every read would break it soon: with 16 equal reads that is 1 + 2 + ... + 16 = 136 parts,
    // or 8.5 times the length.
    EXPECT_LT(input_scan::number_bytes_scanned() - before, 2 * typed.size());
}

// EXPECT_EXIT runs its statement in a child process, so the first exit leaves this process able to
// check the second. The pattern is anchored at both ends, so the message must be all that goes to
// standard error.
TEST_F(Console, EndOfInputEndsTheProgram) {
    int16_t tett, sm0r, ali;
    end_input();
    EXPECT_EXIT(videomodus(), testing::ExitedWithCode(1), "^vaporillantrix: end of input\n$");
    EXPECT_EXIT(verdier(tett, sm0r, ali), testing::ExitedWithCode(1), "^vaporillantrix: end of input\n$");
}

// 500 answers the first prompt, and the end of the input completes the unfinished 3 as the second
// answer. The third prompt then has nothing to read.
TEST_F(Console, EndOfInputAfterSomeAnswersEndsTheProgram) {
    int16_t tett, sm0r, ali;
    type("500\n3");
    end_input();
    EXPECT_EXIT(verdier(tett, sm0r, ali), testing::ExitedWithCode(1), "^vaporillantrix: end of input\n$");
}

TEST_F(Console, KbhitLeavesTheKeyAndGetchTakesIt) {
    type("x\x1b[5~");
    ASSERT_TRUE(key_typed());
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 'x');
    EXPECT_TRUE(kbhit());
    // A special key is handed out as two values, 0 and then its code, here 73. kbhit must stay
    // true between them, or a caller that asks before each getch would miss the code.
    EXPECT_EQ(getch(), 0);
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 73);
    EXPECT_FALSE(key_typed());
}

// readnumber stops after the 2, with two blanks and a line end still to come. Those belong to the
// answer and must not count as a key, while the y typed later must.
TEST_F(Console, TheRestOfTheLastAnswersLineIsNoKey) {
    type("2  \n");
    int16_t value = 0;
    ASSERT_TRUE(readnumber(value));
    EXPECT_EQ(value, 2);
    EXPECT_FALSE(key_typed());
    type("y");
    ASSERT_TRUE(key_typed());
    EXPECT_EQ(getch(), 'y');
}

TEST_F(Console, EachLineEndClosesTheLastAnswersLine) {
    // The "\n" of a "\r\n" may come in a read of its own; it is no key.
    const struct {
        std::string first, then;
    } cases[] = {{"2  \r", "y"}, {"2  \r\n", "y"}, {"2  \r", "\ny"}, {"2 junk\r", "\ny"}};
    // key_typed looks at the input between the two writes, so a "\n" in the second arrives after
    // the "\r" has already closed the line. In the last row the junk after the number goes with
    // its line too.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.first + "|" + c.then));
        headless::use_input(from);
        type(c.first);
        int16_t value = 0;
        ASSERT_TRUE(readnumber(value));
        EXPECT_EQ(value, 2);
        EXPECT_FALSE(key_typed());
        type(c.then);
        ASSERT_TRUE(key_typed());
        EXPECT_EQ(getch(), 'y');
        EXPECT_FALSE(key_typed());
    }
}

TEST_F(Console, ANonNumbersLineEndsAtACarriageReturn) {
    // Its error comes at once, and a "\n" that follows in a later read is no
    // empty line of its own.
    type("abc\r");
    int16_t value = 0;
    // Only the "\r" has been typed so far. A readnumber that waited to see whether a "\n" follows
    // would block here, since the next bytes are typed only after it returns.
    EXPECT_FALSE(readnumber(value));
    type("\n7\n");
    ASSERT_TRUE(readnumber(value));
    EXPECT_EQ(value, 7);
}

// An ESC may be the start of a longer sequence, so getch has to settle it both ways: when nothing
// follows though the pipe is still open, and when the input has ended.
TEST_F(Console, LoneEscapeIsAKeyOfItsOwn) {
    type("\x1b");
    EXPECT_EQ(getch(), 27);
    type("\x1b");
    end_input();
    EXPECT_EQ(getch(), 27);
}

// The same ended input has two outcomes: getch returns while the graphics are open, and exits with
// code 1 once closegraph has run.
TEST_F(Console, EndOfInputEndsTheWaitWhileThePictureShows) {
    headless::use_offscreen();
    choosemode('1');
    grafikk();
    headless::use_input(from);
    end_input();
    getch();
    closegraph();
    EXPECT_EXIT(getch(), testing::ExitedWithCode(1), "end of input");
}

// The x stays unread in the pipe: with the offscreen display, only keys put in by press_key count.
TEST_F(Console, TheOffscreenDisplayTakesNoKeysFromTheInput) {
    type("x");
    headless::use_offscreen();
    EXPECT_FALSE(key_typed());
    headless::press_key('k');
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 'k');
}

TEST_F(Console, AKeyArrangedForALookComesAtThatLookAndStays) {
    headless::use_offscreen();
    // The first two looks find nothing and the third finds the key. Further looks leave it there
    // until getch takes it.
    headless::press_key_at_look(2, 'k');
    EXPECT_FALSE(kbhit());
    EXPECT_FALSE(kbhit());
    EXPECT_TRUE(kbhit());
    EXPECT_TRUE(kbhit());
    EXPECT_EQ(getch(), 'k');
    EXPECT_FALSE(kbhit());

    headless::press_key_at_look(0, 'k');
    headless::press_key_at_look(-1, 'k');
    EXPECT_FALSE(kbhit());
}

namespace {

// Sets an environment variable for the life of the object.
struct setting {
    setting(const char* name, const std::string& value) : name(name) { setenv(name, value.c_str(), 1); }
    ~setting() { unsetenv(name); }
    // Only the pointer is kept and the destructor uses it again, so the name must outlive the
    // object; the callers pass literals.
    const char* name;
};

// The number of characters of a UTF-8 text.
size_t characters(const std::string& text) {
    // Counts the bytes that do not have the form 10xxxxxx, which is one for each character. For C3
    // B8 the first byte masks to C0 and counts, the second masks to 80 and does not, giving 1.
    size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Besides comparing the whole text, the rows are measured on their own, so a wrong width in the
// expected text is caught as well.
TEST(Credits, EightRowsOf28CharactersInUtf8) {
    setting all("LC_ALL", "C.UTF-8");
    const std::string shown = output_of(credits);
    EXPECT_EQ(shown, texts::credits_utf8);
    std::istringstream rows(shown);
    int count = 0;
    for (std::string row; std::getline(rows, row); ++count) EXPECT_EQ(characters(row), 28u) << row;
    EXPECT_EQ(count, 8);
}

TEST(Credits, SingleBytesWhenTheCharacterSetIsCodePage437) {
    // The process id in the name keeps test runs at the same time out of each other's directory.
    const std::filesystem::path where =
        std::filesystem::temp_directory_path() / ("vaporillantrix-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(where);
    const std::string make =
        "localedef -c -i en_US -f IBM437 '" + (where / "en_US.IBM437").string() + "' >/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    std::string shown;
    {
        // The inner block limits how long the two variables are set: both are gone before the
        // directory that LOCPATH names is removed.
        setting path("LOCPATH", where.string());
        setting all("LC_ALL", "en_US.IBM437");
        shown = output_of(credits);
    }
    std::filesystem::remove_all(where);
    // Each character is one byte here, so a row is a border byte, 26 bytes and another border
    // byte, 28 in all as in the UTF-8 form.
    const std::string edge(26, '\xCD'), blank(26, ' ');
    EXPECT_EQ(shown, "\xD5" + edge +
                         "\xB8\n"
                         "\xB3   Vaporillantrix v0.9    \xB3\n"
                         "\xC6" +
                         edge +
                         "\xB5\n"
                         "\xB3  the Vaporillantrix team \xB3\n"
                         "\xB3" +
                         blank +
                         "\xB3\n"
                         "\xB3  vaporillantrix.example  \xB3\n"
                         "\xB3" +
                         blank +
                         "\xB3\n"
                         "\xD4" +
                         edge + "\xBE\n");
}
