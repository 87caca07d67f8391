// Configuration enums of the main window that are stored in preferences.json, with their stored JSON strings.
//
//   prefs.default_session_mode = SessionMode::Presenter;        // written "Presenter"
//   std::string_view text = json::enum_name(AppearanceMode::Dark);   // "Dark"
//
// Plain values; safe to copy between threads.
#pragma once

#include "base/json/json.h"

#include <cstdint>
#include <string_view>

namespace halvet {

// How the speech and text services are reached: own API keys, or the Sorvi Lab cloud account.
enum class ModelAccessMode : std::uint8_t { Direct = 0, SorviCloud = 1 };
// The realtime speech engine.
enum class ProviderKind : std::uint8_t { OpenAIRealtime = 0, DoubaoAst = 1 };

// Log-line forms: "Direct"/"SorviCloud", "OpenAIRealtime"/"DoubaoAst".
constexpr std::string_view model_access_mode_text(ModelAccessMode mode) {
    return mode == ModelAccessMode::Direct ? "Direct" : "SorviCloud";
}
constexpr std::string_view provider_kind_text(ProviderKind kind) {
    return kind == ProviderKind::DoubaoAst ? "DoubaoAst" : "OpenAIRealtime";
}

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
