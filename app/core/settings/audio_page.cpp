/*
 * Converts audio preferences to and from the text codes that the dropdowns carry, and assembles
 * the rows that use them into one page model. For each dropdown, audio_page hands over two small
 * functions: one reads a field of the preferences as a code, the other puts a picked code back
 * into the field. Where a parser has a fallback for text it cannot read, the fallback is the same
 * choice as the default code of its row, so the two have to change together. Nothing is kept
 * between calls: the page depends on the store, the microphone list and the current interface
 * language.
 */
#include "app/core/settings/audio_page.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/session_mode_names.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace halvet::settings {
namespace {

// Succeeds only when the whole text is one number of type T. std::from_chars stops at the first
// character it cannot use, so comparing next with end is what rejects a tail: "1500ms" yields 1500
// with next at the "m", and the result is nullopt. It skips no leading space, accepts no plus
// sign, ignores the C locale and reports a number too large for T through ec.
template <typename T>
std::optional<T> parse_whole(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [next, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || next != end || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// Pairs are (code, text key). The labels are looked up here, once, so options built before a
// change of interface language keep the old words. The codes stay untranslated because the parsers
// compare against them.
std::vector<SettingOption> translated(std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    std::vector<SettingOption> options;
    for (const auto& [value, key] : pairs) {
        options.push_back({std::string(value), i18n::tr(key)});
    }
    return options;
}

}  // namespace

std::string session_mode_code(SessionMode mode) {
    return std::string(analytics_mode_name(mode));
}

// Presenter is parsed although the mode dropdown does not list it, so its code gives that mode
// back instead of falling through to Translate.
SessionMode session_mode_from_code(std::string_view code) {
    if (code == "record_only") {
        return SessionMode::RecordOnly;
    }
    if (code == "presenter") {
        return SessionMode::Presenter;
    }
    if (code == "face_to_face") {
        return SessionMode::FaceToFace;
    }
    return SessionMode::Translate;
}

std::string tts_amp_code(float amp) {
    // std::lround returns a long, and std::max needs both arguments of one type, hence 1L. A
    // stored 2.6 reads as "3"; 0.2 rounds to 0 and is lifted to "1".
    return std::to_string(std::max(1L, std::lround(amp)));
}

float tts_amp_from_code(std::string_view code) {
    // Fractions parse too: "2.5" gives 2.5, which tts_amp_code would then show as "3".
    return parse_whole<float>(code).value_or(1.0f);
}

std::string silence_code(std::uint32_t silence_ms) {
    // Not rounded to the offered steps: 1200 gives "1200", which is none of the dropdown's three
    // codes.
    return std::to_string(silence_ms);
}

std::uint32_t silence_from_code(std::string_view code) {
    // A minus sign does not parse for an unsigned type, so "-5" gives 1500 rather than wrapping to
    // a huge pause.
    return parse_whole<std::uint32_t>(code).value_or(1500);
}

std::string sensitivity_code(SpeakerSensitivity sensitivity) {
    return std::string(json::enum_name(sensitivity));
}

SpeakerSensitivity sensitivity_from_code(std::string_view code) {
    return json::enum_from_name<SpeakerSensitivity>(code).value_or(SpeakerSensitivity::Balanced);
}

std::string diarizer_engine_code(std::string_view stored) {
    // Folds whatever is stored into one of the two codes the dropdown offers. This happens on
    // reading only: a stored "fluid" shows as "fluidaudio" but stays "fluid" in the preferences
    // until the row writes a new choice.
    return stored == "fluid" || stored == "fluidaudio" ? "fluidaudio" : "campplus";
}

std::string input_device_code(const std::optional<std::string>& device) {
    return device.value_or(std::string());
}

std::optional<std::string> input_device_from_code(const std::string& code) {
    // Keeps "no choice" in a single form: a field holding an empty name reads as the same code as
    // an absent field, and comes back absent.
    return code.empty() ? std::nullopt : std::optional<std::string>(code);
}

std::vector<SettingOption> microphone_options(const std::vector<DeviceListing>& microphones) {
    std::vector<SettingOption> options{{"", i18n::tr("settings.audio.input_auto")}};
    for (const DeviceListing& mic : microphones) {
        // The tag goes into the label only. The value stays the bare name, so the stored choice
        // still matches when another microphone becomes the system default.
        options.push_back(
            {mic.name, mic.is_default ? fmt::format("{} · {}", mic.name, i18n::tr("settings.audio.input_default_tag"))
                                      : mic.name});
    }
    return options;
}

PageModel audio_page(PreferencesStore& store, const std::vector<DeviceListing>& microphones) {
    using i18n::tr;
    SettingGroup mode{tr("settings.group.mode"), tr("settings.group.mode_desc"), {}};
    mode.items.emplace_back(dropdown_item(
        store, tr("settings.audio.default_mode"), tr("settings.audio.default_mode_desc"),
        translated({{"translate", "settings.audio.mode_translate"},
                    {"record_only", "settings.audio.mode_record_only"},
                    {"face_to_face", "settings.audio.mode_face_to_face"}}),
        "translate", [](const AppPreferences& p) { return session_mode_code(p.default_session_mode); },
        [](AppPreferences& p, const std::string& code) { p.default_session_mode = session_mode_from_code(code); }));

    SettingGroup sim{tr("settings.group.sim"), "", {}};
    sim.items.emplace_back(switch_item(
        store, tr("settings.audio.sim_peer"), tr("settings.audio.sim_peer_desc"), true,
        [](const AppPreferences& p) { return p.sim_peer; }, [](AppPreferences& p, bool on) { p.sim_peer = on; }));
    sim.items.emplace_back(switch_item(
        store, tr("settings.audio.sim_self"), tr("settings.audio.sim_self_desc"), true,
        [](const AppPreferences& p) { return p.sim_self; }, [](AppPreferences& p, bool on) { p.sim_self = on; }));

    SettingGroup input{tr("settings.group.input"), tr("settings.group.input_desc"), {}};
    input.items.emplace_back(dropdown_item(
        store, tr("settings.audio.input_device"), tr("settings.audio.input_device_desc"),
        microphone_options(microphones), "", [](const AppPreferences& p) { return input_device_code(p.input_device); },
        [](AppPreferences& p, const std::string& code) { p.input_device = input_device_from_code(code); }));

    SettingGroup routing{tr("settings.group.routing"), tr("settings.group.routing_desc"), {}};
    // The preference holds the code itself, with no enum between. Renaming a code here would leave
    // already stored values without a matching option.
    routing.items.emplace_back(dropdown_item(
        store, tr("settings.audio.routing"), tr("settings.audio.routing_desc"),
        translated({{"self", "settings.audio.routing_self"},
                    {"voice-over", "settings.audio.routing_voice_over"},
                    {"translate-only", "settings.audio.routing_translate_only"}}),
        "voice-over", [](const AppPreferences& p) { return p.routing; },
        [](AppPreferences& p, const std::string& code) { p.routing = code; }));
    // Reading rounds but does not write back: a stored 2.6 shows as "3" and stays 2.6 until a pick
    // stores 3.0.
    routing.items.emplace_back(dropdown_item(
        store, tr("settings.audio.tts_amp"), tr("settings.audio.tts_amp_desc"),
        {{"1", "100%"}, {"2", "200%"}, {"3", "300%"}}, "1",
        [](const AppPreferences& p) { return tts_amp_code(p.tts_amp); },
        [](AppPreferences& p, const std::string& code) { p.tts_amp = tts_amp_from_code(code); }));

    SettingGroup recognition{tr("settings.group.recognition"), tr("settings.group.recognition_desc"), {}};
    recognition.items.emplace_back(dropdown_item(
        store, tr("settings.audio.silence"), tr("settings.audio.silence_desc"),
        translated({{"1000", "settings.audio.silence_1000"},
                    {"1500", "settings.audio.silence_1500"},
                    {"2000", "settings.audio.silence_2000"}}),
        "1500", [](const AppPreferences& p) { return silence_code(p.silence_ms); },
        [](AppPreferences& p, const std::string& code) { p.silence_ms = silence_from_code(code); }));
    recognition.items.emplace_back(dropdown_item(
        store, tr("settings.audio.speaker_sensitivity"), tr("settings.audio.speaker_sensitivity_desc"),
        translated({{"conservative", "config.sensitivity_conservative"},
                    {"balanced", "config.sensitivity_balanced"},
                    {"sensitive", "config.sensitivity_sensitive"}}),
        "balanced", [](const AppPreferences& p) { return sensitivity_code(p.speaker_sensitivity); },
        [](AppPreferences& p, const std::string& code) { p.speaker_sensitivity = sensitivity_from_code(code); }));
    // The asymmetry is deliberate in effect: reading goes through diarizer_engine_code to fold
    // older spellings, while writing stores the picked code, which is already one of the two.
    recognition.items.emplace_back(dropdown_item(
        store, tr("settings.audio.diarizer_engine"), tr("settings.audio.diarizer_engine_desc"),
        translated({{"campplus", "settings.audio.diarizer_engine_campplus"},
                    {"fluidaudio", "settings.audio.diarizer_engine_fluidaudio"}}),
        "campplus", [](const AppPreferences& p) { return diarizer_engine_code(p.diarizer_engine); },
        [](AppPreferences& p, const std::string& code) { p.diarizer_engine = code; }));

    // The order of this list is the order of the groups in the model. The local groups are moved
    // from here and must not be read afterwards.
    return {.page = SettingsPage::Audio,
            .title = tr("settings.page.audio"),
            .description = tr("settings.page.audio_desc"),
            .groups = {std::move(mode), std::move(sim), std::move(input), std::move(routing), std::move(recognition)}};
}

}  // namespace halvet::settings
