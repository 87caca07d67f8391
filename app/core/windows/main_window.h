// UI thread only. The main window's entity: the facade the rest of the application calls. It lives as long as its
// window (the window is its parent).
//
//   auto* main = new MainWindow(window);   // after GlobalServices is set; becomes the ImportTarget
//   if (auto* target = ui::globals::try_get<ImportTarget>()) target->window.update([&](MainWindow& w) { ... });
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/platform/desktop.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/voiceprint/session.h"

#include <filesystem>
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
    ~MainWindow() override;

    // Meeting bundles and transcript exports (session_io): requests on the UI thread, work on threads of their own.
    void export_session(const std::string& id) { m_session_io->export_session(id); }
    void export_script(const std::string& id, session_io::ScriptFormat format) {
        m_session_io->export_script(id, format);
    }
    void import_session() { m_session_io->import_session(); }
    void import_session_from_path(const std::string& path) { m_session_io->import_session_from_path(path); }
    std::filesystem::path export_start_dir() const { return m_session_io->export_start_dir(); }
    void remember_export_dir(const std::filesystem::path& path) { m_session_io->remember_export_dir(path); }
    // The ui's save and open panels; until set, every panel answers as cancelled.
    void set_path_prompt(std::unique_ptr<PathPrompt> prompt);

    const GlobalServices& services() const { return m_services; }

    // Makes a saved meeting's audio available in the cache; builds the full-record player when it is awaited.
    void ensure_audio_decode(const std::string& id) { m_playback.ensure_audio_decode(id); }
    PlaybackController& playback() { return m_playback; }

    // The disown-identity correction: removes the seeded voiceprint that named the speaker wrongly and returns it
    // for undo; nothing for a speaker that was not seeded.
    std::optional<StashedVoiceprint> delete_offending_voiceprint(const std::string& speaker_id) {
        return voiceprint::delete_offending_voiceprint(speaker_id);
    }

private:
    class PanelSeam;

    GlobalServices m_services;
    PlaybackController m_playback;
    std::unique_ptr<PanelSeam> m_panels;
    std::unique_ptr<platform::FileRevealer> m_revealer;
    std::unique_ptr<SessionIoController> m_session_io;
};

}  // namespace halvet
