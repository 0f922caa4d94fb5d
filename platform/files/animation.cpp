// The animation's recorder: frames of the frame buffer between the steps of
// the painting, each the rectangle that changed.

#include "platform/files/animation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/surface/graphics.h"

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

long width() { return surface::width; }
long height() { return surface::height; }
const uint8_t* screen() { return reinterpret_cast<const uint8_t*>(surface::pixels); }

// The image whose columns left of `front` are those of `left` and the others
// those of `right` (both whole screens), shown for one tick: a frame of the
// rectangle where it differs from the last one, or one tick more of the last
// one where it does not. Only the columns from x0 to x1 (not included) are
// looked at: elsewhere it is known to be as shown.
void add(const uint8_t* left, const uint8_t* right, long front, long x0, long x1) {
    const long W = width(), H = height();
    const auto pixel_row = [&](long y, long x) { return (x < front ? left : right) + y * W + x; };
    // Copies the columns [a, b) of row y of the image to `to`.
    const auto copy_row = [&](uint8_t* to, long y, long a, long b) {
        const long split = std::clamp(front, a, b);
        std::memcpy(to, pixel_row(y, a), static_cast<size_t>(split - a));
        std::memcpy(to + (split - a), pixel_row(y, split), static_cast<size_t>(b - split));
    };
    if (recorded.empty()) {
        shown.resize(static_cast<size_t>(W) * H);
        for (long y = 0; y < H; ++y) copy_row(shown.data() + y * W, y, 0, W);
        recorded.push_back({0, 0, static_cast<int>(W), static_cast<int>(H), shown, 1});
        return;
    }
    long l = W, r = -1, top = H, bottom = -1;
    for (long y = 0; y < H; ++y) {
        const uint8_t* b = shown.data() + y * W;
        const long parts[3] = {x0, std::clamp(front, x0, x1), x1};
        for (int k = 0; k < 2; ++k) {
            const long a0 = parts[k], a1 = parts[k + 1];
            if (a0 == a1) continue;
            const uint8_t* a = pixel_row(y, a0) - a0;
            if (std::memcmp(a + a0, b + a0, static_cast<size_t>(a1 - a0)) == 0) continue;
            long first = a0, last = a1 - 1;
            while (a[first] == b[first]) ++first;
            while (a[last] == b[last]) --last;
            l = std::min(l, first);
            r = std::max(r, last);
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (r < 0) {
        ++recorded.back().ticks;
        return;
    }
    animation::frame f{static_cast<int>(l),
                       static_cast<int>(top),
                       static_cast<int>(r - l + 1),
                       static_cast<int>(bottom - top + 1),
                       {},
                       1};
    f.pixels.resize(static_cast<size_t>(f.width) * f.height);
    for (long y = top; y <= bottom; ++y) {
        uint8_t* to = f.pixels.data() + (y - top) * f.width;
        copy_row(to, y, l, r + 1);
        std::memcpy(shown.data() + y * W + l, to, static_cast<size_t>(f.width));
    }
    recorded.push_back(std::move(f));
}

// The first tick at or after `t`.
long tick_at(double t) { return static_cast<long>(std::ceil(t)); }

// The pending step has ended: its ticks get their frames. The first looks at
// the whole screen; after it, only what the front of a sweep has crossed
// since can change.
void close_pending() {
    if (!pending.open) return;
    pending.open = false;
    const long W = width();
    const long end = tick_at(pending.to);
    if (next_tick >= end) return;
    if (!pending.sweeps) {
        add(screen(), screen(), W, 0, W);
        ++next_tick;
        recorded.back().ticks += end - next_tick;
        next_tick = end;
        return;
    }
    long crossed = -1;  // the front at the last tick; -1 before the first
    for (; next_tick < end; ++next_tick) {
        const double f = (next_tick - pending.from) / (pending.to - pending.from);
        const long front = std::clamp(static_cast<long>(std::floor(f * W)), 0L, W);
        if (crossed < 0)
            add(screen(), before.data(), front, 0, W);
        else
            add(screen(), before.data(), front, crossed, front);
        crossed = front;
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
    add(screen(), screen(), width(), 0, width());
    recorded.back().ticks += hold - 1;
}

const std::vector<animation::frame>& animation::frames() { return recorded; }
