// The full-record view's frame and clicks through the window, as the app builds it: a stored meeting on a real
// database file, its turns and segment summaries loaded, the search's hits in the view.
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/search/search_controller.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "app/core/windows/window_record_view.h"

#include <QtCore/QObject>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

// The role defaults to the other side; the user's own turns have to pass Role::Me.
Turn record_turn(std::string speaker, std::uint32_t start, std::string text, Role role = Role::Peer) {
    Turn t;
    t.speaker = std::move(speaker);
    t.role = role;
    t.start_sec = start;
    t.dur_sec = 5;
    t.source_text = std::move(text);
    return t;
}

// Runs a RecordViewController against a whole MainWindow on a stored meeting. No audio is stored
// with it, so the tests read the cursor and the playing flag from the full-record state and never
// look at a player. A test stores its meeting first, builds the window, opens the full record and
// then asks for frames.
class RecordViewWindow : public MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        AppPreferences prefs = AppPreferences::defaults();
        prefs.has_completed_tour_v2 = true;  // the tour would take over the shown meeting
        set_services(prefs);
        m_fake->set_sinks({platform::default_speakers()});
    }
    void TearDown() override {
        // The view's services refer to controllers inside the window, so the view has to go first.
        // Deleting the host then deletes the window, its QObject child, before the base fixture is
        // torn down.
        m_view.reset();
        delete m_host.release();
        MainWindowServicesTest::TearDown();
    }

    // A stored translated meeting of six turns (A, B, the user, A, B, A) and three segment summaries.
    std::string insert_meeting(std::vector<Turn> source) {
        PersistedSession record;
        record.title = "Weekly";
        record.date = "2026-03-05";
        record.start = "09:07";
        record.end = "09:10";
        record.elapsed_sec = 180;
        record.mode = SessionMode::Translate;
        record.priority = SegmentationMode::Translation;
        // The beats meet the turns of six_turns() at 0 s and 60 s, so a position there settles
        // both the active row and the current beat.
        record.summary_beats = {{0, 59, "Kick-off"}, {60, 119, "Budget"}, {120, 180, "Next steps"}};
        auto id = db::insert_session(record, 10);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
        const std::string key = std::to_string(*id);
        db::Connection c = conn();
        // The translation set is left empty, so the rows come from the source turns even though
        // the record's priority is Translation.
        EXPECT_TRUE(db::replace_turn_sets_on(
                        c, key,
                        {db::TurnSet{SegmentationMode::Translation, {}}, {SegmentationMode::Source, std::move(source)}},
                        11)
                        .has_value());
        return key;
    }

    // Starts are 0, 12, 20, 30, 45 and 60 s. Tests use both these times and the indices 0 to 5, so
    // a change here moves their expected values.
    static std::vector<Turn> six_turns() {
        return {record_turn("A", 0, "hello"),       record_turn("B", 12, "hi"),  record_turn("me", 20, "hey", Role::Me),
                record_turn("A", 30, "the budget"), record_turn("B", 45, "yes"), record_turn("A", 60, "next")};
    }

    // Hands out references into the window, so whatever is built from the result must not outlive
    // it. The mode is a callback and is read afresh at each call.
    static RecordViewPeers peers_of(MainWindow& main) {
        return {.record = main.full_record(),
                .search = main.search(),
                .sessions = main.sessions(),
                .live = main.live(),
                .hud = main.hud(),
                .session_io = main.session_io(),
                .tour = main.tour(),
                .viewed_mode = [&main] { return main.viewed_session_mode(); },
                .window = main};
    }

    MainWindow& build() {
        PlayerServices player;
        player.audio_system = [fake = m_fake] { return fake; };
        player.report = [](std::string_view) {};
        m_host = std::make_unique<QObject>();
        // The host owns the window as its QObject parent, so m_main is a plain pointer and must
        // not be deleted by itself.
        m_main = new MainWindow(
            m_host.get(), {.window = m_port, .ui_clock = &m_ui_clock, .clock = &m_clock, .player = std::move(player)});
        // Built last, since its services are taken from the finished window.
        m_view = std::make_unique<windows::main::RecordViewController>(record_view_services(peers_of(*m_main)));
        return *m_main;
    }

    MainWindow& opened() {
        // The meeting has to be stored before the window is built: the new window already has it
        // as the viewed one, which the check below confirms.
        m_id = insert_meeting(six_turns());
        MainWindow& main = build();
        EXPECT_EQ(main.sessions().viewed.id, m_id);
        main.full_record().open_full_record();
        return main;
    }

    std::shared_ptr<platform::FakeAudioSystem> m_fake = std::make_shared<platform::FakeAudioSystem>();
    std::shared_ptr<testing::FakeWindowPort> m_port = std::make_shared<testing::FakeWindowPort>();
    entity::ManualUiClock m_ui_clock;
    clock::ManualClock m_clock{1'772'700'420'000};
    std::unique_ptr<QObject> m_host;
    MainWindow* m_main = nullptr;  // owned by m_host
    std::unique_ptr<windows::main::RecordViewController> m_view;
    std::string m_id;
};

