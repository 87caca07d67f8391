// Thread-safe (implementations keep no mutable state). The UI framework's asset source: where icons come from.
//
//   auto bytes = assets.load("icons/mic.svg");   // value: the bytes, or nullopt for the empty path; error: not found
//   auto paths = assets.list("icons/");
#pragma once

#include "base/result.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::entity {

class AssetSource {
public:
    virtual ~AssetSource() = default;

    // The bytes of the asset at `path`; they stay valid as long as the source does.
    virtual Result<std::optional<std::span<const char>>> load(std::string_view path) const = 0;

    // Every asset path that begins with `prefix`.
    virtual Result<std::vector<std::string>> list(std::string_view prefix) const = 0;
};

}  // namespace halvet::entity
