// One picture of the batch renderer: its stages, its progress line and its
// file.

#include "picture_file.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "flow/remake.h"
#include "flow/sequence.h"
#include "geometry/modes.h"
#include "platform/console/headless.h"
#include "platform/files/animation.h"
#include "platform/files/image_file.h"
#include "platform/surface/graphics.h"
#include "platform/system/progress.h"
#include "platform/system/random.h"

namespace {

// The cost of each kind of step, in units of one pixel of sky (measured), so
// that the percent runs evenly over the whole render.
struct work_plan {
    double sky, puff, smear, aa, file;
    int density, wind;
    double total;
};
// The plan of the picture being painted.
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
    // The PNG's filters and deflate cost about 30 sky pixels a pixel (25 on
    // the smooth largest picture, 35 on the busier default one).
    plan.file = (s.animate ? 60 : s.png ? 30 : 1) * pixels;
    plan.density = s.density;
    plan.wind = s.wind;
    plan.total = plan.sky + s.density * plan.puff + s.wind * plan.smear + s.aa * plan.aa + plan.file;
}

// The progress line through the file's compression, which takes most of
// the time of a big picture on many threads.
void show_compression(int done, int count) {
    if (!progress::due() || count <= 0) return;
    const double work = plan.total - plan.file + plan.file * done / count;
    progress::show("file " + std::to_string(std::min(static_cast<int>(100 * work / plan.total), 99)) + "%");
}

// The work done when stage `s` is about to take its step `done`.
double work_done(stage s, int done) {
    const double clouds = plan.sky, wind = clouds + plan.density * plan.puff,
                 aa = wind + plan.wind * plan.smear;
    switch (s) {
        case stage::sky:
            return 0;
        case stage::clouds:
            return clouds + done * plan.puff;
        case stage::wind:
            return wind + done * plan.smear;
        case stage::antialiasing:
            return aa + done * plan.aa;
    }
    return 0;
}

// The animation's time, in ticks of 1 / fps of a second: the bare sky shows
// for a twentieth of the painting's, the puffs appear over a fifth, and the
// passes share the rest by their cost; of what is not there, the others
// take the share. The picture then holds for three seconds.
struct timeline {
    bool on = false;
    bool started = false;
    double sky, puff, smear, aa;  // the ticks of the sky, of a puff, of a pass
    long hold;
} movie;

void plan_movie(const settings& s) {
    movie = {};
    movie.on = s.animate;
    if (!s.animate) return;
    const double ticks = static_cast<double>(s.fps) * s.duration;
    const double passes = s.wind * plan.smear + s.aa * plan.aa;
    const double sky_share = 0.05, puff_share = s.density > 0 ? 0.2 : 0, pass_share = passes > 0 ? 0.75 : 0;
    const double whole = sky_share + puff_share + pass_share;
    movie.sky = ticks * sky_share / whole;
    movie.puff = s.density > 0 ? ticks * puff_share / whole / s.density : 0;
    movie.smear = passes > 0 ? ticks * pass_share / whole * plan.smear / passes : 0;
    movie.aa = passes > 0 ? ticks * pass_share / whole * plan.aa / passes : 0;
    movie.hold = 3L * s.fps;
}

// The animation's first step, the bare sky, once the puffs are about to
// come or the painting has ended before them.
void start_movie() {
    if (movie.started) return;
    movie.started = true;
    animation::start();
    animation::step(0, movie.sky, false);
}

// The animation's frames from stage `s` about to take its step `done`: the
// steps before it have ended.
void record(stage s, int done) {
    if (!movie.on || s == stage::sky) return;
    start_movie();
    double from = movie.sky;
    if (s == stage::clouds) {
        from += done * movie.puff;
        animation::step(from, from + movie.puff, false);
        return;
    }
    from += plan.density * movie.puff;
    if (s == stage::wind) {
        from += done * movie.smear;
        animation::step(from, from + movie.smear, true);
        return;
    }
    from += plan.wind * movie.smear + done * movie.aa;
    animation::step(from, from + movie.aa, true);
}

// The painting has ended: its last step with it.
void end_movie() {
    if (movie.on) start_movie();
}

// A stage and its percent of the whole render, on the progress line.
void show_line(const char* name, double work) {
    const int percent = static_cast<int>(100 * work / plan.total);
    progress::show(std::string(name) + " " + std::to_string(std::min(percent, 99)) + "%");
}

void show_progress(stage s, int done, int) {
    record(s, done);
    if (progress::due()) show_line(stage_name(s), work_done(s, done));
}

// The value of the hex digits of `text` from `at`, two of them.
int hex_pair(const std::string& text, size_t at) { return std::stoi(text.substr(at, 2), nullptr, 16); }