TEST_F(RecordViewWindow, FrameShowsTheMeetingsRowsHeaderAndSummary) {
    MainWindow& main = opened();
    auto& view = *m_view;
    windows::main::RecordFrame frame = view.prepare_frame();
    EXPECT_EQ(frame.title, "Weekly");
    EXPECT_EQ(frame.header.meta, "Mar 5 \u00b7 09:07 \u2014 09:10 \u00b7 6 segments");
    EXPECT_FALSE(frame.header.hits.has_value());
    ASSERT_EQ(frame.tables->rows.size(), 6u);
    // Preparing a frame also sets the list's item count, which is why the count is read after
    // prepare_frame().
    EXPECT_EQ(view.state().list.item_count(), 6);
    EXPECT_EQ(frame.subtitle.priority, "Translation");
    EXPECT_TRUE(frame.subtitle.filter_toggle);
    ASSERT_TRUE(frame.summary.has_value());
    // The cursor is at 0 s after opening, inside the first beat.
    EXPECT_EQ(frame.summary->text, "Kick-off");
    EXPECT_EQ(frame.summary->right, "3 items");
    EXPECT_FALSE(frame.jump_pill.has_value());  // following
    // The user's own row has no correction menu; a peer row's choices leave out the user and its own key.
    EXPECT_FALSE(saved_correction_context(frame.tables->corrections, frame.tables->rows[2]).has_value());

    // Under a filter the list shrinks at its tail; the header still counts every turn.
    main.full_record().set_filter("A");
    // Speaker A has the turns 0, 3 and 5, so three rows remain. The old frame doesn't change by
    // itself and a new one has to be prepared.
    frame = view.prepare_frame();
    EXPECT_EQ(frame.tables->rows.size(), 3u);
    EXPECT_EQ(view.state().list.item_count(), 3);
    EXPECT_EQ(frame.header.meta, "Mar 5 \u00b7 09:07 \u2014 09:10 \u00b7 6 segments");
}

// A step moves the hit index and also seeks to the start of the hit's turn. The hit marks its row
// while playback is stopped; once a row click starts playing, the played row takes over although
// the hit is still current.
TEST_F(RecordViewWindow, HitsStepWithWrapMarkTheirRowWhileStoppedAndClose) {
    MainWindow& main = opened();
    auto& view = *m_view;
    FullRecordHits hits;
    for (std::size_t ix : {1U, 3U, 4U}) {
        hits.hits.push_back({.turn_index = ix, .start_sec = six_turns()[ix].start_sec});
    }
    // Writes the hits straight into the search state, so no query has to run and the index starts
    // at 0.
    halvet::testing::set_up(main.search()).fr_hits = hits;

    view.step_hit(/*forward=*/false);  // from the first to the last
    EXPECT_EQ(main.search().state().fr_hits->index, 2u);
    // The third hit is turn 4, which starts at 45 s. With no filter set, row and turn index are
    // the same, so row 4 is active.
    EXPECT_FLOAT_EQ(main.full_record().state().fr_position_sec, 45.0F);
    EXPECT_EQ(view.prepare_frame().tables->active, 4u);
    view.step_hit(/*forward=*/true);  // from the last to the first
    EXPECT_EQ(main.search().state().fr_hits->index, 0u);
    EXPECT_FLOAT_EQ(main.full_record().state().fr_position_sec, 12.0F);
    windows::main::RecordFrame frame = view.prepare_frame();
    EXPECT_EQ(frame.header.hits, "3 matches");
    EXPECT_EQ(frame.tables->active, 1u);

    // While playing, the played row is active; the row click plays from its turn.
    view.row_click(3);
    EXPECT_TRUE(main.full_record().state().fr_playing);
    EXPECT_FLOAT_EQ(main.full_record().state().fr_position_sec, 30.0F);
    // The current hit is still turn 1, so row 3 shows that playing takes precedence.
    EXPECT_EQ(view.prepare_frame().tables->active, 3u);

    view.close_hits();
    EXPECT_FALSE(main.search().state().fr_hits.has_value());
    EXPECT_FALSE(view.prepare_frame().header.hits.has_value());
    // With the hits gone, a step must leave the cursor where the row click put it.
    view.step_hit(true);  // nothing to step through
    EXPECT_FLOAT_EQ(main.full_record().state().fr_position_sec, 30.0F);
}

