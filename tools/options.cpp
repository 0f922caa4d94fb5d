// The batch renderer's options, read by CLI11 and checked by our own rules,
// with messages of our own: one line naming the option and what it accepts.

#include "options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/console/headless.h"

namespace {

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
static_assert(min_width >= headless::min_width && max_width <= headless::max_side &&
                  min_height >= headless::min_height && max_height <= headless::max_side,
              "every size the renderer accepts is one the stages can draw");
const std::string size_accepts = "WxH with W from " + std::to_string(min_width) + " to " +
                                 std::to_string(max_width) + " and H from " + std::to_string(min_height) +
                                 " to " + std::to_string(max_height);
constexpr const char* output_accepts =
    "a file name ending in .png or .pgm (with --animate .gif or .png), or - for standard output";
constexpr const char* colors_accepts = "2 to 16 colours, each #rrggbb or #rgb, separated by commas";
// The most colours a ramp may pass through.
constexpr size_t most_stops = 16;
constexpr const char* format_accepts = "png or pgm, or with --animate gif or png";
constexpr const char* loop_accepts = "on or off";

bool parse_size(const std::string& text, int& width, int& height) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    return whole_number(text.substr(0, x), min_width, max_width, width) &&
           whole_number(text.substr(x + 1), min_height, max_height, height);
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The colours of `text`, "#rrggbb" or "#rgb" separated by commas (spaces
// around them allowed), as "#rrggbb,#rrggbb,..." in lower case; empty when
// it is not two to most_stops of them.
std::string parse_colors(const std::string& text) {
    std::string joined;
    size_t stops = 0;
    for (size_t start = 0;;) {
        const size_t comma = std::min(text.find(',', start), text.size());
        std::string stop = text.substr(start, comma - start);
        stop.erase(0, stop.find_first_not_of(' '));
        stop.erase(stop.find_last_not_of(' ') + 1);
        const bool digits = stop.size() > 1 && std::all_of(stop.begin() + 1, stop.end(),
                                                           [](unsigned char c) { return std::isxdigit(c); });
        if (stop.empty() || stop[0] != '#' || !digits || (stop.size() != 7 && stop.size() != 4)) return "";
        if (stop.size() == 4) stop = {'#', stop[1], stop[1], stop[2], stop[2], stop[3], stop[3]};
        joined += (joined.empty() ? "" : ",") + stop;
        ++stops;
        if (comma == text.size()) break;
        start = comma + 1;
    }
    if (stops < 2 || stops > most_stops) return "";
    return lower(joined);
}

// The lower-case extension of `path`, dot included.
std::string extension(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return lower(path.substr(dot));
}

// A number option as typed; read into its setting once every check has
// passed.
struct number {
    int lo, hi;
    int* value;
    std::string typed;
};

// What the checks know: what each option with a value accepts, by its name,
// and the message of the check that failed.
struct checks {
    std::map<std::string, std::string> accepts;
    std::string rejected;
};

// A check of the text given to the option `name`, which accepts what
// `accepts` says; on failure it leaves the message in `c.rejected` for the
// error CLI11 then raises.
CLI::Validator accepting(checks& c, const std::string& name, const std::string& accepts,
                         std::function<bool(const std::string&)> good) {
    c.accepts[name] = accepts;
    return CLI::Validator(
        [&c, name, accepts, good](std::string& text) {
            if (good(text)) return std::string();
            c.rejected = name + ": '" + printable(text) + "' is not " + accepts;
            return c.rejected;
        },
        "");
}

// The words CLI11 found no place for, from the last to the first, as it has
// always listed them.
std::string unexpected(const std::vector<std::string>& words) {
    std::string text = words.size() > 1 ? "The following arguments were not expected:"
                                        : "The following argument was not expected:";
    for (auto word = words.rbegin(); word != words.rend(); ++word) text += " " + printable(*word);
    return text;
}

// The option that a value was missing for: CLI11 asks for one only when the
// option is the last word (any word after it would have been taken).
std::string wanting_value(const CLI::App& app, int argc, char** argv) {
    const std::string last = argc > 1 ? argv[argc - 1] : "";
    const CLI::Option* option = app.get_option_no_throw(last.substr(0, last.find('=')));
    return option ? option->get_name() : last;
}

// The one line that says what was wrong with the options.
std::string usage_message(const CLI::ParseError& e, const CLI::App& app, const checks& c, int argc,
                          char** argv) {
    if (dynamic_cast<const CLI::ValidationError*>(&e) && !c.rejected.empty()) return c.rejected;
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        const std::string name = wanting_value(app, argc, argv);
        const auto known = c.accepts.find(name);
        const std::string said = (name == "--output" ? "-o" : name) + " needs a value";
        return printable(known == c.accepts.end() ? said : said + ": " + known->second);
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) return "--mode and --size cannot be given together";
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) return unexpected(app.remaining());
    // Anything else (a flag given a value it cannot take) as CLI11 says it,
    // on one line.
    std::string said = e.what();
    std::replace(said.begin(), said.end(), '\n', ' ');
    return printable(said);
}

