#include "app/core/windows/main_window.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/app_seams.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/tags.h"
#include "app/core/summaries/prompts.h"
#include "app/core/support/logging.h"
#include "app/core/voiceprint/session.h"
#include "app/core/windows/live_beat_seam.h"
#include "app/core/windows/main/clock_texts.h"
#include "app/core/windows/main/llm_key.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main/tail_flush_window.h"
#include "app/core/windows/main_config.h"

#include <algorithm>
#include <array>
#include <utility>

namespace halvet {

namespace {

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

// The window seams of the meeting management that exist in this build; the others do nothing yet (no products
// extraction, no speaker names held by the window).
MeetingsServices meetings_window(MainWindow& window, PlaybackController& playback, PlayerController& player,
                                 const std::function<void(std::string)>& notify_error) {
    MeetingsServices seams;
    seams.remove_cached_audio = [&playback](const std::string& id) { playback.remove_audio(id); };
    seams.cancel_extraction = [&window](const std::string& id) { window.cancel_extraction(id); };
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

// Starts the tour on the first turn after construction, never during it; nothing once the window is gone.
ui::Task start_tour_after_construction(ui::Weak<MainWindow> weak) {
    // A task's first step runs from the event loop, so the constructor has returned by then.
    if (MainWindow* window = weak.upgrade()) {
        window->start_tour();
    }
    co_return;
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
    SpeakerRosterController& roster() { return m_roster; }

private:
    SpeakerRosterController m_roster;
};

// The window's own state under the speaker reconciliation: the shown meeting and its turns of the meeting
// management, the timelines and live cursor of the speaker area, the live meeting.
class WindowReconciliationState final : public ReconciliationWindow {
public:
    WindowReconciliationState(MainWindow& window, std::shared_ptr<RosterLiveSpeakers> speakers)
        : m_window(window), m_speakers(std::move(speakers)) {}

    std::optional<std::string> shown_session_id() const override {
        const std::string& id = m_window.meetings().state().shown.id;
        return id.empty() ? std::nullopt : std::optional<std::string>(id);
    }
    std::optional<std::string> live_session_id() const override {
        const auto& live = m_window.live_state().live_session;
        return live ? std::optional<std::string>(live->id) : std::nullopt;
    }
    const std::vector<Turn>& shown_turns() const override { return m_window.meetings().state().shown_turns; }
    void set_shown_turns(std::vector<Turn> turns) override {
        m_window.meetings().state().shown_turns = std::move(turns);
    }
    void set_detail_timeline(SpeakerTimeline timeline) override {
        m_speakers->roster().state().shown_timeline = std::move(timeline);
    }
    // Selecting a meeting loads the segmentation the window's priority names and projects with it.
    void project_detail_speaker_display(std::vector<Turn>& turns) const override {
        m_speakers->roster().project_detail_speaker_display(
            turns, m_window.config().priority == SegmentationMode::Source ? TranscriptSegmentation::Source
                                                                          : TranscriptSegmentation::Translation);
    }
    void set_live_timeline(SpeakerTimeline timeline) override {
        m_speakers->roster().state().live_timeline = std::move(timeline);
    }
    SpeakerTimelineCursor& timeline_cursor() override { return m_speakers->roster().state().live_cursor; }
    void notify() override { m_window.notify(); }

private:
    MainWindow& m_window;
    std::shared_ptr<RosterLiveSpeakers> m_speakers;
};

}  // namespace

// Forwards to the ui's panels once they are set; answers "cancelled" before.
// The assistant's view of the window: the meeting management's shown meeting, its turns and the stored records.
class MainWindow::ChatSeam final : public ChatWindowPort {
public:
    explicit ChatSeam(MainWindow& window) : m_window(window) {}

