// The preferences record, its file preferences.json in the application data folder and a process-wide cached copy.
//
//   AppPreferences prefs = preferences::load();          // any thread; the file is read once, then the cache answers
//   AppPreferences changed = prefs.clone();
//   changed.silence_ms = 1200;
//   if (auto saved = preferences::save(changed); !saved) report(saved.error());   // "rename {}: {}", ...
//
// A file that the strict reader rejects reads as the defaults and is moved aside as
// "preferences.json.rejected-<UTC time>" (with a warning) before any save could overwrite it.
//
// Thread rule: load and save are callable from any thread; the cache is guarded by its own mutex. Saves must be
// serialised by the caller (the preferences store saves on the UI thread only): they share the temporary file.
#pragma once

#include "app/core/i18n/ui_locale.h"
#include "app/core/support/data_file.h"
#include "app/core/view_model/config_types.h"
#include "base/json/json.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "types/segmentation_mode.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The text-generation provider of the own-key mode.
enum class LLMProvider : std::uint8_t { OpenAI = 0, DeepSeek = 1 };

// One TL;DR preset.
struct TldrPrompt {
    std::string name;
    std::string instruction;

    friend bool operator==(const TldrPrompt&, const TldrPrompt&) = default;
};

// Every user preference. Members are declared in file order; colours are 0xRRGGBBAA.
struct AppPreferences {
    ModelAccessMode model_access_mode = ModelAccessMode::SorviCloud;
    ProviderKind provider = ProviderKind::OpenAIRealtime;
    LLMProvider llm_provider = LLMProvider::OpenAI;
    std::string peer_target_lang;
    std::string self_target_lang;
    std::vector<std::string> record_langs;
    bool sim_peer = true;
    bool sim_self = true;
    SessionMode default_session_mode = SessionMode::Translate;
    std::string routing;
    float tts_amp = 1.0f;
    std::uint32_t silence_ms = 1500;
    SpeakerSensitivity speaker_sensitivity = SpeakerSensitivity::Balanced;
    std::optional<std::string> input_device;
    bool extension_control_enabled = false;
    std::string extension_control_token;
    SegmentationMode priority = SegmentationMode::Translation;
    float font_scale = 1.0f;
    Density density = Density::Regular;
    TitleFont title_font = TitleFont::Sans;
    AppearanceMode appearance_mode = AppearanceMode::System;
    std::string color_theme;
    std::uint32_t self_accent = 0x4da3ffff;
    std::uint32_t peer_accent = 0xff6b5eff;
    std::uint32_t live = 0xff453aff;
    std::string ui_locale;
    bool has_completed_tour_v2 = false;
    std::int64_t demo_session_id = 0;
    float chat_panel_width = 372.0f;
    std::optional<std::array<float, 4>> main_window_bounds;
    std::optional<std::array<float, 2>> hud_last_origin;
    bool hud_enabled = true;
    bool hud_wide = false;
    bool show_changelog_after_update = true;
    std::string last_seen_build;
    std::string diarizer_engine;
    bool remember_voiceprints = true;
    std::string last_export_dir;
    bool analytics_enabled = true;
    std::string analytics_client_id;
    std::vector<TldrPrompt> tldr_prompts;

    // The record of defaults; the language keys follow the detected UI locale.
    static AppPreferences defaults();
    AppPreferences clone() const { return *this; }

    friend bool operator==(const AppPreferences&, const AppPreferences&) = default;
};

namespace preferences {

inline constexpr std::string_view kFileName = "preferences.json";
inline constexpr std::string_view kLogTarget = "prefs";

// Per-key defaults (each call asks the locale detector again).
std::string default_routing();
std::string default_ui_locale();
std::string default_peer_lang();
std::string default_self_lang();
std::string default_color_theme();
std::string default_diarizer_engine();
// The rule of default_self_lang for one UI locale code: "zh-CN" when it starts with "en" (any case), else "en-US".
std::string self_lang_for(std::string_view ui_locale_code);

// The strict reader: all or nothing; missing keys take their defaults, a byte-order mark is refused.
Result<AppPreferences> parse(std::string_view text);
// The file form: all keys in order, two-space pretty layout, no final line break.
std::string serialize(const AppPreferences& prefs);

// Never fails: whatever goes wrong yields the defaults (also cached).
AppPreferences load();
// Writes preferences.json (0600 temporary file, flushed, renamed; folder 0700) and then replaces the cache.
// Errors: the folder lookup's text, "mkdir {}: {}", "write {tmp}: {}", "rename {}: {}".
Result<Ok> save(const AppPreferences& prefs);

// Where the module finds its folder, locale, time and log. The process defaults serve the application; tests
// replace them. configure() also empties the cache.
struct Options {
    data_file::Context files;
    std::function<i18n::UiLocale()> detect_locale;  // default: i18n::detect_default
};
void configure(Options options);

}  // namespace preferences

