// An asset source over a map of files, for tests that choose every byte a reader sees.
//
//   MapAssets store;
//   store.files["demo/t01-en-US-src.flac"] = flac_bytes;
//   store.load("demo/t01-en-US-src.flac");   // those bytes; a missing path is "{}: not found"
//
// Thread rule: fill it first, then read it from any thread.
#pragma once

#include "app/core/entity/asset_source.h"
#include "base/result.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

class MapAssets : public entity::AssetSource {
public:
    std::map<std::string, std::string, std::less<>> files;

    Result<std::optional<std::span<const char>>> load(std::string_view path) const override {
        if (path.empty()) {
            return std::nullopt;
        }
        auto found = files.find(path);
        if (found == files.end()) {
            return errf("{}: not found", path);
        }
        return std::span<const char>(found->second.data(), found->second.size());
    }

    Result<std::vector<std::string>> list(std::string_view prefix) const override {
        std::vector<std::string> paths;
        for (const auto& [path, bytes] : files) {
            if (path.starts_with(prefix)) {
                paths.push_back(path);
            }
        }
        return paths;
    }
};

}  // namespace halvet
