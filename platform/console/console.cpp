// The console. Standard input is read here and nowhere else, into one buffer
// that keys and numbers are both taken from, so that text typed ahead after
// the menu's key reaches the prompts. Keys wait in the key queue, where the
// window display puts its keys too.

#include "platform/console/console.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>
#endif
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/console/internal/input_source.h"
#include "platform/input/input_scan.h"
#include "platform/input/keyqueue.h"
#include "platform/surface/display.h"
#include "platform/system/clock.h"
#include "platform/terminal/terminal.h"

namespace {

int input_fd = STDIN_FILENO;
// Bytes read but not yet taken; the unread part starts at `head`.
std::string input;
size_t head = 0;
bool ended = false;
// Set while the line that the last number came from has not been read to
// its end: what is left of it belongs to the prompts, not to the keys.
bool line_open = false;
// Set when a line end was taken as a lone "\r": a "\n" that comes next is
// the rest of that line end (a "\r\n" split across two reads).
bool after_cr = false;
long last_poll_ms = -1000;
// Bytes taken so far in all, so that a byte's place in the whole input is
// known after the buffer has moved on.
long long taken_total = 0;
// Set while the terminal gives keys without echo at the menu: what is typed
// ahead then has not been seen on the screen. The bytes before
// unechoed_until were read so; those before echoed_until have been echoed
// since, as a prompt took their line.
bool reading_unechoed = false;
long long unechoed_until = 0;
long long echoed_until = 0;
// A key a test arranged for a given look at the keyboard: how many looks are
// left before it comes (-1: none arranged), and its code.
long looks_before_key = -1;
uint8_t key_to_come = 0;

// How often kbhit may look at standard input.
constexpr long poll_every_ms = 4;
// How long a lone ESC waits for the rest of an escape sequence.
constexpr int escape_wait_ms = 30;
// How long getch waits on standard input before it lets the display work.
constexpr int wait_slice_ms = 10;
// The code getch gives when the end of input ends the wait for the picture:
// Ctrl-Z, the end-of-file key of the console.
constexpr int16_t end_of_input_key = 26;

std::string_view unread() { return std::string_view(input).substr(head); }

void take(size_t n) {
    if (n == 0) return;
    after_cr = false;
    head += n;
    taken_total += static_cast<long long>(n);
    if (head == input.size()) {
        input.clear();
        head = 0;
    } else if (head >= 65536 && head >= input.size() / 2) {
        // What is taken goes once it is most of the buffer, so that a long
        // input is held, and moved, only once.
        input.erase(0, head);
        head = 0;
    }
}

// Reads what standard input has, waiting at most timeout_ms (-1: until
// something comes). False when nothing came.
bool pull(int timeout_ms) {
    if (ended) return false;
    pollfd p{input_fd, POLLIN, 0};
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0) {
        if (errno != EINTR && errno != EAGAIN) ended = true;
        return false;
    }
    if (ready == 0) return false;
    if (p.revents & POLLNVAL) {
        ended = true;
        return false;
    }
    char chunk[4096];
    const ssize_t n = read(input_fd, chunk, sizeof chunk);
    if (n > 0) {
        input.append(chunk, static_cast<size_t>(n));
        if (reading_unechoed) unechoed_until = taken_total + static_cast<long long>(unread().size());
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) ended = true;
    return false;
}

[[noreturn]] void input_ended() {
    terminal::flush_output();
    std::cerr << "vaporillantrix: end of input" << std::endl;
    std::exit(1);
}

// Takes the bytes through a line end found at `stop` (past its end).
void take_line(size_t stop) {
    const bool lone_cr = input[head + stop - 1] == '\r';
    take(stop);
    after_cr = lone_cr;
}

// Drops the "\n" of a "\r\n" whose "\r" ended the line already taken.
void finish_line_end() {
    if (!after_cr || head == input.size()) return;
    if (input[head] == '\n') take(1);
    after_cr = false;
}

