// The saved-meeting view's controller in a window built as the application builds it, on a real meeting database:
// to-dos saved, the quote cursor and its reset by a selection, Listen, Extract through the extraction job, the AI
// suggestions and the talk share kept until the meeting changes.
#include "app/core/windows/main/detail/saved_view_controller.h"

#include "app/core/live/window_sessions.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

// Exercises the saved view's controller inside a MainWindow over a database that holds two
// meetings. SetUp stores both before it builds the window, and the tests start with the newer one,
// Weekly, on view. A test acts through the controller or the meeting list, then reads the outcome
// from view() and state(), from the window's other controllers, or from the record loaded back.
// Saving and extraction finish later, so those tests pump the Qt event loop until the result
// appears.
class SavedViewControllerTest : public test::MainWindowServicesTest {
protected:
    // A meeting with three to-dos [A open, B done, C open], three quotes and suggested tags; newer than `plain`.
    void SetUp() override {
        // The base set-up runs before the first insert and before the window is built.
        MainWindowServicesTest::SetUp();
        PersistedSession empty;
        empty.title = "Plain";
        empty.date = "2026-03-04";
        plain = insert(empty, 1);
        PersistedSession full;
        full.title = "Weekly";
        full.date = "2026-03-05";
        full.elapsed_sec = 3600;
        full.products.tldr = {"first", "second"};
        full.products.actions = {{.text = "A"}, {.text = "B", .done = true}, {.text = "C"}};
        full.products.quotes = {{.speaker = "A", .sec = 0, .source = "one"},
                                {.speaker = "B", .sec = 60, .source = "two"},
                                {.speaker = "A", .sec = 125, .source = "three"}};
        full.products.tag_matches = {{.name = "alpha", .confidence = 0.9f},
                                     {.name = "beta", .confidence = 0.8f},
                                     {.name = "gamma", .confidence = 0.75f}};
        weekly = insert(full, 2);
        main = new MainWindow(&host);
    }

    std::string insert(const PersistedSession& record, std::int64_t created_at) {
        // A failed insert is reported without stopping the test, because gtest's ASSERT macros
        // cannot be used in a function that returns a value. The caller then gets an empty id.
        auto id = db::insert_session(record, created_at);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
        return id ? std::to_string(*id) : std::string();
    }
    std::optional<PersistedSession> stored(const std::string& id) {
        // The load result wraps an optional record, so a failed load and a meeting that is not
        // there both come back as nullopt.
        auto record = db::load_session(id);
        return record ? *record : std::nullopt;
    }
    SavedViewController& saved() { return main->saved_view(); }

    QObject host;
    MainWindow* main = nullptr;
    std::string plain;
    std::string weekly;
};

TEST_F(SavedViewControllerTest, TodoClickFlipsItsOwnIndexAndIsSaved) {
    ASSERT_EQ(main->sessions().viewed.id, weekly);
    history::SavedView view = saved().view();
    ASSERT_EQ(view.todos.size(), 3u);
    // Open to-dos are listed before done ones, so the stored order A, B, C is shown as A, C, B. B
    // is in row 2 but keeps its stored index 1, and toggle_todo takes that index, not the row.
    EXPECT_EQ(view.todos[2].text, "B");

    saved().toggle_todo(view.todos[2].index);
    // The counter is open to-dos over all of them: reopening B makes it three of three at once,
    // before the save has landed.
    EXPECT_EQ(saved().view().todo_counter, "3 / 3");
    // The write finishes after the call returns, so the record is polled while events are
    // processed.
    EXPECT_TRUE(testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        auto record = stored(weekly);
        return record && !record->products.actions[1].done;
    }));
    saved().toggle_todo(7);  // stale: nothing
    EXPECT_EQ(saved().view().todo_counter, "3 / 3");
}

TEST_F(SavedViewControllerTest, QuoteCursorWrapsAndASelectionResetsIt) {
    // The cursor starts at 0, so one step back wraps to index 2, the last of the three quotes.
    saved().previous_quote();
    history::SavedView view = saved().view();
    ASSERT_TRUE(view.quote);
    EXPECT_EQ(view.quote->counter, "3 / 3");
    EXPECT_EQ(view.quote->texts.primary, "three");
    EXPECT_EQ(view.quote->meta, "Speaker A · 13:17");

    // Listen opens the full record at the current quote's own second, 125 for the third quote.
    saved().listen();
    const auto& record = main->full_record().state();
    EXPECT_TRUE(record.full_record_open);
    EXPECT_FLOAT_EQ(record.fr_position_sec, 125.0f);
    EXPECT_TRUE(record.fr_playing) << "asked to play once the player is built";

    // Scroll and cursor are both away from zero here, so the zeros read after the selection can
    // only come from the reset.
    saved().set_detail_scroll(240);
    main->list().select_row(plain);
    EXPECT_EQ(saved().state().quote_index, 0u);
    EXPECT_EQ(saved().state().detail_scroll, 0);
    EXPECT_FALSE(saved().view().quote);
}

