#include "app/core/windows/main_window.h"

#include "app/core/live/app_seams.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/sessions.h"
#include "app/core/support/logging.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main_config.h"

#include <utility>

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

// The window seams of the meeting bundles. Until the window holds the meeting list, a meeting's record is read from
// the store (one row); the person names and the notifications belong to areas that plug in here later: until then
// names are the speakers' own and notifications go to the log.
SessionIoWindow session_io_window(MainWindow& window, std::shared_ptr<PreferencesStore> prefs) {
    return SessionIoWindow{
        .find_record =
            [](std::string_view id) {
                auto record = db::load_session(id);
                return record && *record ? std::move(*record) : std::optional<PersistedSession>{};
            },
        .meeting_busy =
            [&window](std::string_view id) {
                const auto& live = window.live_state().live_session;
                return (live && live->id == id) || window.meetings().state().finishing.contains(std::string(id));
            },
        .recording = [&window] { return window.live_state().listening; },
        .person_names = [] { return std::map<std::int64_t, std::string>{}; },
        .last_export_dir = [prefs] { return prefs ? prefs->prefs().last_export_dir : std::string(); },
        .set_last_export_dir =
            [prefs](std::string folder) {
                if (prefs) {
                    prefs->update([&](AppPreferences& p) { p.last_export_dir = std::move(folder); });
                }
            },
        .notify_info = [](std::string text) { log::info("session_io", "{}", text); },
        .notify_error = [](std::string text) { log::warn("session_io", "{}", text); },
        .reload_persisted = [] {},
        .select_row = [](const std::string&) {},
        .redraw = [&window] { window.notify(); },
    };
}

// The file manager is reached at the first reveal, not when the window is built.
class LazyRevealer final : public platform::FileRevealer {
public:
    void reveal(const std::filesystem::path& path) override {
        if (!m_target) {
            m_target = platform::make_file_revealer();
        }
        m_target->reveal(path);
    }

private:
    std::unique_ptr<platform::FileRevealer> m_target;
};

// The window seams of the meeting management that exist in this build; the others do nothing yet (no products
// extraction, no speaker names held by the window).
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
    seams.persist_live_snapshot = [&window] { window.live().persist_live_snapshot(); };
    seams.reload_speaker_names = [] {};
    seams.refresh_search_hits = [&window] { window.refresh_search_hits(); };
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

// Forwards to the ui's panels once they are set; answers "cancelled" before.
class MainWindow::PanelSeam final : public PathPrompt {
public:
    ui::ReplyReceiver<PathAnswer> save_path(const std::filesystem::path& start_dir,
                                            const std::string& suggested_name) override {
        if (target) {
            return target->save_path(start_dir, suggested_name);
        }
        return cancelled();
    }
    ui::ReplyReceiver<PathAnswer> open_path(const std::string& confirm_label) override {
        if (target) {
            return target->open_path(confirm_label);
        }
        return cancelled();
    }

    std::unique_ptr<PathPrompt> target;

private:
    static ui::ReplyReceiver<PathAnswer> cancelled() {
        auto [sender, receiver] = ui::reply_channel<PathAnswer>();
        sender.send(std::nullopt);
        return std::move(receiver);
    }
};

MainWindow::MainWindow(QObject* window, std::shared_ptr<platform::AudioSystem> audio_system)
    : Entity(window),
      m_playback(*this, PlaybackServices::standard(no_audio_dir)),
      m_player(*this, m_playback, PlayerServices::standard()),
      m_search(SearchServices::standard(
          no_search_data, [] {}, [this](float position_sec) { seek_player(position_sec); }, [this] { notify(); })),
      m_meetings(MeetingsServices::standard(meetings_window(*this, m_playback, m_player, m_notify_error))) {
    ui::globals::set(ImportTarget{ui::weak(this)});
    m_services = global_services::get().clone();
    m_services.app_state->ensure_channel(ChannelKind::System);
    m_services.app_state->ensure_channel(ChannelKind::Mic);

    auto prefs = m_services.prefs;
    auto read_prefs = [prefs] { return prefs ? prefs->prefs().clone() : preferences::load(); };
    m_sessions->on_redraw = [this] { notify(); };
    m_sessions->on_forget_audio = [this](const std::string& id) { m_playback.remove_audio(id); };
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
        .speaker_data = std::make_shared<AppStateSpeakerData>(m_services.app_state),
        .saved = m_sessions,
        .follow_ups = std::make_shared<WindowFollowUps>(),
    };
    m_live = std::make_unique<LiveSessionController>(std::move(seams), main_config_from(read_prefs()));
    m_live->set_end_session_action([this] { end_and_save_session(); });
    m_sessions->warnings_source = [this] { return live_warnings(m_live->state()); };
    m_panels = std::make_unique<PanelSeam>();
    m_revealer = std::make_unique<LazyRevealer>();
    m_session_io = std::make_unique<SessionIoController>(session_io_window(*this, m_services.prefs), *m_panels,
                                                         *m_revealer, db::environment());
}

MainWindow::~MainWindow() = default;

void MainWindow::set_path_prompt(std::unique_ptr<PathPrompt> prompt) {
    m_panels->target = std::move(prompt);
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

bool MainWindow::start_listening() {
    const bool started = m_live->start_listening();
    m_meetings.state().recording = m_live->state().listening;
    return started;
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
