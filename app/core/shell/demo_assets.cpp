/*
 * Answers loads by binary search over a sorted table in the program image, and listings by a scan
 * that keeps table order.
 */
#include "app/core/shell/demo_assets.h"

#include <algorithm>

namespace halvet::assets {

Result<std::optional<std::span<const char>>> DemoAssets::load(std::string_view path) const {
    if (path.empty()) {
        return std::nullopt;
    }
    auto table = demo_table();
    // The comparison must match the table's byte order, or the search misses entries that exist.
    auto found = std::lower_bound(table.begin(), table.end(), path,
                                  [](const EmbeddedFile& entry, std::string_view key) { return entry.path < key; });
    // A partial name such as "demo/t01-" lands on a longer entry, so anything but an equal path is
    // a miss.
    if (found == table.end() || found->path != path) {
        return errf("{}: not found", path);
    }
    return std::span<const char>(found->bytes.data(), found->bytes.size());
}

Result<std::vector<std::string>> DemoAssets::list(std::string_view prefix) const {
    std::vector<std::string> paths;
    for (const auto& entry : demo_table()) {
        if (entry.path.starts_with(prefix)) {
            paths.emplace_back(entry.path);
        }
    }
    return paths;
}

}  // namespace halvet::assets
