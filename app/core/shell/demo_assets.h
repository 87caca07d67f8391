// The demo meeting's data held in the program image: the four shells, the turn texts and the 96 spoken clips,
// generated at build time from assets/demo/ (scripts/make-demo-clips.sh).
//
//   assets::DemoAssets demo;
//   auto clip = demo.load("demo/t01-en-US-src.flac");   // the program image's bytes, no copy
//   auto names = demo.list("demo/t01-");
//
// Thread rule: stateless over constant data; any thread.
#pragma once

#include "app/core/entity/asset_source.h"
#include "base/result.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::assets {

struct EmbeddedFile {
    std::string_view path;
    std::string_view bytes;
};

// "demo/<file>" entries sorted by path in byte order.
std::span<const EmbeddedFile> demo_table();

class DemoAssets : public entity::AssetSource {
public:
    // Exact path, case kept; the empty path is nothing, any other miss "{}: not found". No fallback, no logging:
    // the demo's readers say what a miss means to them.
    Result<std::optional<std::span<const char>>> load(std::string_view path) const override;
    Result<std::vector<std::string>> list(std::string_view prefix) const override;
};

}  // namespace halvet::assets
