// The window display: the frame buffer in a desktop window, shown at 4:3 as a
// monitor of the time showed each mode, with the window's keyboard feeding
// the console's key queue.

#include <SDL.h>
#include <png.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/input/input_scan.h"
#include "platform/input/keyqueue.h"
#include "platform/surface/display.h"
#include "window_icon.h"

namespace {

using namespace input_scan;

// Second codes of the keys without a character code: the PC keyboard's scan
// codes, as the terminal's escape sequences give them too.
struct special_key {
    SDL_Keycode key;
    uint8_t second;
};
constexpr special_key special_keys[] = {
    {SDLK_UP, up},         {SDLK_DOWN, down},  {SDLK_LEFT, left},      {SDLK_RIGHT, right},
    {SDLK_HOME, home},     {SDLK_END, end},    {SDLK_PAGEUP, page_up}, {SDLK_PAGEDOWN, page_down},
    {SDLK_INSERT, insert}, {SDLK_DELETE, del}, {SDLK_F1, f1},          {SDLK_F2, f2},
    {SDLK_F3, f3},         {SDLK_F4, f4},      {SDLK_F5, f5},          {SDLK_F6, f6},
    {SDLK_F7, f7},         {SDLK_F8, f8},      {SDLK_F9, f9},          {SDLK_F10, f10},
    {SDLK_F11, f11},       {SDLK_F12, f12},
};

// The keypad with Num Lock off acts as the cursor block.
constexpr special_key keypad_keys[] = {
    {SDLK_KP_8, up},     {SDLK_KP_2, down},   {SDLK_KP_4, left},     {SDLK_KP_6, right},
    {SDLK_KP_7, home},   {SDLK_KP_1, end},    {SDLK_KP_9, page_up},  {SDLK_KP_3, page_down},
    {SDLK_KP_0, insert}, {SDLK_KP_5, centre}, {SDLK_KP_PERIOD, del},
};

// Keys with a control character of their own, which typed text never carries.
constexpr special_key control_keys[] = {
    {SDLK_RETURN, 13}, {SDLK_KP_ENTER, 13}, {SDLK_ESCAPE, 27}, {SDLK_BACKSPACE, 8}, {SDLK_TAB, 9},
};

// The key the close button stands for.
constexpr uint8_t close_key = 27;

// Least time between presents while the passes run: about 60 a second.
constexpr int frame_ms = 16;
// Presents slower than that are spaced out to at least this many times their
// own cost, so that they take at most about a twentieth of the passes' time.
constexpr int present_share = 20;

constexpr const char* title = "Vaporillantrix";

// Longest wait for the window manager's frame of a new window; without a
// window manager the window opens this much later.
constexpr int frame_wait_ms = 200;

// The size the mode is seen at on a 4:3 monitor; a free size keeps square pixels.
SDL_Point shown_size(const display::frame& f) {
    if (f.mode >= 0) return {f.width, f.width * 3 / 4};
    return {f.width, f.height};
}

const special_key* find(const special_key* begin, const special_key* end, SDL_Keycode key) {
    const special_key* hit = std::find_if(begin, end, [&](const special_key& k) { return k.key == key; });
    return hit == end ? nullptr : hit;
}

// Queues the characters of typed UTF-8 text as the terminal's keys give
// them, control characters left out.
void queue_text(std::string_view text) {
    while (!text.empty()) {
        const key_scan k = scan_character(text, true);
        text.remove_prefix(k.used);
        if (k.code >= 32 && k.code != 127) keyqueue::push(k.code);
    }
}

long monotonic_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000L + ts.tv_nsec / 1000L;
}

class window_display final : public display::backend {
public:
    window_display(SDL_Window* window, SDL_Renderer* renderer, const display::frame& f)
        : window_(window), renderer_(renderer), size_(shown_size(f)) {
        targets_ = SDL_RenderTargetSupported(renderer_);
        make_picture(f);
        SDL_StartTextInput();
    }

