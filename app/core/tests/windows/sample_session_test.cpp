// The built-in sample meeting: its content, and its place in the main window while nothing is stored.
#include "app/core/live/window_sessions.h"
#include "app/core/session_io/demo_session.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/session_io/demo_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/mock.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace halvet::test {
namespace {

// The sample is hand-written data whose totals are stored beside their parts, so an edit of one
// must keep the other in step. The checks below tie them together.
TEST(SampleSessionContent, EverySectionIsFilledAndConsistent) {
    const Session s = mock::session();
    EXPECT_EQ(s.id, "s-2026-05-28-1315");
    EXPECT_TRUE(s.finished);
    EXPECT_TRUE(s.pinned);
    EXPECT_EQ(s.duration_min, 47u);
    EXPECT_EQ(s.words_peer + s.words_self, 5130u);
    // This one must stop the test, because speakers[2] is read below.
    ASSERT_EQ(s.speakers.size(), 3u);
    // The start value 0u keeps the sum unsigned, like the turn counts it adds.
    EXPECT_EQ(std::accumulate(s.speakers.begin(), s.speakers.end(), 0u,
                              [](std::uint32_t sum, const Speaker& sp) { return sum + sp.turns; }),
              67u);
    // Talk shares are fractions of 1, not percentages. They are sums of floating-point values,
    // hence the tolerance.
    EXPECT_NEAR(std::accumulate(s.speakers.begin(), s.speakers.end(), 0.0,
                                [](double sum, const Speaker& sp) { return sum + sp.talk_pct; }),
                1.0, 1e-6);
    EXPECT_EQ(s.speakers[2].role, Role::Me);
    EXPECT_EQ(s.tags.size(), 3u);
    for (const std::string& tag : s.tags) {
        EXPECT_TRUE(tag.starts_with("#")) << tag;
    }

    const Summary& m = s.summary;
    EXPECT_EQ(m.tldr.size(), 3u);
    EXPECT_EQ(m.todos.size(), 4u);
    EXPECT_EQ(m.decisions.size(), 2u);
    EXPECT_EQ(m.next_steps.size(), 3u);
    EXPECT_EQ(m.chapters.size(), 4u);
    ASSERT_EQ(m.quotes.size(), 3u);
    // The projection reads each quote's key flag, so exactly one of the three quotes carries it.
    EXPECT_EQ(std::ranges::count(m.quotes, true, &KeyQuote::key), 1);
    // back() on an empty list is undefined, so the size is asserted first.
    ASSERT_EQ(m.moments.size(), 5u);
    EXPECT_TRUE(m.moments.back().text_en.starts_with("Decided:"));

    // Every time lies inside the meeting's 47 minutes.
    constexpr std::uint32_t kLength = 47 * 60;
    for (const auto& quote : m.quotes) {
        EXPECT_LT(quote.sec, kLength);
    }
    for (const auto& chapter : m.chapters) {
        EXPECT_LT(chapter.from_sec, kLength);
    }
    for (const auto& moment : m.moments) {
        EXPECT_LT(moment.sec, kLength);
        EXPECT_LE(moment.kind, 3);
    }
}

class SampleSessionWindow : public MainWindowServicesTest {};

// One window goes through the whole cycle: empty store, a meeting listed, a tour, the meeting
// opened, the meeting deleted. Each stage starts from the state the one before it left, so the
// order matters.
TEST_F(SampleSessionWindow, ViewedOnlyWhileNothingIsStored) {
    QObject host;
    // The window gets `host` as its parent, which deletes it at the end of the test; deleting it
    // here as well would free it twice.
    auto* main = new MainWindow(&host);
    EXPECT_EQ(main->sessions().viewed, mock::session());
    EXPECT_TRUE(main->list().state().session_rows.empty()) << "never listed";
    EXPECT_TRUE(db::load_sessions()->empty()) << "never stored";

    // A stored meeting replaces it.
    DemoStore demo;
    // The clip is put in place before the install that is to find it.
    demo.put_clip("t01-zh-CN-src.flac", 30000);
    auto installed = demo_session::ensure_demo_session(demo.data(), 0, "en-US", "zh-CN");
    ASSERT_TRUE(installed.has_value()) << installed.error();
    // The install returns a number, while the list and the store are asked with the id as text.
    const std::string id = std::to_string(installed->id);
    // Reloading fills the list but selects nothing, so `viewed` still holds the sample afterwards.
    main->list().reload_persisted();
    // Listed but not yet opened: the centre pane does not pass the sample off as that meeting, except for a tour step
    // that points at a button of the saved-meeting view.
    const auto centre = [&] { return windows::main::frame_layout(main->frame_facts(), 1400).centre; };
    EXPECT_EQ(main->sessions().viewed, mock::session());
    EXPECT_EQ(centre(), windows::main::CentrePane::Unselected);
    main->tour().start_tour();
    // Sets the step directly instead of walking the tour up to it.
    halvet::testing::set_up(main->tour()).step = tour::TourStep::ChatOpen;
    EXPECT_EQ(centre(), windows::main::CentrePane::History);
    halvet::testing::set_up(main->tour()).step = tour::TourStep::Language;
    EXPECT_EQ(centre(), windows::main::CentrePane::Unselected);
    // The tour ends before the row is selected, so the History pane seen next comes from the
    // selection and not from a tour step.
    main->tour().finish_tour();
    main->list().select_row(id);
    EXPECT_EQ(centre(), windows::main::CentrePane::History);
    EXPECT_EQ(main->sessions().viewed.id, id);
    EXPECT_EQ(main->sessions().viewed_extra.turns.size(), 12u);
    EXPECT_FALSE(main->sessions().viewed_peaks.empty());

    // Deleting the last one brings it back, with nothing of the deleted meeting left.
    main->meetings().request_delete_session(id);
    main->meetings().confirm_delete();
    // Two layers: the load itself succeeds, and the optional inside it is empty because no such
    // row is left.
    EXPECT_FALSE(db::load_session(id)->has_value());
    EXPECT_EQ(main->sessions().viewed, mock::session());
    EXPECT_FALSE(main->list().state().selected_id);
    EXPECT_TRUE(main->sessions().viewed_extra.turns.empty());
    EXPECT_FALSE(main->sessions().viewed_extra.timeline.has_value());
    EXPECT_TRUE(main->sessions().viewed_peaks.empty());
    EXPECT_TRUE(db::load_sessions()->empty());
}

}  // namespace
}  // namespace halvet::test
