// Fitting, drawing and writing the picture shown in the terminal.
#include "platform/displays/terminal_picture.h"

#include <chafa.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/displays/terminfo.h"

namespace {

int ceil_div(int a, int b) { return (a + b - 1) / b; }

void move_to(std::string& out, int row, int col) {
    out += "\033[";
    out += std::to_string(row + 1);
    out += ';';
    out += std::to_string(col + 1);
    out += 'H';
}

// The largest picture asked of the drawing library, in cells, in pixels each
// way and in pixels in all (room for an 8K screen's 7680x4320): beyond any
// real terminal, and below where the library's sixel encoder fails (about 50
// million pixels).
constexpr int most_cells = 1000;
constexpr int most_pixels = 8192;
constexpr double most_area = 8192.0 * 4608.0;
// Sixels come in bands six pixels tall: the library cannot draw a picture
// less tall than one.
constexpr int least_sixel_height = 6;

}  // namespace

termpic::area termpic::fit(const grid& g) {
    const long long cols = std::max(g.cols, 1);
    const long long rows = std::max(g.rows - 1, 1);
    const long long cw = std::max(g.cell_width, 1);
    const long long ch = std::max(g.cell_height, 1);
    long long w, h;
    if (cols * cw * 3 <= rows * ch * 4) {
        w = cols;
        h = std::clamp((cols * cw * 3 + 2 * ch) / (4 * ch), 1LL, rows);
    } else {
        h = rows;
        w = std::clamp((rows * ch * 4 + 3 * cw / 2) / (3 * cw), 1LL, cols);
    }
    return {static_cast<int>((cols - w) / 2), static_cast<int>((rows - h) / 2), static_cast<int>(w),
            static_cast<int>(h)};
}

termpic::grid termpic::measure(int fd) {
    grid g{80, 24, 8, 16};
    winsize ws{};
    if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        g.cols = ws.ws_col;
        g.rows = ws.ws_row;
        if (ws.ws_xpixel >= ws.ws_col && ws.ws_ypixel >= ws.ws_row) {
            g.cell_width = ws.ws_xpixel / ws.ws_col;
            g.cell_height = ws.ws_ypixel / ws.ws_row;
        }
        g.cols = std::min(g.cols, most_cells);
        g.rows = std::min(g.rows, most_cells);
    }
    return g;
}

namespace {

// The value of `name` in the environment, empty where unset.
std::string environment(char** envp, const char* name) {
    const size_t size = std::strlen(name);
    for (char** e = envp; e && *e; ++e)
        if (std::strncmp(*e, name, size) == 0 && (*e)[size] == '=') return *e + size + 1;
    return "";
}

// The colours of the 16 indexed ones, as xterm shows them.
constexpr uint8_t ansi[16][3] = {
    {0, 0, 0},     {205, 0, 0},     {0, 205, 0},     {205, 205, 0},   {0, 0, 238}, {205, 0, 205},
    {0, 205, 205}, {229, 229, 229}, {127, 127, 127}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {92, 92, 255}, {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};

int distance2(const int a[3], const uint8_t b[3]) {
    int sum = 0;
    for (int c = 0; c < 3; ++c) sum += (a[c] - b[c]) * (a[c] - b[c]);
    return sum;
}

}  // namespace

std::string termpic::unusable(char** envp) {
    const std::string term = environment(envp, "TERM");
    const terminfo::description d = terminfo::describe(term.c_str());
    if (!d.known) return "";
    if (!d.addressing) return "the terminal (TERM=" + term + ") cannot move its cursor";
    if (d.colours >= 8) return "";
    // Without colours only an image protocol would do.
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    const bool images = chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) ||
                        chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS) ||
                        chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE);
    chafa_term_info_unref(info);
    return images ? "" : "the terminal (TERM=" + term + ") shows no colours";
}