    ~window_display() override {
        if (between_) SDL_DestroyTexture(between_);
        if (picture_) SDL_DestroyTexture(picture_);
        SDL_DestroyRenderer(renderer_);
        SDL_DestroyWindow(window_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }

    void present(const display::frame& f) override {
        const long start = monotonic_us();
        expand(f);
        draw();
        cost_us_ = monotonic_us() - start;
    }

    void pump(const display::frame& f) override {
        bool redraw = false;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
                case SDL_TEXTINPUT:
                    queue_text(e.text.text);
                    break;
                case SDL_KEYDOWN:
                    key_down(e.key, f);
                    break;
                case SDL_WINDOWEVENT:
                    if (e.window.event == SDL_WINDOWEVENT_CLOSE) keyqueue::push(close_key);
                    if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
                        e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                        e.window.event == SDL_WINDOWEVENT_SHOWN || e.window.event == SDL_WINDOWEVENT_RESTORED)
                        redraw = true;
                    break;
                case SDL_QUIT:
                    keyqueue::push(close_key);
                    break;
                case SDL_RENDER_TARGETS_RESET:
                    redraw = true;
                    break;
                case SDL_RENDER_DEVICE_RESET:
                    make_picture(f);
                    redraw = true;
                    break;
                default:
                    break;
            }
        }
        if (redraw) present(f);
    }

    // Slow presents (a renderer without a graphics card) come less often.
    int interval_ms() const override {
        return static_cast<int>(std::clamp<long>(cost_us_ * present_share / 1000, frame_ms, 1000));
    }

    bool has_keyboard() const override { return true; }

    void save(const display::frame& f) override { surface::save_picture(f); }

    void painted(uint16_t seed) override {
        SDL_SetWindowTitle(window_, (std::string(title) + ": seed " + std::to_string(seed)).c_str());
        // Sent to the window system now rather than at the next look for events.
        SDL_PumpEvents();
    }

    // False when the frame buffer's texture could not be had.
    bool ready() const { return picture_ != nullptr; }

