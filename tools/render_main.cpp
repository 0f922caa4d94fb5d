// The batch renderer: paints one picture off the screen, with the same stages
// and the same random draws as the interactive program, into a PNG or PGM.

#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <string>

#include "../display/modes.h"
#include "../flow/remake.h"
#include "../flow/sequence.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"
#include "../platform/image_file.h"
#include "../platform/random.h"

namespace {

constexpr const char* program = "vaporillantrix-render";

// The defaults: a full-size sky with clouds enough to fill its upper half and
// blue between them, streaked by a light wind and softened a little.
constexpr int default_mode = 5;
constexpr int default_density = 250;
constexpr int default_wind = 3;
constexpr int default_aa = 2;

struct settings {
    int mode = default_mode;
    int width = 0;
    int height = 0;
    int density = default_density;
    int wind = default_wind;
    int aa = default_aa;
    int seed = -1;
    std::string output;
    bool png = true;
};

// The value of `text` when it is a plain decimal number from lo to hi; a
// leading zero means nothing, as at the interactive prompts.
bool whole_number(const std::string& text, int lo, int hi, int& value) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const size_t first = std::min(text.find_first_not_of('0'), text.size() - 1);
    if (text.size() - first > 9) return false;
    value = std::stoi(text.substr(first));
    return value >= lo && value <= hi;
}

// What each option with a value accepts, for help and for error messages.
std::string whole_range(int lo, int hi) {
    return "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}
constexpr const char* size_accepts = "WxH with W from 3 to 16384 and H from 100 to 16384";
constexpr const char* output_accepts = "a file name ending in .png or .pgm";

bool parse_size(const std::string& text, int& width, int& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return whole_number(text.substr(0, x), 3, 16384, width) &&
           whole_number(text.substr(x + 1), 100, 16384, height);
}

// The lower-case extension of `path`, dot included.
std::string extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// A check of an option's text; CLI11 puts the option's name before the message.
CLI::Validator accepting(const std::string& accepts, std::function<bool(const std::string&)> good) {
    return CLI::Validator(
        [accepts, good](std::string& text) {
            if (good(text)) return std::string();
            return "'" + text + "' is not " + accepts;
        },
        "");
}

CLI::Validator whole(int lo, int hi) {
    return accepting(whole_range(lo, hi), [lo, hi](const std::string& text) {
        int value;
        return whole_number(text, lo, hi, value);
    });
}

// One line for a parse error, naming the option and, where it has one, what
// it accepts. `accepts` maps each option's name to that.
std::string usage_message(const CLI::ParseError& e, const std::map<std::string, std::string>& accepts) {
    std::string text = e.what();
    const std::string name = text.substr(0, text.find_first_of(" :"));
    const auto known = accepts.find(name);
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) && known != accepts.end())
        text = (name == "--output" ? "-o" : name) + " needs a value: " + known->second;
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) text = "--mode and --size cannot be given together";
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

// The options as typed; the numbers are read from them here, in decimal,
// once every check has passed.
struct typed {
    std::string mode, size, density, wind, aa, seed;
};

