/*
 * Checks the functions that split raw input bytes into numbers, keys and lines, using tables of
 * byte strings with no pipe or terminal involved. A scan gets the bytes so far and a flag saying
 * that no more should be waited for; it returns a kind, a value or code, and how many bytes were
 * used up. Input that could still grow gives need_more with nothing used, so the same bytes can be
 * scanned again when more have come. The key table serves two tests: rows that do not begin with
 * ESC must hold for scan_character as well as for scan_key.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/input/input_scan.h"

using input_scan::key_kind;
using input_scan::number_kind;

namespace {

// One call of scan_number and its expected result.
struct number_case {
    std::string bytes;
    // True when the input has ended. "12" alone is undecided while a further digit could come, and
    // is the number 12 once none can.
    bool ended;
    number_kind kind;
    // Compared only when the kind is number; the 0 in the other rows is a filler.
    int16_t value;
    // The bytes the caller is to drop, counting the blanks and line ends skipped in front but not
    // the line end after a number.
    size_t used;
};

// What is used depends on the kind. In " \t\r\n\n 7\n" six blank bytes and the digit make 7. A
// number out of range uses only its sign and digits, so "65536 7" uses 5 and the 7 can still be
// read. A non-number uses its line with the line end, so "abc 5\n" uses 6 and the 5 is lost.
// Digits are read as decimal: "010" is 10, and "0x10" is 0 with the x left over. Blanks alone stay
// need_more even at the end of the input, as there is no answer in them.
const number_case number_cases[] = {
    {"+5\n", false, number_kind::number, 5, 2},
    {"010\n", false, number_kind::number, 10, 3},
    {"-1\n", false, number_kind::number, -1, 2},
    {"32767\n", false, number_kind::number, 32767, 5},
    {"-32768\n", false, number_kind::number, -32768, 6},
    {"00000000000000000000042 ", false, number_kind::number, 42, 23},
    {"32768\n", false, number_kind::out_of_range, 0, 5},
    {"65536 7\n", false, number_kind::out_of_range, 0, 5},
    {"-32769\n", false, number_kind::out_of_range, 0, 6},
    {"99999999999999999999999\n", false, number_kind::out_of_range, 0, 23},
    {"12abc\n", false, number_kind::number, 12, 2},
    {"500 3 2\n", false, number_kind::number, 500, 3},
    {" \t\r\n\n 7\n", false, number_kind::number, 7, 7},
    {"abc 5\n6\n", false, number_kind::not_number, 0, 6},
    {"-\n", false, number_kind::not_number, 0, 2},
    {"- 5\n", false, number_kind::not_number, 0, 4},
    {"+-5\n", false, number_kind::not_number, 0, 4},
    {"0x10\n", false, number_kind::number, 0, 1},
    // A non-number's line ends at CR, LF or CR LF, as a terminal in raw mode
    // sends Enter; a CR at the end is a whole line end, with no waiting.
    {"abc\r5\n", false, number_kind::not_number, 0, 4},
    {"abc\r\n5\n", false, number_kind::not_number, 0, 5},
    {"abc\n\r5\n", false, number_kind::not_number, 0, 4},
    {"abc\r", false, number_kind::not_number, 0, 4},
    {"12\r", false, number_kind::number, 12, 2},
    // Undecided until more comes or the input ends.
    {"", false, number_kind::need_more, 0, 0},
    {" \n ", false, number_kind::need_more, 0, 0},
    {"12", false, number_kind::need_more, 0, 0},
    {"abc", false, number_kind::need_more, 0, 0},
    {"-", false, number_kind::need_more, 0, 0},
    {"12", true, number_kind::number, 12, 2},
    {"abc", true, number_kind::not_number, 0, 3},
    {"-", true, number_kind::not_number, 0, 1},
    {" \n", true, number_kind::need_more, 0, 0},
};

}  // namespace

TEST(ScanNumber, Cases) {
    for (const number_case& c : number_cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.ended ? " then the end" : ""));
        const input_scan::number_scan n = input_scan::scan_number(c.bytes, c.ended);
        EXPECT_EQ(n.kind, c.kind);
        EXPECT_EQ(n.used, c.used);
        if (c.kind == number_kind::number) {
            EXPECT_EQ(n.value, c.value);
        }
    }
}

namespace {

// One scan of a key: the bytes, the flag and the expected result.
struct key_case {
    std::string bytes;
    // True when the scan has to decide now. An unfinished sequence or character then gives its
    // first byte as a plain key, and the bytes after it stay for the next scan.
    bool settle;
    key_kind kind;
    // For a plain key the character, for a special key its code. It is 0 where there is no key, in
    // the rows of kind need_more and dropped.
    uint8_t code;
    // Always 1 when a sequence or character is given up, so that the bytes behind its first one
    // are scanned afresh.
    size_t used;
};

// A complete sequence that stands for no known key is dropped whole, so "\x1b[99~" uses 5 bytes
// and its tail is not taken for typed keys. A malformed or very long one gives the ESC alone.
// Modifiers do not change the key: "\x1b[1;5A" is 72 like "\x1b[A", but uses 6 bytes. A UTF-8
// character becomes one byte if its code point fits: C3 A5 gives 3 * 64 + 37 = 229, which is E5.
// Larger code points become a question mark, still using all their bytes.
const key_case key_cases[] = {
    {"a", false, key_kind::plain, 'a', 1},
    {"5x", false, key_kind::plain, '5', 1},
    {"\r", false, key_kind::plain, 13, 1},
    {std::string(1, '\0'), false, key_kind::plain, 0, 1},
    {"\x1b[A", false, key_kind::special, 72, 3},
    {"\x1b[B", false, key_kind::special, 80, 3},
    {"\x1b[C", false, key_kind::special, 77, 3},
    {"\x1b[D1", false, key_kind::special, 75, 3},
    {"\x1bOA", false, key_kind::special, 72, 3},
    {"\x1b[1;5A", false, key_kind::special, 72, 6},
    {"\x1b[H", false, key_kind::special, 71, 3},
    {"\x1bOF", false, key_kind::special, 79, 3},
    {"\x1b[2~", false, key_kind::special, 82, 4},
    {"\x1b[3~", false, key_kind::special, 83, 4},
    // PrintScreen by its code, as the kitty keyboard protocol sends it, with
    // or without modifiers; other keys by code are none of ours.
    {"\x1b[57361u", false, key_kind::special, 55, 8},
    {"\x1b[57361;5u", false, key_kind::special, 55, 10},
    {"\x1b[97;5u", false, key_kind::dropped, 0, 7},
    {"\x1b[5~", false, key_kind::special, 73, 4},
    {"\x1b[6;2~", false, key_kind::special, 81, 6},
    {"\x1bOP", false, key_kind::special, 59, 3},
    {"\x1b[15~", false, key_kind::special, 63, 5},
    {"\x1b[21~", false, key_kind::special, 68, 5},
    {"\x1b[24~", false, key_kind::special, 134, 5},
    {"\x1b[[A", false, key_kind::special, 59, 4},
    {"\x1b[[E", false, key_kind::special, 63, 4},
    {"\x1b[?1;2c", false, key_kind::dropped, 0, 7},
    {"\x1b[99~", false, key_kind::dropped, 0, 5},
    {"\x1bx", false, key_kind::plain, 27, 1},
    {"\x1b\x1b[A", false, key_kind::plain, 27, 1},
    {"\x1b[\n", false, key_kind::plain, 27, 1},
    {"\x1b[" + std::string(40, '1') + "~", false, key_kind::plain, 27, 1},
    {"\xc3\xa5", false, key_kind::plain, 0xE5, 2},
    {"\xe2\x82\xac", false, key_kind::plain, '?', 3},
    {"\xf0\x9f\x8c\xa7", false, key_kind::plain, '?', 4},
    {"\xc3"
     "1",
     false, key_kind::plain, 0xC3, 1},
    {"\xe5", false, key_kind::need_more, 0, 0},
    // Overlong forms, surrogates and code points beyond U+10FFFF are no
    // characters: the lead byte alone, decided without waiting for the rest.
    {"\xe0\x80\xb1", false, key_kind::plain, 0xE0, 1},
    {"\xe0\x80", false, key_kind::plain, 0xE0, 1},
    {"\xe0\x9f\xbf", false, key_kind::plain, 0xE0, 1},
    {"\xf0\x80\x80\xb1", false, key_kind::plain, 0xF0, 1},
    {"\xf0\x8f\xbf\xbf", false, key_kind::plain, 0xF0, 1},
    {"\xed\xa0\x80", false, key_kind::plain, 0xED, 1},
    {"\xed\xbf\xbf", false, key_kind::plain, 0xED, 1},
    {"\xf4\x90\x80\x80", false, key_kind::plain, 0xF4, 1},
    {"\xc0\xb1", false, key_kind::plain, 0xC0, 1},
    {"\xc1\xbf", false, key_kind::plain, 0xC1, 1},
    {"\xf5\x80\x80\x80", false, key_kind::plain, 0xF5, 1},
    // The edges that are characters.
    {"\xc2\x80", false, key_kind::plain, 0x80, 2},
    {"\xe0\xa0\x80", false, key_kind::plain, '?', 3},
    {"\xed\x9f\xbf", false, key_kind::plain, '?', 3},
    {"\xee\x80\x80", false, key_kind::plain, '?', 3},
    {"\xf0\x90\x80\x80", false, key_kind::plain, '?', 4},
    {"\xf4\x8f\xbf\xbf", false, key_kind::plain, '?', 4},
    // A key that may still be growing: wait, or take its first byte.
    {"\x1b", false, key_kind::need_more, 0, 0},
    {"\x1b", true, key_kind::plain, 27, 1},
    {"\x1b[", false, key_kind::need_more, 0, 0},
    {"\x1b[", true, key_kind::plain, 27, 1},
    {"\x1b[1;5", false, key_kind::need_more, 0, 0},
    {"\x1bO", true, key_kind::plain, 27, 1},
    {"\xe2\x82", false, key_kind::need_more, 0, 0},
    {"\xe2\x82", true, key_kind::plain, 0xE2, 1},
};

}  // namespace

// The code is compared for every kind, unlike the value in the number test, so a scan that yields
// no key must also report 0.
TEST(ScanKey, Cases) {
    for (const key_case& c : key_cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.settle ? " settled" : ""));
        const input_scan::key_scan k = input_scan::scan_key(c.bytes, c.settle);
        EXPECT_EQ(k.kind, c.kind);
        EXPECT_EQ(k.used, c.used);
        EXPECT_EQ(k.code, c.code);
    }
}

// The result is the index just past the line end, counted from the start of the string even when
// the search begins later: "\r\r" searched from 1 gives 2. A "\r\n" pair is passed as one, so
// "ab\r\ncd" gives 4, while "\n\r" is two line ends and gives 3. Without a line end the result is
// npos.
TEST(LineEnd, CrLfAndCrLfAreEachOneLineEnd) {
    const struct {
        std::string bytes;
        size_t from, stop;
    } cases[] = {
        {"ab\ncd", 0, 3}, {"ab\rcd", 0, 3}, {"ab\r\ncd", 0, 4},           {"ab\n\rcd", 0, 3},
        {"ab\r", 0, 3},   {"\r\r", 1, 2},   {"ab", 0, std::string::npos}, {"", 0, std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(input_scan::line_end(c.bytes, c.from), c.stop);
    }
}

// The window's typed text takes the terminal's rule for characters; only the
// escape sequences are the terminal's alone, so an ESC is a byte like any.
TEST(ScanCharacter, IsTheKeyRuleWithoutEscapeSequences) {
    for (const key_case& c : key_cases) {
        // Reading the first byte needs a row that is not empty, which holds for the whole key
        // table.
        if (c.bytes[0] == '\x1b') continue;
        SCOPED_TRACE(testing::PrintToString(c.bytes) + (c.settle ? " settled" : ""));
        const input_scan::key_scan k = input_scan::scan_character(c.bytes, c.settle);
        EXPECT_EQ(k.kind, c.kind);
        EXPECT_EQ(k.used, c.used);
        EXPECT_EQ(k.code, c.code);
    }
    // These are the bytes of an arrow key, but here the ESC counts at once as a character of its
    // own, without waiting, and "[A" is left as ordinary text.
    const input_scan::key_scan escape = input_scan::scan_character("\x1b[A", false);
    EXPECT_EQ(escape.kind, input_scan::key_kind::plain);
    EXPECT_EQ(escape.code, 27);
    EXPECT_EQ(escape.used, 1u);
}