private:
    void make_picture(const display::frame& f) {
        if (between_) SDL_DestroyTexture(between_);
        if (picture_) SDL_DestroyTexture(picture_);
        between_ = nullptr;
        between_w_ = between_h_ = 0;
        picture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                     f.width, f.height);
        if (picture_) SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
        width_ = f.width;
        height_ = f.height;
    }

    // The frame buffer through the palette into the streaming texture.
    void expand(const display::frame& f) {
        if (!picture_) return;
        uint32_t colour[256];
        for (int k = 0; k < 256; ++k) {
            const display::rgb6 c = f.palette[k];
            colour[k] = 0xFF000000u | uint32_t{display::level8(c.r)} << 16 |
                        uint32_t{display::level8(c.g)} << 8 | display::level8(c.b);
        }
        void* texels;
        int pitch;
        if (SDL_LockTexture(picture_, nullptr, &texels, &pitch) != 0) return;
        const auto* src = reinterpret_cast<const uint8_t*>(f.pixels);
        for (int y = 0; y < height_; ++y) {
            auto* row =
                reinterpret_cast<uint32_t*>(static_cast<char*>(texels) + static_cast<ptrdiff_t>(y) * pitch);
            const uint8_t* in = src + static_cast<ptrdiff_t>(y) * width_;
            for (int x = 0; x < width_; ++x) row[x] = colour[in[x]];
        }
        SDL_UnlockTexture(picture_);
    }

    // The texture into the largest 4:3 rectangle of the drawable, black bars
    // around it: whole multiples by nearest neighbour, then smoothly down, so
    // that every row and column comes out equally thick.
    void draw() {
        int out_w = 0, out_h = 0;
        if (!picture_ || SDL_GetRendererOutputSize(renderer_, &out_w, &out_h) != 0 || out_w <= 0 ||
            out_h <= 0)
            return;
        SDL_Rect place;
        if (static_cast<long>(out_w) * size_.y <= static_cast<long>(out_h) * size_.x) {
            place.w = out_w;
            place.h = std::max(1, static_cast<int>(static_cast<long>(out_w) * size_.y / size_.x));
        } else {
            place.h = out_h;
            place.w = std::max(1, static_cast<int>(static_cast<long>(out_h) * size_.x / size_.y));
        }
        place.x = (out_w - place.w) / 2;
        place.y = (out_h - place.h) / 2;

        const int kx = std::max(1, (place.w + width_ - 1) / width_);
        const int ky = std::max(1, (place.h + height_ - 1) / height_);
        if (place.w != out_w || place.h != out_h) {
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
        }
        const bool whole = place.w == kx * width_ && place.h == ky * height_;
        if (whole || !targets_ || !ensure_between(kx * width_, ky * height_)) {
            SDL_SetTextureScaleMode(picture_, whole ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
            SDL_RenderCopy(renderer_, picture_, nullptr, &place);
        } else {
            SDL_SetTextureScaleMode(picture_, SDL_ScaleModeNearest);
            SDL_SetRenderTarget(renderer_, between_);
            SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            SDL_RenderCopy(renderer_, between_, nullptr, &place);
        }
        SDL_RenderPresent(renderer_);
    }

    // The intermediate texture of the nearest-neighbour step, at w x h.
    bool ensure_between(int w, int h) {
        if (between_ && between_w_ == w && between_h_ == h) return true;
        if (between_) SDL_DestroyTexture(between_);
        between_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, w, h);
        between_w_ = between_ ? w : 0;
        between_h_ = between_ ? h : 0;
        if (between_) SDL_SetTextureScaleMode(between_, SDL_ScaleModeLinear);
        return between_ != nullptr;
    }

    void key_down(const SDL_KeyboardEvent& e, const display::frame& f) {
        const SDL_Keysym& k = e.keysym;
        const bool alt = k.mod & KMOD_ALT;
        const bool ctrl = k.mod & KMOD_CTRL;
        // The window's own keys, which the program never sees.
        if (((k.sym == SDLK_RETURN || k.sym == SDLK_KP_ENTER) && alt) || k.sym == SDLK_F11) {
            if (!e.repeat) toggle_fullscreen();
            return;
        }
        // Ctrl+S too, for desktops that keep PrintScreen for themselves.
        if (k.sym == SDLK_PRINTSCREEN || (k.sym == SDLK_s && ctrl && !alt)) {
            if (!e.repeat) surface::save_picture(f);
            return;
        }
        if (k.sym == SDLK_TAB && (k.mod & KMOD_SHIFT)) {
            keyqueue::push_special(shift_tab);
        } else if (const special_key* c = find(std::begin(control_keys), std::end(control_keys), k.sym)) {
            keyqueue::push(c->second);
        } else if (const special_key* s = find(std::begin(special_keys), std::end(special_keys), k.sym)) {
            keyqueue::push_special(s->second);
        } else if (const special_key* p = find(std::begin(keypad_keys), std::end(keypad_keys), k.sym);
                   p && !(k.mod & KMOD_NUM)) {
            keyqueue::push_special(p->second);
        } else if (ctrl && !alt && k.sym >= SDLK_a && k.sym <= SDLK_z) {
            keyqueue::push(static_cast<uint8_t>(k.sym - SDLK_a + 1));
        }
    }

    void toggle_fullscreen() {
        const bool full = SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    }

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    SDL_Point size_;
    bool targets_ = false;
    SDL_Texture* picture_ = nullptr;
    SDL_Texture* between_ = nullptr;
    int width_ = 0, height_ = 0;
    int between_w_ = 0, between_h_ = 0;
    long cost_us_ = 0;  // of the last present
};

// The display the window will open on: the one under the mouse pointer.
int display_under_pointer() {
    int x, y;
    SDL_GetGlobalMouseState(&x, &y);
    const SDL_Point p{x, y};
    for (int d = 0; d < SDL_GetNumVideoDisplays(); ++d) {
        SDL_Rect r;
        if (SDL_GetDisplayBounds(d, &r) == 0 && SDL_PointInRect(&p, &r)) return d;
    }
    return 0;
}

// The window's client size: the largest whole multiple of the shown size
// whose window, frame included, fits the usable area; where not even one
// fits, the largest size of the same shape that does.
SDL_Point fitting_size(SDL_Point size, const SDL_Rect& usable, int frame_w, int frame_h) {
    const long room_w = std::max(1, usable.w - frame_w), room_h = std::max(1, usable.h - frame_h);
    const long k = std::min(room_w / size.x, room_h / size.y);
    if (k >= 1) return {static_cast<int>(k * size.x), static_cast<int>(k * size.y)};
    if (room_w * size.y <= room_h * size.x)
        return {static_cast<int>(room_w), std::max(1, static_cast<int>(room_w * size.y / size.x))};
    return {std::max(1, static_cast<int>(room_h * size.x / size.y)), static_cast<int>(room_h)};
}