    Session& shown_session() override { return meetings().shown; }
    const std::vector<Turn>& shown_turns() override { return meetings().shown_turns; }
    // The window shows the translation set until the detail view holds its own choice.
    SegmentationMode display_segmentation() override { return SegmentationMode::Translation; }
    std::vector<PersistedSession>& persisted_sessions() override { return meetings().records; }
    std::vector<SessionListItem>& session_rows() override { return meetings().rows; }
    SpeakerConsumerProjection shown_projection(SegmentationMode set) override {
        const SpeakerOverrideLayer no_overrides;
        return main::detail_speaker_consumer_projection(meetings().records, meetings().shown,
                                                        meetings().shown.legacy_speaker_authority,
                                                        SessionMode::Translate, nullptr, no_overrides, set);
    }
    // The summary controller's save of the edited summary, title and tags, in the meeting's write order.
    void persist_detail_summary() override { m_window.persist_detail_summary(); }
    void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) override {
        m_window.m_meetings.write_then_sync_search_text(session_id, std::move(write));
    }
    void notify() override { m_window.notify(); }

private:
    MeetingsState& meetings() { return m_window.m_meetings.state(); }

    MainWindow& m_window;
};

// The file manager is reached at the first reveal, not when the window is built.
class MainWindow::RevealSeam final : public platform::FileRevealer {
public:
    void reveal(const std::filesystem::path& path) override {
        if (!target) {
            target = platform::make_file_revealer();
        }
        target->reveal(path);
    }

    std::unique_ptr<platform::FileRevealer> target;
};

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

// The summary controller's view of the window: the meeting management's records, rows, shown meeting and tag
// library, its ordered writes and audio folder; the live meeting's row is in the live session's list too.
class MainWindow::SummaryWindowSeam final : public main::SummaryWindow {
public:
    explicit SummaryWindowSeam(MainWindow& window) : m_window(window) {}

    // A meeting the live session just saved is only in its own list until the meeting list is reloaded.
    PersistedSession* loaded_record(std::string_view id) override {
        for (auto* records : record_lists()) {
            if (auto found = std::ranges::find(*records, id, &PersistedSession::id); found != records->end()) {
                return &*found;
            }
        }
        return nullptr;
    }
    void replace_loaded_record(const PersistedSession& record) override {
        for (auto* records : record_lists()) {
            if (auto found = std::ranges::find(*records, record.id, &PersistedSession::id); found != records->end()) {
                *found = record;
            }
        }
        for (auto* rows : row_lists()) {
            if (auto row = std::ranges::find(*rows, record.id, &SessionListItem::id); row != rows->end()) {
                *row = record.to_list_item();
            }
        }
    }
    void set_row_title(std::string_view id, const std::string& title) override {
        for (auto* rows : row_lists()) {
            if (auto row = std::ranges::find(*rows, id, &SessionListItem::id); row != rows->end()) {
                row->title = title;
            }
        }
    }
    Session& shown() override { return state().shown; }
    std::vector<Turn>& shown_turns() override { return state().shown_turns; }
    const std::vector<std::pair<std::string, std::uint32_t>>& tag_library() override { return state().tag_library; }
    void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) override {
        state().tag_library = std::move(library);
    }
    void write_then_sync_search_text(const std::string& id, std::move_only_function<void()> write) override {
        m_window.meetings().write_then_sync_search_text(id, std::move(write));
    }
    void ordered_write(const std::string& id, std::move_only_function<void()> write) override {
        (void)db::session_writes().submit(id, [write = std::move(write)]() mutable {
            write();
            return true;
        });
    }
    void sync_audio_dir_if_idle(std::string_view id, std::string_view title, std::string_view date) override {
        m_window.meetings().sync_audio_dir_if_idle(id, title, date);
    }
    void adopt_tags_for_viewed(const std::vector<std::string>& names) override {
        m_window.meetings().adopt_tags_for_viewed(names);
    }
    void resync_series_chat_after_title_change() override {
        if (m_window.m_resync_series_chat) {
            m_window.m_resync_series_chat();
        }
    }
    void notify() override { m_window.notify(); }

private:
    MeetingsState& state() { return m_window.meetings().state(); }
    std::array<std::vector<PersistedSession>*, 2> record_lists() {
        return {&state().records, &m_window.sessions().records};
    }
    std::array<std::vector<SessionListItem>*, 2> row_lists() { return {&state().rows, &m_window.sessions().rows}; }

    MainWindow& m_window;
};

// The live meeting's title fields, held by the live session.
class MainWindow::LiveTitleSeam final : public main::LiveTitlePort {
public:
    explicit LiveTitleSeam(MainWindow& window) : m_window(window) {}

