/*
 * Thin forwarding layer: the settings, picture and pending keys live in the surface, the console
 * and the key queue, and only set_size checks its arguments.
 */
#include "platform/console/headless.h"

#include "platform/console/internal/input_source.h"
#include "platform/input/keyqueue.h"
#include "platform/surface/display.h"
#include "platform/surface/offscreen.h"

void headless::use_offscreen(bool on) {
    surface::set_offscreen(on);
    // Replaces any descriptor given earlier, so a use_input with real input must come after this
    // call.
    if (on) use_input(-1);
}

bool headless::set_size(int width, int height) {
    const bool table = width == 0 && height == 0;
    // Only 0, 0 together skips the limits: 0, 480 is refused for its width.
    if (!table && (width < min_width || width > max_side || height < min_height || height > max_side))
        return false;
    surface::force_size(width, height);
    return true;
}

const uint8_t* headless::pixels() {
    // Points into the live buffer, not a copy.
    return surface::graphics_open() ? reinterpret_cast<const uint8_t*>(surface::pixels) : nullptr;
}

int headless::width() { return static_cast<int>(surface::width); }
int headless::height() { return static_cast<int>(surface::height); }

void headless::palette(display::rgb6 out[256]) { surface::read_palette(out); }

void headless::press_key(uint8_t code) { keyqueue::push(code); }

void headless::look_at_input() { console::look_at_input(); }

void headless::press_key_at_look(long looks, uint8_t code) { console::key_at_look(looks, code); }

void headless::use_input(int fd) { console::read_from(fd); }