TEST_F(RecordViewWindow, SubtitleBarFlipsPriorityCyclesTheScaleAndClosingTheFilterClearsIt) {
    MainWindow& main = opened();
    auto& view = *m_view;
    const auto& fr = main.full_record().state();
    // A copy of the value is needed, because fr refers to the live state and changes with the
    // click.
    const bool source_first = fr.fr_source_first;
    view.priority_click();
    EXPECT_NE(fr.fr_source_first, source_first);
    // Changing the priority must not turn on the dual display.
    EXPECT_FALSE(main.live().config().dual_display);

    struct Case {
        float from;
        float to;
    };
    // The steps are 1.0, 1.2 and 1.45, then back to 1.0. 1.2049 is near enough to count as 1.2 and
    // moves on to 1.45, while 1.3 matches no step and restarts at 1.0.
    for (const Case& c : {Case{1.2049F, 1.45F}, Case{1.3F, 1.0F}, Case{1.45F, 1.0F}, Case{1.0F, 1.2F}}) {
        main.live().config_owner().choose_font_scale(c.from);
        view.font_scale_click();
        EXPECT_FLOAT_EQ(main.live().config().font_scale, c.to) << c.from;
    }

    view.filter_toggle();
    EXPECT_TRUE(fr.fr_filter_open);
    main.full_record().set_filter("B");
    // Closing the filter bar also drops the chosen speaker; otherwise rows would stay hidden with
    // no control in view to bring them back.
    view.filter_toggle();
    EXPECT_FALSE(fr.fr_filter_open);
    EXPECT_FALSE(fr.fr_filter.has_value());
}

TEST_F(RecordViewWindow, BeatClickClosesThePanelAndPlaysFromItsStart) {
    MainWindow& main = opened();
    auto& view = *m_view;
    // Beat rows are put into the frame while the panel is open, so it has to be opened before they
    // can be checked.
    view.toggle_summary();
    windows::main::RecordFrame frame = view.prepare_frame();
    ASSERT_TRUE(frame.summary.has_value());
    EXPECT_EQ(frame.summary->right, "Collapse");
    ASSERT_EQ(frame.beat_rows.size(), 3u);
    EXPECT_TRUE(frame.beat_rows[0].current);

    view.beat_click(1);
    // One click does three things: it closes the panel, moves to the beat's start at 60 s and
    // starts playing. The closed bar then shows "Budget", the beat that begins there, and the
    // frame has no beat rows.
    EXPECT_FALSE(main.full_record().state().fr_summary_open);
    EXPECT_TRUE(main.full_record().state().fr_playing);
    EXPECT_FLOAT_EQ(main.full_record().state().fr_position_sec, 60.0F);
    EXPECT_EQ(view.prepare_frame().summary->text, "Budget");
    EXPECT_TRUE(view.prepare_frame().beat_rows.empty());
}