termpic::picture::picture(char** envp) : info_(chafa_term_db_detect(chafa_term_db_get_default(), envp)) {
    // One thread draws, so that the passes keep the other cores.
    chafa_set_n_threads(1);
    auto has = [this](ChafaTermSeq seq) { return chafa_term_info_have_seq(info_, seq) != FALSE; };
    pixels_ = has(CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1) ? pixels::kitty
              : has(CHAFA_TERM_SEQ_BEGIN_SIXELS)                 ? pixels::sixel
              : has(CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)           ? pixels::iterm2
                                                                 : pixels::symbols;
    // COLORTERM first, then the terminal's own description; only a terminal
    // type without one is taken by what its name suggests.
    const std::string colorterm = environment(envp, "COLORTERM");
    const terminfo::description d = terminfo::describe(environment(envp, "TERM").c_str());
    if (colorterm == "truecolor" || colorterm == "24bit")
        colours_ = colours::direct;
    else if (d.known)
        colours_ = d.colours >= 256  ? colours::indexed
                   : d.colours >= 16 ? colours::sixteen
                   : d.colours >= 8  ? colours::eight
                                     : colours::none;
    else
        colours_ = has(CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT) ? colours::direct
                   : has(CHAFA_TERM_SEQ_SET_COLOR_FGBG_256)  ? colours::indexed
                   : has(CHAFA_TERM_SEQ_SET_COLOR_FGBG_16)   ? colours::sixteen
                                                             : colours::none;
}

void termpic::picture::render_few(const snapshot& s, const area& a, std::string& out) {
    const int count = colours_ == colours::sixteen ? 16 : 8;
    // The terminal colours to mix: for each colour the frame uses, the two
    // whose mix comes nearest to it (or the one, where it is nearest
    // alone), so that a blue sky is blue and white, never yellow or pink.
    bool used[256] = {};
    for (const pixel_t p : s.indices) used[static_cast<uint8_t>(p)] = true;
    bool allowed[16] = {};
    for (int k = 0; k < 256; ++k) {
        if (!used[k]) continue;
        const double c[3] = {static_cast<double>(display::level8(s.palette[k].r)),
                             static_cast<double>(display::level8(s.palette[k].g)),
                             static_cast<double>(display::level8(s.palette[k].b))};
        double best = -1, best_t = 0;
        int best_i = 0, best_j = 0;
        for (int i = 0; i < count; ++i)
            for (int j = i; j < count; ++j) {
                double d[3], along = 0, length = 0;
                for (int m = 0; m < 3; ++m) {
                    d[m] = ansi[j][m] - ansi[i][m];
                    along += (c[m] - ansi[i][m]) * d[m];
                    length += d[m] * d[m];
                }
                const double t = length > 0 ? std::clamp(along / length, 0.0, 1.0) : 0.0;
                double error = 0;
                for (int m = 0; m < 3; ++m)
                    error += (c[m] - ansi[i][m] - t * d[m]) * (c[m] - ansi[i][m] - t * d[m]);
                if (best < 0 || error < best) {
                    best = error;
                    best_t = t;
                    best_i = i;
                    best_j = j;
                }
            }
        if (best_t < 1) allowed[best_i] = true;
        if (best_t > 0) allowed[best_j] = true;
    }
    // Two pixels a cell, one above the other, each the average of its part
    // of the frame.
    const int w = a.cols, h = a.rows * 2;
    std::vector<int> rgb(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        const int y0 = static_cast<int>(static_cast<long>(y) * s.height / h);
        const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<long>(y + 1) * s.height / h));
        for (int x = 0; x < w; ++x) {
            const int x0 = static_cast<int>(static_cast<long>(x) * s.width / w);
            const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<long>(x + 1) * s.width / w));
            long sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const display::rgb6 c =
                        s.palette[static_cast<uint8_t>(s.indices[static_cast<size_t>(sy) * s.width + sx])];
                    sum[0] += display::level8(c.r);
                    sum[1] += display::level8(c.g);
                    sum[2] += display::level8(c.b);
                }
            const long n = static_cast<long>(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 3; ++c)
                rgb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<int>(sum[c] / n);
        }
    }
    // Error diffusion among the allowed colours only.
    std::vector<uint8_t> chosen(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int* px = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            int c[3];
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(px[k], 0, 255);
            int best = -1;
            for (int i = 0; i < count; ++i)
                if (allowed[i] && (best < 0 || distance2(c, ansi[i]) < distance2(c, ansi[best]))) best = i;
            chosen[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(best);
            for (int k = 0; k < 3; ++k) {
                const int error = c[k] - ansi[best][k];
                auto spread = [&](int dx, int dy, int share) {
                    if (x + dx < 0 || x + dx >= w || y + dy >= h) return;
                    rgb[(static_cast<size_t>(y + dy) * w + x + dx) * 3 + k] += error * share / 16;
                };
                spread(1, 0, 7);
                spread(-1, 1, 3);
                spread(0, 1, 5);
                spread(1, 1, 1);
            }
        }
    // The upper half block in the top pixel's colour on the bottom one's.
    for (int r = 0; r < a.rows; ++r) {
        move_to(out, a.row + r, a.col);
        int fg = -1, bg = -1;
        for (int x = 0; x < w; ++x) {
            const int top = chosen[static_cast<size_t>(2 * r) * w + x];
            const int bottom = chosen[static_cast<size_t>(2 * r + 1) * w + x];
            if (top != fg || bottom != bg) {
                out += "\033[";
                out += std::to_string(top < 8 ? 30 + top : 90 + top - 8);
                out += ';';
                out += std::to_string(bottom < 8 ? 40 + bottom : 100 + bottom - 8);
                out += 'm';
                fg = top;
                bg = bottom;
            }
            out += "\xe2\x96\x80";
        }
        out += "\033[0m";
    }
}

