// The window's meeting management against a real database: favourites in write order, the deletion dialogs and the
// window repair, the busy test of the audio folder rename, write-then-sync and the tag edits.
#include "app/core/windows/main/meetings.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/deletion.h"
#include "app/core/store/search.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/tags.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/testing/plain_window_sessions.h"
#include "app/core/tests/store/test_support.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace halvet {
namespace {

// What the window seams were asked to do.
struct Calls {
    // Counts the write jobs handed over, not the finished ones; a test that needs the stored
    // result has to wait for the writer as well.
    int writes = 0;
    int redraws = 0;
    int name_reloads = 0;
    int hit_refreshes = 0;
    int live_snapshots = 0;
    int full_record_closes = 0;
    int assistants_closed = 0;
    int chats_reset = 0;
    std::vector<std::string> selected;
    std::vector<std::string> cache_removed;
    std::vector<std::string> extractions_cancelled;
    std::vector<std::string> errors;
    std::vector<std::string> renamed;
};

// Runs the meetings controller and a real session list on a test database, with the rest of the
// window replaced by callbacks that record into Calls. Changes appear at once in the list and in
// m_viewed, while the database follows through the writer. Tests therefore check memory directly,
// use drain_writes() before reading stored data, and use pump_until() for results that come back
// to the UI loop.
class MeetingsTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        i18n::set_locale("en-US");
        m_calls = std::make_shared<Calls>();
        m_list = std::make_unique<SessionListController>(m_list_window, m_selection, SessionListServices::standard());
        m_meetings = std::make_unique<MeetingsController>(*m_list, m_viewed, services(), &m_log);
    }

    void TearDown() override {
        // The controller holds a reference to the list, so it has to go first.
        m_meetings.reset();
        m_list.reset();
        StoreTest::TearDown();
    }

    MeetingsServices services() {
        // The callbacks keep their own share of the current Calls. A test may put a new one into
        // m_calls, and a controller built earlier still records into the old one.
        auto calls = m_calls;
        MeetingsServices window;
        window.remove_cached_audio = [calls](const std::string& id) { calls->cache_removed.push_back(id); };
        window.cancel_extraction = [calls](const std::string& id) { calls->extractions_cancelled.push_back(id); };
        window.close_full_record = [calls] { ++calls->full_record_closes; };
        window.select_row = [calls](const std::string& id) { calls->selected.push_back(id); };
        window.persist_live_snapshot = [calls] { ++calls->live_snapshots; };
        window.retag_live_meeting = [this](std::vector<std::string> tags) { m_live_tags = std::move(tags); };
        window.live_meeting = [this]() -> std::optional<LiveMeetingTags> {
            if (!m_live_id) {
                return std::nullopt;
            }
            // Hands out a pointer to the fixture's tag list, so tags changed through
            // retag_live_meeting show up the next time the controller asks.
            return LiveMeetingTags{.id = *m_live_id, .tags = &m_live_tags};
        };
        window.recording_finishing = [this](std::string_view id) { return m_finishing.contains(std::string(id)); };
        window.clear_pending_resume = [this] { m_pending_resume.reset(); };
        window.reload_speaker_names = [calls] { ++calls->name_reloads; };
        window.refresh_search_hits = [calls] { ++calls->hit_refreshes; };
        window.notify_error = [calls](std::string text) { calls->errors.push_back(std::move(text)); };
        window.redraw = [calls] { ++calls->redraws; };
        window.close_assistant = [calls] { ++calls->assistants_closed; };
        window.reset_chat = [calls] { ++calls->chats_reset; };
        auto services = MeetingsServices::standard(std::move(window));
        // The standard writer is copied into the capture before the member is replaced, so the
        // wrapper counts the job and then passes it on to the real queue instead of calling
        // itself.
        services.run_write = [calls, run = services.run_write](const std::string& id,
                                                               std::move_only_function<void()> job) {
            ++calls->writes;
            run(id, std::move(job));
        };
        // Records only the id and touches no folder.
        services.sync_audio_dir = [calls](std::string_view id, std::string_view, std::string_view) {
            calls->renamed.emplace_back(id);
        };
        return services;
    }

    // Inserts the row directly and returns its row id as text. Tags go into the record's JSON and
    // also into the link table, there as "ai_matched" with 0.7. A later rewrite as "manual" with
    // 1.0 can thus be told apart from links left alone.
    std::string add_meeting(std::string title, std::vector<std::string> tags = {}) {
        PersistedSession r;
        r.id = "0";
        r.title = std::move(title);
        r.date = "2026-12-12";
        r.tags = tags;
        auto c = conn();
        auto done = execute(c,
                            "INSERT INTO sessions (title, date, data, created_at, updated_at) VALUES "
                            "(?1, ?2, ?3, ?4, ?4);",
                            r.title, r.date, json::write_compact(r), ++m_created);
        EXPECT_TRUE(done.has_value()) << done.error();
        std::string id = std::to_string(c.last_insert_rowid());
        std::vector<PersistedTag> links;
        for (const auto& name : tags) {
            links.push_back({name, "ai_matched", 0.7F});
        }
        EXPECT_TRUE(db::save_session_tags(id, links).has_value());
        return id;
    }

    // Loads the list and shows `shown` the way the window does.
    void load_window(const std::string& shown) {
        // The list is filled before the row is selected. A failed ASSERT in here leaves only this
        // helper, so the calling test carries on with its own checks.
        m_list->reload_persisted();
        auto loaded = db::load_session(shown);
        ASSERT_TRUE(loaded.has_value() && loaded->has_value());
        m_viewed.viewed = std::move(**loaded).into_session();
        m_list->mark_selected(shown);
    }

    // Waits until every write of the meeting queued so far has run.
    static void drain_writes(const std::string& id) {
        // The job shares the promise, so it stays valid even if the wait times out and the job
        // runs after this function has returned.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        (void)db::session_writes().submit(id, [done] {
            done->set_value();
            return true;
        });
        ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    }

    // Runs the UI loop until `ready` holds; the results come from runtime threads.
    template <typename Pred>
    static bool pump_until(Pred ready) {
        // Gives up after 30 seconds. Each round waits at most 10 ms for events, so the condition
        // is tested again soon even when the loop is idle.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ready() && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
        }
        // Evaluated once more, so a result that came in during the last round still counts.
        return ready();
    }

    std::vector<PersistedTag> stored_tags(const std::string& id) {
        auto tags = db::load_session_tags(id);
        EXPECT_TRUE(tags.has_value()) << tags.error();
        return tags ? *tags : std::vector<PersistedTag>{};
    }

    std::shared_ptr<Calls> m_calls;
    testing::FakeListWindow m_list_window;
    testing::FakeSelection m_selection;
    std::unique_ptr<SessionListController> m_list;
    PlainWindowSessions m_viewed;
    std::unique_ptr<MeetingsController> m_meetings;
    // Rises by one for each meeting and serves as its creation time, which gives the list a
    // definite newest-first order.
    std::int64_t m_created = 1000;
    // The recording meeting the window reports, its live tags and a resume waiting for its end.
    std::optional<std::string> m_live_id;
    std::set<std::string> m_finishing;
    std::vector<std::string> m_live_tags;
    std::optional<std::string> m_pending_resume;
};

