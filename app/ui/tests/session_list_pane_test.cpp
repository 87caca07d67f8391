// The session list pane in the main window as start-up builds it, over meetings stored in a real data folder: row,
// hit-line, to-do and footer clicks, the row menu, the header, the import button and the calendar. A child run on the
// test X server saves a screenshot of the pane for review.
#include "app/ui/main/list/session_list_pane.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/menu.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/main/list/session_row.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/fake_screens.h"
#include "app/ui/tests/main_window_ground.h"

#include <QtCore/QPointer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

constexpr const char* kListPaneShotOut = "HALVET_LIST_PANE_SHOT_OUT";
// File name shared by the parent, which expects the picture, and the child, which writes it.
constexpr const char* kListPaneShotFile = "main-window-list-pane.png";

// Builds a turn whose source and target hold the same text, so a search finds it on either side.
Turn said(std::uint32_t seq, std::uint32_t start_sec, std::string text) {
    Turn turn;
    turn.seq = seq;
    turn.speaker = "A";
    turn.start_sec = start_sec;
    // Must stay a copy and come before the next line, which moves the string away.
    turn.source_text = text;
    turn.target_text = std::move(text);
    return turn;
}

// Three stored meetings: "Budget review" (tags Work and Q3, five budget turns), "Team sync" (tag Work, to-dos) and
// "Retro" (no tags), newest first in that order.
class SessionListPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_data.isValid());
        testing::set_up_main_window_ground(m_data.path());
        // The last argument is the creation time, and it alone orders the list: store() gives
        // every meeting the same date and start. So 3 puts "Budget review" on top and 1 puts
        // "Retro" last.
        m_retro = store("Retro", {}, {}, 1);
        m_sync = store("Team sync", {"Work"}, {{.text = "Send notes", .done = true}, {.text = "Book room"}}, 2);
        m_budget = store("Budget review", {"Work", "Q3"}, {{.text = "Draft plan"}}, 3);
        std::vector<Turn> turns;
        // The even values of i, 0, 2, 4, 6 and 8, carry the word "budget", which gives five
        // matching turns. Turn i starts at i * 10 seconds, so turn 6 starts at 60.
        for (std::uint32_t i = 0; i < 10; ++i) {
            turns.push_back(said(i + 1, i * 10, i % 2 == 0 ? "the budget grows" : "other business"));
        }
        auto conn = db::open();
        ASSERT_TRUE(conn.has_value());
        // Both segmentation modes get the same turns, so the hits do not depend on which one the
        // window reads.
        const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, turns},
                                                 db::TurnSet{SegmentationMode::Source, turns}};
        ASSERT_TRUE(db::replace_turn_sets_on(*conn, m_budget, sets, 1).has_value());
    }

    void TearDown() override {
        // m_main is null when open() was not called or failed early. The live state that a test
        // has set by hand is cleared before the ground is torn down, so no meeting seems to be
        // running then.
        if (m_main != nullptr) {
            set_up(m_main->live()).listening = false;
            set_up(m_main->live()).live_session.reset();
        }
        testing::tear_down_main_window_ground();
    }

    // Also used by tests to add meetings, before open() or behind the running window's back. In
    // the second case the window knows nothing of the new row until it reloads the list.
    static std::string store(std::string title, std::vector<std::string> tags, std::vector<ProductAction> todos,
                             std::int64_t created_at) {
        PersistedSession record;
        record.title = std::move(title);
        record.date = "2026-03-08";
        record.start = "09:30";
        record.tags = std::move(tags);
        record.products.actions = std::move(todos);
        record.products.tldr = {"A short look at where the money goes this quarter."};
        auto id = db::insert_session(record, created_at);
        // Recorded with EXPECT because the function returns a value; on failure the caller gets an
        // empty id.
        EXPECT_TRUE(id.has_value());
        return id ? std::to_string(*id) : std::string();
    }

    // Builds the window over the meetings stored so far, then swaps in the fake file revealer and
    // a fixed tag library. Meetings that a test wants in the list from the start must be stored
    // before this call.
    void open() {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        m_root = qobject_cast<kit::RootView*>(m_window->centralWidget());
        ASSERT_NE(m_main, nullptr);
        m_pane = m_window->findChild<SessionListPane*>();
        ASSERT_NE(m_pane, nullptr);
        auto revealer = std::make_unique<platform::FakeFileRevealer>();
        // The plain pointer has to be taken before ownership moves to the window on the next line;
        // the tests read the recorded paths through it.
        m_revealed = revealer.get();
        m_main->set_file_revealer(std::move(revealer));
        // The counts agree with the stored meetings: "Work" is on two and "Q3" on one. "Unused"
        // has none, to show that the footer leaves it out.
        m_main->list().set_tag_library({{"Work", 2}, {"Q3", 1}, {"Unused", 0}});
        m_main->notify();
        m_window->show();
        settle();
    }

    // Several rounds, because handling one event may post the next, such as a list sync followed
    // by a new layout.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }

    // A search as the hits run leaves it: "budget" with two hits of five in the budget meeting.
    void search_budget() {
        // Writes the result straight into the state instead of running a search, so the rows do
        // not depend on when a search would finish. The caller then sees them after the notify
        // below.
        SearchState& search = set_up(m_main->search());
        search.text = "budget";
        search.hits_query = "budget";
        // The total of 5 is larger than the two lines given, which is what makes the row add its
        // "5 matches" line.
        search.hits[m_budget] =
            SessionHits{.turn_hits = {{.speaker_label = "Ana",
                                       .snippet = {.before = "the ", .hit = "budget", .after = " grows"},
                                       .turn_index = 2,
                                       .start_sec = 20},
                                      {.speaker_label = "Ana",
                                       .snippet = {.before = "the ", .hit = "budget", .after = " grows"},
                                       .turn_index = 6,
                                       .start_sec = 60}},
                        .turn_hit_count = 5};
        m_main->notify();
        settle();
    }

    // Looks only inside the pane and also finds hidden widgets, so tests can tell "built but
    // hidden" (isHidden) from "not built" (null).
    template <typename T = QWidget>
    T* element(std::string_view id) const {
        return find_element<T>(*m_pane, id);
    }

    // A row's object name is its meeting's id. The list builds only some of its rows, so null can
    // also mean that the row is out of view.
    SessionRow* row_widget(const std::string& id) const {
        return m_pane->findChild<SessionRow*>(QString::fromStdString(id));
    }

    // Clicks near the left edge at half height; a press on a row there must reach the row itself
    // and not a control inside it.
    void click(QWidget* widget) {
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(4, widget->height() / 2));
        settle();
    }

    // Sends the context-menu event to the row directly, then finds the menu by the row's id, so a
    // menu of another row is never returned by mistake.
    kit::Menu* open_menu(const std::string& id) {
        SessionRow* row = row_widget(id);
        EXPECT_NE(row, nullptr);
        // A function that returns a pointer cannot use ASSERT, so the null row is reported above
        // and handled here.
        if (row == nullptr) {
            return nullptr;
        }
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), row->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(row, &event);
        return m_pane->findChild<kit::Menu*>(QString::fromStdString("hv-context-menu-" + id));
    }

    // Menu items are keyed by the number of their RowMenuAction, so tests do not depend on the
    // translated text. The menu is closed after the action, leaving the pane ready for the next
    // open_menu().
    void choose(const std::string& id, RowMenuAction action) {
        kit::Menu* menu = open_menu(id);
        ASSERT_NE(menu, nullptr);
        QAction* item = menu->action_for(QString::number(static_cast<int>(action)));
        ASSERT_NE(item, nullptr);
        item->trigger();
        menu->close();
        settle();
    }

    // Declared first so that it is destroyed last: the folder must outlive the host, whose window
    // works on the database inside it.
    QTemporaryDir m_data;
    testing::FakeScreens m_screens{{ScreenFrames{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 1920, 1080)}}};
    StartupHost m_host{*static_cast<QApplication*>(QCoreApplication::instance()), m_screens};
    QMainWindow* m_window = nullptr;
    MainWindow* m_main = nullptr;
    kit::RootView* m_root = nullptr;
    SessionListPane* m_pane = nullptr;
    // Owned by the window, which received it in open(); the pointer is only good while the window
    // keeps that revealer.
    platform::FakeFileRevealer* m_revealed = nullptr;
    std::string m_retro;
    std::string m_sync;
    std::string m_budget;
};

