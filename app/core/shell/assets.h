// The application's built-in icons, served to the UI layer through an asset source that falls back to the widget
// layer's own source for any other path.
//
//   assets::HalvetAssets assets(widget_icons, process_log());
//   auto bytes = assets.load("icons/mic.svg");      // the program image's bytes, no copy
//   auto paths = assets.list("icons/");             // our 65 icons in table order, then the fallback's
#pragma once

#include "app/core/entity/asset_source.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::assets {

struct IconEntry {
    std::string_view path;
    std::string_view bytes;
};

// "icons/<name>.svg" entries held in the program image, sorted by path in byte order (generated at build time from
// assets/icons/).
std::span<const IconEntry> icon_table();

// A source that has no files: every load is "not found", every list empty. Stateless; any thread.
class NoAssets : public entity::AssetSource {
public:
    Result<std::optional<std::span<const char>>> load(std::string_view path) const override;
    Result<std::vector<std::string>> list(std::string_view prefix) const override;
};

// Our icon table first, then `fallback`. Stateless apart from its references; any thread.
class HalvetAssets : public entity::AssetSource {
public:
    HalvetAssets(const entity::AssetSource& fallback, LogSink& log) : m_fallback(fallback), m_log(log) {}

    // Empty path: nothing. Backslashes count as slashes for the table (case matters); a miss asks the fallback with
    // the path as given; when that fails too, warns "asset not found: {}: {}" and gives its error.
    Result<std::optional<std::span<const char>>> load(std::string_view path) const override;
    // Table paths with the byte prefix, in table order, then the fallback's list; the fallback's error fails it.
    Result<std::vector<std::string>> list(std::string_view prefix) const override;

private:
    const entity::AssetSource& m_fallback;
    LogSink& m_log;
};

}  // namespace halvet::assets