TEST_F(MeetingsTest, FavouritesSaveTheLastToggleAndIgnoreUnknownIds) {
    std::string id = add_meeting("Weekly");
    load_window(id);
    m_meetings->toggle_favorite("999");
    // An id has to match exactly: with a trailing space it names no meeting, and nothing is
    // written.
    m_meetings->toggle_favorite(id + " ");
    EXPECT_EQ(m_calls->writes, 0);

    // Three toggles go false to true, to false, to true. Each one queues its own write, so the
    // stored value is right only if the writes run in the order of the toggles.
    for (int i = 0; i < 3; ++i) {
        m_meetings->toggle_favorite(id);
    }
    EXPECT_TRUE(m_list->state().stored_sessions.front().favorite);
    drain_writes(id);
    auto stored = db::load_session(id);
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    EXPECT_TRUE((*stored)->favorite);
    EXPECT_EQ(m_calls->writes, 3);
}

TEST_F(MeetingsTest, DeleteDialogsAndRefusals) {
    std::string first = add_meeting("First");
    std::string live = add_meeting("Recording");
    load_window(first);
    auto& state = m_meetings->state();
    m_live_id = live;
    m_pending_resume = first;

    m_meetings->request_delete_session("");
    EXPECT_FALSE(state.dialog.has_value());

    m_meetings->request_delete_session(first);
    ASSERT_TRUE(state.dialog.has_value());
    EXPECT_EQ(state.dialog->kind, MeetingDialog::Kind::ConfirmDelete);
    EXPECT_EQ(
        state.dialog->body,
        "Delete \"First\"? Notes, transcript, audio, and assistant chats will be removed. This cannot be undone.");
    // The pending resume and the full record are dealt with at the request already, before the
    // user has confirmed anything.
    EXPECT_FALSE(m_pending_resume.has_value());
    EXPECT_EQ(m_calls->full_record_closes, 1);  // the shown meeting's full record closes
    // A second press while the dialog is open changes nothing.
    m_meetings->request_delete_session(live);
    EXPECT_EQ(state.dialog->session_id, first);
    m_meetings->close_dialog();
    EXPECT_TRUE(db::load_session(first)->has_value());

    m_meetings->request_delete_session(live);
    ASSERT_TRUE(state.dialog.has_value());
    EXPECT_EQ(state.dialog->kind, MeetingDialog::Kind::DeleteRefused);
    EXPECT_EQ(state.dialog->title, "Can't delete this meeting");
    EXPECT_EQ(state.dialog->confirm, "Got it");
    m_meetings->confirm_delete();  // the refusal's button is not a confirmation
    m_meetings->close_dialog();
    EXPECT_TRUE(db::load_session(live)->has_value());

    // A meeting whose recording is still being finished is refused, at the request and at the confirmation.
    m_finishing.insert(first);
    m_meetings->request_delete_session(first);
    EXPECT_EQ(state.dialog->kind, MeetingDialog::Kind::DeleteRefused);
    m_meetings->close_dialog();
    m_finishing.clear();
    // The dialog opens while the meeting is idle, and the finishing starts only afterwards. The
    // confirmation therefore has to test again; it then reports an error, closes the dialog and
    // keeps the meeting.
    m_meetings->request_delete_session(first);
    m_finishing.insert(first);
    m_meetings->confirm_delete();
    EXPECT_EQ(m_calls->errors,
              std::vector<std::string>{"A recording meeting can't be deleted — end and save it first."});
    EXPECT_TRUE(db::load_session(first)->has_value());
    EXPECT_FALSE(state.dialog.has_value());
}