TEST_F(SessionListPaneTest, HeaderRowsAndARowClickSelects) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(element<QLabel>("hv-list-title")->text(), "All");
    EXPECT_EQ(element<QLabel>("hv-list-count")->text(), "3");
    EXPECT_TRUE(element("hv-toggle-done-todos")->isHidden());
    EXPECT_EQ(m_main->list().state().selected_id, m_budget);  // the newest, shown at start
    // Remembered before the click, so that the last check can compare widgets and not just
    // contents.
    SessionRow* untouched = row_widget(m_retro);
    ASSERT_NE(untouched, nullptr);
    click(row_widget(m_sync));
    EXPECT_EQ(m_main->list().state().selected_id, m_sync);
    EXPECT_TRUE(row_widget(m_sync)->row().selected);
    EXPECT_FALSE(row_widget(m_budget)->row().selected);
    // Only the rows whose selection changed were built again.
    EXPECT_EQ(row_widget(m_retro), untouched);
}

TEST_F(SessionListPaneTest, AHitLineOpensTheFullRecordAtTheNearestHitAndItStaysOpen) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Moves the selection away from the budget meeting first, so that the hit click has to change
    // it.
    click(row_widget(m_retro));
    search_budget();
    ASSERT_NE(element("hv-hit-" + m_budget + "-2"), nullptr);
    ASSERT_NE(element("hv-hit-" + m_budget + "-6"), nullptr);
    EXPECT_FALSE(m_main->full_record().state().full_record_open);
    // Turn 6 is deliberately not the first hit: opening at the start of the hits would give turn 2
    // or lower and fail below.
    click(element("hv-hit-" + m_budget + "-6"));
    EXPECT_EQ(m_main->list().state().selected_id, m_budget);
    EXPECT_TRUE(m_main->full_record().state().full_record_open);
    const auto& hits = m_main->search().state().fr_hits;
    ASSERT_TRUE(hits.has_value());
    // Five hits although the row listed two: the full record's hits cover all the matching turns
    // stored in SetUp(), at 0, 2, 4, 6 and 8. Turn 6 is therefore the one at index 3.
    EXPECT_EQ(hits->hits.size(), 5U);
    EXPECT_EQ(hits->hits[hits->index].turn_index, 6U);  // the clicked turn's own hit
    // "5 matches" under the two lines.
    const auto labels = row_widget(m_budget)->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(labels, [](QLabel* label) { return label->text() == "5 matches"; }));
}