// Echoes what the first `stop` unread bytes hold of what was typed ahead
// without echo and not echoed yet, as the terminal would have echoed it:
// each line end as one, control characters left out.
void echo_typed_ahead(size_t stop) {
    const long long from = std::max(taken_total, echoed_until);
    const long long to = std::min(taken_total + static_cast<long long>(stop), unechoed_until);
    if (from >= to) return;
    echoed_until = to;
    if (!terminal::is_tty(STDOUT_FILENO)) return;
    const std::string_view bytes =
        unread().substr(static_cast<size_t>(from - taken_total), static_cast<size_t>(to - from));
    std::string shown;
    for (size_t k = 0; k < bytes.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(bytes[k]);
        if (c == '\r' || c == '\n') {
            // "\r\n" is one line end, as is a "\n" after a "\r" taken before.
            if (!(c == '\n' && (k > 0 ? bytes[k - 1] == '\r' : after_cr))) shown += '\n';
        } else if (c >= 32 && c != 127) {
            shown += static_cast<char>(c);
        }
    }
    std::cout << shown;
}

// Ctrl+S and PrintScreen while the picture shows save it, as the window's
// keys do, and are no keys; true when the key was one of them.
bool saved_picture(const input_scan::key_scan& k) {
    const bool save_key = (k.kind == input_scan::key_kind::plain && k.code == 0x13) ||
                          (k.kind == input_scan::key_kind::special && k.code == input_scan::print_screen);
    return save_key && surface::graphics_open() && surface::save_shown();
}

enum class found { key, partial, nothing };

// Moves the next key from the bytes into the queue, if a whole one is there.
found decode(bool settle) {
    finish_line_end();
    if (line_open) {
        const size_t stop = input_scan::line_end(unread(), 0);
        if (stop == std::string_view::npos) {
            take(unread().size());
            return found::nothing;
        }
        take_line(stop);
        line_open = false;
        finish_line_end();
    }
    for (;;) {
        const input_scan::key_scan k = input_scan::scan_key(unread(), settle || ended);
        switch (k.kind) {
            case input_scan::key_kind::need_more:
                return unread().empty() ? found::nothing : found::partial;
            case input_scan::key_kind::dropped:
                take(k.used);
                continue;
            case input_scan::key_kind::special:
                take(k.used);
                if (saved_picture(k)) continue;
                keyqueue::push_special(k.code);
                return found::key;
            case input_scan::key_kind::plain:
                if (saved_picture(k)) {
                    take(k.used);
                    continue;
                }
                keyqueue::push(k.code);
                take(k.used);
                return found::key;
        }
    }
}

// What the program's end waits on under hold_at_exit.
constexpr const char* hold_prompt = "Press a key to close.";

// Run by exit after every handler armed later in the run, and before the
// terminal's own restore, which was armed before it.
void hold_for_key() {
    terminal::flush_output();
    if (!terminal::is_tty(STDIN_FILENO) || !terminal::is_tty(STDOUT_FILENO)) return;
    tcflush(STDIN_FILENO, TCIFLUSH);
    terminal::keys_raw(true);
    std::cout << std::endl << hold_prompt << std::flush;
    char key;
    while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
    }
    terminal::keys_raw(false);
    std::cout << std::endl;
}

}  // namespace

void clrscr() {
    terminal::guard();
    if (terminal::is_tty(STDOUT_FILENO)) std::cout << "\x1b[H\x1b[2J";
}

int16_t getch() {
    terminal::guard();
    terminal::flush_output();
    // At the menu the terminal gives single keys without echo only while
    // getch waits; while the picture shows, graphics keeps it so.
    bool made_raw = false;
    while (keyqueue::empty()) {
        const found f = decode(false);
        if (f == found::key) continue;
        if (f == found::partial) {
            if (!pull(escape_wait_ms)) decode(true);
            continue;
        }
        if (ended) {
            if (!surface::graphics_open()) input_ended();
            if (!surface::display_has_keyboard()) {
                if (made_raw) terminal::keys_raw(false);
                return end_of_input_key;
            }
            surface::present_changes();
            poll(nullptr, 0, wait_slice_ms);
            continue;
        }
        if (!made_raw && !surface::graphics_open() && input_fd == STDIN_FILENO &&
            terminal::is_tty(input_fd)) {
            terminal::keys_raw(true);
            made_raw = true;
            reading_unechoed = true;
        }
        surface::present_changes();
        pull(wait_slice_ms);
    }
    if (made_raw) {
        // What was typed after the key, unechoed, is taken in before echo
        // comes back, for the prompts to echo as they take it.
        while (pull(0)) {
        }
        reading_unechoed = false;
        terminal::keys_raw(false);
    }
    return keyqueue::pop();
}