// ---- JSON descriptions

constexpr auto json_description(json::For<ModelAccessMode>) {
    return json::enumeration<ModelAccessMode>(
        "ModelAccessMode", {{ModelAccessMode::Direct, "direct"}, {ModelAccessMode::SorviCloud, "sorvi-cloud"}});
}

constexpr auto json_description(json::For<ProviderKind>) {
    return json::enumeration<ProviderKind>(
        "ProviderKind", {{ProviderKind::OpenAIRealtime, "open-ai-realtime"}, {ProviderKind::DoubaoAst, "doubao-ast"}});
}

constexpr auto json_description(json::For<LLMProvider>) {
    return json::enumeration<LLMProvider>("LLMProvider",
                                          {{LLMProvider::OpenAI, "openai"}, {LLMProvider::DeepSeek, "deepseek"}});
}

constexpr auto json_description(json::For<TldrPrompt>) {
    return json::record<TldrPrompt>("TldrPrompt", json::field("name", &TldrPrompt::name),
                                    json::field("instruction", &TldrPrompt::instruction, json::optional));
}

constexpr auto json_description(json::For<AppPreferences>) {
    using P = AppPreferences;
    constexpr auto o = json::optional;
    return json::record<P>(
               "AppPreferences", json::field("model_access_mode", &P::model_access_mode, o),
               json::field("provider", &P::provider, o), json::field("llm_provider", &P::llm_provider, o),
               json::field("peer_target_lang", &P::peer_target_lang, o),
               json::field("self_target_lang", &P::self_target_lang, o),
               json::field("record_langs", &P::record_langs, o), json::field("sim_peer", &P::sim_peer, o),
               json::field("sim_self", &P::sim_self, o),
               json::field("default_session_mode", &P::default_session_mode, o), json::field("routing", &P::routing, o),
               json::field("tts_amp", &P::tts_amp, o), json::field("silence_ms", &P::silence_ms, o),
               json::field("speaker_sensitivity", &P::speaker_sensitivity, o),
               json::field("input_device", &P::input_device, o),
               json::field("extension_control_enabled", &P::extension_control_enabled, o),
               json::field("extension_control_token", &P::extension_control_token, o),
               json::field("priority", &P::priority, o), json::field("font_scale", &P::font_scale, o),
               json::field("density", &P::density, o), json::field("title_font", &P::title_font, o),
               json::field("appearance_mode", &P::appearance_mode, o), json::field("color_theme", &P::color_theme, o),
               json::field("self_accent", &P::self_accent, o), json::field("peer_accent", &P::peer_accent, o),
               json::field("live", &P::live, o), json::field("ui_locale", &P::ui_locale, o),
               json::field("has_completed_tour_v2", &P::has_completed_tour_v2, o),
               json::field("demo_session_id", &P::demo_session_id, o),
               json::field("chat_panel_width", &P::chat_panel_width, o),
               json::field("main_window_bounds", &P::main_window_bounds, o),
               json::field("hud_last_origin", &P::hud_last_origin, o), json::field("hud_enabled", &P::hud_enabled, o),
               json::field("hud_wide", &P::hud_wide, o),
               json::field("show_changelog_after_update", &P::show_changelog_after_update, o),
               json::field("last_seen_build", &P::last_seen_build, o),
               json::field("diarizer_engine", &P::diarizer_engine, o),
               json::field("remember_voiceprints", &P::remember_voiceprints, o),
               json::field("last_export_dir", &P::last_export_dir, o),
               json::field("analytics_enabled", &P::analytics_enabled, o),
               json::field("analytics_client_id", &P::analytics_client_id, o),
               json::field("tldr_prompts", &P::tldr_prompts, o))
        .reading_default(&AppPreferences::defaults);
}

}  // namespace halvet