// Options into `s`; returns the exit status when the program should stop here
// (help, version, or a usage error), -1 to go on.
int parse(int argc, char** argv, settings& s) {
    CLI::App app{
        "Paints a synthetic cloudy sky in 256 colours into an image file, without a window.\n"
        "The same seed and settings give the same picture as the interactive program.",
        program};
    app.set_version_flag("--version", std::string(program) + " " VAPORILLANTRIX_VERSION,
                         "Print the version and exit");
    app.get_formatter()->column_width(20);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    const std::map<std::string, std::string> accepts = {
        {"--mode", whole_range(1, 5)},        {"--size", size_accepts},
        {"--density", whole_range(0, 32767)}, {"--wind", whole_range(0, 32767)},
        {"--aa", whole_range(0, 32767)},      {"--seed", whole_range(0, 65535)},
        {"--output", output_accepts}};

    typed t;
    auto* mode = app.add_option("--mode", t.mode,
                                "Screen mode, by the keys of the interactive menu: 1 = 320x200,\n"
                                "2 = 640x400, 3 = 640x480, 4 = 800x600, 5 = 1024x768 (default 5)")
                     ->check(whole(1, 5))
                     ->type_name("K");
    auto* size = app.add_option("--size", t.size, std::string("Any other size instead: ") + size_accepts)
                     ->check(accepting(size_accepts,
                                       [](const std::string& text) {
                                           int w, h;
                                           return parse_size(text, w, h);
                                       }))
                     ->type_name("WxH");
    mode->excludes(size);
    app.add_option("--density", t.density,
                   "Cloud puffs, 0 to 32767 (default " + std::to_string(default_density) + ")")
        ->check(whole(0, 32767))
        ->type_name("N");
    app.add_option("--wind", t.wind,
                   "Wind-smear passes, 0 to 32767 (default " + std::to_string(default_wind) + ")")
        ->check(whole(0, 32767))
        ->type_name("N");
    app.add_option("--aa", t.aa,
                   "Anti-aliasing passes, 0 to 32767 (default " + std::to_string(default_aa) + ")")
        ->check(whole(0, 32767))
        ->type_name("N");
    app.add_option("--seed", t.seed,
                   "Seed, 0 to 65535 (default: a random one, printed on standard\n"
                   "error as \"seed S\" so that the picture can be made again)")
        ->check(whole(0, 65535))
        ->type_name("S");
    app.add_option("-o,--output", s.output, "The file to write (required): .png or .pgm, by its ending")
        ->check(accepting(output_accepts,
                          [](const std::string& path) {
                              const std::string ext = extension(path);
                              return ext == ".png" || ext == ".pgm";
                          }))
        ->type_name("FILE");
    app.footer(
        "A .png file is an 8-bit palette PNG of the blue-to-white ramp; 320x200 and 640x400 carry\n"
        "their pixel shape, so that viewers show them at 4:3. A .pgm file holds the palette indices.\n"
        "Exit status: 0 when the file is written, 1 when it cannot be, 2 for a bad option.");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion& e) {
        std::cout << e.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << program << ": " << usage_message(e, accepts) << '\n';
        return 2;
    }
    // Checked here rather than by CLI11, which would report a missing -o
    // before an unknown option.
    if (s.output.empty()) {
        std::cerr << program << ": -o is required: " << output_accepts << '\n';
        return 2;
    }
    if (!t.mode.empty()) whole_number(t.mode, 1, 5, s.mode);
    if (!t.size.empty()) parse_size(t.size, s.width, s.height);
    if (!t.density.empty()) whole_number(t.density, 0, 32767, s.density);
    if (!t.wind.empty()) whole_number(t.wind, 0, 32767, s.wind);
    if (!t.aa.empty()) whole_number(t.aa, 0, 32767, s.aa);
    if (!t.seed.empty()) whole_number(t.seed, 0, 65535, s.seed);
    s.png = extension(s.output) == ".png";
    return -1;
}

// The progress line's state: shown only on a terminal, once the render has
// taken a while, and at most ten times a second.
bool progress_allowed = false;
std::chrono::steady_clock::time_point progress_start;
std::chrono::steady_clock::time_point progress_next;
bool progress_shown = false;

// The cost of each kind of step, in units of one pixel of sky (measured), so
// that the percent runs evenly over the whole render.
struct work_plan {
    double sky, puff, smear, aa, file;
    int density, wind;
    double total;
};
work_plan plan;

void plan_work(const settings& s) {
    const double pixels = static_cast<double>(Xoppl) * Yoppl;
    // A puff's radius falls from Yoppl / 20 at the top row to 0 at the
    // bottom; its discs cover about 1.2 pi r^2 / 3 pixels on average, filled
    // a row at a time.
    const double radius = Yoppl / 20.0;
    plan.sky = pixels;
    plan.puff = 0.1 * 1.2 * 3.14159 * radius * radius / 3 + radius + 10;
    plan.smear = 2 * pixels;
    plan.aa = 3.2 * pixels;
    plan.file = (s.png ? 10 : 1) * pixels;
    plan.density = s.density;
    plan.wind = s.wind;
    plan.total = plan.sky + s.density * plan.puff + s.wind * plan.smear + s.aa * plan.aa + plan.file;
}

