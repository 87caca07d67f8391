// The meeting header's controller over a recording port: the title edit's focus and select-all turns, the tag
// field, the popover flag, the record-only targets on a real preferences.json, the engine pick and its preflight,
// the pair pick, the action buttons and the resume guard.
#include "app/core/windows/main/detail/header_controller.h"

#include "app/core/i18n/i18n.h"
#include "app/core/tests/prefs_test_support.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace halvet::windows::main::detail {
namespace {

// The window as the header sees it: state to read and a log of the operations it was asked for.
class RecordingHeaderPort final : public DetailHeaderPort {
public:
    bool listening() const override { return live; }
    const SessionListState& list() const override { return list_state; }
    const Session& viewed() const override { return shown; }
    const std::vector<std::string>& live_tags() const override { return tags; }
    const SpeakerMap& live_speakers() const override { return speakers; }
    std::set<std::string> live_row_speakers() const override { return row_labels; }
    // Mode and languages come from the real config owner below, so a test changes what the header
    // sees by calling port.owner.
    SessionMode viewed_session_mode() const override { return config_value().mode; }
    MainConfigOwner& configs() override { return owner; }
    bool title_editing() const override { return editing; }
    // The flag follows the call, since the header asks title_editing() to tell whether an edit is
    // open. Without this, Escape after an edit and Escape with none would look the same.
    void begin_title_edit() override {
        editing = true;
        calls.push_back("begin_title_edit");
    }
    void submit_title_edit(std::string_view text) override {
        editing = false;
        calls.push_back("submit_title_edit " + std::string(text));
    }
    void discard_title_edit() override {
        editing = false;
        calls.push_back("discard_title_edit");
    }
    bool tag_adding() const override { return adding; }
    void open_tag_field() override {
        adding = true;
        calls.push_back("open_tag_field");
    }
    void close_tag_field() override {
        adding = false;
        calls.push_back("close_tag_field");
    }
    // Leaves adding true on purpose of the log: a tag_escape after a commit still finds an open
    // field and so records close_tag_field.
    void submit_tag() override { calls.push_back("submit_tag"); }
    void remove_tag(const std::string& name) override { calls.push_back("remove_tag " + name); }
    void toggle_pin(const std::string& id) override { calls.push_back("toggle_pin " + id); }
    void toggle_favorite(const std::string& id) override { calls.push_back("toggle_favorite " + id); }
    void export_session(const std::string& id) override { calls.push_back("export_session " + id); }
    void request_delete_session(const std::string& id) override { calls.push_back("request_delete " + id); }
    void toggle_assistant() override { calls.push_back("toggle_assistant"); }
    bool assistant_shown() const override { return assistant; }
    // The mode appears as its enum number: 1 for record-only, 0 for translate.
    void switch_mode(SessionMode mode) override {
        calls.push_back("switch_mode " + std::to_string(static_cast<int>(mode)));
    }
    // The question itself is logged, so a test can tell a pick that was refused by the preflight
    // from one that never got that far.
    bool engine_ready() override {
        calls.push_back("engine_ready");
        return ready;
    }
    void rearm_mic_channel(std::string_view reason) override { calls.push_back("rearm " + std::string(reason)); }
    void apply_live_settings() override { calls.push_back("apply_live_settings"); }
    void start_face_worker() override { calls.push_back("start_face_worker"); }
    const std::optional<std::string>& pending_resume() const override { return resume; }
    // Hands the id over and clears it in one step, so a second confirm finds nothing to resume.
    std::optional<std::string> take_pending_resume() override { return std::exchange(resume, std::nullopt); }
    // Ends the meeting in the fake's state too, so a later confirm in the same test takes the path
    // without a running meeting.
    void end_and_save_session() override {
        live = false;
        calls.push_back("end_and_save_session");
    }
    void reopen_session(const std::string& id) override { calls.push_back("reopen_session " + id); }
    bool hud_open() const override { return hud; }
    // The rows the caption layout reads when the resize runs.
    void resize_hud_to_cfg() override {
        // Logs how many record languages the config holds at this moment. A resize that ran before
        // the config was updated would show the old count.
        calls.push_back("resize_hud " + std::to_string(config_value().record_langs.size()));
    }
    std::optional<tour::TourStep> tour_step() const override { return tour; }
    void tour_next() override { calls.push_back("tour_next"); }
    std::optional<std::string> unscoped_rename_key() const override { return rename; }
    void begin_speaker_rename(const std::string& key) override {
        rename = key;
        calls.push_back("rename " + key);
    }
    void end_speaker_rename() override {
        rename.reset();
        calls.push_back("end_rename");
    }
    // Counts the redraws and lets the fixture look at the header's state at each one, which is how
    // short-lived steps between two event-loop turns become visible.
    void notify() override {
        ++redraws;
        if (on_notify) {
            on_notify();
        }
    }

