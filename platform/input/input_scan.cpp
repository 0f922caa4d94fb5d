#include "platform/input/input_scan.h"

namespace input_scan {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
uint8_t byte(char c) { return static_cast<uint8_t>(c); }

// Beyond any 16-bit value, so that long runs of digits cannot overflow.
constexpr long too_big = 100000;

// The key of a sequence ending in a letter (CSI or SS3), 0 if none.
uint8_t letter_key(char final) {
    switch (final) {
        case 'A':
            return up;
        case 'B':
            return down;
        case 'C':
            return right;
        case 'D':
            return left;
        case 'E':
            return centre;
        case 'F':
            return end;
        case 'H':
            return home;
        case 'P':
            return f1;
        case 'Q':
            return f2;
        case 'R':
            return f3;
        case 'S':
            return f4;
        case 'Z':
            return shift_tab;
        default:
            return 0;
    }
}

// The key of "ESC [ n ~", 0 if none.
uint8_t tilde_key(long n) {
    switch (n) {
        case 1:
        case 7:
            return home;
        case 2:
            return insert;
        case 3:
            return del;
        case 4:
        case 8:
            return end;
        case 5:
            return page_up;
        case 6:
            return page_down;
        case 11:
            return f1;
        case 12:
            return f2;
        case 13:
            return f3;
        case 14:
            return f4;
        case 15:
            return f5;
        case 17:
            return f6;
        case 18:
            return f7;
        case 19:
            return f8;
        case 20:
            return f9;
        case 21:
            return f10;
        case 23:
            return f11;
        case 24:
            return f12;
        default:
            return 0;
    }
}

key_scan special_or_dropped(uint8_t code, size_t used) {
    return code ? key_scan{key_kind::special, code, used} : key_scan{key_kind::dropped, 0, used};
}

key_scan unfinished(std::string_view bytes, bool settle) {
    if (settle) return {key_kind::plain, byte(bytes[0]), 1};
    return {key_kind::need_more, 0, 0};
}

// Longest escape sequence taken as one key; anything longer is no sequence.
constexpr size_t longest_sequence = 32;

key_scan scan_escape(std::string_view bytes, bool settle) {
    const key_scan lone_escape{key_kind::plain, 27, 1};
    if (bytes.size() < 2) return unfinished(bytes, settle);
    if (bytes[1] == 'O') {
        if (bytes.size() < 3) return unfinished(bytes, settle);
        const char final = bytes[2];
        if (final < 0x40 || final > 0x7E) return lone_escape;
        return special_or_dropped(letter_key(final), 3);
    }
    if (bytes[1] != '[') return lone_escape;
    // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
    if (bytes.size() >= 3 && bytes[2] == '[') {
        if (bytes.size() < 4) return unfinished(bytes, settle);
        const char final = bytes[3];
        if (final < 0x40 || final > 0x7E) return lone_escape;
        return special_or_dropped(final >= 'A' && final <= 'E' ? static_cast<uint8_t>(f1 + (final - 'A')) : 0,
                                  4);
    }
    size_t i = 2;
    // Terminal reports ("ESC [ ?", "ESC [ >", mouse) start with a marker.
    const bool report = i < bytes.size() && bytes[i] >= '<' && bytes[i] <= '?';
    while (i < bytes.size() && bytes[i] >= 0x30 && bytes[i] <= 0x3F) ++i;
    while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x2F) ++i;
    if (i >= longest_sequence) return lone_escape;
    if (i == bytes.size()) return unfinished(bytes, settle);
    const char final = bytes[i];
    if (final < 0x40 || final > 0x7E) return lone_escape;
    if (report) return {key_kind::dropped, 0, i + 1};
    if (final != '~' && final != 'u') return special_or_dropped(letter_key(final), i + 1);
    long n = 0;
    for (size_t k = 2; k < i && digit(bytes[k]) && n < too_big; ++k) n = n * 10 + (bytes[k] - '0');
    // Keys by their code, as terminals with the kitty keyboard protocol send
    // the keys they have no other sequence for: of these only PrintScreen.
    if (final == 'u') return special_or_dropped(n == 57361 ? print_screen : 0, i + 1);
    return special_or_dropped(tilde_key(n), i + 1);
}