termpic::picture::~picture() {
    if (canvas_) chafa_canvas_unref(canvas_);
    chafa_term_info_unref(info_);
}

void termpic::picture::render(const snapshot& s, const grid& g, bool clear, std::string& out) {
    if (s.width <= 0 || s.height <= 0) return;
    const area a = fit(g);
    if (pixels_ == pixels::symbols && (colours_ == colours::sixteen || colours_ == colours::eight)) {
        if (clear) out += "\033[H\033[2J";
        placed_ = a;
        render_few(s, a, out);
        return;
    }
    int cw = g.cell_width, ch = g.cell_height;
    if (pixels_ == pixels::kitty || pixels_ == pixels::iterm2) {
        // The terminal scales these images to their cells, so pixels beyond
        // the frame's own would only cost time.
        cw = std::min(cw, ceil_div(s.width, a.cols));
        ch = std::min(ch, ceil_div(s.height, a.rows));
    }
    cw = std::clamp(cw, 1, std::max(most_pixels / a.cols, 1));
    ch = std::clamp(ch, 1, std::max(most_pixels / a.rows, 1));
    const double area_px = static_cast<double>(a.cols) * cw * a.rows * ch;
    if (area_px > most_area) {
        const double shrink = std::sqrt(most_area / area_px);
        cw = std::max(static_cast<int>(cw * shrink), 1);
        ch = std::max(static_cast<int>(ch * shrink), 1);
    }
    if (pixels_ == pixels::sixel && a.rows * ch < least_sixel_height) {
        // Too small to draw: the last frame stays, or the screen is cleared.
        if (clear) out += "\033[H\033[2J";
        return;
    }
    if (!canvas_ || a.cols != placed_.cols || a.rows != placed_.rows || cw != cell_width_ ||
        ch != cell_height_) {
        if (canvas_) chafa_canvas_unref(canvas_);
        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, a.cols, a.rows);
        chafa_canvas_config_set_cell_geometry(config, cw, ch);
        switch (pixels_) {
            case pixels::kitty:
                chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_KITTY);
                break;
            case pixels::sixel:
                chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SIXELS);
                break;
            case pixels::iterm2:
                chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_ITERM2);
                break;
            case pixels::symbols:
                chafa_canvas_config_set_pixel_mode(config, CHAFA_PIXEL_MODE_SYMBOLS);
                break;
        }
        // The 16 lowest indexed colours follow the terminal's theme, so only
        // the 240 fixed ones are used.
        ChafaCanvasMode mode = CHAFA_CANVAS_MODE_TRUECOLOR;
        if (pixels_ == pixels::symbols && colours_ == colours::indexed) mode = CHAFA_CANVAS_MODE_INDEXED_240;
        if (pixels_ == pixels::symbols && colours_ == colours::none) mode = CHAFA_CANVAS_MODE_FGBG;
        chafa_canvas_config_set_canvas_mode(config, mode);
        // With few colours, the sky's gradient and its streaks survive only
        // as a mix of the nearest ones.
        if (mode == CHAFA_CANVAS_MODE_INDEXED_240)
            chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_DIFFUSION);
        // Block shapes only: they are the ones that nearly every font draws.
        if (pixels_ == pixels::symbols) {
            ChafaSymbolMap* symbols = chafa_symbol_map_new();
            chafa_symbol_map_add_by_tags(
                symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK | CHAFA_SYMBOL_TAG_SPACE));
            chafa_canvas_config_set_symbol_map(config, symbols);
            chafa_symbol_map_unref(symbols);
        }
        canvas_ = chafa_canvas_new(config);
        chafa_canvas_config_unref(config);
        cell_width_ = cw;
        cell_height_ = ch;
    }
    placed_ = a;

    uint8_t colour[256][4];
    for (int k = 0; k < 256; ++k) {
        colour[k][0] = display::level8(s.palette[k].r);
        colour[k][1] = display::level8(s.palette[k].g);
        colour[k][2] = display::level8(s.palette[k].b);
        colour[k][3] = 255;
    }
    const size_t count = static_cast<size_t>(s.width) * s.height;
    rgba_.resize(count * 4);
    uint8_t* to = rgba_.data();
    for (size_t i = 0; i < count; ++i, to += 4)
        std::memcpy(to, colour[static_cast<uint8_t>(s.indices[i])], 4);
    chafa_canvas_draw_all_pixels(canvas_, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba_.data(), s.width, s.height,
                                 s.width * 4);
    GString* text = chafa_canvas_print(canvas_, info_);

    if (clear) {
        // Images of this protocol outlive a cleared screen unless deleted.
        if (pixels_ == pixels::kitty) out += "\033_Ga=d\033\\";
        out += "\033[H\033[2J";
    }
    if (pixels_ == pixels::symbols) {
        // Rows come separated by line ends; each is placed on its own, since
        // a line end would also return to the first column.
        const char* row = text->str;
        const char* end = text->str + text->len;
        for (int r = 0; row < end; ++r) {
            const char* stop = static_cast<const char*>(std::memchr(row, '\n', end - row));
            if (!stop) stop = end;
            move_to(out, a.row + r, a.col);
            out.append(row, stop);
            row = stop + 1;
        }
    } else {
        move_to(out, a.row, a.col);
        out.append(text->str, text->len);
    }
    g_string_free(text, TRUE);
}