TEST_F(RecordViewWindow, JumpPillAfterAHandScrollAndItsReturn) {
    // Forty rows make the list much longer than the 400 px viewport, so it can be scrolled to
    // either side of row 20.
    m_id = insert_meeting([] {
        std::vector<Turn> turns;
        for (std::uint32_t i = 0; i < 40; ++i) {
            turns.push_back(record_turn(i % 2 == 0 ? "A" : "B", i * 10, "line"));
        }
        return turns;
    }());
    MainWindow& main = build();
    main.full_record().open_full_record();
    auto& view = *m_view;
    view.prepare_frame();
    // Comes after a first frame, which gives the list its items, and before any scrolling, which
    // works against the viewport height.
    view.measure_list({.viewport_height = 400});
    view.row_click(20);  // active row 20, following
    const auto& follow = main.full_record().state().follow;
    ASSERT_EQ(follow.fr_active_turn, 20u);
    EXPECT_FALSE(view.prepare_frame().jump_pill.has_value());

    // The pill stays hidden while following, so following has to end before the scroll position
    // can matter.
    main.full_record().stop_following();  // the user scrolled away
    view.scroll_list_to(0);
    EXPECT_EQ(view.prepare_frame().jump_pill, record::PillArrow::Down);
    view.scroll_list_to_row(39);
    EXPECT_EQ(view.prepare_frame().jump_pill, record::PillArrow::Up);
    // A jump leaves three rows above the active one, 20 − 3 = 17. The offset then equals the
    // target and the distance is 0, under the 24 px the pill needs.
    view.scroll_list_to_row(17);  // where a jump puts row 20
    EXPECT_FALSE(view.prepare_frame().jump_pill.has_value());

    view.scroll_list_to(0);
    // Following resumes and the active row stays at 20; the jump moves the list, not the playback.
    view.jump_to_current();
    EXPECT_TRUE(follow.fr_follow);
    EXPECT_EQ(follow.fr_active_turn, 20u);
    EXPECT_FALSE(view.prepare_frame().jump_pill.has_value());
}

// Uses a second view on the same window, as the export service has to be replaced before a
// controller takes its services.
TEST_F(RecordViewWindow, BackClosesTheViewAndMovesTheTourOnAtItsDemoStep) {
    MainWindow& main = opened();
    std::vector<std::pair<std::string, session_io::ScriptFormat>> exports;
    windows::main::RecordViewServices services = record_view_services(peers_of(main));
    // Records the calls in place of a real export. The id must be that of the viewed meeting, in
    // the order the formats were asked for.
    services.export_script = [&](const std::string& id, session_io::ScriptFormat format) {
        exports.emplace_back(id, format);
    };
    windows::main::RecordViewController view(std::move(services));

    view.export_script(session_io::ScriptFormat::Txt);
    view.export_script(session_io::ScriptFormat::Srt);
    EXPECT_EQ(exports, (std::vector<std::pair<std::string, session_io::ScriptFormat>>{
                           {m_id, session_io::ScriptFormat::Txt}, {m_id, session_io::ScriptFormat::Srt}}));

    // No tour, or one at another step: the view only closes.
    view.back();
    EXPECT_FALSE(main.full_record().state().full_record_open);
    // A started tour stands at Welcome. Going back there closes the view and leaves the step
    // unchanged.
    main.tour().start_tour();
    main.full_record().open_full_record();
    view.back();
    EXPECT_EQ(main.tour().step(), tour::TourStep::Welcome);
    main.full_record().open_full_record();
    // Sets the step directly, without walking through the steps before it.
    halvet::testing::set_up(main.tour()).step = tour::TourStep::PlayDemo;
    // Playback is started so that the check after back() shows it being stopped.
    main.full_record().fr_play_from(3.0F);
    view.back();
    EXPECT_FALSE(main.full_record().state().full_record_open);
    EXPECT_FALSE(main.full_record().state().fr_playing);
    // Leaving the full record at the demo step counts as finishing it, so the tour goes on to
    // Language.
    EXPECT_EQ(main.tour().step(), tour::TourStep::Language);
}

// The record still has its times and summary, so the header keeps date and range and counts 0
// segments. With no turns there are no speakers to choose from, and the filter toggle is hidden.
TEST_F(RecordViewWindow, AMeetingWithoutTurnsShowsTheEmptyTranscript) {
    m_id = insert_meeting({});
    MainWindow& main = build();
    main.full_record().open_full_record();
    const windows::main::RecordFrame frame = m_view->prepare_frame();
    EXPECT_TRUE(frame.empty);
    EXPECT_EQ(frame.header.meta, "Mar 5 \u00b7 09:07 \u2014 09:10 \u00b7 0 segments");
    EXPECT_FALSE(frame.subtitle.filter_toggle);
}

}  // namespace
}  // namespace halvet::test
