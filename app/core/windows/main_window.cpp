#include "app/core/windows/main_window.h"

#include "app/core/live/app_seams.h"
#include "app/core/support/logging.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main_config.h"

namespace halvet {

namespace {

// The meeting-folder lookup of the store plugs in here; until it does, no folder is found and a decode reports
// "audio directory not found".
std::optional<std::filesystem::path> no_audio_dir(const std::string&) {
    return std::nullopt;
}

// The live meeting's view of the window's speaker area.
class RosterLiveSpeakers final : public LiveSpeakers {
public:
    explicit RosterLiveSpeakers(SpeakerRosterServices services) : m_roster(std::move(services)) {}

    std::string ensure_speaker_label(std::string_view speaker_id) override {
        return m_roster.ensure_speaker_label(speaker_id);
    }
    void refresh_live_speaker_timeline() override { m_roster.refresh_live_speaker_timeline(); }
    std::optional<std::vector<Speaker>> real_speakers() const override { return m_roster.real_speakers(); }
    std::vector<PersistedSpeaker> current_speaker_rows() const override { return m_roster.current_speaker_rows(); }
    SpeakerMap& speaker_map() override { return m_roster.state().speaker_map; }

private:
    SpeakerRosterController m_roster;
};

}  // namespace

MainWindow::MainWindow(QObject* window, std::shared_ptr<platform::AudioSystem> audio_system)
    : Entity(window), m_playback(*this, PlaybackServices::standard(no_audio_dir)) {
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
        .speakers = std::make_shared<RosterLiveSpeakers>(SpeakerRosterServices::standard(
            [app_state = m_services.app_state](ChannelKind kind) -> const ChannelManager* {
                return app_state->channel(kind);
            },
            [this] { return m_live ? m_live->live_transcript_bindings() : std::vector<TranscriptTurnBinding>{}; },
            [](std::string_view speaker_id) { return voiceprint::seeded_identity_from_sid(speaker_id); })),
        .prefs = read_prefs,
    };
    m_live = std::make_unique<LiveSessionController>(std::move(seams), main_config_from(read_prefs()));
    m_sessions->warnings_source = [this] { return live_warnings(m_live->state()); };
}

MainWindow::~MainWindow() = default;

void MainWindow::import_session_from_path(const std::string& path) {
    log::warn("import", "import {}: meeting bundle import is not available in this build", path);
}

}  // namespace halvet