TEST_F(SessionListPaneTest, ToDosTickInPlace) {
    ASSERT_NO_FATAL_FAILURE(open());
    m_main->rail_select(RailFilter::ToDos);
    settle();
    EXPECT_EQ(element<QLabel>("hv-list-title")->text(), "To-dos");
    EXPECT_FALSE(element("hv-toggle-done-todos")->isHidden());
    // "Team sync" has a finished to-do at index 0 and an open one at index 1, so it is listed
    // until index 1 is ticked.
    ASSERT_NE(row_widget(m_sync), nullptr);
    // Ticking a to-do of a row that is not selected leaves the selection.
    click(find_element<QWidget>(*row_widget(m_sync), "hv-row-todo-1"));
    EXPECT_EQ(m_main->list().state().selected_id, m_budget);
    // With completed to-dos hidden, the last open one ticked takes the row away.
    EXPECT_EQ(row_widget(m_sync), nullptr);
    // Only "Budget review" is left, with its open "Draft plan"; "Retro" never had a to-do.
    EXPECT_EQ(element<QLabel>("hv-list-count")->text(), "1");
}

TEST_F(SessionListPaneTest, FooterChipsSearchTheirTagAndTheActiveOneClears) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Most used first, unused tags left out.
    EXPECT_NE(element("hv-list-tag-0"), nullptr);
    // Index 0 is "Work" with two uses and index 1 is "Q3" with one.
    EXPECT_NE(element("hv-list-tag-1"), nullptr);
    EXPECT_EQ(element("hv-list-tag-2"), nullptr);
    // Two chips fit in one line: the footer is as high as they need, with no scroll bar.
    auto* footer = element<QScrollArea>("hv-list-tags");
    ASSERT_NE(footer, nullptr);
    EXPECT_FALSE(footer->verticalScrollBar()->isVisible());
    // Both panels are set to the opposite of what a tag search should leave, so the click has to
    // change each of them.
    m_main->frame().panels().assistant_shown = true;
    m_main->frame().panels().list_shown = false;
    auto* q3 = element<kit::Chip>("hv-list-tag-1");
    ASSERT_NE(q3, nullptr);
    click(q3->body());
    // A tag search is ordinary search text with a leading #, so clearing the text is enough to end
    // it.
    EXPECT_EQ(m_main->search().state().text, "#Q3");
    EXPECT_FALSE(m_main->frame().panels().assistant_shown);
    EXPECT_TRUE(m_main->frame().panels().list_shown);
    EXPECT_EQ(element<QLabel>("hv-list-count")->text(), "1");
    // Looked up again, because the footer may have built new chips after the search changed.
    q3 = element<kit::Chip>("hv-list-tag-1");
    ASSERT_NE(q3, nullptr);
    click(q3->body());
    EXPECT_EQ(m_main->search().state().text, "");
    EXPECT_EQ(element<QLabel>("hv-list-count")->text(), "3");
}

