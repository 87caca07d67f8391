// The session list controller on a real meeting database: selection, arrow keys, pins and to-dos, reloading and
// the memoised search.
#include "app/core/windows/main/list/session_list_controller.h"

#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/tests/store/test_support.h"
#include "base/clock.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace halvet {
namespace {

using testing::FakeListWindow;
using testing::FakeSelection;

Turn turn(std::uint32_t seq, std::string speaker, std::string source, std::string target) {
    Turn t;
    t.seq = seq;
    t.speaker = std::move(speaker);
    t.start_sec = seq * 5;
    t.source_text = std::move(source);
    t.target_text = std::move(target);
    return t;
}

class SessionListControllerTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto services = SessionListServices::standard();
        services.open = [this] {
            ++opens;
            return db::open();
        };
        services.run_background = [](std::move_only_function<void()> job) { job(); };
        services.edit_session = [this](std::string_view id, const db::SessionEdit& change) { return edit(id, change); };
        services.load_sessions = [this] { return load(); };
        list = std::make_unique<SessionListController>(window, selection, std::move(services), nullptr, &m_log);
        QObject::connect(list.get(), &entity::Entity::notified, [this] { ++notifications; });
    }

    void TearDown() override {
        list.reset();
        StoreTest::TearDown();
    }

    // Stores a meeting dated `date`, newest last; `source` and `translation` each get one turn.
    std::string store(std::string title, std::string date, std::int64_t created_at = 1) {
        PersistedSession record;
        record.title = std::move(title);
        record.date = std::move(date);
        auto id = db::insert_session(record, created_at);
        EXPECT_TRUE(id.has_value()) << id.error();
        return std::to_string(*id);
    }

    void add_turns(const std::string& id) {
        auto c = conn();
        const std::array<db::TurnSet, 2> sets = {
            db::TurnSet{SegmentationMode::Translation, {turn(1, "A", "Hallo Budget", "hello budget")}},
            db::TurnSet{SegmentationMode::Source, {turn(1, "A", "Hallo", "hello"), turn(2, "B", "Tschüss", "bye")}}};
        auto saved = db::replace_turn_sets_on(c, id, sets, 1);
        ASSERT_TRUE(saved.has_value()) << saved.error();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    int settled_notifications() {
        settle();
        return std::exchange(notifications, 0);
    }

    PersistedSession stored(const std::string& id) {
        auto record = db::load_session(id);
        EXPECT_TRUE(record.has_value() && *record);
        return record && *record ? **record : PersistedSession{};
    }

    // Waits for every write of the meeting submitted so far.
    static void drain_writes(const std::string& id) {
        (void)db::session_writes().submit(id, [] { return true; }).blocking_recv();
    }

    std::function<Result<bool>(std::string_view, const db::SessionEdit&)> edit =
        [](std::string_view id, const db::SessionEdit& change) { return db::edit_session(id, change); };
    std::function<Result<std::vector<PersistedSession>>()> load = [] { return db::load_sessions(); };
    // Mid-June 2026: every meeting of the tests is Earlier.
    clock::ManualClock m_clock{1'781'500'000'000};
    clock::ScopedClock m_scoped_clock{m_clock};
    FakeListWindow window;
    FakeSelection selection;
    std::unique_ptr<SessionListController> list;
    int opens = 0;
    int notifications = 0;
};

