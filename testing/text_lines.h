// The lines of a text file's contents, split at '\n' (a trailing newline gives a last empty line).
//
//   for (const std::string& line : testing::lines_of(exported)) { ... }
//
// Thread rule: a pure function, safe on any thread.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

namespace halvet::testing {

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace halvet::testing