    std::optional<std::string> live_session_id() override {
        const auto& live = m_window.live_state().live_session;
        return live ? std::optional<std::string>(live->id) : std::nullopt;
    }
    void settle_title_from_outside() override {
        m_window.live_state().title_settled = true;
        m_window.live_state().title_user_set = true;
    }
    void set_live_title(const std::string& title) override {
        if (auto& live = m_window.live_state().live_session) {
            live->title = title;
            // The live start's own copy of the viewed meeting, while it shows the live one.
            if (Session& viewed = m_window.sessions().viewed; viewed.id == live->id) {
                viewed.title = title;
            }
        }
    }
    void persist_live_snapshot() override { m_window.live().persist_live_snapshot(); }

private:
    MainWindow& m_window;
};

MainWindow::MainWindow(QObject* window, MainWindowPlatform platform)
    : Entity(window),
      m_ui_clock(platform.ui_clock != nullptr ? *platform.ui_clock : ui::system_ui_clock()),
      m_clock(platform.clock != nullptr ? *platform.clock : clock::current()),
      m_open_db(platform.open_db ? std::move(platform.open_db) : std::function<Result<db::Connection>()>(db::open)),
      m_env(platform.env ? std::move(*platform.env) : db::environment()),
      m_window_port(platform.window ? std::move(platform.window)
                                    : std::make_shared<windows::main::DetachedWindowPort>()),
      m_playback(*this,
                 PlaybackServices::standard([](const std::string& id) { return db::find_session_audio_dir(id); })),
      m_player(*this, m_playback, PlayerServices::standard()),
      m_search(SearchServices::standard(
          no_search_data, [] {}, [this](float position_sec) { seek_player(position_sec); }, [this] { notify(); })),
      m_meetings(MeetingsServices::standard(meetings_window(*this, m_playback, m_player, m_notify_error))) {
    ui::globals::set(ImportTarget{ui::weak(this)});
    windows::main::prune_ghost_speaker_rows(m_open_db, process_log());
    load_stored_meetings();
    auto speakers = std::make_shared<RosterLiveSpeakers>(SpeakerRosterServices::standard(
        [this](ChannelKind kind) -> const ChannelManager* { return m_services.app_state->channel(kind); },
        [this] { return m_live ? m_live->live_transcript_bindings() : std::vector<TranscriptTurnBinding>{}; },
        [](std::string_view speaker_id) { return voiceprint::seeded_identity_from_sid(speaker_id); }));
    load_speaker_names(speakers->roster());
    show_newest_meeting();

    m_services = global_services::get().clone();
    ChannelManager* system_channel = m_services.app_state->ensure_channel(ChannelKind::System);
    ChannelManager* mic_channel = m_services.app_state->ensure_channel(ChannelKind::Mic);

    auto prefs = m_services.prefs;
    auto read_prefs = [prefs] { return prefs ? prefs->prefs().clone() : preferences::load(); };
    m_sessions->on_redraw = [this] { notify(); };
    m_sessions->person_names_source = [speakers] { return speakers->roster().state().persons; };
    m_sessions->on_forget_audio = [this](const std::string& id) { m_playback.remove_audio(id); };
    auto follow_ups = std::make_shared<WindowFollowUps>();
    follow_ups->on_products_extraction = [this, speakers](ProductsExtractionInput input) {
        spawn_live_products_extraction(std::move(input), speakers->speaker_map());
    };
    follow_ups->on_cancel_extraction = [this](const std::string& id) { cancel_extraction(id); };
    follow_ups->on_reconciliation = [this](std::string id, ReconciliationInput input,
                                           FinalSessionReconciliationCapture capture) {
        spawn_final_session_reconciliation(std::move(id), input, std::move(capture));
    };
    // The channel host delivers both channels' events to the live control from here on.
    LiveSeams seams{
        .channels = std::make_shared<AppStateChannelHost>(m_services.app_state, this),
        .recorders = std::make_shared<MeetingRecorders>(),
        .voiceprints = std::make_shared<SessionVoiceprints>(),
        .analytics = std::make_shared<ProcessAnalytics>(),
        .login = std::make_shared<StoredCredentialsProbe>(),
        .env = std::make_shared<ProcessLiveEnv>(),
        .audio =
            std::make_shared<ProcessAudioControl>(std::move(platform.audio_system), m_services.routing_probe.get()),
        .window = m_sessions,
        .speakers = speakers,
        .prefs = read_prefs,
        .account = sorvi_auth::shared_token_source(),
        .tail_flush = {.window = std::make_shared<WindowTailFlush>(m_sessions, m_meetings,
                                                                   [this] { return m_live->config().mode; })},
        .speaker_data = std::make_shared<AppStateSpeakerData>(m_services.app_state),
        .saved = m_sessions,
        .follow_ups = follow_ups,
    };
    seams.clock = &m_clock;
    seams.ui_clock = &m_ui_clock;
    seams.tail_flush.summarize_window = summarize_tail_window;
    m_live = std::make_unique<LiveSessionController>(std::move(seams), main_config_from(read_prefs()));
    m_live->set_end_session_action([this] { end_and_save_session(); });
    m_sessions->warnings_source = [this] { return live_warnings(m_live->state()); };
    m_context = std::make_unique<windows::main::MainWindowContext>(windows::main::MainWindowContext{
        .services = m_services,
        .system_channel = *system_channel,
        .mic_channel = *mic_channel,
        .ui_clock = m_ui_clock,
        .clock = m_clock,
        .env = m_env,
        .open_db = m_open_db,
        .window = *m_window_port,
        .notify = [this] { notify(); },
        .live_window = *m_sessions,
        .saved_meetings = *m_sessions,
    });

    m_live->state().llm_key_missing = main::llm_key_missing(read_prefs(), main::stored_llm_key);

    install_window_handlers();
    m_panels = std::make_unique<PanelSeam>();
    m_revealer = std::make_unique<RevealSeam>();
    m_session_io = std::make_unique<SessionIoController>(session_io_window(*this, m_services.prefs), *m_panels,
                                                         *m_revealer, m_env);
    m_summary_window = std::make_unique<SummaryWindowSeam>(*this);
    m_live_title = std::make_unique<LiveTitleSeam>(*this);
    m_summary =
        std::make_unique<main::SummaryController>(*m_summary_window, *m_live_title, main::SummaryDeps::standard());
    m_live_beats = std::make_unique<LiveBeatSeam>(*m_live, speakers, *m_live_title);
    m_beats = std::make_unique<main::LiveBeats>(*m_summary_window, *m_live_beats, main::LiveBeatDeps{});
    m_chat_window = std::make_unique<ChatSeam>(*this);
    // No panel reads an answer's events yet: a dropped hand-over answers its tool calls "tool channel closed".
    m_chat = std::make_unique<ChatController>(*m_chat_window, ChatServices::standard([](ChatAnswerStart) {}));
    set_series_chat_resync([this] { resync_series_chat_after_title_change(); });
    give_inputs_their_placeholders();
    load_tag_library();
    m_window_port->focus_root();

    m_state = windows::main::initial_window_state(read_prefs(), m_clock, *m_window_port);
    if (!m_state.prefs.has_completed_tour_v2) {
        m_tour_start = start_tour_after_construction(ui::weak(this));
    }
    watch_occlusion();
    m_chat->state().chat_messages = {
        ChatMessage{.citations = {}, .text = i18n::tr("main.chat.welcome"), .role = ChatRole::Assistant}};
    m_reconciliation = std::make_unique<SpeakerReconciliationController>(
        std::make_unique<WindowReconciliationState>(*this, std::move(speakers)));
    recover_final_session_reconciliations();
}