TEST_F(SessionListPaneTest, RowMenuPinsDeletesAndReveals) {
    ASSERT_NO_FATAL_FAILURE(open());
    kit::Menu* menu = open_menu(m_retro);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->action_for(QString::number(static_cast<int>(RowMenuAction::Pin)))->text(), "Pin");
    EXPECT_EQ(menu->action_for(QString::number(static_cast<int>(RowMenuAction::Reveal)))->text(), "Show in Files");
    menu->close();
    ASSERT_NO_FATAL_FAILURE(choose(m_retro, RowMenuAction::Pin));
    // The menu is opened anew, since its texts are chosen when it is built and the old one would
    // still say "Pin".
    menu = open_menu(m_retro);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->action_for(QString::number(static_cast<int>(RowMenuAction::Pin)))->text(), "Unpin");
    menu->close();

    // Delete asks for the row's meeting, not the selected one.
    ASSERT_NO_FATAL_FAILURE(choose(m_retro, RowMenuAction::Delete));
    ASSERT_TRUE(m_main->meetings().state().dialog.has_value());
    // "Budget review" is still the selected meeting, so the id shows that the menu acts on the row
    // it was opened on.
    EXPECT_EQ(m_main->meetings().state().dialog->session_id, m_retro);
    m_main->meetings().close_dialog();

    ASSERT_NO_FATAL_FAILURE(choose(m_sync, RowMenuAction::Reveal));
    // With no audio folder for the meeting, nothing is passed to the file manager and a toast
    // explains why.
    EXPECT_TRUE(m_revealed->revealed.empty());
    EXPECT_EQ(testing::toast_texts(*m_root).back(), "This meeting has no files to reveal");
    // After this call the folder exists, and that is the only difference between the failed Reveal
    // above and the successful one below.
    auto folder = db::managed_session_audio_dir(m_sync);
    ASSERT_TRUE(folder.has_value());
    ASSERT_NO_FATAL_FAILURE(choose(m_sync, RowMenuAction::Reveal));
    EXPECT_EQ(m_revealed->revealed, std::vector<std::filesystem::path>{*folder});
}

TEST_F(SessionListPaneTest, ImportButtonDispatchesTheImportAction) {
    ASSERT_NO_FATAL_FAILURE(open());
    int imports = 0;
    // Only a handler is registered here, so the count shows that the button goes through the
    // action registry instead of importing by itself.
    ASSERT_TRUE(action_registry().on_action(menus::action::kImportMeeting, m_pane, [&] { ++imports; }).has_value());
    click(element("hv-import-session"));
    EXPECT_EQ(imports, 1);
}

TEST_F(SessionListPaneTest, CalendarPanelShowsTheMonthAndMovesWithATrailingCell) {
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(element("hv-cal"), nullptr);  // not built before the filter shows it
    m_main->rail_select(RailFilter::Calendar);
    // Selects the day all the meetings are dated, so the panel shows March 2026 whatever today's
    // date is.
    m_main->list().calendar_click_day({2026, 3, 8});
    settle();
    EXPECT_FALSE(element("hv-cal")->isHidden());
    EXPECT_EQ(element<QLabel>("hv-cal-title")->text(), "2026-3");
    EXPECT_EQ(element<kit::Button>("hv-cal-mode-week")->state().variant, kit::Variant::Primary);
    EXPECT_EQ(element<kit::Button>("hv-cal-mode-day")->state().variant, kit::Variant::Ghost);
    // Six rows for March 2026: cells 0 to 41; the week of the 8th holds the meetings.
    EXPECT_NE(element("hv-cal-day-41"), nullptr);
    EXPECT_EQ(element("hv-cal-day-42"), nullptr);
    EXPECT_EQ(element<QLabel>("hv-list-count")->text(), "3");
    // Weeks start on Monday, so cell 0 is 23 February, 1 March is cell 6, 31 March is cell 36 and
    // cell 37 is 1 April. Clicking a day outside the month also turns the page to its month.
    click(element("hv-cal-day-37"));  // the trailing 1 April
    EXPECT_EQ(m_main->list().state().calendar_day, (CivilDate{2026, 4, 1}));
    EXPECT_EQ(element<QLabel>("hv-cal-title")->text(), "2026-4");
    // The week of 1 April runs from 30 March to 5 April and holds no meeting.
    EXPECT_EQ(element<QLabel>("hv-list-count")->text(), "0");
    EXPECT_LT(element("hv-cal")->y(), element("hv-list-scroll")->y());  // between the header and the rows

    m_main->rail_select(RailFilter::All);
    settle();
    // Once built, the panel stays and is only hidden.
    EXPECT_TRUE(element("hv-cal")->isHidden());
}

