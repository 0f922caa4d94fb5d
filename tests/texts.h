/*
 * Strings for the tests to compare with the program's output, and two helpers that recast them for
 * a terminal. Being inline, the constants can be included from several source files without
 * clashing at link time. They hold bare "\n", so text read from a terminal is compared after crlf,
 * and text to be typed at one goes through enter first.
 */
#pragma once
// What the program writes, as the dialogs and the credits must write it, with
// "\n" for line ends.

#include <string>

namespace texts {

// ESC [H puts the cursor at the top left and ESC [2J erases the screen.
inline const std::string clear = "\x1b[H\x1b[2J";

inline const std::string menu =
    "CHOOSE VIDEOMODE:\n"
    "------------------\n"
    "Type 1 for 320x200\n"
    "Type 2 for 640x400\n"
    "Type 3 for 640x480\n"
    "Type 4 for 800x600\n"
    "Type 5 for 1024x768 (Default)\n";

inline const std::string title = "VAPORILLANTRIX v0.9\n\n";

// Prompts have no line end, so what follows comes on the same line; the error texts end theirs.
inline const std::string density = "Type in cloud density (0-1000):";
inline const std::string density_error = "Error 0x20AC: Number must be within range 0-1000 !\n";
inline const std::string density_again = "Type in cloud density:";
inline const std::string wind = "Type in wind velocity (0-10):";
inline const std::string wind_error = "Error 0x10AC: Number must be within range 0-10 !\n";
inline const std::string wind_again = "Type in wind velocity:";
inline const std::string aa = "Type in anti-aliasing factor (0-10):";
inline const std::string aa_error = "Error 0x21AB: Number must be within range 0-10 !\n";
inline const std::string aa_again = "Type in anti-aliasing factor:";

inline const std::string no_display = "\nBGI Error: Graphics not initialized (use 'initgraph')\n\n";
inline const std::string input_ended = "vaporillantrix: end of input\n";
// Why the stop above came, on standard error.
inline const std::string no_display_why =
    "vaporillantrix: nowhere to show the picture: no window system (DISPLAY and WAYLAND_DISPLAY are unset), "
    "and standard output is not a terminal\n";
inline const std::string out_closed = "vaporillantrix: standard output cannot be written (it is closed)\n";
inline const std::string out_failed =
    "vaporillantrix: standard output cannot be written (writing to it failed)\n";

// Box characters take three bytes each in UTF-8, so a text row is 28 columns but 32 bytes: size()
// does not give the width.
inline const std::string credits_utf8 =
    "╒══════════════════════════╕\n"
    "│   Vaporillantrix v0.9    │\n"
    "╞══════════════════════════╡\n"
    "│  the Vaporillantrix team │\n"
    "│                          │\n"
    "│  vaporillantrix.example  │\n"
    "│                          │\n"
    "╘══════════════════════════╛\n";

// Line ends as a terminal shows them ("\r\n").
inline std::string crlf(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Text that already has "\r\n" would come out as "\r\r\n", so pass it bare "\n" only.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Typed at a terminal: Enter sends "\r", whatever the mode.
inline std::string enter(const std::string& text) {
    std::string out = text;
    // Replaces in place, so the length stays: "5\n" becomes "5\r".
    for (char& c : out)
        if (c == '\n') c = '\r';
    return out;
}

}  // namespace texts
