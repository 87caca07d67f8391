// The one owner of the main window's configuration: the saved preferences plus what the current meeting chose and
// the preferences do not keep (mode, display priority, dual display, ...). Everyone else reads a const MainConfig;
// only the intents below change it.
//
//   MainConfig config = main_config_from(prefs);   // record_langs: the first two; output mode from "routing"
//   MainConfigOwner owner(config);
//   owner.follow_preferences(store.prefs());       // after the preferences changed
//   owner.choose_pair("fr-FR", "de-DE");           // this meeting only, until the saved pair changes
//   const MainConfig& now = owner.config();
//
// UI thread only. `main_config_from` is pure.
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/view_model/main_config.h"

#include <optional>
#include <string>
#include <vector>

namespace halvet {

MainConfig main_config_from(const AppPreferences& prefs);

// What a meeting chose besides the preferences. A saved value that a meeting shadows (a language picked in the
// header, a resumed meeting's gain, a scale set from the caption window before its save arrives) is held here until
// that preference itself changes.
struct MeetingChoices {
    SessionMode mode = SessionMode::Translate;
    SegmentationMode priority = SegmentationMode::Translation;
    bool dual_display = false;
    bool live_view_toggle = false;
    std::optional<ProviderKind> record_provider;
    // Saved too, but a resumed meeting brings its own and the saved list is read only when the window opens.
    std::vector<std::string> record_langs;

    std::optional<std::string> peer_target_lang;
    std::optional<std::string> self_target_lang;
    std::optional<float> tts_amp;
    std::optional<float> font_scale;
};

class MainConfigOwner {
public:
    // `initial` gives both the saved values and the first choices (mode, priority, record languages ...).
    explicit MainConfigOwner(MainConfig initial);

    const MainConfig& config() const { return m_config; }

    // The preferences changed: their values show, and a shadowed value whose preference changed shows the saved one.
    void follow_preferences(const AppPreferences& prefs);

    void set_mode(SessionMode mode);
    void set_priority(SegmentationMode priority);
    void toggle_dual_display();
    // Mutes or unmutes the other side's voiced translation in the live view.
    void toggle_peer_voice();
    void choose_record_langs(std::vector<std::string> langs);
    void choose_record_provider(std::optional<ProviderKind> kind);
    void choose_pair(std::string peer_target_lang, std::string self_target_lang);
    void choose_font_scale(float scale);
    void choose_tts_amp(float amp);

private:
    void derive();

    MainConfig m_saved;  // as the preferences last gave it
    MeetingChoices m_choices;
    MainConfig m_config;
};

}  // namespace halvet
