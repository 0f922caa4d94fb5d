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

// Gives a block back as it was taken.
struct give_back {
    size_t mapped = 0;  // bytes of its own mapping, 0 when from the heap
    void operator()(uint8_t* at) const;
};
using block = std::unique_ptr<uint8_t[], give_back>;

// `bytes` zeroed bytes (at least one), aligned to 64; throws std::bad_alloc.
block take(size_t bytes);

}  // namespace big_blocks
