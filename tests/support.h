#pragma once
// Small helpers that many tests share.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/surface/display.h"

namespace testing_support {

// The whole of a file, or nothing when it cannot be read.
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The palette that the display setup loads: blue at 0 rising to white at 255.
inline void ramp(display::rgb6 palette[256]) {
    for (int k = 0; k < 256; ++k) palette[k] = {static_cast<uint8_t>(k / 4), static_cast<uint8_t>(k / 4), 63};
}

// The strings as a null-ended array of C strings, as argv and an
// environment are; it points into `strings`, which must outlive it.
inline std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace testing_support
