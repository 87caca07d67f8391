// The demo meeting's clips: where they come from and how one is decoded into samples.
//
//   auto data = demo_session::embedded_data();                      // the program's clips, the process log
//   std::vector<std::int16_t> s = demo_session::decode_clip(data, "t01-en-US-src.flac");   // empty: silence
//
// Thread rule: free functions, safe on any thread; the store and the log must be safe there too.
#pragma once

#include "app/core/entity/asset_source.h"
#include "base/log_sink.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::demo_session {

// Where the demo's files are read ("demo/<name>") and where its warnings go.
struct DemoData {
    const entity::AssetSource& store;
    LogSink& log;
};

// The files built into the program, warnings to the process log.
DemoData embedded_data();

// "demo/" and the name with every '\' as '/'.
std::string demo_path(std::string_view name);

// The clip's samples, never an error: a missing clip warns "demo clip missing: {}", one that cannot be opened warns
// "demo clip {}: {}" and both give none; a damaged frame ends the clip with the samples before it.
std::vector<std::int16_t> decode_clip(const DemoData& data, std::string_view name);

// The same from bytes already loaded; `error` gets the reason when the stream cannot be opened.
std::vector<std::int16_t> decode_flac_bytes(std::span<const char> bytes, std::string& error);

}  // namespace halvet::demo_session
