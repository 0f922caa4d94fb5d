#pragma once
// The batch renderer's options: what it was asked to paint and where to.

#include <string>

// The program's name, at the head of each of its messages.
constexpr const char* program = "vaporillantrix-render";

// The defaults: a full-size sky with clouds enough to fill its upper half and
// blue between them, streaked by a light wind and softened a little.
constexpr int default_mode = 5;
constexpr int default_density = 250;
constexpr int default_wind = 3;
constexpr int default_aa = 2;
// An animation of the painting: 25 frames a second over about ten seconds.
constexpr int default_fps = 25;
constexpr int default_duration = 10;

// The free sizes --size accepts, in the help and in the check alike.
constexpr int min_width = 3;
constexpr int max_width = 16384;
constexpr int min_height = 100;
constexpr int max_height = 16384;

// The picture and the file as the options give them, the defaults filled in.
struct settings {
    int mode = default_mode;
    int width = 0;  // with height, a free size in place of the mode; 0 for none
    int height = 0;
    int density = default_density;
    int wind = default_wind;
    int aa = default_aa;
    int seed = -1;    // -1 for a random one
    int threads = 0;  // 0 for every core
    std::string output;
    bool png = true;
    // With animate, the painting as an animated GIF (gif) or PNG (png), at
    // fps frames a second over duration seconds, played once or for ever.
    bool animate = false;
    bool gif = false;
    int fps = default_fps;
    int duration = default_duration;
    bool loop = true;
    // Off unless given: a picture that wraps left to right, a ramp through 2
    // to 16 colours of the user's ("#rrggbb,#rrggbb,..." in lower case, the
    // program's own when empty), and a run of that many pictures (0 for a
    // single one).
    bool seamless = false;
    std::string colors;
    int count = 0;
};

// What each picture's seed replaces in the output name.
constexpr const char* seed_field = "{seed}";

// `text` with its control characters shown as escapes (\n, \t, \xHH), so
// that a message holding a value typed by the user stays on one line.
std::string printable(const std::string& text);

// Reads the options into `s`; returns the exit status when the program should
// stop here (help, version, or a usage error, said in one line), -1 to go on.
int parse_options(int argc, char** argv, settings& s);
