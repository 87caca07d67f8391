// Configuration enums of the main window that are stored in preferences.json, with their stored JSON strings.
//
//   prefs.default_session_mode = SessionMode::Presenter;        // written "Presenter"
//   std::string_view text = json::enum_name(AppearanceMode::Dark);   // "Dark"
//
// Plain values; safe to copy between threads.
#pragma once

#include "base/json/json.h"

#include <cstdint>

namespace halvet {

// The kind of a meeting.
enum class SessionMode : std::uint8_t { Translate = 0, RecordOnly = 1, Presenter = 2, FaceToFace = 3 };

// How readily the diarizer tells speakers apart.
enum class SpeakerSensitivity : std::uint8_t { Conservative = 0, Balanced = 1, Sensitive = 2 };

// Line spacing of subtitles.
enum class Density : std::uint8_t { Compact = 0, Regular = 1, Comfy = 2 };

// Font of meeting titles.
enum class TitleFont : std::uint8_t { Sans = 0, Serif = 1 };

// Light, dark, or follow the system.
enum class AppearanceMode : std::uint8_t { System = 0, Light = 1, Dark = 2 };

constexpr auto json_description(json::For<SessionMode>) {
    return json::enumeration<SessionMode>("SessionMode", {{SessionMode::Translate, "Translate"},
                                                          {SessionMode::RecordOnly, "RecordOnly"},
                                                          {SessionMode::Presenter, "Presenter"},
                                                          {SessionMode::FaceToFace, "FaceToFace"}});
}

constexpr auto json_description(json::For<SpeakerSensitivity>) {
    return json::enumeration<SpeakerSensitivity>("SpeakerSensitivity",
                                                 {{SpeakerSensitivity::Conservative, "conservative"},
                                                  {SpeakerSensitivity::Balanced, "balanced"},
                                                  {SpeakerSensitivity::Sensitive, "sensitive"}});
}

constexpr auto json_description(json::For<Density>) {
    return json::enumeration<Density>(
        "Density", {{Density::Compact, "Compact"}, {Density::Regular, "Regular"}, {Density::Comfy, "Comfy"}});
}

constexpr auto json_description(json::For<TitleFont>) {
    return json::enumeration<TitleFont>("TitleFont", {{TitleFont::Sans, "Sans"}, {TitleFont::Serif, "Serif"}});
}

constexpr auto json_description(json::For<AppearanceMode>) {
    return json::enumeration<AppearanceMode>(
        "AppearanceMode",
        {{AppearanceMode::System, "System"}, {AppearanceMode::Light, "Light"}, {AppearanceMode::Dark, "Dark"}});
}

}  // namespace halvet