TEST_F(SessionListPaneTest, AResyncKeepsRowsAndScrollAndARemovalAboveKeepsTheTopRow) {
    // Enough rows that the list cannot show them all. Their creation times from 100 to 139 put
    // them above the three fixture meetings, whatever their titles say.
    for (int i = 0; i < 40; ++i) {
        store(fmt::format("Old meeting {}", i), {}, {}, 100 + i);
    }
    ASSERT_NO_FATAL_FAILURE(open());
    kit::LongList* list = m_pane->list();
    // Row 20 is far from both ends, so the view can keep its position when a row above it goes
    // away.
    list->scroll_to_row(20);
    QWidget* top = list->row_widget(20);
    ASSERT_NE(top, nullptr);
    const int y = top->y();
    m_main->notify();
    settle();
    EXPECT_EQ(list->row_widget(20), top);  // the same widget: nothing was rebuilt
    EXPECT_EQ(list->first_visible_row(), 20);
    // A row above the view leaves: the top row stays where it was.
    const std::string above = m_main->list().state().session_rows[3].id;
    const std::string top_id = static_cast<SessionRow*>(top)->row().item.id;
    m_main->list().toggle_pin(above);  // to the pinned group at the top
    settle();
    // Found by meeting id and not by place, because places change when the row moves to the pinned
    // group.
    SessionRow* again = row_widget(top_id);
    ASSERT_NE(again, nullptr);
    // Equal positions mean that the reader sees no jump while rows above are removed and added.
    EXPECT_EQ(again->y(), y);
}