TEST_F(SessionListControllerTest, SelectingASavedMeetingReadsItOnOneConnection) {
    const std::string id = store("Budget review", "2026-03-08");
    add_turns(id);
    // B's count is of the priority's set, which none of its turns is in; C no turn names at all.
    ASSERT_TRUE(db::save_speakers(id, {{.sid = "s1", .key = "A", .name = "Ana", .role = "peer", .turns = 2},
                                       {.sid = "s2", .key = "B", .name = "Bo", .role = "peer", .turns = 0},
                                       {.sid = "s4", .key = "C", .name = "Silent", .role = "peer", .turns = 0},
                                       {.sid = "s3", .key = "我", .name = "Me", .role = "me", .turns = 0}})
                    .has_value());
    list->reload_persisted();
    opens = 0;
    selection.set = SegmentationMode::Source;
    selection.demo_id = "999";
    list->select_row(id);

    EXPECT_EQ(opens, 1);
    EXPECT_EQ(list->state().selected_id, id);
    ASSERT_TRUE(selection.shown);
    EXPECT_EQ(selection.shown->session.title, "Budget review");
    ASSERT_EQ(selection.shown->data.turns.size(), 2U);  // the priority's set
    EXPECT_EQ(selection.shown->data.turns[1].source_text, "Tschüss");
    std::vector<std::string> speakers;
    for (const Speaker& speaker : selection.shown->session.speakers) {
        speakers.push_back(speaker.label);
    }
    // No turns: left out unless the user's own.
    EXPECT_EQ(speakers, (std::vector<std::string>{"A", "B", "我"}));
    EXPECT_EQ(selection.decodes, (std::vector<std::string>{id}));
    EXPECT_EQ(selection.calls,
              (std::vector<std::string>{"reset " + id, "clear chat scroll", "project"}));  // not the tour's demo
    EXPECT_EQ(settled_notifications(), 1);

    // The same meeting again keeps the chat positions; the live one opens no connection.
    selection.calls.clear();
    selection.live = Session{};
    selection.live->id = "live-1";
    selection.live->title = "Now";
    selection.assistant = true;
    list->select_row(id);
    list->select_row("live-1");
    EXPECT_EQ(opens, 2);
    ASSERT_TRUE(selection.shown_live);
    EXPECT_EQ(selection.shown_live->title, "Now");
    EXPECT_EQ(list->state().selected_id, "live-1");
    EXPECT_EQ(selection.calls, (std::vector<std::string>{"reset " + id, "project", "threads", "reset live-1",
                                                         "clear chat scroll", "threads"}));
}

TEST_F(SessionListControllerTest, AnUnknownIdOnlySelectsAndTheDemoHandsOverToTheTour) {
    list->reload_persisted();
    opens = 0;
    list->select_row("77");
    EXPECT_EQ(list->state().selected_id, "77");
    EXPECT_FALSE(selection.shown);
    EXPECT_TRUE(selection.decodes.empty());
    EXPECT_EQ(opens, 0);

    const std::string demo = store("Demo", "2026-03-08");
    list->reload_persisted();
    selection.demo_id = demo;
    selection.calls.clear();
    list->select_row(demo);
    EXPECT_EQ(selection.calls.back(), "tour open demo");
}

TEST_F(SessionListControllerTest, ArrowKeysMoveOverVisibleRowsAndScrollThemIntoView) {
    for (const char* date : {"2026-01-05", "2026-01-04", "2026-01-03"}) {
        store(std::string("Meeting ") + date, date);
    }
    list->reload_persisted();
    std::vector<std::string> ids;
    for (const auto& row : list->state().session_rows) {
        ids.push_back(row.id);
    }
    ASSERT_EQ(ids.size(), 3U);

    // No selection: Down takes the first row, Up the last.
    list->select_adjacent_session(1);
    EXPECT_EQ(list->state().selected_id, ids[0]);
    EXPECT_EQ(list->state().list_scroll, (ListScrollRequest{ListScrollRequest::Kind::IntoView, 1}));
    list->clear_selection();
    list->select_adjacent_session(-1);
    EXPECT_EQ(list->state().selected_id, ids[2]);
    EXPECT_EQ(list->state().list_scroll->position, 3U);

    // Down on the last row stays without a notify.
    settled_notifications();
    list->select_adjacent_session(1);
    EXPECT_EQ(list->state().selected_id, ids[2]);
    EXPECT_EQ(settled_notifications(), 0);
    list->select_adjacent_session(-1);
    EXPECT_EQ(list->state().selected_id, ids[1]);
    list->select_adjacent_session(0);
    EXPECT_EQ(list->state().selected_id, ids[1]);

    // A selection the filter hides counts as none; a pinned row adds the pinned group's title.
    list->toggle_pin(ids[2]);
    drain_writes(ids[2]);
    list->set_rail_filter(RailFilter::Pinned);
    list->select_adjacent_session(-1);
    EXPECT_EQ(list->state().selected_id, ids[2]);
    EXPECT_EQ(list->state().list_scroll->position, 1U);
    list->set_rail_filter(RailFilter::All);
    EXPECT_EQ(list->flat_row_position(ids[2]), 1U);
    EXPECT_EQ(list->flat_row_position(ids[0]), 3U);
    EXPECT_EQ(list->flat_row_position(ids[1]), 4U);
}

