/*
 * Carries the caption window's controls to the live session, the preferences and the main window,
 * and gathers each frame's data from them. Configuration and state are read afresh on each call,
 * and an action that takes effect ends with notify() so that observers look again. The window port
 * is never null: a missing one is replaced by a port that is never open, so the actions need no
 * null check.
 */
#include "app/core/windows/hud/hud_controller.h"

#include "app/core/windows/main/speaker_roster.h"

#include <utility>

namespace halvet::windows::hud {
namespace {

// The caption window of a main window that has none.
class NoHudWindow final : public HudWindowPort {
public:
    bool hud_open() const override { return false; }
    void resize_hud_to_cfg(const main::CaptionLayout& /*layout*/) override {}
    // Remembers the dismissal even with no window, so repeated closes report a change only once.
    bool dismiss() override { return !std::exchange(m_dismissed, true); }

private:
    bool m_dismissed = false;
};

}  // namespace

void deminiaturize(main::WindowPort& window) {
    if (window.state() == main::WindowState::Minimized) {
        window.restore();
    }
}

HudController::HudController(HudServices services) : m_services(std::move(services)) {
    if (!m_services.hud_window) {
        m_services.hud_window = std::make_shared<NoHudWindow>();
    }
}

void HudController::set_hud_window(std::shared_ptr<HudWindowPort> window) {
    m_services.hud_window = window ? std::move(window) : std::make_shared<NoHudWindow>();
}

LogSink& HudController::log() const {
    return m_services.log != nullptr ? *m_services.log : process_log();
}

std::optional<HudData> HudController::snapshot(const CaptionColours& colours) const {
    const SpeakerRosterController* roster = m_services.roster;
    HudSources sources{
        .live = m_services.live.state(),
        .config = m_services.live.config(),
        .speakers = roster != nullptr ? &roster->state().speaker_map : nullptr,
        .text_ranges = m_services.text_ranges,
        .hover = roster != nullptr ? roster->state().hover : SpeakerTextHover{},
        .colours = colours,
        .wide = m_services.prefs && m_services.prefs->prefs().hud_wide,
        .idle_remaining_secs = m_services.live.idle_remaining_secs(),
    };
    if (roster != nullptr) {
        // Captures the live overrides by reference, so the projection works on the current ones;
        // `sources` itself lasts only for this call.
        sources.project_speakers = [roster, &overrides = m_services.live.state().overrides](std::vector<Turn>& turns) {
            roster->project_live_speaker_display(turns, overrides);
        };
    }
    return hud::snapshot(sources);
}

DisplayMenuState HudController::display_menu_state() const {
    return hud::display_menu_state(m_services.live.config());
}

bool HudController::paused() const {
    return m_services.live.state().paused;
}

void HudController::toggle_display_priority() {
    // The flip comes first because the layout below is computed from the configuration it changes.
    if (m_services.flip_priority) {
        m_services.flip_priority();
    }
    const MainConfig& config = m_services.live.config();
    const bool dual = config.mode == SessionMode::RecordOnly || config.mode == SessionMode::FaceToFace;
    if (dual && m_services.hud_window->hud_open()) {
        m_services.hud_window->resize_hud_to_cfg(main::caption_layout(config));
    }
    m_services.notify();
}

void HudController::choose_priority(bool translation_first) {
    // Without this guard, a click on the row already checked would flip the display away from it.
    if (priority_click_toggles(m_services.live.config(), translation_first)) {
        toggle_display_priority();
    }
}

void HudController::set_font_scale(float scale) {
    MainConfigOwner& configs = m_services.live.config_owner();
    // Compared exactly, unlike the menu's tolerance: at 1.195 the Large row is checked, yet
    // choosing it still stores 1.2.
    if (configs.config().font_scale == scale) {
        return;
    }
    // Set before the store announces the change, so a subscriber that reads the live configuration
    // finds the new scale.
    configs.choose_font_scale(scale);
    if (m_services.prefs) {
        // The store saves, logs the outcome and announces the change either way; its subscriber resizes the window.
        m_services.prefs->update([scale](AppPreferences& prefs) { prefs.font_scale = scale; });
    }
    m_services.notify();
}

void HudController::title_click() {
    main::WindowPort& window = m_services.window;
    deminiaturize(window);
    window.raise();
    // With no meeting listening, the window is still restored and raised but keeps the view it
    // had.
    if (m_services.live.state().listening && m_services.show_live_meeting) {
        m_services.show_live_meeting();
    }
    m_services.notify();
}

void HudController::toggle_width() {
    // The stored preference is the only place the width mode is kept, so without a store there is
    // nothing to flip.
    if (!m_services.prefs) {
        return;
    }
    const bool wide = !m_services.prefs->prefs().hud_wide;
    log_to(log(), LogLevel::Info, kHudLogTarget, "HUD width mode -> {}", wide ? "Wide" : "Narrow");
    m_services.prefs->update([wide](AppPreferences& prefs) { prefs.hud_wide = wide; });
    m_services.notify();
}

void HudController::close() {
    // Dismissing does not itself remove the window; the notification gives its controller the
    // chance to check and close it.
    if (m_services.hud_window->dismiss()) {
        m_services.notify();
    }
}

void HudController::keep_recording() {
    m_services.live.idle_keep_recording();
    m_services.notify();
}

}  // namespace halvet::windows::hud