// Waits a moment for the window manager to tell the frame of a window just
// shown (a few milliseconds where there is one); false without a frame.
bool frame_of(SDL_Window* window, int& top, int& left, int& bottom, int& right) {
    for (int waited = 0; waited <= frame_wait_ms; waited += 5) {
        SDL_PumpEvents();
        if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) return false;
        if (top || left || bottom || right) return true;
        SDL_Delay(5);
    }
    return false;
}

// The window system named, as "DISPLAY=:0" (both, where both are set).
std::string named_window_system(const char* x11, const char* wayland) {
    std::string named;
    if (x11 && *x11) named = std::string("DISPLAY=") + x11;
    if (wayland && *wayland) named += (named.empty() ? "" : ", ") + std::string("WAYLAND_DISPLAY=") + wayland;
    return named;
}

// The program's icon, the 48x48 one it is installed with, on the window;
// without it the window manager shows a generic one, which is no failure.
void set_icon(SDL_Window* window) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, window_icon::png, sizeof window_icon::png)) return;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) return;
    SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
        rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height), 32,
        static_cast<int>(image.width) * 4, SDL_PIXELFORMAT_RGBA32);
    if (!icon) return;
    SDL_SetWindowIcon(window, icon);
    SDL_FreeSurface(icon);
}

}  // namespace

std::unique_ptr<display::backend> display::open_window(const frame& f) {
    const char* x11_name = std::getenv("DISPLAY");
    const char* wayland_name = std::getenv("WAYLAND_DISPLAY");
    const bool x11 = x11_name && *x11_name, wayland = wayland_name && *wayland_name;
    if (!x11 && !wayland) return nullptr;
    // SDL's own words only where they add to ours.
    const auto cannot_open = [&](const char* what, bool with_error) {
        const std::string error = with_error ? SDL_GetError() : "";
        display::window_failed("the window could not open (" + std::string(what) + " " +
                               named_window_system(x11_name, wayland_name) +
                               (error.empty() ? "" : ": " + error) + ")");
    };

    // Only a window system, never the console's own graphics, unless the
    // user names a video driver; Wayland first, where HiDPI screens get
    // their own pixels rather than a scaled-up X11 window.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, x11 && wayland ? "wayland,x11" : x11 ? "x11" : "wayland");

    // Ctrl-C and the like keep their usual meaning; the terminal guard
    // restores the terminal on them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The close button is a key for the program, not a quit of its own.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A present never waits for the screen: the passes run between them.
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    // A window like any other: the desktop's compositor and screen saver stay.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        cannot_open("no window system answers at", false);
        SDL_Quit();
        return nullptr;
    }

    const SDL_Point size = shown_size(f);
    const int d = display_under_pointer();
    SDL_Rect usable{0, 0, size.x, size.y};
    if (SDL_GetDisplayUsableBounds(d, &usable) != 0) SDL_GetDisplayBounds(d, &usable);
    const SDL_Point bare = fitting_size(size, usable, 0, 0);

    SDL_Window* window =
        SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED_DISPLAY(d), SDL_WINDOWPOS_CENTERED_DISPLAY(d), bare.x,
                         bare.y, SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    if (!renderer) {
        cannot_open(window ? "no renderer for a window at" : "no window at", true);
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
        return nullptr;
    }
    set_icon(window);
    auto live = std::make_unique<window_display>(window, renderer, f);
    if (!live->ready()) {
        cannot_open("no texture for the picture at", true);
        return nullptr;
    }
    SDL_ShowWindow(window);

    // The window manager's frame is known only once the window is shown;
    // shrink if the window does not fit with it, and place the frame inside
    // the usable area.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (frame_of(window, top, left, bottom, right)) {
        const SDL_Point framed = fitting_size(size, usable, left + right, top + bottom);
        if (framed.x < bare.x) {
            SDL_SetWindowSize(window, framed.x, framed.y);
            SDL_SetWindowPosition(window, usable.x + left + (usable.w - left - right - framed.x) / 2,
                                  usable.y + top + (usable.h - top - bottom - framed.y) / 2);
        }
    }
    live->present(f);
    return live;
}
