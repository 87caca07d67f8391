/*
 * Lays the current meeting's choices over the saved preferences to produce the configuration the
 * rest of the window reads. The saved values and the choices are kept apart, and the readable
 * config is rebuilt from both by derive(), which each change calls last. Four values (the two
 * target languages, gain and font scale) are optional overrides that give way when their own
 * preference changes. The other choices are seeded once at construction and stay until a setter
 * replaces them.
 */
#include "app/core/live/main_config_owner.h"

#include <algorithm>
#include <utility>

namespace halvet {

// Fields not assigned here, such as dual_display, live_view_toggle and record_provider, keep the
// defaults of MainConfig.
MainConfig main_config_from(const AppPreferences& prefs) {
    MainConfig config;
    config.peer_target_lang = prefs.peer_target_lang;
    config.self_target_lang = prefs.self_target_lang;
    config.input_device = prefs.input_device;
    // Capped so that begin() + langs never passes the end: a list of one copies one, a list of
    // three copies the first two.
    auto langs = static_cast<std::ptrdiff_t>(std::min<std::size_t>(prefs.record_langs.size(), 2));
    config.record_langs.assign(prefs.record_langs.begin(), prefs.record_langs.begin() + langs);
    config.self_accent = prefs.self_accent;
    config.peer_accent = prefs.peer_accent;
    config.live_accent = prefs.live;
    config.font_scale = prefs.font_scale;
    config.tts_amp = prefs.tts_amp;
    config.silence_ms = prefs.silence_ms;
    config.provider = prefs.provider;
    config.title_font = prefs.title_font;
    config.priority = prefs.priority;
    config.sim_peer = prefs.sim_peer;
    config.sim_self = prefs.sim_self;
    config.hud_enabled = prefs.hud_enabled;
    config.density = prefs.density;
    config.output_mode = output_mode_from_routing(prefs.routing);
    config.speaker_sensitivity = prefs.speaker_sensitivity;
    config.mode = prefs.default_session_mode;
    return config;
}

namespace {

// The optional overrides are left empty, so the saved values show through at first.
MeetingChoices first_choices(const MainConfig& config) {
    return MeetingChoices{.mode = config.mode,
                          .priority = config.priority,
                          .dual_display = config.dual_display,
                          .live_view_toggle = config.live_view_toggle,
                          .record_provider = config.record_provider,
                          .record_langs = config.record_langs};
}

// Held only while it differs from the saved value.
template <typename T>
void shadow(std::optional<T>& held, T value, const T& saved) {
    // With 1.0 saved, choosing 1.5 holds 1.5, and choosing 1.0 afterwards empties the slot.
    if (value == saved) {
        held.reset();
    } else {
        held = std::move(value);
    }
}

// Compares the old and new saved values, not the held one: saving an unrelated preference leaves a
// meeting's language in place, while saving another language drops it.
template <typename T>
void release_if_changed(std::optional<T>& held, const T& before, const T& after) {
    if (before != after) {
        held.reset();
    }
}

}  // namespace

// Relies on the declaration order m_saved, m_choices, m_config, since the later two are built from
// m_saved. No derive() is needed: the first choices equal the saved values.
MainConfigOwner::MainConfigOwner(MainConfig initial)
    : m_saved(std::move(initial)), m_choices(first_choices(m_saved)), m_config(m_saved) {}

// Mode, priority and record languages stay as the meeting has them even when their preferences
// change, because derive() takes them from m_choices.
void MainConfigOwner::follow_preferences(const AppPreferences& prefs) {
    MainConfig next = main_config_from(prefs);
    release_if_changed(m_choices.peer_target_lang, m_saved.peer_target_lang, next.peer_target_lang);
    release_if_changed(m_choices.self_target_lang, m_saved.self_target_lang, next.self_target_lang);
    release_if_changed(m_choices.tts_amp, m_saved.tts_amp, next.tts_amp);
    release_if_changed(m_choices.font_scale, m_saved.font_scale, next.font_scale);
    // Must follow the releases above, which need the old saved values to see what changed.
    m_saved = std::move(next);
    derive();
}

void MainConfigOwner::set_mode(SessionMode mode) {
    m_choices.mode = mode;
    derive();
}

void MainConfigOwner::set_priority(SegmentationMode priority) {
    m_choices.priority = priority;
    derive();
}

void MainConfigOwner::toggle_dual_display() {
    m_choices.dual_display = !m_choices.dual_display;
    derive();
}

void MainConfigOwner::toggle_peer_voice() {
    m_choices.live_view_toggle = !m_choices.live_view_toggle;
    derive();
}

// Replaces the whole list at the length given; the cut to two entries applies to the saved list.
void MainConfigOwner::choose_record_langs(std::vector<std::string> langs) {
    m_choices.record_langs = std::move(langs);
    derive();
}

void MainConfigOwner::choose_record_provider(std::optional<ProviderKind> kind) {
    m_choices.record_provider = kind;
    derive();
}

// Each language is held on its own, so a pair that differs from the saved one in one language
// holds just that one.
void MainConfigOwner::choose_pair(std::string peer_target_lang, std::string self_target_lang) {
    shadow(m_choices.peer_target_lang, std::move(peer_target_lang), m_saved.peer_target_lang);
    shadow(m_choices.self_target_lang, std::move(self_target_lang), m_saved.self_target_lang);
    derive();
}

void MainConfigOwner::choose_font_scale(float scale) {
    shadow(m_choices.font_scale, scale, m_saved.font_scale);
    derive();
}

void MainConfigOwner::choose_tts_amp(float amp) {
    shadow(m_choices.tts_amp, amp, m_saved.tts_amp);
    derive();
}

// Starts from a fresh copy of the saved values, so nothing of a withdrawn choice lingers. A new
// field in MeetingChoices has no effect until it is copied here.
void MainConfigOwner::derive() {
    MainConfig config = m_saved;
    config.mode = m_choices.mode;
    config.priority = m_choices.priority;
    config.dual_display = m_choices.dual_display;
    config.live_view_toggle = m_choices.live_view_toggle;
    config.record_provider = m_choices.record_provider;
    config.record_langs = m_choices.record_langs;
    config.peer_target_lang = m_choices.peer_target_lang.value_or(m_saved.peer_target_lang);
    config.self_target_lang = m_choices.self_target_lang.value_or(m_saved.self_target_lang);
    config.tts_amp = m_choices.tts_amp.value_or(m_saved.tts_amp);
    config.font_scale = m_choices.font_scale.value_or(m_saved.font_scale);
    m_config = std::move(config);
}

}  // namespace halvet