    bool live = false;
    bool editing = false;
    bool adding = false;
    bool ready = true;
    bool hud = false;
    bool assistant = false;
    std::optional<tour::TourStep> tour;
    std::optional<std::string> resume;
    std::optional<std::string> rename;
    SessionListState list_state;
    // A meeting is on view from the start, while list_state has no selected id until a test sets
    // one; the action buttons depend on that difference.
    Session shown{.id = "5", .title = "Budget"};
    std::vector<std::string> tags;
    SpeakerMap speakers;
    std::set<std::string> row_labels;
    const MainConfig& config_value() const { return owner.config(); }

    // The real owner, not a fake: the pair swap and the language list are checked on the config it
    // actually holds.
    MainConfigOwner owner{MainConfig{}};
    std::vector<std::string> calls;
    int redraws = 0;
    std::function<void()> on_notify;
};

// Puts a real header controller and a real preferences store on top of the recording port. The
// preferences live in a temporary data home, so the tests can read the written file back and leave
// the user's own untouched.
class HeaderControllerTest : public ::testing::Test {
protected:
    HeaderControllerTest() {
        i18n::set_locale("en-US");
        // This setting is global to the process. It must come before preferences::load() below,
        // which reads through it, and the destructor replaces it so that later tests do not point
        // at this fixture's temporary home.
        preferences::configure(
            {.files = {.env = home.env(), .log = &log}, .detect_locale = [] { return i18n::UiLocale::EnUs; }});
        // The store gets a file in the temporary directory as its stderr, which keeps its messages
        // out of the test output.
        stderr_fd = ::open((home.temp.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        prefs = std::make_shared<PreferencesStore>(preferences::load(),
                                                   PreferencesStore::Options{.log = &log, .stderr_fd = stderr_fd});
        // The starting pair for every test: peer speech is translated into en-US, the user's own
        // into zh-CN.
        port.owner.choose_pair("en-US", "zh-CN");
        header = std::make_unique<DetailHeaderController>(port, DetailHeaderServices{.prefs = prefs});
        // Installed after the header exists, as it reads the header's state. The null check covers
        // its end as well: reset() clears the pointer before deleting, so a redraw asked for
        // during destruction would read nothing.
        port.on_notify = [this] {
            if (header) {
                seen_requests.push_back(header->state().title_requests);
            }
        };
    }
    ~HeaderControllerTest() override {
        // The header goes first, while the port, the store and the preferences setup it was built
        // on are still in place.
        header.reset();
        ::close(stderr_fd);
        preferences::configure({.files = {.env = testing_shell::homeless_env()}});
    }

    // Runs the event loop until `done` holds.
    static bool turn_until(const std::function<bool()>& done) {
        // Bounded to 1000 turns, so a condition that never comes true fails the test instead of
        // hanging it. The condition is asked once more at the end, so one that was met in the last
        // turn still counts.
        for (int turn = 0; turn < 1000 && !done(); ++turn) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return done();
    }

    // Returns the log and leaves it empty, so each comparison covers just the calls made since the
    // previous one.
    std::vector<std::string> take_calls() { return std::exchange(port.calls, {}); }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    int stderr_fd = -1;
    std::shared_ptr<PreferencesStore> prefs;
    RecordingHeaderPort port;
    std::unique_ptr<DetailHeaderController> header;
    std::vector<FieldRequests> seen_requests;  // the title's requests at each redraw
};

TEST_F(HeaderControllerTest, TitleEditFocusesThenSelectsAllOnLaterTurns) {
    header->begin_title_edit();
    EXPECT_EQ(header->state().title_input, "Budget");
    // The requests are counters, where a rise by one asks the field to act once. Both are still 0
    // right after the call because focus and select-all are raised on later event-loop turns.
    EXPECT_EQ(header->state().title_requests, (FieldRequests{0, 0}));
    // Waits for select-all, the later of the two; the focus request has been made by then.
    ASSERT_TRUE(turn_until([&] { return header->state().title_requests.select_all == 1; }));
    // Focus first, select-all after it, each with its own redraw.
    EXPECT_EQ(seen_requests, (std::vector<FieldRequests>{{0, 0}, {1, 0}, {1, 1}}));

    header->set_title_input("Budget 2027");
    header->title_enter();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"begin_title_edit", "submit_title_edit Budget 2027"}));

