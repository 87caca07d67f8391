#include "app/core/windows/main_window.h"

#include "app/core/support/logging.h"

namespace halvet {

namespace {

// The meeting-folder lookup of the store plugs in here; until it does, no folder is found and a decode reports
// "audio directory not found".
std::optional<std::filesystem::path> no_audio_dir(const std::string&) {
    return std::nullopt;
}

// The window seams of the meeting management that exist in this build; the others do nothing yet (no products
// extraction, no live snapshot, no search hits or speaker names held by the window).
MeetingsServices meetings_window(MainWindow& window, PlaybackController& playback, PlayerController& player,
                                 const std::function<void(std::string)>& notify_error) {
    MeetingsServices seams;
    seams.remove_cached_audio = [&playback](const std::string& id) { playback.remove_audio(id); };
    seams.cancel_extraction = [](const std::string&) {};
    seams.drop_player = [&player] { player.drop_player(); };
    seams.select_row = [&window](const std::string& id) {
        window.meetings().state().selected_id = id;
        window.notify();
    };
    seams.persist_live_snapshot = [] {};
    seams.reload_speaker_names = [] {};
    seams.refresh_search_hits = [] {};
    seams.notify_error = [&notify_error](std::string text) {
        if (notify_error) {
            notify_error(std::move(text));
        } else {
            log::warn("meetings", "{}", text);
        }
    };
    seams.redraw = [&window] { window.notify(); };
    return seams;
}

}  // namespace

MainWindow::MainWindow(QObject* window)
    : Entity(window),
      m_playback(*this, PlaybackServices::standard(no_audio_dir)),
      m_player(*this, m_playback, PlayerServices::standard()),
      m_meetings(MeetingsServices::standard(meetings_window(*this, m_playback, m_player, m_notify_error))) {
    ui::globals::set(ImportTarget{ui::weak(this)});
    m_services = global_services::get().clone();
    m_services.app_state->ensure_channel(ChannelKind::System);
    m_services.app_state->ensure_channel(ChannelKind::Mic);
}

void MainWindow::import_session_from_path(const std::string& path) {
    log::warn("import", "import {}: meeting bundle import is not available in this build", path);
}

void MainWindow::start_occlusion_watch(ui::UiClock& clock, windows::main::WindowProbe probe, bool initially_visible) {
    m_occlusion = std::make_unique<windows::main::OcclusionWatch>(
        clock, std::move(probe),
        // No caption window in this build: a visible sample shows the window at once.
        [this] { return windows::main::OcclusionContext{.listening = m_meetings.state().recording}; },
        [this] { notify(); });
    m_occlusion->start(initially_visible);
}

}  // namespace halvet