TEST_F(SavedViewControllerTest, ExtractGoesThroughTheExtractionJob) {
    main->list().select_row(plain);
    EXPECT_EQ(saved().view().summary_block, history::SummaryBlock::NotExtracted);
    // The fixture keeps every job from text generation: the job registers and fails, and the empty meeting shows
    // the failure with Retry.
    saved().extract();
    // Both conditions are needed: "not running" alone also holds before the job is registered.
    ASSERT_TRUE(testing_shell::eventually([&] {
        QCoreApplication::processEvents();
        return main->summary().state().jobs.contains(plain) && !main->summary().extraction_running(plain);
    }));
    history::SavedView view = saved().view();
    EXPECT_EQ(view.summary_block, history::SummaryBlock::Failed);
    EXPECT_TRUE(view.failed_text.starts_with("Extraction failed: ")) << view.failed_text;

    // While a job runs, Extract and Retry change nothing.
    halvet::testing::set_up(main->summary()).jobs[plain] = halvet::summaries::ExtractJob{
        halvet::summaries::ExtractJob::Running{.step = {.stage = halvet::summaries::ExtractionProgress::Stage::Final}}};
    // The planted job is at its final stage. If Extract started a new one, that stage's progress
    // text would not still be shown below.
    saved().extract();
    EXPECT_TRUE(main->summary().extraction_running(plain));
    EXPECT_EQ(saved().view().extraction.progress, "Generating final summary…");
}

TEST_F(SavedViewControllerTest, TheThirdChipAdoptsExactlyItsTag) {
    std::optional<history::AiBlock> block = saved().view().ai;
    ASSERT_TRUE(block);
    ASSERT_EQ(block->chips.size(), 3u);
    EXPECT_EQ(block->chips[2].name, "gamma");
    EXPECT_TRUE(block->adopt_all);

    // The argument is the chip's position, so 2 means gamma. The adopted tag leaves the
    // suggestions, and alpha and beta keep their order.
    saved().adopt_tag(2);
    EXPECT_EQ(main->sessions().viewed.tags, std::vector<std::string>{"gamma"});
    block = saved().view().ai;
    ASSERT_TRUE(block);
    ASSERT_EQ(block->chips.size(), 2u);
    EXPECT_EQ(block->chips[1].name, "beta");

    // Two suggestions are still left at this point, so the block disappears because of the
    // dismissal and not because it ran empty.
    saved().dismiss_suggestions();
    EXPECT_FALSE(saved().view().ai);
}

TEST_F(SavedViewControllerTest, TalkShareIsKeptUntilTheSpeakersChange) {
    Session& viewed = main->sessions().viewed;
    viewed.speakers = {{.label = "A", .name = "Ann", .talk_pct = 0.25f},
                       {.label = "B", .name = "Bo", .talk_pct = 0.75f}};
    // Rows are ordered by share, largest first: Bo with 0.75 comes before Ann with 0.25, although
    // Ann is first among the speakers.
    const history::TalkShare* first = &saved().talk_share();
    ASSERT_EQ(first->rows.size(), 2u);
    EXPECT_EQ(first->rows[0].name, "Bo");
    EXPECT_EQ(first->rows[0].percent, "75%");

    // Only a percentage changes, with the same speakers in the same order. That is enough to
    // rebuild the rows, and Ann's 0.9 now beats Bo's 0.75.
    viewed.speakers[0].talk_pct = 0.9f;
    EXPECT_EQ(saved().talk_share().rows[0].name, "Ann");
}

TEST_F(SavedViewControllerTest, ViewedModeIsTheStoredOne) {
    EXPECT_EQ(main->viewed_session_mode(), SessionMode::Translate);
    // The first stat is the length of the meeting: the stored 3600 seconds read as one hour.
    EXPECT_EQ(saved().view().stats.front().value, "1:00:00");
}

}  // namespace
}  // namespace halvet::windows::main
