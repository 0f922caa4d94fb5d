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

// Where the first line end at or after `from` stops: just past its "\n",
// "\r" or "\r\n"; npos when there is none. A "\r" that ends the bytes is a
// whole line end, so a "\n" that comes with it later is the caller's to drop.
size_t line_end(std::string_view bytes, size_t from);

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

}  // namespace input_scan