TEST_F(SessionListControllerTest, QuickTogglesLeaveTheStoredRecordInTheLastState) {
    const std::string id = store("Planning", "2026-03-01");
    PersistedSession record = stored(id);
    record.id = id;
    record.products.actions = {{.text = "write minutes"}, {.text = "send invite"}};
    ASSERT_TRUE(db::save_session(record).has_value());
    list->reload_persisted();

    // The first save waits until both toggles are queued.
    auto release = std::make_shared<std::promise<void>>();
    auto first = std::make_shared<bool>(true);
    edit = [release, first, gate = release->get_future().share()](std::string_view at, const db::SessionEdit& change) {
        if (std::exchange(*first, false)) {
            gate.wait();
        }
        return db::edit_session(at, change);
    };
    list->toggle_pin(id);
    list->toggle_pin(id);
    list->toggle_session_action(id, 1);
    list->toggle_session_action(id, 1);
    list->toggle_session_action(id, 0);
    release->set_value();
    drain_writes(id);

    const PersistedSession after = stored(id);
    EXPECT_FALSE(after.pinned);
    EXPECT_TRUE(after.products.actions[0].done);
    EXPECT_FALSE(after.products.actions[1].done);
    EXPECT_FALSE(list->state().session_rows.front().pinned);
    EXPECT_EQ(selection.calls, (std::vector<std::string>{"viewed pinned " + id + " on", "viewed pinned " + id + " off",
                                                         "viewed action " + id + " 1", "viewed action " + id + " 1",
                                                         "viewed action " + id + " 0"}));

    // A bad index or id changes nothing and does not notify.
    settled_notifications();
    list->toggle_session_action(id, 2);
    list->toggle_pin("404");
    list->toggle_session_action("404", 0);
    EXPECT_EQ(settled_notifications(), 0);
    EXPECT_EQ(selection.calls.size(), 5U);
}

// The list's copy of a meeting is older than the store while another writer (the summary, an extraction) saves it:
// a toggle saves its one change onto the record as stored, so neither write is lost.
TEST_F(SessionListControllerTest, TogglesKeepWhatWasStoredSinceTheListReadTheMeeting) {
    const std::string id = store("Planning", "2026-03-01");
    ASSERT_TRUE(db::edit_session(id, [](PersistedSession& r) {
                    r.products.actions = {{.text = "write minutes"}, {.text = "send invite"}};
                }).has_value());
    list->reload_persisted();

    // Meanwhile the summary is rewritten: new TL;DR and tags, and the to-dos come back in another order.
    ASSERT_TRUE(db::edit_session(id, [](PersistedSession& r) {
                    r.title = "Planning (summarised)";
                    r.products.tldr = {"Budget agreed"};
                    r.products.actions = {{.text = "send invite"}, {.text = "write minutes"}, {.text = "book room"}};
                    r.tags = {"budget"};
                }).has_value());
    list->toggle_pin(id);
    list->toggle_session_action(id, 0);  // "write minutes" in the list's copy; another to-do now stands there
    list->toggle_session_action(id, 1);  // "send invite" in the list's copy; "write minutes" as stored
    drain_writes(id);

    const PersistedSession after = stored(id);
    EXPECT_TRUE(after.pinned);
    EXPECT_EQ(after.title, "Planning (summarised)");
    EXPECT_EQ(after.products.tldr, std::vector<std::string>{"Budget agreed"});
    EXPECT_EQ(after.tags, std::vector<std::string>{"budget"});
    ASSERT_EQ(after.products.actions.size(), 3U);
    EXPECT_FALSE(after.products.actions[0].done);
    EXPECT_FALSE(after.products.actions[1].done);
    EXPECT_FALSE(after.products.actions[2].done);

    // A meeting deleted meanwhile is not brought back by a toggle.
    auto c = conn();
    ASSERT_TRUE(db::execute(c, "DELETE FROM sessions WHERE id = ?1;", std::stoll(id)).has_value());
    list->toggle_pin(id);
    drain_writes(id);
    EXPECT_FALSE(db::load_session(id).value().has_value());
    EXPECT_TRUE(warnings().empty());
}

