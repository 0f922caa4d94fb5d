#pragma once
// Taking numbers and keys from the bytes that standard input has brought so
// far (platform only). Both scanners look only at the bytes given: when these
// cannot decide yet, they ask for more, unless the input has ended or the
// caller will wait no longer.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace input_scan {

enum class number_kind {
    number,        // value holds it; the byte that ended it is not used
    out_of_range,  // the digits are used, the rest of the line stays
    not_number,    // used runs through the end of the line
    need_more,     // nothing can be decided from these bytes
};

struct number_scan {
    number_kind kind;
    int16_t value;
    size_t used;
};

// White space (line ends included), an optional "+" or "-", decimal digits.
number_scan scan_number(std::string_view bytes, bool ended);

// How many bytes scan_number has looked at so far, for tests that check the
// reading of a long input is linear.
size_t number_bytes_scanned();

// How many blank bytes (line ends included) start `bytes`.
size_t leading_blanks(std::string_view bytes);

// Where the first line end at or after `from` stops: just past its "\n",
// "\r" or "\r\n"; npos when there is none. A "\r" that ends the bytes is a
// whole line end, so a "\n" that comes with it later is the caller's to drop.
size_t line_end(std::string_view bytes, size_t from);

// Second codes of the cursor and function keys: the PC keyboard's scan codes,
// which the terminal's escape sequences and the window's keys both give.
enum scan_code : uint8_t {
    shift_tab = 15,
    f1 = 59,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    // The PC keyboard's key that PrintScreen shared; it saves the picture
    // and is no key for the program.
    print_screen = 55,
    home = 71,
    up = 72,
    page_up = 73,
    left = 75,
    centre = 76,
    right = 77,
    end = 79,
    down = 80,
    page_down = 81,
    insert = 82,
    del = 83,
    f11 = 133,
    f12 = 134,
};

enum class key_kind {
    plain,      // code is the key's code
    special,    // a cursor or function key: 0, then code
    dropped,    // a whole sequence that is no key of ours
    need_more,  // the bytes may be the start of a longer key
};

struct key_scan {
    key_kind kind;
    uint8_t code;
    size_t used;
};

// The first key in bytes. With settle, a key that may still be growing (a
// lone ESC, an unfinished escape sequence or UTF-8 character) is taken as the
// single byte it starts with.
key_scan scan_key(std::string_view bytes, bool settle);

// The first character in bytes, escape sequences aside: a byte, or a UTF-8
// character taken as one key, whose code is the character's own when that
// is below 256 and otherwise "?" (no digit of the menu either way). A
// malformed sequence is its lead byte alone; settle as for scan_key.
key_scan scan_character(std::string_view bytes, bool settle);

}  // namespace input_scan