    // Escape with no edit changes nothing and draws nothing.
    const int redraws = port.redraws;
    header->title_escape();
    EXPECT_TRUE(take_calls().empty());
    EXPECT_EQ(port.redraws, redraws);

    // A header gone before its turn comes: nothing happens.
    header->begin_title_edit();
    // The edit just begun still has its turns to come. They must notice that the header is gone
    // rather than touch it.
    header.reset();
    // Two rounds, one for each of the turns that focus and select-all would have used.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

TEST_F(HeaderControllerTest, TagFieldOpensFocusedAndCommitsOrCloses) {
    header->open_tag_field();
    ASSERT_TRUE(turn_until([&] { return header->state().tag_requests.focus == 1; }));
    // The tag field asks for focus alone; unlike the title it gets no select-all.
    EXPECT_EQ(header->state().tag_requests.select_all, 0U);
    header->tag_commit();
    header->tag_escape();  // closed already by the commit in the window; here the port keeps it open
    header->delete_tag("Ops");
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"open_tag_field", "submit_tag", "close_tag_field", "remove_tag Ops"}));
    // The first escape set the port's flag to false, so this one finds no open field and asks for
    // nothing.
    header->tag_escape();
    EXPECT_TRUE(take_calls().empty());
}

TEST_F(HeaderControllerTest, PopoverFlagAndModeRows) {
    header->toggle_mode_popover();
    EXPECT_TRUE(header->state().header_popover_open);
    header->toggle_mode_popover();
    EXPECT_FALSE(header->state().header_popover_open);
    header->set_popover_open(true);
    const int redraws = port.redraws;
    header->set_popover_open(true);  // unchanged: no redraw
    EXPECT_EQ(port.redraws, redraws);
    header->close_header_popover();
    EXPECT_FALSE(header->state().header_popover_open);
    header->to_record_only();
    header->to_translate();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"switch_mode 1", "switch_mode 0"}));
}

TEST_F(HeaderControllerTest, RecordLanguagesAreSavedOnlyInRecordOnly) {
    // The default mode is not record-only, so the pick is dropped: no config change and no call to
    // the window.
    header->toggle_record_lang("en-US");
    EXPECT_TRUE(port.config_value().record_langs.empty());
    EXPECT_TRUE(take_calls().empty());

    port.owner.set_mode(SessionMode::RecordOnly);
    // With the HUD open every change also resizes it, which puts the language count into the log.
    port.hud = true;
    // Three picks against a limit of two. The list goes from en-US to en-US and ja-JP, and the
    // third pick pushes out the oldest, leaving ja-JP and zh-TW. The resize counts below follow
    // it: 1, 2, 2.
    for (const char* code : {"en-US", "ja-JP", "zh-TW"}) {
        header->toggle_record_lang(code);
    }
    EXPECT_EQ(port.config_value().record_langs, (std::vector<std::string>{"ja-JP", "zh-TW"}));
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"start_face_worker", "resize_hud 1", "start_face_worker",
                                                      "resize_hud 2", "start_face_worker", "resize_hud 2"}));
    // Read back from preferences.json.
    std::ifstream file(home.app_dir() / "preferences.json");
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Parsing the file with the application's own reader shows that the picks were saved and can
    // be loaded again, not merely kept in memory.
    auto parsed = preferences::parse(stored);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->record_langs, (std::vector<std::string>{"ja-JP", "zh-TW"}));
}

