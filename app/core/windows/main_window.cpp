#include "app/core/windows/main_window.h"

#include "app/core/live/app_seams.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main_config.h"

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

MainWindow::MainWindow(QObject* window, std::shared_ptr<platform::AudioSystem> audio_system)
    : Entity(window),
      m_playback(*this, PlaybackServices::standard(no_audio_dir)),
      m_player(*this, m_playback, PlayerServices::standard()),
      m_search(SearchServices::standard(
          no_search_data, [] {}, [this](float position_sec) { seek_player(position_sec); }, [this] { notify(); })) {
    ui::globals::set(ImportTarget{ui::weak(this)});
    m_services = global_services::get().clone();
    m_services.app_state->ensure_channel(ChannelKind::System);
    m_services.app_state->ensure_channel(ChannelKind::Mic);

    auto prefs = m_services.prefs;
    auto read_prefs = [prefs] { return prefs ? prefs->prefs().clone() : preferences::load(); };
    m_sessions->on_redraw = [this] { notify(); };
    LiveSeams seams{
        .channels = std::make_shared<AppStateChannelHost>(m_services.app_state, this),
        .recorders = std::make_shared<MeetingRecorders>(),
        .voiceprints = std::make_shared<SessionVoiceprints>(),
        .analytics = std::make_shared<ProcessAnalytics>(),
        .login = std::make_shared<StoredCredentialsProbe>(),
        .env = std::make_shared<ProcessLiveEnv>(),
        .audio = std::make_shared<ProcessAudioControl>(std::move(audio_system), m_services.routing_probe.get()),
        .window = m_sessions,
        .prefs = read_prefs,
    };
    m_live = std::make_unique<LiveSessionController>(std::move(seams), main_config_from(read_prefs()));
    m_sessions->warnings_source = [this] { return live_warnings(m_live->state()); };
}

MainWindow::~MainWindow() = default;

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