void MainWindow::load_stored_meetings() {
    auto loaded = db::load_sessions();
    if (!loaded) {
        log::warn("main", "load persisted sessions: {}", loaded.error());
    }
    std::vector<PersistedSession> records = loaded ? std::move(*loaded) : std::vector<PersistedSession>{};
    std::vector<SessionListItem> rows;
    rows.reserve(records.size());
    for (const PersistedSession& record : records) {
        rows.push_back(record.to_list_item());
    }
    m_sessions->records = records;
    m_sessions->rows = rows;
    m_meetings.state().records = std::move(records);
    m_meetings.state().rows = std::move(rows);
}

void MainWindow::load_speaker_names(SpeakerRosterController& roster) {
    // The persons and every meeting's speaker names, so that a voice the diarizer knows is shown by its person's name.
    roster.reload_speaker_names();
}

void MainWindow::show_newest_meeting() {
    m_sessions->show_latest_saved();
    m_meetings.state().selected_id = m_sessions->selected_id.value_or(std::string());
    m_meetings.state().shown = m_sessions->viewed;
}

void MainWindow::give_inputs_their_placeholders() {
    // Each input's owner holds its text and handles its events; the placeholders keep the locale of this moment.
    // The speaker name's input waits for the speaker corrections area.
    m_summary->state().title_placeholder = i18n::tr("main.placeholder.title");
    m_meetings.state().tag_field_placeholder = i18n::tr("main.placeholder.new_tag");
    m_search.state().placeholder = i18n::tr("main.placeholder.search");
    m_chat->state().chat_placeholder = i18n::tr("main.placeholder.chat");
}