termpic::presenter::presenter(int fd, char** envp, bool (*may_write)())
    : fd_(fd), may_write_(may_write), picture_(envp) {
    if (isatty(fd) == 1)
        out_fd_ = open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                       O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Signals go to the other threads, where the terminal is restored; the
    // worker itself is never stopped halfway through a write. A fault of its
    // own is taken here, so that its handler puts the terminal back first.
    sigset_t all, before;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    try {
        worker_ = std::thread(&presenter::run, this);
    } catch (const std::system_error&) {
        // No memory for the thread's stack, or no thread left under the
        // limits: out of memory for the picture, as for the frame buffer.
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        if (out_fd_ >= 0) close(out_fd_);
        throw std::bad_alloc();
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

termpic::presenter::~presenter() {
    finish();
    if (out_fd_ >= 0) close(out_fd_);
}

void termpic::presenter::submit(const display::frame& f, bool clear) {
    if (out_of_memory_) throw std::bad_alloc();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;
        waiting_.indices.assign(f.pixels, f.pixels + static_cast<size_t>(f.width) * f.height);
        waiting_.width = f.width;
        waiting_.height = f.height;
        std::copy(f.palette, f.palette + 256, waiting_.palette);
        has_waiting_ = true;
        clear_waiting_ = clear_waiting_ || clear;
    }
    wake_.notify_one();
}

void termpic::presenter::notice(const std::string& line) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (stopping_) return;
        notice_waiting_ = line;
        has_notice_ = true;
    }
    wake_.notify_one();
}