// Help and the version on standard output: status 0 once they are written
// whole, 1 with a line when they cannot be (closed, or a full device).
int write_out(const std::string& text) {
    errno = 0;
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    if (std::fflush(stdout) == 0 && written && !std::ferror(stdout)) return 0;
    std::cerr << program << ": cannot write to standard output: " << std::strerror(errno ? errno : EIO)
              << '\n';
    return 1;
}

}  // namespace

std::string printable(const std::string& text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n')
            shown += "\\n";
        else if (c == '\t')
            shown += "\\t";
        else if (c == '\r')
            shown += "\\r";
        else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

namespace {

// What was typed for the options, kept for reading once CLI11 has checked
// it, and what the checks know.
struct typed_options {
    checks c;
    // The number options, each kept where CLI11 can write what was typed.
    std::deque<number> numbers;
    std::string size, format_typed, loop;
    CLI::Option* format = nullptr;
    // The options that go with --animate only.
    std::vector<CLI::Option*> animating;
};

// The options on `app`, with their help and their checks; what they are
// given goes into `s` or `t`.
void describe(CLI::App& app, settings& s, typed_options& t) {
    app.set_version_flag("--version", std::string(program) + " " VAPORILLANTRIX_VERSION,
                         "Print the version and exit");
    app.get_formatter()->column_width(20);
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

    checks& c = t.c;
    std::deque<number>& numbers = t.numbers;
    const auto add_number = [&](const std::string& name, int lo, int hi, int& value, const std::string& help,
                                const char* type) {
        number& n = numbers.emplace_back(number{lo, hi, &value, ""});
        return app.add_option(name, n.typed, help)
            ->check(accepting(c, name, whole_range(lo, hi),
                              [lo, hi](const std::string& text) {
                                  int read;
                                  return whole_number(text, lo, hi, read);
                              }))
            ->type_name(type);
    };

    std::string& size_typed = t.size;
    std::string& format_typed = t.format_typed;
    auto* mode = add_number("--mode", 1, 5, s.mode,
                            "Screen mode, by the keys of the interactive menu: 1 = 320x200,\n"
                            "2 = 640x400, 3 = 640x480, 4 = 800x600, 5 = 1024x768 (default 5)",
                            "K");
    auto* size = app.add_option("--size", size_typed, "Any other size instead: " + size_accepts)
                     ->check(accepting(c, "--size", size_accepts,
                                       [](const std::string& text) {
                                           int w, h;
                                           return parse_size(text, w, h);
                                       }))
                     ->type_name("WxH");
    mode->excludes(size);
    add_number("--density", 0, 32767, s.density,
               "Cloud puffs, 0 to 32767 (default " + std::to_string(default_density) + ")", "N");
    add_number("--wind", 0, 32767, s.wind,
               "Wind-smear passes, 0 to 32767 (default " + std::to_string(default_wind) + ")", "N");
    add_number("--aa", 0, 32767, s.aa,
               "Anti-aliasing passes, 0 to 32767 (default " + std::to_string(default_aa) + ")", "N");
    add_number("--seed", 0, 65535, s.seed,
               "Seed, 0 to 65535 (default: a random one, printed on standard\n"
               "error as \"seed S\" so that the picture can be made again)",
               "S");
    add_number("--threads", 1, 1024, s.threads,
               "The most threads to paint with, 1 to 1024 (default: every core the\n"
               "process may use); a small picture takes fewer, one for every half\n"
               "million pixels, and one while the cores are busy with other work;\n"
               "the picture is the same for every count",
               "N");
    CLI::Option*& format = t.format;
    app.add_option("-o,--output", s.output,
                   "The file to write (required): .png or .pgm, by its ending (with\n"
                   "--animate .gif or .png); - for standard output")
        ->check(accepting(c, "--output", output_accepts,
                          [&format](const std::string& path) {
                              const std::string ext = extension(path);
                              return ext == ".png" || ext == ".pgm" || ext == ".gif" || path == "-" ||
                                     format->count() > 0;
                          }))
        ->type_name("FILE");
    format = app.add_option("--format", format_typed,
                            "png, pgm or gif, whatever the file's ending (default for -o -: png)")
                 ->check(accepting(c, "--format", format_accepts,
                                   [](const std::string& text) {
                                       const std::string name = lower(text);
                                       return name == "png" || name == "pgm" || name == "gif";
                                   }))
                 ->type_name("png|pgm|gif");
    app.add_flag("--seamless", s.seamless,
                 "A picture that wraps from its right edge to its left, so that\n"
                 "copies laid side by side show no seam");
    app.add_option("--colors", s.colors,
                   "The ramp through 2 to 16 colours, the first at index 0, the last at\n"
                   "255, the others at equal steps between, instead of blue to white;\n"
                   "each as #rrggbb or #rgb, separated by commas")
        ->check(accepting(c, "--colors", colors_accepts,
                          [](const std::string& text) { return !parse_colors(text).empty(); }))
        ->type_name("C1,C2,...");
    add_number("--count", 1, 65536, s.count,
               "N pictures, 1 to 65536, from the seed up, made in parallel; the\n"
               "output name holds {seed}, replaced by each picture's seed (as it is\n"
               "in the name of a single picture too)",
               "N");
    app.add_flag("--animate", s.animate,
                 "The painting as an animation instead of the picture: an animated\n"
                 "GIF (.gif) or PNG (.png), whose last frame is the picture");
    std::string& loop_typed = t.loop;
    t.animating = {
        add_number("--fps", 1, 50, s.fps,
                   "Frames a second of the animation, 1 to 50 (default " + std::to_string(default_fps) + ")",
                   "N"),
        add_number("--duration", 1, 600, s.duration,
                   "Seconds the painting takes in the animation, 1 to 600 (default " +
                       std::to_string(default_duration) + "),\nbefore the picture holds for three",
                   "SECONDS"),
        app.add_option("--loop", loop_typed, "on: the animation plays again and again (default); off: once")
            ->check(accepting(
                c, "--loop", loop_accepts,
                [](const std::string& text) { return lower(text) == "on" || lower(text) == "off"; }))
            ->type_name("on|off")};
    app.footer(
        "A .png file is an 8-bit palette PNG of the blue-to-white ramp (or of --colors); 320x200 and\n"
        "640x400 carry their pixel shape, so that viewers show them at 4:3. A .pgm file holds the\n"
        "palette indices. With --animate, a .gif or .png file is the painting as an animation whose\n"
        "last frame is the picture. Exit status: 0 when the file is written (with --count, every\n"
        "file), 1 when it cannot be, 2 for a bad option.");
}

// Reads what was typed into `s` and checks the options against each other:
// the exit status when one does not fit, -1 to go on.
int finish(settings& s, const typed_options& t) {
    for (const number& n : t.numbers)
        if (!n.typed.empty()) whole_number(n.typed, n.lo, n.hi, *n.value);
    if (!t.size.empty()) parse_size(t.size, s.width, s.height);
    // Checked here rather than by CLI11, which would report a missing -o
    // before an unknown option.
    if (s.output.empty()) {
        std::cerr << program << ": -o is required: " << output_accepts << '\n';
        return 2;
    }
    if (s.count > 0 && s.output.find(seed_field) == std::string::npos) {
        std::cerr << program << ": --count needs -o to name a file holding " << seed_field
                  << ", which each picture's seed replaces\n";
        return 2;
    }
    if (!t.format_typed.empty()) {
        s.png = lower(t.format_typed) == "png";
        s.gif = lower(t.format_typed) == "gif";
    } else {
        s.png = s.output == "-" || extension(s.output) == ".png";
        s.gif = s.output != "-" && extension(s.output) == ".gif";
    }
    for (const CLI::Option* option : t.animating)
        if (option->count() > 0 && !s.animate) {
            std::cerr << program << ": " << option->get_name() << " goes with --animate\n";
            return 2;
        }
    if (s.animate && !s.png && !s.gif) {
        std::cerr << program << ": --animate writes a .gif or .png, not a PGM\n";
        return 2;
    }
    if (s.gif && !s.animate) {
        std::cerr << program << ": a GIF is written with --animate only: " << output_accepts << '\n';
        return 2;
    }
    if (!t.loop.empty()) s.loop = lower(t.loop) == "on";
    s.colors = parse_colors(s.colors);
    if (!s.colors.empty() && !s.png && !s.gif) {
        std::cerr << program
                  << ": --colors cannot be given with a .pgm, which holds palette indices, not colours\n";
        return 2;
    }
    // Either format is raw bytes, which a terminal would take for its own
    // controls.
    if (s.output == "-" && isatty(STDOUT_FILENO) == 1) {
        std::cerr << program << ": will not write a "
                  << (s.gif   ? "GIF"
                      : s.png ? "PNG"
                              : "PGM")
                  << " picture to a terminal: send standard output to a file or a pipe\n";
        return 2;
    }
    return -1;
}

}  // namespace

int parse_options(int argc, char** argv, settings& s) {
    CLI::App app{
        "Paints a synthetic cloudy sky in 256 colours into an image file, without a window.\n"
        "The same seed and settings give the same picture as the interactive program.",
        program};
    typed_options t;
    describe(app, s, t);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        return write_out(app.help());
    } catch (const CLI::CallForVersion& e) {
        return write_out(std::string(e.what()) + '\n');
    } catch (const CLI::ParseError& e) {
        std::cerr << program << ": " << usage_message(e, app, t.c, argc, argv) << '\n';
        return 2;
    }
    return finish(s, t);
}
