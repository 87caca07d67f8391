/*
 * Applies a change of session mode to the configuration and then to whatever depends on it through
 * the port: channels, captions and the HUD. Starting a meeting and switching modes are separate
 * paths, and a running meeting limits both. The free functions hold the rules and touch no state.
 */
#include "app/core/windows/main/mode_controller.h"

#include <algorithm>
#include <cstdint>

namespace halvet::windows::main {

CaptionLayout caption_layout(const MainConfig& config) {
    CaptionLayout layout{.font_scale = config.font_scale};
    switch (config.mode) {
        case SessionMode::FaceToFace:
            layout.rows = 2;
            layout.translation_first = config.dual_display;
            break;
        case SessionMode::RecordOnly:
            // One row per recorded language, at most two: none gives 0, three give 2.
            layout.rows = std::min<std::size_t>(config.record_langs.size(), 2);
            layout.translation_first = config.dual_display && !config.record_langs.empty();
            break;
        case SessionMode::Translate:
        case SessionMode::Presenter:
            layout.rows = 1;
            break;
    }
    return layout;
}

bool switch_allowed(SessionMode from, SessionMode to, bool listening) {
    // While listening, both values must be 0 or 1: 0 to 1 combines to 1 and passes, 1 to 2
    // combines to 3 and is refused.
    return !listening || (static_cast<std::uint8_t>(from) | static_cast<std::uint8_t>(to)) <= 1;
}

SegmentationMode mode_priority(SessionMode mode) {
    return (static_cast<std::uint8_t>(mode) & 1U) != 0 ? SegmentationMode::Source : SegmentationMode::Translation;
}

void ModeController::start_new_in_mode(SessionMode mode) {
    // A running meeting's channels, banners and captions follow its mode: a new-meeting request does not move it.
    const bool listening = m_port.listening();
    if (!listening) {
        m_port.configs().set_mode(mode);
    }
    // During this tour step the request only advances the tour; no recording starts.
    if (m_port.tour_step() == tour::TourStep::NewMeeting) {
        m_port.tour_next();
        return;
    }
    if (listening) {
        m_port.notify();
        return;
    }
    if (!m_port.start_listening()) {
        return;
    }
    if (m_port.assistant_shown()) {
        m_port.slide_assistant_away();
    }
    m_port.notify();
}

void ModeController::switch_mode(SessionMode mode) {
    MainConfigOwner& configs = m_port.configs();
    // A reference, so the caption layout below is computed from the mode set in between.
    const MainConfig& config = configs.config();
    if (mode == config.mode) {
        m_port.close_header_popover();
        m_port.notify();
        return;
    }
    const bool listening = m_port.listening();
    if (!switch_allowed(config.mode, mode, listening)) {
        return;
    }
    configs.set_mode(mode);
    m_port.close_header_popover();
    configs.set_priority(mode_priority(mode));
    m_port.set_face_mode(mode == SessionMode::FaceToFace);
    m_port.rearm_mic_channel("mode switch");
    if (listening) {
        m_port.apply_live_settings();
    }
    m_port.start_face_worker();
    if (m_port.hud_open()) {
        m_port.resize_hud(caption_layout(config));
    }
    m_port.notify();
}

}  // namespace halvet::windows::main