TEST_F(SessionListControllerTest, AFailedToggleSaveIsLogged) {
    const std::string id = store("Planning", "2026-03-01");
    list->reload_persisted();
    edit = [](std::string_view, const db::SessionEdit&) -> Result<bool> { return err("disk full"); };
    list->toggle_pin(id);
    drain_writes(id);
    EXPECT_EQ(warnings(), (std::vector<std::string>{"toggle pin " + id + ": disk full"}));
}

TEST_F(SessionListControllerTest, ReloadingKeepsTheLiveRowAndCollapsesDuplicates) {
    const std::string older = store("Older", "2026-03-01", 1);
    const std::string newer = store("Newer", "2026-03-02", 2);
    list->reload_persisted();
    EXPECT_EQ(window.name_reloads, 1);
    ASSERT_EQ(list->state().session_rows.size(), 2U);
    EXPECT_EQ(list->state().session_rows[0].id, newer);

    // Recording the newer meeting: its live row stays on top and its stored row goes.
    SessionListItem live_row = list->state().session_rows[0];
    live_row.live = true;
    live_row.title = "Recording";
    list->put_live_row(live_row);
    window.recording = true;
    list->reload_persisted();
    ASSERT_EQ(list->state().session_rows.size(), 2U);
    EXPECT_TRUE(list->state().session_rows[0].live);
    EXPECT_EQ(list->state().session_rows[0].title, "Recording");
    EXPECT_EQ(list->state().session_rows[1].id, older);

    // Duplicates collapse to the first.
    auto stored = db::load_sessions();
    ASSERT_TRUE(stored.has_value()) << stored.error();
    PersistedSession copy = stored->back();
    copy.title = "Second copy";
    stored->push_back(copy);
    load = [stored = *stored]() -> Result<std::vector<PersistedSession>> { return stored; };
    window.recording = false;
    list->reload_persisted();
    ASSERT_EQ(list->state().session_rows.size(), 3U);
    list->dedup_sessions();
    ASSERT_EQ(list->state().session_rows.size(), 2U);
    EXPECT_EQ(list->state().session_rows[1].title, "Older");
}

TEST_F(SessionListControllerTest, AFailingLoadKeepsTheListsAndAnEmptyListShowsTheEmptyState) {
    store("Kept", "2026-03-01");
    list->reload_persisted();
    list->select_row(list->state().session_rows[0].id);
    load = []() -> Result<std::vector<PersistedSession>> { return err("database is locked"); };
    list->reload_persisted();
    EXPECT_EQ(list->state().session_rows.size(), 1U);
    EXPECT_EQ(list->state().stored_sessions.size(), 1U);
    ASSERT_FALSE(warnings().empty());
    EXPECT_EQ(warnings().back(), "reload persisted sessions: database is locked");

    const std::string kept = list->state().session_rows[0].id;
    list->remove_row(kept);
    list->show_latest_saved();
    EXPECT_EQ(list->state().selected_id, std::nullopt);
    EXPECT_EQ(selection.calls.back(), "empty");
}

