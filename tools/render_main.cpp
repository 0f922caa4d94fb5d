// The batch renderer: paints one picture off the screen, with the same stages
// and the same random draws as the interactive program, into a PNG or PGM;
// or a run of pictures of consecutive seeds, made side by side in worker
// processes.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "../display/modes.h"
#include "../flow/remake.h"
#include "../flow/sequence.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"
#include "../platform/image_file.h"
#include "../platform/random.h"
#include "../platform/workers.h"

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
    int threads = 0;
    std::string output;
    bool png = true;
    // Off unless given: a picture that wraps left to right, a ramp of two
    // colours of the user's ("#rrggbb,#rrggbb", the program's own when
    // empty), and a run of that many pictures (0 for a single one).
    bool seamless = false;
    std::string colors;
    int count = 0;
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
constexpr const char* output_accepts = "a file name ending in .png or .pgm, or - for standard output";
constexpr const char* colors_accepts = "two colours as #rrggbb,#rrggbb";
constexpr const char* format_accepts = "png or pgm";
// What --count replaces in the output name by each picture's seed.
constexpr const char* seed_field = "{seed}";

bool parse_size(const std::string& text, int& width, int& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return whole_number(text.substr(0, x), 3, 16384, width) &&
           whole_number(text.substr(x + 1), 100, 16384, height);
}

// Whether `text` is "#rrggbb,#rrggbb", hex digits in either case.
bool parse_colors(const std::string& text) {
    if (text.size() != 15 || text[0] != '#' || text[7] != ',' || text[8] != '#') return false;
    for (size_t k = 0; k < text.size(); ++k)
        if (k != 0 && k != 7 && k != 8 && !std::isxdigit(static_cast<unsigned char>(text[k]))) return false;
    return true;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The lower-case extension of `path`, dot included.
std::string extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot));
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
    std::string mode, size, density, wind, aa, seed, count, format, threads;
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
        {"--output", output_accepts},         {"--colors", colors_accepts},
        {"--count", whole_range(1, 65536)},   {"--format", format_accepts},
        {"--threads", whole_range(1, 1024)}};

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
    app.add_option("--threads", t.threads,
                   "Threads to paint with, 1 to 1024 (default: every core the process may use);\n"
                   "the picture is the same for every count")
        ->check(whole(1, 1024))
        ->type_name("N");
    CLI::Option* format = nullptr;
    app.add_option("-o,--output", s.output,
                   "The file to write (required): .png or .pgm, by its ending;\n"
                   "- for standard output")
        ->check(accepting(output_accepts,
                          [&format](const std::string& path) {
                              const std::string ext = extension(path);
                              return ext == ".png" || ext == ".pgm" || path == "-" || format->count() > 0;
                          }))
        ->type_name("FILE");
    format =
        app.add_option("--format", t.format, "png or pgm, whatever the file's ending (default for -o -: png)")
            ->check(accepting(format_accepts,
                              [](const std::string& text) {
                                  const std::string name = lower(text);
                                  return name == "png" || name == "pgm";
                              }))
            ->type_name("png|pgm");
    app.add_flag("--seamless", s.seamless,
                 "A picture that wraps from its right edge to its left, so that\n"
                 "copies laid side by side show no seam");
    app.add_option("--colors", s.colors,
                   "The ramp from FROM at index 0 to TO at 255 instead of blue to white,\n"
                   "each as #rrggbb")
        ->check(accepting(colors_accepts, parse_colors))
        ->type_name("FROM,TO");
    app.add_option("--count", t.count,
                   "N pictures, 1 to 65536, from the seed up, made in parallel; the\n"
                   "output name holds {seed}, replaced by each picture's seed")
        ->check(whole(1, 65536))
        ->type_name("N");
    app.footer(
        "A .png file is an 8-bit palette PNG of the blue-to-white ramp (or of --colors); 320x200 and\n"
        "640x400 carry their pixel shape, so that viewers show them at 4:3. A .pgm file holds the\n"
        "palette indices. Exit status: 0 when the file is written (with --count, every file), 1 when\n"
        "it cannot be, 2 for a bad option.");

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
    if (!t.count.empty() && s.output.find(seed_field) == std::string::npos) {
        std::cerr << program << ": --count needs -o to name a file holding " << seed_field
                  << ", which each picture's seed replaces\n";
        return 2;
    }
    if (!t.mode.empty()) whole_number(t.mode, 1, 5, s.mode);
    if (!t.size.empty()) parse_size(t.size, s.width, s.height);
    if (!t.density.empty()) whole_number(t.density, 0, 32767, s.density);
    if (!t.wind.empty()) whole_number(t.wind, 0, 32767, s.wind);
    if (!t.aa.empty()) whole_number(t.aa, 0, 32767, s.aa);
    if (!t.seed.empty()) whole_number(t.seed, 0, 65535, s.seed);
    if (!t.count.empty()) whole_number(t.count, 1, 65536, s.count);
    if (!t.threads.empty()) whole_number(t.threads, 1, 1024, s.threads);
    if (!t.format.empty())
        s.png = lower(t.format) == "png";
    else
        s.png = s.output == "-" || extension(s.output) == ".png";
    s.colors = lower(s.colors);
    // Either format is raw bytes, which a terminal would take for its own
    // controls.
    if (s.output == "-" && isatty(STDOUT_FILENO) == 1) {
        std::cerr << program << ": will not write a " << (s.png ? "PNG" : "PGM")
                  << " picture to a terminal: send standard output to a file or a pipe\n";
        return 2;
    }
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
    return clock_seed();
}