int16_t kbhit() {
    surface::present_when_due();
    if (looks_before_key >= 0 && looks_before_key-- == 0) keyqueue::push(key_to_come);
    if (!keyqueue::empty()) return 1;
    // Input that has ended (or a renderer's, which has none) has nothing to
    // poll: the clock is left unread, which a pass asks once a column.
    if (!ended) {
        const long now = hot_ms();
        if (now - last_poll_ms >= poll_every_ms) {
            last_poll_ms = now;
            pull(0);
        }
    }
    if (head == input.size() && !line_open) return 0;
    return decode(false) == found::nothing ? 0 : 1;
}

bool readnumber(int16_t& value) {
    terminal::guard();
    terminal::flush_output();
    // Only the second code of a cursor or function key can wait here, and
    // it is a key, not text.
    keyqueue::clear();
    for (;;) {
        finish_line_end();
        const input_scan::number_scan n = input_scan::scan_number(unread(), ended);
        if (n.kind == input_scan::number_kind::need_more) {
            if (ended) {
                if (terminal::is_tty(STDOUT_FILENO)) std::cout << std::endl;
                input_ended();
            }
            // Blank lines before the answer are taken as they are scanned,
            // so that each is looked at once; a "\r" at the end stays, whose
            // "\n" may follow.
            size_t blanks = input_scan::leading_blanks(unread());
            if (blanks > 0 && blanks == unread().size() && unread().back() == '\r') --blanks;
            take(blanks);
            pull(-1);
            continue;
        }
        // The line this prompt takes from, as far as it was typed ahead.
        if (n.kind == input_scan::number_kind::not_number) {
            echo_typed_ahead(n.used);
        } else {
            const size_t stop = input_scan::line_end(unread(), n.used);
            echo_typed_ahead(stop == std::string_view::npos ? unread().size() : stop);
        }
        if (n.kind == input_scan::number_kind::not_number && n.used > 0)
            take_line(n.used);
        else
            take(n.used);
        line_open = n.kind != input_scan::number_kind::not_number;
        if (n.kind != input_scan::number_kind::number) return false;
        value = n.value;
        return true;
    }
}

bool codepage437() {
    const char* was = setlocale(LC_CTYPE, nullptr);
    const std::string before = was ? was : "C";
    std::string name;
    if (setlocale(LC_CTYPE, ""))
        for (const char* c = nl_langinfo(CODESET); *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)))
                name += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    setlocale(LC_CTYPE, before.c_str());
    return name == "IBM437" || name == "CP437" || name == "437" || name == "CSPC8CODEPAGE437";
}

void out_of_memory(int width, int height) {
    closegraph();
    terminal::restore();
    std::cerr << "vaporillantrix: out of memory";
    if (width > 0 && height > 0) std::cerr << " for the picture of " << width << "x" << height;
    std::cerr << std::endl;
    std::exit(1);
}

void hold_at_exit() {
    terminal::guard();
    std::atexit(hold_for_key);
}

void console::look_at_input() { last_poll_ms = -1000; }

void console::key_at_look(long looks, uint8_t code) {
    looks_before_key = looks < 0 ? -1 : looks;
    key_to_come = code;
}

void console::keys_from(int fd) {
    input_fd = fd;
    input.clear();
    head = 0;
    ended = false;
    line_open = false;
    after_cr = false;
    reading_unechoed = false;
    unechoed_until = echoed_until = taken_total;
    last_poll_ms = -1000;
}

namespace {
// The surface hands the terminal's keys here as the picture shows.
const bool keys_taken = (surface::take_terminal_keys_by(console::keys_from), true);
}  // namespace

#ifdef __EMSCRIPTEN__
// For the page's test, through the page: a key at an exact look at the
// keyboard, so that it ends the passes at a chosen point on any machine.
extern "C" EMSCRIPTEN_KEEPALIVE void page_key_at_look(double looks, int code) {
    console::key_at_look(static_cast<long>(looks), static_cast<uint8_t>(code));
}
#endif

void console::read_from(int fd) {
    input_fd = fd;
    input.clear();
    head = 0;
    ended = fd < 0;
    line_open = false;
    after_cr = false;
    reading_unechoed = false;
    unechoed_until = echoed_until = taken_total;
    last_poll_ms = -1000;
    looks_before_key = -1;
    keyqueue::clear();
}
