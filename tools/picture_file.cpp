// One picture of the batch renderer: its stages, its progress line and its
// file.

#include "picture_file.h"

#include <algorithm>
#include <new>

#include "../display/modes.h"
#include "../flow/remake.h"
#include "../flow/sequence.h"
#include "../platform/graphics.h"
#include "../platform/headless.h"
#include "../platform/image_file.h"
#include "../platform/progress.h"
#include "../platform/random.h"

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
    plan.file = (s.png ? 10 : 1) * pixels;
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

// The stage and its percent of the whole render, on the progress line.
void show_progress(const char* stage, int done, int) {
    if (!progress::due()) return;
    const int percent = static_cast<int>(100 * work_done(stage, done) / plan.total);
    progress::show(std::string(stage) + " " + std::to_string(std::min(percent, 99)) + "%");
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
    progress::restart();
    plan_work(s);
    picture(static_cast<int16_t>(s.density), static_cast<int16_t>(s.wind), static_cast<int16_t>(s.aa),
            show_progress, s.seamless);

    progress::hurry();
    show_progress("file", 0, 1);
    image_file::on_compression(show_compression);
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

}  // namespace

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