// The work done when `stage` is about to take its step `done`.
double work_done(const std::string& stage, int done) {
    if (stage == "sky") return 0;
    double before = plan.sky;
    if (stage == "clouds") return before + done * plan.puff;
    before += plan.density * plan.puff;
    if (stage == "wind") return before + done * plan.smear;
    before += plan.wind * plan.smear;
    if (stage == "anti-aliasing") return before + done * plan.aa;
    return plan.total - plan.file;
}

// An interrupt while the line shows clears it, then ends the program as the
// signal would have.
void clear_and_end(int sig) {
    const char clear[] = "\r\033[K";
    const ssize_t written = write(STDERR_FILENO, clear, sizeof clear - 1);
    static_cast<void>(written);
    signal(sig, SIG_DFL);
    raise(sig);
}

void show_progress(const char* stage, int done, int) {
    if (!progress_allowed) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < progress_next) return;
    progress_next = now + std::chrono::milliseconds(100);
    if (now - progress_start < std::chrono::milliseconds(500)) return;
    const int percent = static_cast<int>(100 * work_done(stage, done) / plan.total);
    std::fprintf(stderr, "\r%s %d%%\033[K", stage, std::min(percent, 99));
    std::fflush(stderr);
    if (!progress_shown) {
        signal(SIGINT, clear_and_end);
        signal(SIGTERM, clear_and_end);
    }
    progress_shown = true;
}

void clear_progress() {
    if (!progress_shown) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    progress_shown = false;
}

// A seed from the system's random source, so that renders in a row never
// share one by chance; the clock's, as the interactive program takes it,
// where that source fails.
uint16_t fresh_seed() {
    uint16_t seed;
    if (getrandom(&seed, sizeof seed, 0) == static_cast<ssize_t>(sizeof seed)) return seed;
    return static_cast<uint16_t>(std::time(nullptr) & 0xFFFF);
}

// Paints the picture of `s` with `seed` and writes its file; false with the
// message in `error` when the file cannot be written.
bool render(const settings& s, uint16_t seed, std::string& error) {
    rt::srand(seed);
    grafikk();
    progress_allowed = isatty(STDERR_FILENO) == 1;
    progress_start = progress_next = std::chrono::steady_clock::now();
    plan_work(s);
    picture(static_cast<int16_t>(s.density), static_cast<int16_t>(s.wind), static_cast<int16_t>(s.aa),
            show_progress);

    display::rgb6 palette[256];
    headless::palette(palette);
    progress_next = {};
    show_progress("file", 0, 1);
    const std::string again = remake_command(Xoppl, Yoppl, static_cast<int16_t>(s.density),
                                             static_cast<int16_t>(s.wind), static_cast<int16_t>(s.aa), seed);
    return s.png ? image_file::write_png(s.output, headless::pixels(), headless::width(), headless::height(),
                                         palette, again, error)
                 : image_file::write_pgm(s.output, headless::pixels(), headless::width(), headless::height(),
                                         error);
}

}  // namespace

int main(int argc, char** argv) {
    settings s;
    const int stop = parse(argc, argv, s);
    if (stop >= 0) return stop;

    headless::use_offscreen();
    if (s.width > 0) {
        choosesize(s.width, s.height);
    } else {
        choosemode(static_cast<int16_t>('0' + s.mode));
    }
    uint16_t seed;
    if (s.seed >= 0) {
        seed = static_cast<uint16_t>(s.seed);
    } else {
        seed = fresh_seed();
        std::fprintf(stderr, "seed %u\n", static_cast<unsigned>(seed));
    }

    std::string error;
    bool written;
    try {
        written = render(s, seed, error);
    } catch (const std::bad_alloc&) {
        clear_progress();
        std::cerr << program << ": out of memory for a " << Xoppl << "x" << Yoppl << " picture\n";
        return 1;
    }
    clear_progress();
    closegraph();
    if (!written) {
        std::cerr << program << ": " << error << '\n';
        return 1;
    }
    return 0;
}