// The value of the hex digits of `text` from `at`, two of them.
int hex_pair(const std::string& text, size_t at) { return std::stoi(text.substr(at, 2), nullptr, 16); }

// The ramp of --colors, in the shape of the program's own: 64 levels of four
// entries, entry k at FROM + (TO - FROM) * (k div 4) / 63, rounded to the
// nearest (63 is odd, so a level never lies halfway).
void color_ramp(const std::string& colors, image_file::rgb8 out[256]) {
    for (int k = 0; k < 256; ++k) {
        uint8_t channel[3];
        for (int c = 0; c < 3; ++c) {
            const int from = hex_pair(colors, 1 + 2 * c), to = hex_pair(colors, 9 + 2 * c);
            const int scaled = from * 63 + (to - from) * (k / 4);
            channel[c] = static_cast<uint8_t>((2 * scaled + 63) / 126);
        }
        out[k] = {channel[0], channel[1], channel[2]};
    }
}

// The name of the picture with `seed`: the output name, with its {seed}
// replaced when a run of pictures is made.
std::string output_for(const settings& s, uint16_t seed) {
    std::string path = s.output;
    if (s.count == 0) return path;
    const std::string field = seed_field, value = std::to_string(seed);
    for (size_t at = path.find(field); at != std::string::npos; at = path.find(field, at + value.size()))
        path.replace(at, field.size(), value);
    return path;
}

// Paints the picture of `s` with `seed` and writes its file; false with the
// message in `error` when the file cannot be written.
bool render(const settings& s, uint16_t seed, std::string& error) {
    rt::srand(seed);
    grafikk();
    progress_start = progress_next = std::chrono::steady_clock::now();
    plan_work(s);
    picture(static_cast<int16_t>(s.density), static_cast<int16_t>(s.wind), static_cast<int16_t>(s.aa),
            show_progress, s.seamless);

    progress_next = {};
    show_progress("file", 0, 1);
    const std::string path = output_for(s, seed);
    const uint8_t* pixels = headless::pixels();
    const int width = headless::width(), height = headless::height();
    if (!s.png) return image_file::write_pgm(path, pixels, width, height, error);
    const std::string again =
        remake_command(Xoppl, Yoppl, static_cast<int16_t>(s.density), static_cast<int16_t>(s.wind),
                       static_cast<int16_t>(s.aa), seed, s.seamless, s.colors);
    if (!s.colors.empty()) {
        image_file::rgb8 colours[256];
        color_ramp(s.colors, colours);
        return image_file::write_png(path, pixels, width, height, colours, again, error);
    }
    display::rgb6 palette[256];
    headless::palette(palette);
    return image_file::write_png(path, pixels, width, height, palette, again, error);
}

// Paints and writes one picture, as render does; false with the message in
// `error` also when memory runs out.
bool render_one(const settings& s, uint16_t seed, std::string& error) {
    bool written;
    try {
        written = render(s, seed, error);
    } catch (const std::bad_alloc&) {
        clear_progress();
        error = "out of memory for a " + std::to_string(Xoppl) + "x" + std::to_string(Yoppl) + " picture";
        return false;
    }
    clear_progress();
    closegraph();
    return written;
}

// The workers of a run of pictures, for the parent's signal handler.
std::vector<pid_t> workers;

// An ending signal to the parent of a run ends its workers too (each leaves
// its file whole or not at all), clears the progress line and ends the
// parent as the signal would have.
void end_run(int sig) {
    for (pid_t worker : workers) kill(worker, sig);
    if (progress_shown) clear_and_end(sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The ending signals, held while the workers are started.
sigset_t ending_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    return set;
}

// A worker's life: the pictures `first`, `first + step`, ... of the run, each
// reported on `report` by a '.' once written; the first that fails is
// reported by '!' and its message, and ends the worker.
[[noreturn]] void work(const settings& s, uint16_t seed, int first, int step, int report) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, SIG_DFL);
    const sigset_t ending = ending_set();
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    progress_allowed = false;
    // The workers share the cores: each paints and compresses on one thread.
    set_threads(1);
    for (int k = first; k < s.count; k += step) {
        std::string error;
        const bool written = render_one(s, static_cast<uint16_t>(seed + k), error);
        const std::string said = written ? "." : "!" + error;
        for (size_t done = 0; done < said.size();) {
            const ssize_t n = write(report, said.data() + done, said.size() - done);
            if (n <= 0) _exit(1);
            done += static_cast<size_t>(n);
        }
        if (!written) _exit(1);
    }
    _exit(0);
}

