/*
 * Serves icons by binary search in a sorted table inside the program image, and hands what the
 * table lacks to another source. Listings join the two, table first.
 */
#include "app/core/shell/assets.h"

#include <algorithm>

namespace halvet::assets {

Result<std::optional<std::span<const char>>> NoAssets::load(std::string_view path) const {
    if (path.empty()) {
        return std::nullopt;
    }
    return errf("{}: not found", path);
}

Result<std::vector<std::string>> NoAssets::list(std::string_view) const {
    return std::vector<std::string>{};
}

Result<std::optional<std::span<const char>>> HalvetAssets::load(std::string_view path) const {
    if (path.empty()) {
        return std::nullopt;
    }
    std::string key(path);
    // Only this copy is normalised: "icons\mic.svg" is looked up as "icons/mic.svg".
    std::replace(key.begin(), key.end(), '\\', '/');
    auto table = icon_table();
    auto found = std::lower_bound(table.begin(), table.end(), key,
                                  [](const IconEntry& entry, const std::string& k) { return entry.path < k; });
    // The search gives the first entry not below the key, which may be a different, later path, so
    // equality decides.
    if (found != table.end() && found->path == key) {
        // Points at the table's own bytes; the caller has nothing to free.
        return std::span<const char>(found->bytes.data(), found->bytes.size());
    }
    auto fallback = m_fallback.load(path);
    if (!fallback) {
        log_to(m_log, LogLevel::Warn, "assets", "asset not found: {}: {}", path, fallback.error());
    }
    return fallback;
}

Result<std::vector<std::string>> HalvetAssets::list(std::string_view prefix) const {
    std::vector<std::string> paths;
    for (const auto& entry : icon_table()) {
        if (entry.path.starts_with(prefix)) {
            paths.emplace_back(entry.path);
        }
    }
    auto fallback = m_fallback.list(prefix);
    if (!fallback) {
        return err(fallback.error());
    }
    // Nothing is deduplicated: a path known to both sources appears twice.
    paths.insert(paths.end(), std::make_move_iterator(fallback->begin()), std::make_move_iterator(fallback->end()));
    return paths;
}

}  // namespace halvet::assets
