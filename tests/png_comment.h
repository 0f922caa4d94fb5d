#pragma once
// Reading back what a saved picture says of itself, for the tests of the
// programs that save them.

#include <cstdint>
#include <string>

// The text of a PNG's Comment chunk, empty when it has none.
inline std::string png_comment(const std::string& png) {
    const std::string key = std::string("tEXtComment") + '\0';
    const size_t at = png.find(key);
    if (at == std::string::npos || at < 4) return "";
    const auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(png[at - 4 + k])); };
    const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    return png.substr(at + key.size(), length - (key.size() - 4));
}