// The pane holds no copy of the entries: every row it builds, on a re-sync or on scrolling later, reads the window's
// entry at its place, so after a rename, a deletion and an import each row still shows its own meeting.
TEST_F(SessionListPaneTest, RowsShowTheirOwnMeetingAfterARenameADeletionAndAnImport) {
    for (int i = 0; i < 40; ++i) {
        store(fmt::format("Old meeting {}", i), {}, {}, 100 + i);
    }
    ASSERT_NO_FATAL_FAILURE(open());
    kit::LongList* list = m_pane->list();
    // Walks through all places and compares each row that has been built with the entry at the
    // same place. Places without a widget, and group titles, give null from the cast and are
    // skipped.
    const auto expect_rows_match = [&](const char* when) {
        SCOPED_TRACE(when);
        const std::vector<ListEntry>& entries = m_pane->entries();
        ASSERT_EQ(list->row_count(), static_cast<int>(entries.size()));
        int built = 0;
        for (int p = 0; p < list->row_count(); ++p) {
            if (auto* row = qobject_cast<SessionRow*>(list->row_widget(p))) {
                ++built;
                const auto* entry = std::get_if<ListRow>(&entries[static_cast<std::size_t>(p)].content);
                ASSERT_NE(entry, nullptr) << "a meeting's row where a group title belongs, at " << p;
                EXPECT_EQ(row->row().item.id, entry->item.id) << "at " << p;
                // Compares everything the row displays, so a stale title or selection is caught as
                // well as a wrong meeting.
                EXPECT_EQ(row->row(), *entry) << "at " << p;
            }
        }
        // Keeps the check from passing when no row at all was built.
        EXPECT_GT(built, 0);
    };
    list->scroll_to_row(20);
    settle();
    // A copy of the ids taken before any change. Places shift with the later steps, but ids[5]
    // goes on naming the same meeting.
    const std::vector<std::string> ids = [&] {
        std::vector<std::string> out;
        for (const SessionListItem& row : m_main->list().state().session_rows) {
            out.push_back(row.id);
        }
        return out;
    }();

    const std::string renamed = static_cast<SessionRow*>(list->row_widget(21))->row().item.id;
    // The title edit works on the selected meeting, so the row has to be selected first.
    m_main->list().select_row(renamed);
    m_main->summary().begin_title_edit();
    m_main->summary().submit_title_edit("Renamed budget review");
    settle();
    ASSERT_NE(row_widget(renamed), nullptr);
    EXPECT_EQ(row_widget(renamed)->row().item.title, "Renamed budget review");
    expect_rows_match("renamed");

    // Pinned from inside the view: its removal pulls a row into view, built while the pinned group's rows are still
    // to be inserted above.
    m_main->list().toggle_pin(static_cast<SessionRow*>(list->row_widget(list->first_visible_row() + 2))->row().item.id);
    settle();
    expect_rows_match("pinned from inside the view");

    const std::string deleted = ids[5];
    m_main->meetings().request_delete_session(deleted);
    m_main->meetings().confirm_delete();
    // The deletion finishes later than the confirmation, so events are pumped until the meeting
    // has left the entries.
    ASSERT_TRUE(test::pump_until([&] {
        return std::ranges::none_of(m_pane->entries(), [&](const ListEntry& e) {
            const auto* row = std::get_if<ListRow>(&e.content);
            return row != nullptr && row->item.id == deleted;
        });
    }));
    settle();
    expect_rows_match("deleted above the view");

    // The very large creation time makes this the newest meeting, which places it near the top,
    // out of the current view.
    const std::string imported = store("Imported retro", {}, {}, 2'000'000'000);
    // The meeting was written straight to the database, so the window has to be told to read it
    // again.
    m_main->list().reload_persisted();
    settle();
    expect_rows_match("imported");
    // Rows not built before are built from the entries as they are now.
    list->scroll_to_row(0);
    settle();
    expect_rows_match("scrolled to the top");
    ASSERT_NE(row_widget(imported), nullptr);
    EXPECT_EQ(row_widget(imported)->row().item.title, "Imported retro");
    // The last place is row_count() - 1; the rows at the end are now built after all four changes.
    list->scroll_to_row(list->row_count() - 1);
    settle();
    expect_rows_match("scrolled to the end");
    EXPECT_EQ(row_widget(deleted), nullptr);
}

TEST_F(SessionListPaneTest, ALiveRowKeepsItsWidgetWhileItsTimeAdvancesAndIsBuiltAgainWhenItsTitleChanges) {
    ASSERT_NO_FATAL_FAILURE(open());
    SessionListItem item;
    // The same id is used for the list item and for the live session below, which ties the row to
    // the running meeting.
    item.id = "999";
    item.title = "Weekly budget planning";
    item.live = true;
    item.date = calendar::format_date(list::local_today());
    LiveSessionState& live = set_up(m_main->live());
    live.listening = true;
    // 5,000 ms gives the "00:05" expected in the badge.
    live.active_time_ms = 5'000;
    live.live_session = Session{.id = item.id, .title = item.title};
    m_main->list().put_live_row(item);
    m_main->notify();
    settle();
    // A QPointer turns null when its widget is deleted, so it can show that a row was really
    // replaced; a plain pointer could not be tested after that.
    const QPointer<SessionRow> row = row_widget("999");
    ASSERT_FALSE(row.isNull());
    const QPointer<SessionRow> stored = row_widget(m_retro);
    ASSERT_FALSE(stored.isNull());
    auto* badge = find_element<QLabel>(*row, "hv-row-live");
    ASSERT_NE(badge, nullptr);
    EXPECT_TRUE(badge->text().endsWith("00:05")) << badge->text().toStdString();

    // Frames of a live meeting: the rows stay the same widgets, and the live row's time moves on in its badge.
    for (const std::uint64_t ms : {5'000, 5'400, 65'000}) {
        // 5,000 and 5,400 fall within the same second and leave the text as it is, while 65,000 ms
        // moves it to "01:05".
        live.active_time_ms = ms;
        m_main->notify();
        settle();
    }
    // The same widget as before means that the time was written into the existing badge, so the
    // badge pointer taken above still holds.
    EXPECT_EQ(row_widget("999"), row.data());
    EXPECT_EQ(row_widget(m_retro), stored.data());
    EXPECT_TRUE(badge->text().endsWith("01:05")) << badge->text().toStdString();
    EXPECT_EQ(row->row().elapsed, "01:05");

    // Paused: the badge's mark is the pause icon instead of the recording dot, beside "Paused".
    const auto mark_image = [&] {
        auto* mark = find_element<QLabel>(*row_widget("999"), "hv-row-live-mark");
        return mark != nullptr ? mark->pixmap().toImage() : QImage();
    };
    const QImage dot = mark_image();
    // Two null images would compare as equal, so the first picture must exist before the others
    // are compared with it.
    ASSERT_FALSE(dot.isNull());
    EXPECT_TRUE(badge->text().startsWith("LIVE")) << badge->text().toStdString();
    live.paused = true;
    m_main->notify();
    settle();
    auto* paused = find_element<QLabel>(*row_widget("999"), "hv-row-live");
    ASSERT_NE(paused, nullptr);
    EXPECT_TRUE(paused->text().startsWith("Paused")) << paused->text().toStdString();
    const QImage pause = mark_image();
    EXPECT_EQ(pause.size(), QSize(9, 9));
    EXPECT_NE(pause, dot);
    live.paused = false;
    m_main->notify();
    settle();
    // Resuming brings back exactly the same picture as before the pause.
    EXPECT_EQ(mark_image(), dot);

    // A new title is a new row.
    m_main->list().update_row("999", [](SessionListItem& row) { row.title = "Budget planning"; });
    m_main->notify();
    settle();
    // The old widget has been deleted and not just hidden, and only this row was affected: the
    // stored row checked below is still the same widget.
    EXPECT_TRUE(row.isNull());
    SessionRow* renamed = row_widget("999");
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->row().item.title, "Budget planning");
    EXPECT_EQ(row_widget(m_retro), stored.data());
}

TEST_F(SessionListPaneTest, AStarSetOnAStoredRecordReachesItsRowAndTheRail) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The star must be off at first, or the check after the change would pass without one.
    ASSERT_FALSE(row_widget(m_retro)->row().favorite);
    // Only the record changes, in place: the rows and everything else read as before.
    ASSERT_TRUE(m_main->list().update_record(m_retro, [](PersistedSession& record) { record.favorite = true; }));
    m_main->notify();
    settle();
    ASSERT_NE(row_widget(m_retro), nullptr);
    EXPECT_TRUE(row_widget(m_retro)->row().favorite);
    // Searched from the whole window, because the rail lies outside the pane that element() looks
    // in.
    QWidget* tip = find_element<QWidget>(*m_window, "hv-rail-favorite-tip");
    ASSERT_NE(tip, nullptr);
    // The rail counts starred meetings from the same records, so one changed record gives 1.
    EXPECT_EQ(tip->toolTip(), "Starred · 1");
}

