// The animation's recorder: frames of the frame buffer between the steps of
// the painting, each the rectangle that changed.

#include "animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics.h"

namespace {

// The frames so far, and the screen as the last of them leaves it.
std::vector<animation::frame> recorded;
std::vector<uint8_t> shown;
// The next tick to be given a frame.
long next_tick = 0;
// The step waiting for its end: a sweep needs the screen after it too.
struct pending_step {
    bool open = false;
    bool sweeps = false;
    double from = 0, to = 0;
} pending;
// The screen at the start of the pending sweep.
std::vector<uint8_t> before;
// A frame being put together.
std::vector<uint8_t> next;

long width() { return surface::width; }
long height() { return surface::height; }
const uint8_t* screen() { return reinterpret_cast<const uint8_t*>(surface::pixels); }

// `image` shown for one tick: a frame of the rectangle where it differs from
// the last one, or one tick more of the last one where it does not.
void add(const std::vector<uint8_t>& image) {
    const long W = width(), H = height();
    if (recorded.empty()) {
        recorded.push_back({0, 0, static_cast<int>(W), static_cast<int>(H), image, 1});
        shown = image;
        return;
    }
    long left = W, right = -1, top = H, bottom = -1;
    for (long y = 0; y < H; ++y) {
        const uint8_t* a = image.data() + y * W;
        const uint8_t* b = shown.data() + y * W;
        if (std::memcmp(a, b, static_cast<size_t>(W)) == 0) continue;
        long l = 0, r = W - 1;
        while (a[l] == b[l]) ++l;
        while (a[r] == b[r]) --r;
        left = std::min(left, l);
        right = std::max(right, r);
        top = std::min(top, y);
        bottom = y;
    }
    if (right < 0) {
        ++recorded.back().ticks;
        return;
    }
    animation::frame f{static_cast<int>(left),
                       static_cast<int>(top),
                       static_cast<int>(right - left + 1),
                       static_cast<int>(bottom - top + 1),
                       {},
                       1};
    f.pixels.resize(static_cast<size_t>(f.width) * f.height);
    for (long y = top; y <= bottom; ++y) {
        const uint8_t* from = image.data() + y * W + left;
        std::memcpy(f.pixels.data() + (y - top) * f.width, from, static_cast<size_t>(f.width));
        std::memcpy(shown.data() + y * W + left, from, static_cast<size_t>(f.width));
    }
    recorded.push_back(std::move(f));
}

// The first tick at or after `t`.
long tick_at(double t) { return static_cast<long>(std::ceil(t)); }

// The pending step has ended: its ticks get their frames.
void close_pending() {
    if (!pending.open) return;
    pending.open = false;
    const long W = width(), H = height();
    const size_t size = static_cast<size_t>(W) * H;
    const long end = tick_at(pending.to);
    if (!pending.sweeps) {
        if (next_tick >= end) return;
        next.assign(screen(), screen() + size);
        for (; next_tick < end; ++next_tick) add(next);
        return;
    }
    next = before;
    long crossed = 0;  // the columns of `next` taken from the screen after the pass
    for (; next_tick < end; ++next_tick) {
        const double f = (next_tick - pending.from) / (pending.to - pending.from);
        const long front = std::clamp(static_cast<long>(std::floor(f * W)), 0L, W);
        if (front > crossed) {
            for (long y = 0; y < H; ++y)
                std::memcpy(next.data() + y * W + crossed, screen() + y * W + crossed,
                            static_cast<size_t>(front - crossed));
            crossed = front;
        }
        add(next);
    }
}

}  // namespace

void animation::start() {
    recorded.clear();
    shown.clear();
    next_tick = 0;
    pending = {};
}

void animation::step(double from, double to, bool sweeps) {
    close_pending();
    pending = {true, sweeps, from, to};
    if (sweeps && tick_at(to) > next_tick) before.assign(screen(), screen() + width() * height());
    // A step that does not sweep shows as it starts: its frames can be had now.
    if (!sweeps) close_pending();
}

void animation::finish(long hold) {
    close_pending();
    next.assign(screen(), screen() + width() * height());
    add(next);
    recorded.back().ticks += hold - 1;
}

const std::vector<animation::frame>& animation::frames() { return recorded; }