// After a deletion the row that moved into the gap is selected, or the one before it if the last
// row went. In a list of three, deleting index 1 selects the old index 2, and deleting index 2
// selects index 1. A meeting without a row leaves the viewed one selected, and an emptied list
// selects nothing and closes the assistant.
TEST_F(MeetingsTest, DeletionRepairsTheWindow) {
    struct Case {
        std::string name;
        int meetings;
        int deleted;   // index in the list (newest first); -1: a meeting without a row
        bool shown;    // the deleted meeting is the viewed one
        int selected;  // index in the list before deletion; -1: none
    };
    const std::vector<Case> cases = {
        {"middle, viewed", 3, 1, true, 2}, {"last row", 3, 2, false, 1}, {"first row, another viewed", 3, 0, false, 1},
        {"no row", 2, -1, false, 0},       {"only row", 1, 0, true, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls = std::make_shared<Calls>();
        // services() takes its share of m_calls when it is called, so the new Calls must be in
        // place before the controller is built again.
        m_meetings = std::make_unique<MeetingsController>(*m_list, m_viewed, services(), &m_log);
        std::vector<std::string> ids;
        for (int i = 0; i < c.meetings; ++i) {
            // Inserting at the front puts the ids in the list's own order, newest first, so the
            // indexes of the table apply to both.
            ids.insert(ids.begin(), add_meeting("M" + std::to_string(i), {"t" + std::to_string(i)}));
        }
        std::string target = c.deleted >= 0 ? ids[static_cast<std::size_t>(c.deleted)] : add_meeting("Hidden");
        std::string other = ids.front() == target ? ids.back() : ids.front();
        load_window(c.shown ? target : other);
        if (c.deleted < 0) {
            // Loading the window has given every stored meeting a row, so the row is taken out
            // afterwards to get a meeting that exists only in the database.
            m_list->remove_row(target);
        }
        // Gives the viewed meeting something to lose. These values must be cleared when it is the
        // one deleted and must survive when another one is.
        m_viewed.viewed_extra.turns.resize(2);
        m_viewed.viewed_peaks = {0.5F};

        m_meetings->request_delete_session(target);
        m_meetings->confirm_delete();

        EXPECT_FALSE(db::load_session(target)->has_value());
        EXPECT_EQ(std::ranges::count(m_list->state().session_rows, target, &SessionListItem::id), 0);
        EXPECT_EQ(std::ranges::count(m_list->state().stored_sessions, target, &PersistedSession::id), 0);
        EXPECT_EQ(m_calls->cache_removed, std::vector<std::string>{target});
        EXPECT_EQ(m_calls->extractions_cancelled, std::vector<std::string>{target});
        if (c.selected >= 0) {
            EXPECT_EQ(m_calls->selected, std::vector<std::string>{ids[static_cast<std::size_t>(c.selected)]});
        } else {
            EXPECT_TRUE(m_calls->selected.empty());
            EXPECT_EQ(m_list->state().selected_id, std::nullopt);
            EXPECT_GE(m_calls->assistants_closed, 1);
        }
        EXPECT_EQ(m_viewed.viewed_extra.turns.empty(), c.shown);
        if (c.shown) {
            EXPECT_TRUE(m_viewed.viewed_peaks.empty());
            EXPECT_GE(m_calls->assistants_closed, 1);
            EXPECT_EQ(m_calls->chats_reset, 1);
        } else {
            EXPECT_EQ(m_calls->chats_reset, 0);
        }
        // The library was reloaded: the deleted meeting's tag no longer counts.
        ASSERT_FALSE(m_list->state().tag_library.empty());
        // Tags are numbered in order of creation, the list runs the other way. With three
        // meetings, index 1 carries t1 and index 0 carries t2.
        std::string target_tag = c.deleted >= 0 ? "t" + std::to_string(c.meetings - 1 - c.deleted) : "";
        for (const auto& [name, uses] : m_list->state().tag_library) {
            if (name == target_tag) {
                // The tag may be gone from the library or remain there with no uses; both are
                // accepted.
                EXPECT_EQ(uses, 0U);
            }
        }
        // Clean slate for the next case.
        for (const auto& id : ids) {
            if (id != target) {
                EXPECT_TRUE(db::delete_session_with_audio_scope(id, true).has_value());
            }
        }
    }
}

TEST_F(MeetingsTest, AFailedDeletionLeavesTheWindow) {
    std::string id = add_meeting("Kept");
    load_window(id);
    auto c = conn();
    // The trigger makes SQLite abort the delete with the text "held", which has to reach the
    // user's error message.
    exec(c, "CREATE TRIGGER hold BEFORE DELETE ON sessions BEGIN SELECT RAISE(ABORT, 'held'); END;");
    // A copy of the rows, to compare with the list after the failed deletion.
    auto before = m_list->state().session_rows;

    m_meetings->request_delete_session(id);
    m_meetings->confirm_delete();
    EXPECT_EQ(m_calls->errors, std::vector<std::string>{"Delete failed: delete session " + id + ": held"});
    EXPECT_EQ(m_list->state().session_rows, before);
    EXPECT_TRUE(m_calls->cache_removed.empty());
    EXPECT_TRUE(m_calls->selected.empty());
}

TEST_F(MeetingsTest, AudioFolderRenameWaitsWhileTheMeetingIsBusy) {
    // Meeting 7 is recording, 8 is still being finished and 9 is idle, so only 9 is renamed at
    // first. Once 7 is no longer live, the same call goes through for it.
    m_live_id = "7";
    m_finishing.insert("8");
    for (std::string id : {"7", "8", "9"}) {
        m_meetings->sync_audio_dir_if_idle(id, "t", "d");
    }
    EXPECT_EQ(m_calls->renamed, std::vector<std::string>{"9"});
    m_live_id.reset();
    m_finishing.clear();
    m_meetings->sync_audio_dir_if_idle("7", "t", "d");
    EXPECT_EQ(m_calls->renamed, (std::vector<std::string>{"9", "7"}));
}

TEST_F(MeetingsTest, WriteThenSyncDeliversTheStoredTextEvenAfterAFailedWrite) {
    std::string id = add_meeting("Budget review");
    load_window(id);
    auto stored = db::get_search_text(id);
    ASSERT_TRUE(stored.has_value());
    // Only the loaded record gets the false text. Its return to the stored text proves that the
    // sync read the database.
    m_list->update_record(id, [](PersistedSession& record) { record.search_text = "stale"; });

    // The job writes nothing, and the search text is still read back, the names reloaded and the
    // hits refreshed.
    m_meetings->write_then_sync_search_text(id, [] { /* a write that failed and logged it */ });
    ASSERT_TRUE(pump_until([&] { return m_calls->hit_refreshes == 1; }));
    EXPECT_EQ(m_list->state().stored_sessions.front().search_text, *stored);
    EXPECT_EQ(m_calls->name_reloads, 1);

    // A window closed before the result arrives takes nothing.
    auto written = std::make_shared<std::promise<void>>();
    m_meetings->write_then_sync_search_text(id, [written] { written->set_value(); });
    // The controller is destroyed while its job may still be queued or running. The write has to
    // happen all the same, which the wait on the promise confirms.
    m_meetings.reset();
    written->get_future().wait();
    drain_writes(id);
    // Gives a result that arrives late the chance to be delivered. The counts must stay at 1 from
    // the first sync, because its receiver is gone.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(m_calls->hit_refreshes, 1);
    EXPECT_EQ(m_calls->name_reloads, 1);
}

TEST_F(MeetingsTest, TagFieldAddsNormalFormsToSavedMeetings) {
    std::string id = add_meeting("Weekly", {"sales"});
    load_window(id);
    const auto& state = m_meetings->state();
    auto submit = [&](std::string text) {
        m_meetings->open_tag_field();
        m_meetings->set_tag_field_text(std::move(text));
        m_meetings->submit_tag();
    };

    // Both inputs are empty once the hash sign and the spaces are removed. The field closes as
    // after a normal entry, but nothing is written.
    for (std::string blank : {"#", "   "}) {
        submit(blank);
        EXPECT_FALSE(state.tag_field_open);
    }
    EXPECT_EQ(m_calls->writes, 0);

    // The entry is reduced to "Sales". Upper and lower case count as different, so it is added
    // next to "sales" instead of being taken for a duplicate.
    submit(" #Sales ");
    EXPECT_EQ(m_viewed.viewed.tags, (std::vector<std::string>{"sales", "Sales"}));
    EXPECT_EQ(m_list->state().stored_sessions.front().tags, m_viewed.viewed.tags);
    EXPECT_EQ(m_list->state().session_rows.front().tags, m_viewed.viewed.tags);
    ASSERT_TRUE(pump_until([&] { return m_calls->hit_refreshes == 1; }));
    // Saving from the tag field writes the whole list, so the older "sales" link also changes from
    // "ai_matched" with 0.7 to "manual" with 1.0.
    EXPECT_EQ(stored_tags(id), (std::vector<PersistedTag>{{"sales", "manual", 1.0F}, {"Sales", "manual", 1.0F}}));
    EXPECT_NE(m_list->state().stored_sessions.front().search_text.find("sales"), std::string::npos);

    // A name the meeting already has writes nothing but still reaches the library.
    m_list->set_tag_library({});
    submit("Sales");
    EXPECT_EQ(m_calls->writes, 1);
    EXPECT_EQ(m_list->state().tag_library, (std::vector<std::pair<std::string, std::uint32_t>>{{"Sales", 1}}));

    // Removing every tag saves an empty list.
    m_meetings->remove_tag("Sales");
    m_meetings->remove_tag("sales");
    m_meetings->remove_tag("absent");
    // One write from the added tag and one for each of the two tags removed; removing "absent"
    // adds none.
    EXPECT_EQ(m_calls->writes, 3);
    drain_writes(id);
    EXPECT_TRUE(stored_tags(id).empty());
    EXPECT_TRUE(m_list->state().session_rows.front().tags.empty());
}

TEST_F(MeetingsTest, TagDeletesStoreTheRestAsManualInTheirOrder) {
    std::string id = add_meeting("Quarterly", {"alpha", "beta", "gamma", "delta"});
    load_window(id);
    // Two deletes in a row: each write replaces the whole list, in the meeting's write order.
    m_meetings->remove_tag("beta");
    // The second delete does not wait for the first write. The first saves alpha, gamma and delta,
    // the second alpha and gamma, so the order of the two decides what remains stored.
    m_meetings->remove_tag("delta");
    ASSERT_TRUE(pump_until([&] { return m_calls->hit_refreshes == 2; }));
    EXPECT_EQ(stored_tags(id), (std::vector<PersistedTag>{{"alpha", "manual", 1.0F}, {"gamma", "manual", 1.0F}}));
    // The stored search text is read back into the loaded record.
    const std::string& text = m_list->state().stored_sessions.front().search_text;
    EXPECT_NE(text.find("gamma"), std::string::npos);
    EXPECT_EQ(text.find("beta"), std::string::npos);
}

TEST_F(MeetingsTest, LiveMeetingTagsWaitForTheEndOfTheMeeting) {
    std::string id = add_meeting("Live");
    load_window(id);
    m_live_id = id;
    m_meetings->open_tag_field();
    m_meetings->set_tag_field_text("Ops");
    m_meetings->submit_tag();
    // The tag goes to the live session through retag_live_meeting, and a snapshot is saved instead
    // of a tag write. Adding and removing give two snapshots, while the stored links stay empty.
    EXPECT_EQ(m_live_tags, std::vector<std::string>{"Ops"});
    m_meetings->remove_tag("Ops");
    EXPECT_TRUE(m_live_tags.empty());
    EXPECT_EQ(m_calls->live_snapshots, 2);
    EXPECT_EQ(m_calls->writes, 0);
    EXPECT_TRUE(stored_tags(id).empty());
}

TEST_F(MeetingsTest, AdoptionAddsNormalFormsOnceAndKeepsExistingLinks) {
    std::string id = add_meeting("Weekly", {"Sales"});
    load_window(id);

    // The first two names are the tag the meeting already has, and the other two are empty in
    // normal form. With nothing to add there is neither a write nor a redraw.
    m_meetings->adopt_tags_for_viewed({"#Sales", "Sales", "#", "  "});
    EXPECT_EQ(m_calls->writes, 0);
    EXPECT_EQ(m_calls->redraws, 0);

    // "# Ops" and "Ops" have the same normal form, so only one tag is added.
    m_meetings->adopt_tags_for_viewed({"#Sales", "# Ops", "Ops", " "});
    EXPECT_EQ(m_viewed.viewed.tags, (std::vector<std::string>{"Sales", "Ops"}));
    EXPECT_EQ(m_list->state().session_rows.front().tags, m_viewed.viewed.tags);
    drain_writes(id);
    // Unlike an entry in the tag field, adoption leaves the existing link as it was: "Sales" keeps
    // "ai_matched" with 0.7, and only "Ops" is stored as "manual".
    EXPECT_EQ(stored_tags(id), (std::vector<PersistedTag>{{"Sales", "ai_matched", 0.7F}, {"Ops", "manual", 1.0F}}));
}

}  // namespace
}  // namespace halvet