void termpic::presenter::finish(bool draw_waiting) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
        if (!draw_waiting) {
            has_waiting_ = false;
            dropping_ = true;
        }
    }
    wake_.notify_one();
    if (worker_.joinable()) worker_.join();
}

namespace {
// The stack the worker's fault handler runs on, so that it runs (and puts
// the terminal back) even when the fault is the worker's stack running out,
// as the drawing library's own reports of failed allocations can make it.
// Only where the thread has none (a sanitizer gives threads their own), and
// taken away again before the thread ends.
constexpr size_t handler_stack_size = 64 * 1024;
alignas(16) char handler_stack[handler_stack_size];
class handler_stack_in_use {
public:
    handler_stack_in_use() {
        stack_t before{};
        if (sigaltstack(nullptr, &before) != 0 || !(before.ss_flags & SS_DISABLE)) return;
        stack_t own{};
        own.ss_sp = handler_stack;
        own.ss_size = handler_stack_size;
        mine_ = sigaltstack(&own, nullptr) == 0;
    }
    ~handler_stack_in_use() {
        if (!mine_) return;
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        sigaltstack(&none, nullptr);
    }
    handler_stack_in_use(const handler_stack_in_use&) = delete;
    handler_stack_in_use& operator=(const handler_stack_in_use&) = delete;

private:
    bool mine_ = false;
};
}  // namespace

void termpic::presenter::run() {
    // The passes come first: drawing takes the time they leave.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 15);
    const handler_stack_in_use fault_stack;
    snapshot work;
    std::string out, line;
    for (;;) {
        bool clear;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return has_waiting_ || has_notice_ || stopping_; });
            if (has_notice_) {
                line.swap(notice_waiting_);
                has_notice_ = false;
                hold.unlock();
                // On the last row, which the picture leaves free, cut to its width.
                const grid g = measure(fd_);
                out = "\033[" + std::to_string(g.rows) + ";1H\033[0m\033[2K" +
                      line.substr(0, static_cast<size_t>(std::max(g.cols - 1, 0)));
                write_update(out);
                continue;
            }
            if (!has_waiting_) return;
            std::swap(work, waiting_);
            has_waiting_ = false;
            clear = clear_waiting_;
            clear_waiting_ = false;
        }
        try {
            out.clear();
            picture_.render(work, measure(fd_), clear, out);
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            out = std::string();
            continue;
        }
        write_update(out);
    }
}

// Writes the update in one piece while the terminal takes it, in parts when
// it is slow; stops as soon as nothing more may be written.
void termpic::presenter::write_update(const std::string& text) {
    // Where the descriptor blocks, parts small enough that a stop is soon seen.
    constexpr size_t part = 4096;
    const int fd = out_fd_ >= 0 ? out_fd_ : fd_;
    size_t done = 0;
    while (done < text.size()) {
        if (dropping_ || (may_write_ && !may_write_())) return;
        const size_t size = out_fd_ >= 0 ? text.size() - done : std::min(part, text.size() - done);
        const ssize_t n = write(fd, text.data() + done, size);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, 20);
        } else if (!(n < 0 && errno == EINTR)) {
            return;
        }
    }
}