// The filter given here must match the name of the child suite below, or no test would run to
// write the picture.
TEST(SessionListPaneShot, SavesThePaneOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child_in_both_themes("SessionListPaneChild.*",
                                                                               kListPaneShotOut, kListPaneShotFile));
}

// Adds nothing to the fixture; it only gives the screenshot test a suite name that can be selected
// separately.
class SessionListPaneChild : public SessionListPaneTest {};

TEST_F(SessionListPaneChild, WritesTheShot) {
    const char* out = std::getenv(kListPaneShotOut);
    // Both conditions hold only in the child process on the X server; elsewhere the test counts as
    // skipped.
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of SessionListPaneShot";
    }
    m_host.load_all_themes();
    // Applied before open(), so the window is already built in the chosen theme.
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(open());
    // A recording meeting on top: its live row with the badge.
    SessionListItem live;
    live.id = "999";
    live.title = "Weekly budget planning";
    live.live = true;
    live.date = calendar::format_date(list::local_today());
    live.mode_label = "Interpretation";
    // Reset by TearDown(), which clears the listening flag and the live session before the ground
    // goes away.
    set_up(m_main->live()).listening = true;
    set_up(m_main->live()).live_session = Session{.id = live.id, .title = live.title};
    set_up(m_main->live()).tags = {"Work"};
    m_main->list().put_live_row(live);
    // Its notify also brings the live state set above to the screen, so no separate one is needed.
    search_budget();
    // Waits until the window system has shown the window; a picture taken earlier could miss it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    settle();
    ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, kListPaneShotFile));
    ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, kListPaneShotFile));
}

}  // namespace
}  // namespace halvet::ui