TEST_F(HeaderControllerTest, EnginePickRunsThePreflight) {
    port.owner.set_mode(SessionMode::RecordOnly);
    // The engine in effect: nothing, not even a restart.
    header->pick_engine(port.config_value().effective_provider());
    EXPECT_TRUE(take_calls().empty());

    // A refused preflight stops the pick before anything is stored: record_provider stays unset
    // and the microphone is not re-armed.
    port.ready = false;
    header->pick_engine(ProviderKind::DoubaoAst);
    EXPECT_EQ(port.config_value().record_provider, std::nullopt);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"engine_ready"});

    // The same pick now passes. The engine is stored and the microphone channel re-armed, but with
    // no running meeting there are no live settings to apply.
    port.ready = true;
    header->pick_engine(ProviderKind::DoubaoAst);
    EXPECT_EQ(port.config_value().record_provider, ProviderKind::DoubaoAst);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"engine_ready", "rearm engine switch"}));

    // During a meeting the change is also pushed to the running session, after the re-arm.
    port.live = true;
    header->pick_engine(ProviderKind::OpenAIRealtime);
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"engine_ready", "rearm engine switch", "apply_live_settings"}));

    // Outside record-only the pick is ignored before the preflight, so not even engine_ready is
    // asked.
    port.owner.set_mode(SessionMode::Translate);
    header->pick_engine(ProviderKind::DoubaoAst);
    EXPECT_TRUE(take_calls().empty());
}

TEST_F(HeaderControllerTest, PairPickPushesOnlyAChange) {
    // The user speaks English (the other side is translated into it), the peer Chinese.
    struct Case {
        PairSide side;
        std::string code;
        std::string mine;    // then the peer target
        std::string theirs;  // then the self target
    };
    const Case cases[] = {
        {PairSide::Mine, "ja-JP", "ja-JP", "zh-CN"},    // only my language changes
        {PairSide::Theirs, "ja-JP", "en-US", "ja-JP"},  // only the other side's
        {PairSide::Mine, "zh-CN", "zh-CN", "en-US"},    // the other side's language: a swap
    };
    for (const Case& c : cases) {
        // Put back for every row, because the row before it changed the stored pair and a pick
        // that changes nothing pushes nothing.
        port.owner.choose_pair("en-US", "zh-CN");
        header->pick_pair(c.side, c.code, LangPair{.mine = "en-US", .theirs = "zh-CN"});
        EXPECT_EQ(port.config_value().peer_target_lang, c.mine) << c.code;
        EXPECT_EQ(port.config_value().self_target_lang, c.theirs) << c.code;
        // One push for each pick, even for the swap, where both languages change.
        EXPECT_EQ(take_calls(), std::vector<std::string>{"apply_live_settings"}) << c.code;
    }

    // The same pair again: stored and redrawn, nothing pushed; the tour at its language step moves on.
    port.tour = tour::TourStep::Language;
    const int redraws = port.redraws;
    // The last row already left zh-CN and en-US stored. Picking zh-CN from the given pair swaps to
    // those same two, so there is no difference to push.
    header->pick_pair(PairSide::Mine, "zh-CN", LangPair{.mine = "en-US", .theirs = "zh-CN"});
    EXPECT_EQ(take_calls(), std::vector<std::string>{"tour_next"});
    EXPECT_EQ(port.redraws, redraws + 1);
}

TEST_F(HeaderControllerTest, ActionButtonsActOnTheShownMeeting) {
    // Nothing is selected in the list yet. Pin, favourite and export take the id of the meeting on
    // view, while Delete does nothing without a selection.
    for (ActionKind kind : {ActionKind::Pin, ActionKind::Favorite, ActionKind::Export, ActionKind::Delete}) {
        header->press_action(kind);
    }
    port.list_state.selected_id = "5";
    header->press_action(ActionKind::Delete);
    // Delete was pressed twice but appears once: only the press made after selected_id was set got
    // through.
    EXPECT_EQ(take_calls(),
              (std::vector<std::string>{"toggle_pin 5", "toggle_favorite 5", "export_session 5", "request_delete 5"}));
}

