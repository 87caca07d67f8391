// UI thread only. The main window's entity: the facade the rest of the application calls. It lives as long as its
// window (the window is its parent).
//
//   auto* main = new MainWindow(window);   // after GlobalServices is set; becomes the ImportTarget
//   if (auto* target = ui::globals::try_get<ImportTarget>()) target->window.update([&](MainWindow& w) { ... });
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/control_bridge.h"

#include <optional>
#include <string>

namespace halvet {

class MainWindow;

// The main window that files opened with the application and control commands act on.
struct ImportTarget {
    ui::Weak<MainWindow> window;
};

class MainWindow : public ui::Entity {
public:
    // Sets ImportTarget to this window, then reads GlobalServices (required) and registers the System and then the
    // Mic channel.
    explicit MainWindow(QObject* window);

    // Imports a meeting file in the background. This build has no meeting bundle import: the request is refused
    // with a warning in the log.
    void import_session_from_path(const std::string& path);

    const GlobalServices& services() const { return m_services; }

    // Makes a saved meeting's audio available in the cache; builds the full-record player when it is awaited.
    void ensure_audio_decode(const std::string& id) { m_playback.ensure_audio_decode(id); }
    PlaybackController& playback() { return m_playback; }

    // The disown-identity correction: removes the seeded voiceprint that named the speaker wrongly and returns it
    // for undo; nothing for a speaker that was not seeded.
    std::optional<StashedVoiceprint> delete_offending_voiceprint(const std::string& speaker_id) {
        return voiceprint::delete_offending_voiceprint(speaker_id);
    }

    // ---- Control commands (ControlController)
    ControlController& control() { return m_control; }
    ControlOutcome control_start(const std::optional<std::string>& title, const std::optional<std::string>& mode,
                                 bool muted) {
        return m_control.control_start(title, mode, muted);
    }
    ControlOutcome control_stop() { return m_control.control_stop(); }
    ControlOutcome control_status() const { return m_control.control_status(); }
    ControlOutcome control_mic(bool muted) { return m_control.control_mic(muted); }
    ControlOutcome control_title(const std::optional<std::string>& title) { return m_control.control_title(title); }
    ControlOutcome control_continue(const std::optional<std::string>& session_id, bool muted) {
        return m_control.control_continue(session_id, muted);
    }
    ControlOutcome control_speaker_hints(std::vector<HintEvent> events) {
        return m_control.control_speaker_hints(std::move(events));
    }
    bool next_start_from_extension() const { return m_control.next_start_from_extension(); }

private:
    GlobalServices m_services;
    PlaybackController m_playback;
    WindowControlHost m_control_host{*this};
    ControlController m_control{m_control_host};
};

}  // namespace halvet