TEST_F(SessionListControllerTest, TextTermsMatchTheStoredTextsOnceTheirAnswerIsIn) {
    const std::string with_text = store("Weekly", "2026-03-01", 1);
    add_turns(with_text);
    const std::string titled = store("Budget titled", "2026-03-02", 2);
    list->reload_persisted();  // fills the search texts from the turns

    window.query = "budget";
    // The texts are read and matched on the background pool; the answer arrives through the UI loop.
    EXPECT_EQ(list::visible_order(list->visible_buckets()), (std::vector<std::string>{titled}));
    settle();
    EXPECT_EQ(list::visible_order(list->visible_buckets()), (std::vector<std::string>{titled, with_text}));
    // A new row of a live meeting is re-tested on each tick; the stored answers are kept.
    const int opened = opens;
    std::vector<Turn> live_turns = {turn(1, "A", "kein Budget", "no budget")};
    window.recording = true;
    window.live = LiveRowData{.title = "Live", .turns = &live_turns};
    SessionListItem live_row;
    live_row.id = "live";
    live_row.live = true;
    list->put_live_row(live_row);
    EXPECT_EQ(list::visible_order(list->visible_buckets()), (std::vector<std::string>{"live", titled, with_text}));
    live_turns[0].target_text = "no plan";
    live_turns[0].source_text = "kein Plan";
    EXPECT_EQ(list::visible_order(list->visible_buckets()), (std::vector<std::string>{titled, with_text}));
    EXPECT_EQ(opens, opened);
}

// The search's hits run takes the list's own answer: whoever asks gets it once it is in, at once after that.
TEST_F(SessionListControllerTest, TheStoredTextsAnswerGoesToWhoeverWaitsForIt) {
    const std::string with_text = store("Weekly", "2026-03-01", 1);
    add_turns(with_text);
    const std::string titled = store("Budget titled", "2026-03-02", 2);
    list->reload_persisted();

    using Answer = std::optional<std::set<std::string>>;  // none: the texts could not be read
    std::vector<std::pair<std::string, Answer>> answers;
    const auto ask = [&](std::string terms) {
        list->when_text_matches({terms}, [&answers, terms](const StoredTextMatches* matched) {
            answers.emplace_back(
                terms, matched != nullptr ? Answer(std::set(matched->begin(), matched->end())) : std::nullopt);
        });
    };
    ask("plan");
    ask("budget");  // the list moved on: the call for "plan" is dropped
    EXPECT_TRUE(answers.empty()) << "the answer comes through the UI loop";
    settle();
    ASSERT_EQ(answers.size(), 1U);
    EXPECT_EQ(answers[0], (std::pair<std::string, Answer>{"budget", std::set{with_text, titled}}));

    const int opened = opens;
    ask("budget");
    ASSERT_EQ(answers.size(), 2U) << "an answer in is handed at once";
    EXPECT_EQ(answers[1], answers[0]);
    EXPECT_EQ(opens, opened);

    // Texts that cannot be read still answer, so no caller waits for ever.
    std::filesystem::create_directories(m_root);
    std::ofstream(m_root / "blocker") << "x";
    testing_shell::FakeEnv env;
    env.variables["XDG_DATA_HOME"] = (m_root / "blocker").string();
    configure_store(env.environment());
    list->matches_changed();
    ask("budget");
    settle();
    ASSERT_EQ(answers.size(), 3U);
    EXPECT_EQ(answers[2], (std::pair<std::string, Answer>{"budget", std::nullopt}));
    ask("budget");
    ASSERT_EQ(answers.size(), 4U);
    EXPECT_EQ(answers[3].second, std::nullopt);
}

TEST_F(SessionListControllerTest, CalendarClicksMoveTheDayMonthAndRange) {
    list->calendar_set_granularity(CalendarGranularity::Day);
    list->calendar_click_day({2026, 4, 1});
    EXPECT_EQ(list->state().calendar_month, (YearMonth{2026, 4}));
    const DayRange day = list->calendar_range();
    list->calendar_step_month(-1);
    EXPECT_EQ(list->state().calendar_month, (YearMonth{2026, 3}));
    EXPECT_EQ(list->calendar_range(), day);  // the day's range does not follow the shown month
    list->calendar_set_granularity(CalendarGranularity::Month);
    EXPECT_EQ(list->calendar_range().first, calendar::day_number({2026, 3, 1}));
    EXPECT_EQ(list->calendar_grid().size(), 6U);
}