TEST_F(HeaderControllerTest, TheFullRecordsRowAddsTheAssistantSelectedWhileItsPanelShows) {
    // A pinned meeting gives the first action the filled flag icon checked below.
    port.shown.pinned = true;
    // Both rows are built anew for each value, so the selected state has to follow
    // assistant_shown() and can't be remembered from the previous round.
    for (bool shown : {false, true}) {
        port.assistant = shown;
        const auto header_row = header->frame(false).actions;
        const auto record_row = header->record_actions();
        ASSERT_EQ(header_row.size(), 4U);
        ASSERT_EQ(record_row.size(), 5U);
        // The same four, then the assistant.
        EXPECT_EQ(std::vector(record_row.begin(), record_row.begin() + 4), header_row);
        EXPECT_EQ(record_row[0].icon_path, "icons/flag-fill.svg");
        EXPECT_EQ(record_row[4].kind, ActionKind::Assistant);
        EXPECT_EQ(record_row[4].element_id, "hv-detail-asst");
        EXPECT_EQ(record_row[4].selected, shown);
    }
    header->press_action(ActionKind::Assistant);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"toggle_assistant"});
}

TEST_F(HeaderControllerTest, ResumeGuard) {
    // Confirm while recording: the running meeting ends before the other resumes.
    port.live = true;
    port.resume = "5";
    header->confirm_resume();
    // The order is the point: the running meeting is ended and saved before the other one is
    // reopened, so two never record at once.
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"end_and_save_session", "reopen_session 5"}));
    EXPECT_FALSE(port.resume.has_value());

    // Nothing records any more: only the resume.
    port.resume = "6";
    header->confirm_resume();
    // Ending the meeting above set the port's live flag to false, so this confirm goes straight to
    // the reopen.
    EXPECT_EQ(take_calls(), std::vector<std::string>{"reopen_session 6"});

    // Cleared already: confirm and cancel do nothing, not even a redraw.
    const int redraws = port.redraws;
    header->confirm_resume();
    header->cancel_resume();
    EXPECT_EQ(port.redraws, redraws);
    port.resume = "7";
    // Cancelling drops the pending id and redraws once, but asks the window for no operation: no
    // meeting is ended or reopened.
    header->cancel_resume();
    EXPECT_FALSE(port.resume.has_value());
    EXPECT_EQ(port.redraws, redraws + 1);
    EXPECT_TRUE(take_calls().empty());
}

TEST_F(HeaderControllerTest, SpeakerRenameOpensOnADoubleClickAndEscapeEndsIt) {
    header->speaker_rename_escape();  // none open: nothing, not even a redraw
    EXPECT_EQ(port.redraws, 0);
    header->speaker_double_click("A");
    // The frame carries the key of the rename that is open, which the header reads back from the
    // port.
    EXPECT_EQ(header->frame(false).rename_key, "A");
    header->speaker_rename_escape();
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"rename A", "end_rename"}));
    // One redraw for opening and one for ending; the first escape, with nothing open, added none.
    EXPECT_EQ(port.redraws, 2);
}

TEST_F(HeaderControllerTest, FrameShowsTheGuardOnlyAboveASavedMeeting) {
    // The guard's text draws on two sources: the meeting to resume is named by the title on view,
    // the one to be ended by the title in the list.
    port.list_state.session_rows = {SessionListItem{.id = "9", .title = "Standup"}};
    // The title looks like one of the text's own placeholders. It must come out unchanged, so a
    // title that was filled in is not searched for placeholders again.
    port.shown.title = "Plan %{live}";
    port.resume = "5";
    const HeaderFrame saved = header->frame(false);
    ASSERT_TRUE(saved.guard_body.has_value());
    EXPECT_EQ(*saved.guard_body,
              "Only one meeting can record at a time. Resuming \"Plan %{live}\" will first end and save \"Standup\".");
    EXPECT_EQ(saved.actions.size(), 4U);

    // The pending resume is still set, so the missing guard below comes from asking for the live
    // frame, not from a cleared state. That frame also has no action buttons and takes its tags
    // from the running meeting.
    port.tags = {"Live tag"};
    const HeaderFrame live = header->frame(true);
    EXPECT_FALSE(live.guard_body.has_value());
    EXPECT_TRUE(live.actions.empty());
    EXPECT_EQ(live.tags, std::vector<std::string>{"Live tag"});
    EXPECT_EQ(live.title_type.size_px, 26);
}

}  // namespace
}  // namespace halvet::windows::main::detail
