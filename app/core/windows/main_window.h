// UI thread only. The main window's entity: the facade the rest of the application calls. It lives as long as its
// window (the window is its parent).
//
//   auto* main = new MainWindow(window);   // after GlobalServices is set; becomes the ImportTarget
//   if (auto* target = ui::globals::try_get<ImportTarget>()) target->window.update([&](MainWindow& w) { ... });
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/occlusion_watch.h"

#include <functional>
#include <memory>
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

    // The full-record player: built from the cache, owned and mirrored into the full-record fields.
    void build_player_from_cache(const std::string& id) { m_player.build_player_from_cache(id); }
    PlayerController& player() { return m_player; }

    // The disown-identity correction: removes the seeded voiceprint that named the speaker wrongly and returns it
    // for undo; nothing for a speaker that was not seeded.
    std::optional<StashedVoiceprint> delete_offending_voiceprint(const std::string& speaker_id) {
        return voiceprint::delete_offending_voiceprint(speaker_id);
    }

    // Meeting management: favourites, deletion and its dialogs (`meetings().state().dialog`, shown by the ui),
    // tags. `state().selected_id` is the selected meeting, `state().recording` whether a meeting records.
    MeetingsController& meetings() { return m_meetings; }
    // Where the meeting management's error notifications go (the window's toasts); warnings in the log while unset.
    void set_error_notifier(std::function<void(std::string)> notifier) { m_notify_error = std::move(notifier); }
    // Samples whether the window can be seen while a meeting records; `main_visible` is true until it starts.
    void start_occlusion_watch(ui::UiClock& clock, windows::main::WindowProbe probe, bool initially_visible);
    bool main_visible() const { return !m_occlusion || m_occlusion->visibility().main_visible; }

private:
    GlobalServices m_services;
    PlaybackController m_playback;
    PlayerController m_player;
    std::function<void(std::string)> m_notify_error;
    MeetingsController m_meetings;
    std::unique_ptr<windows::main::OcclusionWatch> m_occlusion;
};

}  // namespace halvet
