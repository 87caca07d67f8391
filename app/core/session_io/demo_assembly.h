// The demo meeting's turns and four audio tracks, assembled on one timeline from its clips in a language pair.
//
//   auto demo = demo_session::assemble(data, "en-US", "zh-CN");   // turns, tracks, peaks, total seconds
//   demo_session::write_routes(folder, demo->routes);              // only the track files still missing
//
// Thread rule: free functions for a worker thread.
#pragma once

#include "app/core/session_io/demo_clips.h"
#include "app/core/view_model/session.h"
#include "base/json/json.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::demo_session {

inline constexpr std::size_t kDemoRate = 24000;
// Silence after each turn, in samples (0.6 s).
inline constexpr std::size_t kTurnGap = 14400;
inline constexpr std::array<std::string_view, 4> kDemoLocales = {"en-US", "ja-JP", "zh-CN", "zh-TW"};
inline constexpr std::string_view kContentFile = "content.json";

struct DemoContentTurn {
    std::uint32_t seq = 0;
    std::string speaker_key;
    std::string role;
    bool key = false;
    bool decision = false;
    std::map<std::string, std::string> text;
};

constexpr auto json_description(json::For<DemoContentTurn>) {
    using T = DemoContentTurn;
    return json::record<T>("DemoContentTurn", json::field("seq", &T::seq), json::field("speaker_key", &T::speaker_key),
                           json::field("role", &T::role), json::field("key", &T::key, json::optional),
                           json::field("decision", &T::decision, json::optional), json::field("text", &T::text));
}

struct DemoContent {
    std::vector<DemoContentTurn> turns;
};

constexpr auto json_description(json::For<DemoContent>) {
    return json::record<DemoContent>("DemoContent", json::field("turns", &DemoContent::turns));
}

// The tracks in route order: self (the user's microphone), peer, self TTS, peer TTS (session_io::kAudioNames).
using DemoRoutes = std::array<std::vector<std::int16_t>, 4>;

struct AssembledDemo {
    std::vector<Turn> turns;
    DemoRoutes routes;
    std::vector<float> peaks;
    std::uint32_t total_sec = 0;
};

// "tNN-{locale}-{src|tts}.flac".
std::string clip_name(std::uint32_t seq, std::string_view locale, bool tts);

// x / 24000 to the nearest whole number, halves away from zero.
std::uint32_t rounded_seconds(std::size_t samples);

// Every turn's source clip at the cursor on its side's route, its TTS rendering one second later on that side's TTS
// route, the cursor moved past the longer of the two plus 0.6 s; "parse demo content: {}" when the texts do not read.
Result<AssembledDemo> assemble(const DemoData& data, std::string_view mine, std::string_view their);

// Writes each of the four track files that `folder` does not hold yet; "demo audio write {}: {}" (path, cause)
// stops at the first failure.
Result<Ok> write_routes(const std::filesystem::path& folder, const DemoRoutes& routes);

// Whether all four track files are in `folder`.
bool routes_complete(const std::filesystem::path& folder);

}  // namespace halvet::demo_session
