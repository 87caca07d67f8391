#include "app/core/windows/main_window.h"

#include "app/core/support/logging.h"

namespace halvet {

namespace {

// The meeting-folder lookup of the store plugs in here; until it does, no folder is found and a decode reports
// "audio directory not found".
std::optional<std::filesystem::path> no_audio_dir(const std::string&) {
    return std::nullopt;
}

// The meeting list, the speaker names and the tag library are not held by this window yet: until they are, the
// search sees no meetings and no names.
SearchWindowView no_search_data() {
    return {};
}

}  // namespace

MainWindow::MainWindow(QObject* window)
    : Entity(window),
      m_playback(*this, PlaybackServices::standard(no_audio_dir)),
      m_player(*this, m_playback, PlayerServices::standard()),
      m_search(SearchServices::standard(
          no_search_data, [] {}, [this](float position_sec) { seek_player(position_sec); }, [this] { notify(); })) {
    ui::globals::set(ImportTarget{ui::weak(this)});
    m_services = global_services::get().clone();
    m_services.app_state->ensure_channel(ChannelKind::System);
    m_services.app_state->ensure_channel(ChannelKind::Mic);
}

void MainWindow::import_session_from_path(const std::string& path) {
    log::warn("import", "import {}: meeting bundle import is not available in this build", path);
}

void MainWindow::seek_player(float position_sec) {
    Player* player = m_player.player();
    if (player == nullptr) {
        return;
    }
    const std::uint64_t track_samples = player->audio() ? player->audio()->total_samples() : 0;
    player->state().with(
        [&](PlayState& state) { state.position = search::player_position_samples(position_sec, track_samples); });
}

}  // namespace halvet