// The ramp of --colors, in the shape of the program's own: 64 levels of four
// entries. Of n colours, colour i sits at level 63 i / (n - 1), and the
// levels between two colours lie on the straight line from one to the next,
// each channel rounded to the nearest (63 is odd, so a level never lies
// halfway); with two, entry k is FROM + (TO - FROM) * (k div 4) / 63.
void color_ramp(const std::string& colors, image_file::rgb8 out[256]) {
    std::vector<std::array<int, 3>> stops;
    for (size_t at = 0; at < colors.size(); at += 8)
        stops.push_back({hex_pair(colors, at + 1), hex_pair(colors, at + 3), hex_pair(colors, at + 5)});
    const int steps = static_cast<int>(stops.size()) - 1;
    for (int k = 0; k < 256; ++k) {
        // Level k div 4 is `past` levels of 63 beyond colour `from`, in steps of 1 / steps.
        const int reach = k / 4 * steps;
        const int from = std::min(reach / 63, steps - 1), past = reach - 63 * from;
        uint8_t channel[3];
        for (int c = 0; c < 3; ++c) {
            const int scaled = stops[from][c] * 63 + (stops[from + 1][c] - stops[from][c]) * past;
            channel[c] = static_cast<uint8_t>((2 * scaled + 63) / 126);
        }
        out[k] = {channel[0], channel[1], channel[2]};
    }
}

// The animation recorded while the picture was painted, into its file.
bool write_animation(const settings& s, const std::string& path, const std::string& again,
                     std::string& error) {
    end_movie();
    animation::finish(movie.hold);
    animation::movie m{headless::width(), headless::height(), {}, s.fps, s.loop, again + " --animate"};
    if (s.fps != default_fps) m.comment += " --fps " + std::to_string(s.fps);
    if (s.duration != default_duration) m.comment += " --duration " + std::to_string(s.duration);
    if (!s.loop) m.comment += " --loop off";
    if (!s.colors.empty()) {
        color_ramp(s.colors, m.palette);
    } else {
        display::rgb6 palette[256];
        headless::palette(palette);
        for (int k = 0; k < 256; ++k)
            m.palette[k] = {display::level8(palette[k].r), display::level8(palette[k].g),
                            display::level8(palette[k].b)};
    }
    if (s.gif) return animation::write_gif(path, m, animation::frames(), error);
    return animation::write_apng(path, m, animation::frames(), headless::pixels(), error);
}

// Opens the surface and paints the picture of `s` with `seed` on it.
void paint(const settings& s, uint16_t seed) {
    rt::srand(seed);
    grafikk();
    progress::restart();
    plan_work(s);
    plan_movie(s);
    picture(static_cast<int16_t>(s.density), static_cast<int16_t>(s.wind), static_cast<int16_t>(s.aa),
            show_progress, s.seamless, s.animate);
}

// Writes the painted picture of `s` with `seed` to its file, with the colours
// and the comment that make it again; false with the message in `error` when
// the file cannot be written.
bool write_picture(const settings& s, uint16_t seed, std::string& error) {
    progress::hurry();
    // The renderer's own last stage, after the picture's.
    end_movie();
    if (progress::due()) show_line("file", plan.total - plan.file);
    image_file::on_compression(show_compression);
    const std::string path = output_for(s, seed);
    const uint8_t* pixels = headless::pixels();
    const int width = headless::width(), height = headless::height();
    if (!s.png && !s.gif) return image_file::write_pgm(path, pixels, width, height, error);
    const std::string again =
        remake_command(Xoppl, Yoppl, static_cast<int16_t>(s.density), static_cast<int16_t>(s.wind),
                       static_cast<int16_t>(s.aa), seed, s.seamless, s.colors);
    if (s.animate) return write_animation(s, path, again, error);
    if (!s.colors.empty()) {
        image_file::rgb8 colours[256];
        color_ramp(s.colors, colours);
        return image_file::write_png(path, pixels, width, height, colours, again, error);
    }
    display::rgb6 palette[256];
    headless::palette(palette);
    return image_file::write_png(path, pixels, width, height, palette, again, error);
}

// Paints the picture and writes its file.
bool render(const settings& s, uint16_t seed, std::string& error) {
    paint(s, seed);
    return write_picture(s, seed, error);
}

}  // namespace

std::string output_for(const settings& s, uint16_t seed) {
    std::string path = s.output;
    const std::string field = seed_field, value = std::to_string(seed);
    for (size_t at = path.find(field); at != std::string::npos; at = path.find(field, at + value.size()))
        path.replace(at, field.size(), value);
    return path;
}

bool render_one(const settings& s, uint16_t seed, std::string& error) {
    bool written;
    try {
        written = render(s, seed, error);
    } catch (const std::bad_alloc&) {
        progress::clear();
        error = "out of memory for a " + std::to_string(Xoppl) + "x" + std::to_string(Yoppl) + " picture";
        return false;
    }
    progress::clear();
    closegraph();
    return written;
}
