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

private:
    GlobalServices m_services;
    PlaybackController m_playback;
    PlayerController m_player;
};

}  // namespace halvet