// The range of the byte after a lead: narrower than any continuation byte
// where a wider range would allow overlong forms (E0, F0), surrogates (ED)
// or code points beyond U+10FFFF (F4).
bool second_fits(uint8_t lead, uint8_t next) {
    switch (lead) {
        case 0xE0:
            return next >= 0xA0 && next <= 0xBF;
        case 0xED:
            return next >= 0x80 && next <= 0x9F;
        case 0xF0:
            return next >= 0x90 && next <= 0xBF;
        case 0xF4:
            return next >= 0x80 && next <= 0x8F;
        default:
            return (next & 0xC0) == 0x80;
    }
}

// A UTF-8 character typed as one key. Its code is the character's own when
// that is below 256, else "?": either way it is no digit of the menu. A
// malformed sequence is its lead byte alone.
key_scan scan_utf8(std::string_view bytes, bool settle, size_t continuation) {
    const uint8_t lead = byte(bytes[0]);
    uint32_t point = lead & (0x3F >> continuation);
    for (size_t k = 1; k <= continuation; ++k) {
        if (k == bytes.size()) return unfinished(bytes, settle);
        const uint8_t next = byte(bytes[k]);
        if (k == 1 ? !second_fits(lead, next) : (next & 0xC0) != 0x80) return {key_kind::plain, lead, 1};
        point = point << 6 | (next & 0x3F);
    }
    return {key_kind::plain, point <= 0xFF ? static_cast<uint8_t>(point) : uint8_t{'?'}, continuation + 1};
}

}  // namespace

namespace {
size_t scanned = 0;
// Adds the bytes a scan looked at to `scanned` as it returns.
struct counted {
    const size_t& at;
    ~counted() { scanned += at; }
};
}  // namespace

size_t number_bytes_scanned() { return scanned; }

size_t leading_blanks(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && blank(bytes[i])) ++i;
    scanned += i;
    return i;
}

number_scan scan_number(std::string_view bytes, bool ended) {
    const number_scan more{number_kind::need_more, 0, 0};
    size_t i = 0;
    const counted count{i};
    while (i < bytes.size() && blank(bytes[i])) ++i;
    if (i == bytes.size()) return more;
    const bool negative = bytes[i] == '-';
    if (bytes[i] == '+' || bytes[i] == '-') ++i;
    if (i == bytes.size()) return ended ? number_scan{number_kind::not_number, 0, i} : more;
    if (!digit(bytes[i])) {
        const size_t stop = line_end(bytes, i);
        if (stop != std::string_view::npos) return {number_kind::not_number, 0, stop};
        return ended ? number_scan{number_kind::not_number, 0, bytes.size()} : more;
    }
    long magnitude = 0;
    while (i < bytes.size() && digit(bytes[i])) {
        if (magnitude < too_big) magnitude = magnitude * 10 + (bytes[i] - '0');
        ++i;
    }
    // The number may go on in bytes that have not come yet.
    if (i == bytes.size() && !ended) return more;
    const long value = negative ? -magnitude : magnitude;
    if (value < INT16_MIN || value > INT16_MAX) return {number_kind::out_of_range, 0, i};
    return {number_kind::number, static_cast<int16_t>(value), i};
}

size_t line_end(std::string_view bytes, size_t from) {
    const size_t at = bytes.find_first_of("\r\n", from);
    if (at == std::string_view::npos) return at;
    if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') return at + 2;
    return at + 1;
}

key_scan scan_key(std::string_view bytes, bool settle) {
    if (bytes.empty()) return {key_kind::need_more, 0, 0};
    if (byte(bytes[0]) == 27) return scan_escape(bytes, settle);
    return scan_character(bytes, settle);
}

key_scan scan_character(std::string_view bytes, bool settle) {
    if (bytes.empty()) return {key_kind::need_more, 0, 0};
    const uint8_t first = byte(bytes[0]);
    if (first >= 0xC2 && first <= 0xDF) return scan_utf8(bytes, settle, 1);
    if (first >= 0xE0 && first <= 0xEF) return scan_utf8(bytes, settle, 2);
    if (first >= 0xF0 && first <= 0xF4) return scan_utf8(bytes, settle, 3);
    return {key_kind::plain, first, 1};
}

}  // namespace input_scan
