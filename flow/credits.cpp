#include "flow/credits.h"

#include <iostream>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace {

// The box as UTF-8; each row is 28 characters between and including its bars.
// Its "v0.9" is the program's own text, like the title line's, not the
// package's version.
// clang-format off
constexpr const char* rows[8] = {
    "╒══════════════════════════╕",
    "│   Vaporillantrix v0.9    │",
    "╞══════════════════════════╡",
    "│  the Vaporillantrix team │",
    "│                          │",
    "│  vaporillantrix.example  │",
    "│                          │",
    "╘══════════════════════════╛",
};
// clang-format on

// The frame characters and their single bytes in code page 437.
constexpr struct {
    std::string_view utf8;
    char cp437;
} frame[8] = {
    {"╒", '\xD5'}, {"═", '\xCD'}, {"╕", '\xB8'}, {"│", '\xB3'},
    {"╞", '\xC6'}, {"╡", '\xB5'}, {"╘", '\xD4'}, {"╛", '\xBE'},
};

std::string in_cp437(std::string_view row) {
    std::string out;
    while (!row.empty()) {
        size_t used = 1;
        char c = row[0];
        for (const auto& f : frame)
            if (row.starts_with(f.utf8)) {
                used = f.utf8.size();
                c = f.cp437;
            }
        out += c;
        row.remove_prefix(used);
    }
    return out;
}

}  // namespace

void credits() {
    clrscr();
    const bool cp437 = codepage437();
    for (const char* row : rows) std::cout << (cp437 ? in_cp437(row) : std::string(row)) << std::endl;
}
