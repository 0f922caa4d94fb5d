#pragma once
// Zeroed memory for big buffers, such as a picture's frame and the passes'
// scratch, laid on the system's 2 MiB pages where it has them: a fresh page
// is found and cleared at its first touch, and one big page costs about as
// much as a few dozen small ones (measured: 2 MiB in about 50 us, against
// about 2 us for each of its 512 pages of 4 KiB).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace big_blocks {

// The big pages of one mapping, shared by the blocks that lie on them.
struct pages;

// Gives a block back as it was taken.
struct give_back {
    pages* on = nullptr;  // null when from the heap
    void operator()(uint8_t* at) const;
};
using block = std::unique_ptr<uint8_t[], give_back>;

// `bytes` zeroed bytes (at least one), aligned to 64; throws std::bad_alloc.
// A big block may lie in what the last big block taken, still held, leaves
// unused of its last big page, which is then found and cleared already;
// those pages stay until both are given back.
block take(size_t bytes);

}  // namespace big_blocks