// The progress line of a run: how many of its pictures are written, shown
// as the single picture's line is.
void show_run(int done, int count) {
    if (!progress_allowed) return;
    const auto now = std::chrono::steady_clock::now();
    if (now < progress_next || now - progress_start < std::chrono::milliseconds(500)) return;
    progress_next = now + std::chrono::milliseconds(100);
    std::fprintf(stderr, "\r%d of %d pictures\033[K", done, count);
    std::fflush(stderr);
    progress_shown = true;
}

// Makes the s.count pictures from `seed` up in worker processes, one picture
// at a time in each, since the surface and the display are the process's
// own. At the first picture that cannot be written the other workers are
// stopped; its message is said and the status is 1.
int render_run(const settings& s, uint16_t seed) {
    // One picture a worker process at a time, as many workers as threads.
    const int count = std::min(s.threads > 0 ? s.threads : usable_cores(), s.count);
    const sigset_t ending = ending_set();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ending, &before);
    std::fflush(nullptr);
    int start_error = 0;  // why a worker could not be started
    std::vector<pollfd> reports;
    for (int w = 0; w < count; ++w) {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            start_error = errno;
            break;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(ends[0]);
            for (const pollfd& other : reports) close(other.fd);
            work(s, seed, w, count, ends[1]);
        }
        close(ends[1]);
        if (pid < 0) {
            start_error = errno;
            close(ends[0]);
            break;
        }
        workers.push_back(pid);
        reports.push_back({ends[0], POLLIN, 0});
    }
    const int started = static_cast<int>(workers.size());
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) signal(sig, end_run);
    sigprocmask(SIG_SETMASK, &before, nullptr);

    std::string failed;
    if (started < count) failed = std::string("cannot start a worker process: ") + std::strerror(start_error);
    progress_allowed = isatty(STDERR_FILENO) == 1;
    progress_start = progress_next = std::chrono::steady_clock::now();
    int done = 0, open = started;
    // What each worker has said of a picture it could not write; its first
    // such message is the run's.
    std::vector<bool> failing(reports.size(), false);
    std::vector<std::string> message(reports.size());
    bool stopping = false;
    while (open > 0) {
        if (poll(reports.data(), reports.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (size_t w = 0; w < reports.size(); ++w) {
            if (reports[w].fd < 0 || reports[w].revents == 0) continue;
            char bytes[4096];
            const ssize_t n = read(reports[w].fd, bytes, sizeof bytes);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(reports[w].fd);
                reports[w].fd = -1;
                --open;
                if (failing[w] && failed.empty()) failed = message[w];
                continue;
            }
            for (ssize_t k = 0; k < n; ++k) {
                if (failing[w])
                    message[w] += bytes[k];
                else if (bytes[k] == '!')
                    failing[w] = true;
                else
                    ++done;
            }
        }
        const bool any_failing = std::find(failing.begin(), failing.end(), true) != failing.end();
        if ((any_failing || !failed.empty()) && !stopping) {
            stopping = true;
            for (size_t w = 0; w < reports.size(); ++w)
                if (!failing[w]) kill(workers[w], SIGTERM);
        }
        show_run(done, s.count);
    }
    for (size_t w = 0; w < workers.size(); ++w) {
        int status = 0;
        while (waitpid(workers[w], &status, 0) < 0 && errno == EINTR) {
        }
        // A worker that ended by a signal nobody sent it, or gave up
        // reporting, said nothing of why.
        if (failed.empty() && WIFSIGNALED(status))
            failed = std::string("a worker process ended by ") + strsignal(WTERMSIG(status));
        if (failed.empty() && WIFEXITED(status) && WEXITSTATUS(status) != 0)
            failed = "a worker process failed";
    }
    clear_progress();
    if (failed.empty()) return 0;
    std::cerr << program << ": " << failed << '\n';
    return 1;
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
    set_threads(s.threads);

    if (s.count > 0) return render_run(s, seed);
    std::string error;
    progress_allowed = isatty(STDERR_FILENO) == 1;
    if (!render_one(s, seed, error)) {
        std::cerr << program << ": " << error << '\n';
        return 1;
    }
    return 0;
}