void MainWindow::load_tag_library() {
    auto library = db::load_tag_library();
    if (!library) {
        log::warn("main", "load tag library: {}", library.error());
    }
    m_sessions->tag_library = library ? *library : std::vector<std::pair<std::string, std::uint32_t>>{};
    m_meetings.state().tag_library = m_sessions->tag_library;
}

void MainWindow::install_window_handlers() {
    // A recording goes on behind a minimised window: the caption window takes over when it is hidden.
    m_window_port->on_close_requested([weak = ui::weak(this)] {
        MainWindow* self = weak.upgrade();
        if (self == nullptr || !self->m_live->state().listening) {
            return true;
        }
        self->m_window_port->minimize();
        self->notify();
        return false;
    });
    m_window_port->on_activation_changed([weak = ui::weak(this)](bool active) {
        MainWindow* self = weak.upgrade();
        if (self == nullptr) {
            return;
        }
        self->m_state.window_active = active;
        if (active && self->m_occlusion) {
            self->m_occlusion->activated();
        }
        self->notify();
    });
    // The window's key bindings live on the root: focus must never rest nowhere.
    m_window_port->on_focus_lost([weak = ui::weak(this)] {
        if (MainWindow* self = weak.upgrade()) {
            self->m_window_port->focus_root();
        }
    });
}

void MainWindow::start_tour() {
    ++m_state.tours_started;
    notify();
}

void MainWindow::spawn_live_products_extraction(ProductsExtractionInput input, const SpeakerMap& speaker_map) {
    const LiveSessionState& live = m_live->state();
    const SpeakerTimeline* timeline = live.timeline ? &*live.timeline : nullptr;
    main::ExtractInputs inputs;
    inputs.rolling_gist = std::move(input.beats_text);
    inputs.tag_names = std::move(input.existing_tags);
    inputs.speakers = std::move(input.speakers);
    inputs.labels = speaker_consumers::localized_speaker_consumer_labels();
    inputs.no_content_message = std::move(input.no_content_text);
    inputs.empty_result_message = std::move(input.empty_result_text);
    inputs.live = main::LiveExtractTurns{
        .translation = std::move(input.translation_turns),
        .source = std::move(input.source_turns),
        .projection = main::live_speaker_consumer_projection(speaker_map, m_live->config().mode, timeline,
                                                             live.overrides, m_live->config().priority),
    };
    inputs.output_lang = std::string(summarizer::ai_output_lang());
    spawn_products_extraction(input.session_id, std::move(inputs));
}

MainWindow::~MainWindow() = default;

void MainWindow::set_path_prompt(std::unique_ptr<PathPrompt> prompt) {
    m_panels->target = std::move(prompt);
}

void MainWindow::set_file_revealer(std::unique_ptr<platform::FileRevealer> revealer) {
    m_revealer->target = std::move(revealer);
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

void MainWindow::watch_occlusion() {
    m_occlusion = std::make_unique<windows::main::OcclusionWatch>(
        m_ui_clock, windows::main::window_probe(*m_window_port),
        // No caption window in this build: a visible sample shows the window at once.
        [this] { return windows::main::OcclusionContext{.listening = m_live->state().listening}; },
        [this] { notify(); });
    m_occlusion->start(m_window_port->is_visible());
    // A meeting starts and ends with a notification: the watch follows it, and sleeps while none records.
    ui::observe(this, this, [this] { m_occlusion->sync(); });
}

}  // namespace halvet
