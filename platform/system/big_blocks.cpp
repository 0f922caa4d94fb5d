#include "platform/system/big_blocks.h"

#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>

namespace {
constexpr size_t big_page = size_t{2} << 20;
// From here on a block's own mapping of big pages costs less than the small
// pages it would take.
constexpr size_t worth_a_big_page = size_t{256} << 10;
}  // namespace
#endif

void big_blocks::give_back::operator()(uint8_t* at) const {
#if defined(__linux__)
    if (mapped > 0) {
        munmap(at, mapped);
        return;
    }
#endif
    std::free(at);
}

big_blocks::block big_blocks::take(size_t bytes) {
    if (bytes == 0) bytes = 1;
#if defined(__linux__)
    if (bytes >= worth_a_big_page) {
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
            return block(aligned, give_back{length});
        }
    }
#endif
    const size_t rounded = (bytes + 63) / 64 * 64;
    void* const at = std::aligned_alloc(64, rounded);
    if (!at) throw std::bad_alloc();
    std::memset(at, 0, rounded);
    return block(static_cast<uint8_t*>(at), give_back{});
}
