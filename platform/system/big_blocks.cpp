#include "platform/system/big_blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>

#include <mutex>

namespace {
constexpr size_t big_page = size_t{2} << 20;
// From here on a block's own mapping of big pages costs less than the small
// pages it would take.
constexpr size_t worth_a_big_page = size_t{256} << 10;
}  // namespace

struct big_blocks::pages {
    uint8_t* start;
    size_t length;
    int blocks;          // lying on them
    uint8_t* spare;      // from here to the end no block of its own uses
    bool lent = false;   // a block lies there
    bool dirty = false;  // one did
};

namespace {
std::mutex taking;
// The pages of the last big block taken, while they are held.
big_blocks::pages* latest = nullptr;

// A block in the spare end of the latest pages, if it fits there.
uint8_t* lend(size_t bytes, big_blocks::pages*& on) {
    const std::lock_guard<std::mutex> held(taking);
    if (!latest || latest->lent ||
        bytes > static_cast<size_t>(latest->start + latest->length - latest->spare))
        return nullptr;
    latest->lent = true;
    ++latest->blocks;
    if (latest->dirty) std::memset(latest->spare, 0, bytes);
    latest->dirty = true;
    on = latest;
    return latest->spare;
}
}  // namespace
#endif

void big_blocks::give_back::operator()(uint8_t* at) const {
#if defined(__linux__)
    if (on) {
        const std::lock_guard<std::mutex> held(taking);
        if (at == on->spare) on->lent = false;
        if (--on->blocks > 0) return;
        if (latest == on) latest = nullptr;
        munmap(on->start, on->length);
        delete on;
        return;
    }
#endif
    std::free(at);
}

big_blocks::block big_blocks::take(size_t bytes) {
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (bytes >= worth_a_big_page) {
        pages* on = nullptr;
        if (uint8_t* const at = lend(bytes, on)) return block(at, give_back{on});
        const size_t length = (bytes + big_page - 1) / big_page * big_page;
        // A big page more, to start on one.
        void* const mapping =
            mmap(nullptr, length + big_page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            auto* const start = static_cast<uint8_t*>(mapping);
            const uintptr_t at = reinterpret_cast<uintptr_t>(start);
            auto* const aligned = start + ((big_page - at % big_page) % big_page);
            if (aligned > start) munmap(start, static_cast<size_t>(aligned - start));
            if (auto* const end = start + length + big_page; end > aligned + length)
                munmap(aligned + length, static_cast<size_t>(end - (aligned + length)));
            // Only a hint: without big pages the block is as any other.
            madvise(aligned, length, MADV_HUGEPAGE);
            on = new (std::nothrow) pages{aligned, length, 1, aligned + (bytes + 63) / 64 * 64};
            if (!on) {
                munmap(aligned, length);
                throw std::bad_alloc();
            }
            const std::lock_guard<std::mutex> held(taking);
            latest = on;
            return block(aligned, give_back{on});
        }
    }
#endif
    const size_t rounded = (bytes + 63) / 64 * 64;
    void* const at = std::aligned_alloc(64, rounded);
    if (!at) throw std::bad_alloc();
    std::memset(at, 0, rounded);
    return block(static_cast<uint8_t*>(at), give_back{});
}