// A meeting only in the store joins the records newest first: before the first older one, after equals.
TEST_F(SessionListControllerTest, AnAdoptedRecordJoinsTheRecordsAtItsPlaceNewestFirst) {
    struct Case {
        std::int64_t created_at;
        std::vector<std::string> order;
    };
    const std::vector<Case> cases = {
        {.created_at = 400, .order = {"new", "a", "b", "c"}},
        {.created_at = 250, .order = {"a", "new", "b", "c"}},
        {.created_at = 200, .order = {"a", "b", "new", "c"}},
        {.created_at = 50, .order = {"a", "b", "c", "new"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.created_at);
        testing::forget_records(*list);
        for (auto [id, created_at] : {std::pair{"a", 300}, std::pair{"b", 200}, std::pair{"c", 100}}) {
            PersistedSession record;
            record.id = id;
            record.created_at = created_at;
            list->adopt_stored_record(record);
        }
        PersistedSession adopted;
        adopted.id = "new";
        adopted.created_at = c.created_at;
        list->adopt_stored_record(adopted);
        std::vector<std::string> order;
        for (const PersistedSession& record : list->state().stored_sessions) {
            order.push_back(record.id);
        }
        EXPECT_EQ(order, c.order);
    }
}

TEST_F(SessionListControllerTest, MarkingTheShownMeetingSelectsItWithoutReadingIt) {
    const std::string id = store("Budget review", "2026-03-08");
    list->reload_persisted();
    opens = 0;
    list->mark_selected(id);
    EXPECT_EQ(list->state().selected_id, std::optional<std::string>(id));
    EXPECT_EQ(opens, 0);
}

// The pane's clicks: a hit line opens the full-record view at the nearest hit; a footer chip searches its tag.
class SessionListClicksTest : public SessionListControllerTest {
protected:
    void SetUp() override {
        SessionListControllerTest::SetUp();
        list->set_click_port(&clicks);
    }

    // Six turns ten seconds apart; the even ones mention the budget (starts 0, 20 and 40).
    std::string store_budget_meeting() {
        const std::string id = store("Budget review", "2026-03-08");
        std::vector<Turn> turns;
        for (std::uint32_t i = 0; i < 6; ++i) {
            turns.push_back(turn(i + 1, "A", "x", i % 2 == 0 ? "the budget item" : "other"));
            turns.back().start_sec = i * 10;
        }
        auto c = conn();
        const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, turns},
                                                 db::TurnSet{SegmentationMode::Source, turns}};
        EXPECT_TRUE(db::replace_turn_sets_on(c, id, sets, 1).has_value());
        list->reload_persisted();
        return id;
    }

    testing::FakeListClicks clicks{selection};
};

TEST_F(SessionListClicksTest, AHitClickOpensTheFullRecordAtTheHitNearestTheClickedTurn) {
    const std::string id = store_budget_meeting();
    window.query = "budget";
    list->hit_click(id, 3);  // 30 s: the hits at 20 and 40 tie, the first wins
    EXPECT_EQ(list->state().selected_id, id);
    EXPECT_EQ(clicks.opened, 1);
    ASSERT_TRUE(clicks.shown);
    EXPECT_EQ(clicks.shown->hits.size(), 3U);
    EXPECT_EQ(clicks.shown->index, 1U);
    EXPECT_FALSE(clicks.shown->capped);

    // An open view is not opened again; a turn index out of range takes the first hit.
    list->hit_click(id, 99);
    EXPECT_EQ(clicks.opened, 1);
    EXPECT_EQ(clicks.shown->index, 0U);

    // Without a text term the click only selects.
    clicks.shown.reset();
    window.query = "#work";
    list->hit_click(id, 3);
    EXPECT_FALSE(clicks.shown);
    EXPECT_EQ(clicks.opened, 1);
}

TEST_F(SessionListClicksTest, AFooterChipSearchesItsTagAndTheActiveOneClearsTheSearch) {
    list->set_rail_filter(RailFilter::Pinned);
    list->footer_click("##Q3 plan", false);
    EXPECT_EQ(clicks.text, "#Q3 plan");
    EXPECT_TRUE(clicks.suggest_dismissed);
    EXPECT_EQ(clicks.list_shown, 1);
    EXPECT_EQ(list->state().rail_filter, RailFilter::All);

    list->footer_click("Q3", true);
    EXPECT_EQ(clicks.clears, 1);
    EXPECT_EQ(clicks.text, "");
    EXPECT_EQ(clicks.list_shown, 1);
}

}  // namespace
}  // namespace halvet
