// The assistant's controller over a real meeting database: stored meetings shown in a FakeChatWindow, a scripted
// model, the test runtime and the answers handed over.
//
// Thread rule: the test thread is the UI thread.
#pragma once

#include "app/core/assistant/chat_controller.h"
#include "app/core/assistant/chat_scope.h"
#include "app/core/i18n/i18n.h"
#include "app/core/services/analytics.h"
#include "app/core/store/chat.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speakers.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_chat_window.h"
#include "app/core/testing/recording_analytics_transport.h"
#include "app/core/testing/scripted_backend.h"
#include "app/core/tests/store/test_support.h"
#include "app/core/windows/main/list/meeting_row.h"
#include "base/json/json.h"
#include "base/rt/test_runtime.h"
#include "base/text.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvet::test {

using assistant::ChatEvent;
using assistant::ToolReply;
using Strings = std::vector<std::string>;

// A record-only turn: the text is the source, without a translation.
inline Turn turn(std::uint32_t seq, std::string source, std::string target = {}, std::string speaker = "A") {
    Turn t;
    t.seq = seq;
    t.speaker = std::move(speaker);
    // Ten seconds per number makes the start time predictable: turn 5 starts at second 50.
    t.start_sec = seq * 10;
    t.source_text = std::move(source);
    t.target_text = std::move(target);
    return t;
}

// Counts over the recorder shared by the whole process, so events of earlier tests are included.
// Compare against a count taken before the action, not against a fixed number.
inline std::size_t asks_tracked() {
    std::size_t n = 0;
    for (const auto& event : testing::process_analytics_recorder().events()) {
        n += event == "assistant_ask" ? 1 : 0;
    }
    return n;
}

// Used by both the window and the services, so names read alike wherever they are built: a stored
// speaker "Ana" appears as "Ana (old)" in prompts and transcripts.
inline const speakers::SpeakerConsumerLabels kLabels{"multi", "overlap", "pending", "?", "unknown", " (old)", ", "};

// Builds a ChatController over real stores and fakes around it. Tests add meetings, show one and
// open a thread, then call the controller; answers it hands over are parked in m_answers, and
// model runs go to m_backend. Background work and posted UI work advance only while the test
// pumps, through pump_until or the waits of a derived class. Stored results can be read directly,
// but writes that go through m_writes need drain_writes first.
class ChatControllerTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        m_window.labels = kLabels;
        // Reached before the controller exists, so the recorder is there ahead of the first event
        // the controller could track.
        testing::process_analytics_recorder();
        m_chat = std::make_unique<assistant::ChatController>(m_window, services());
    }

    void TearDown() override {
        // An answer whose event stream the test dropped ends on the loop's next turns, which free its frame.
        for (int round = 0; round < 3; ++round) {
            m_runtime.settle();
            QCoreApplication::processEvents();
        }
        // The controller goes before the drain so that it cannot queue another write afterwards,
        // and the base class tears down last, when no queued write still needs the databases.
        m_chat.reset();
        drain_writes();
        StoreTest::TearDown();
    }

    assistant::ChatServices services() {
        assistant::ChatServices s;
        // Reads m_no_key on each call, so a test can take the key away after the controller was
        // built.
        s.resolve_provider = [this]() -> Result<llm::SummaryProvider> {
            if (m_no_key) {
                return err(std::string("no key"));
            }
            return llm::SummaryProvider{llm::SummaryProvider::ApiKey{LLMProvider::OpenAI, "k"}};
        };
        // Looks up m_backend when a run starts, so a test may swap the backend and have the next
        // run use it. Shared ownership keeps the old one alive for a run still holding it.
        s.make_backend = [this](const llm::SummaryProvider&) { return m_backend; };
        s.today = [] { return std::string("2025-03-05"); };
        s.labels = [] { return kLabels; };
        // Parks the answer without running it: its message stays pending until a test fills the
        // slot or starts the answer task.
        s.start_answer = [this](assistant::ChatAnswerStart start) { m_answers.push_back(std::move(start)); };
        // These pointers lead to fixture members, which must outlive the controller.
        s.runtime = &m_runtime.runtime();
        s.writes = &m_writes;
        s.log = &m_log;
        s.clock = &m_ui_clock;
        return s;
    }

    // A stored meeting, listed in the window after the ones added before it.
    std::string add(std::string title, std::vector<Turn> turns = {}, std::string date = "2025-03-04",
                    std::vector<PersistedSpeaker> speakers = {}, SessionProducts products = {}) {
        PersistedSession r;
        r.title = std::move(title);
        r.date = std::move(date);
        r.products = std::move(products);
        r.speaker_authority = SessionSpeakerAuthorityKind::LegacyCompatible;  // no timeline: names from the rows
        auto c = conn();
        auto id = db::insert_session(r, 1);
        EXPECT_TRUE(id.has_value()) << id.error();
        r.id = std::to_string(*id);
        // Writes both segmentations, with the turns under Translation and an empty set under
        // Source. A test that reads Source finds no turns.
        const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, turns},
                                                 db::TurnSet{SegmentationMode::Source, {}}};
        EXPECT_TRUE(db::replace_turn_sets_on(c, r.id, sets, 1).has_value());
        if (!speakers.empty()) {
            EXPECT_TRUE(db::save_speakers(r.id, speakers).has_value());
        }
        // Lower-case title and source texts, joined by spaces: "Budget Review" with the turn
        // "nothing here" gives "budget review nothing here".
        r.search_text = halvet::text::to_lower(r.title);
        for (const Turn& t : turns) {
            r.search_text += " " + halvet::text::to_lower(t.source_text);
        }
        // Records and rows are appended together, so one index names the same meeting in both.
        m_window.records.push_back(r);
        m_window.rows.push_back(list::meeting_row(r, i18n::current_locale_code()));
        // Moved last, because the search text and the stored sets above still read the turns.
        m_turns[r.id] = std::move(turns);
        return r.id;
    }

    void show(const std::string& id) {
        auto record = std::ranges::find(m_window.records, id, &PersistedSession::id);
        ASSERT_NE(record, m_window.records.end());
        // Converts a copy, so the record in the list keeps its contents while tests change the
        // shown meeting.
        m_window.shown = PersistedSession(*record).into_session();
        m_window.turns = m_turns[id];
    }

    // A meeting "周会" shown with its threads loaded: the newest one is open.
    std::int64_t open_meeting() {
        m_meeting = add("周会", {turn(1, "x")});
        show(m_meeting);
        return open_thread_in_scope();
    }

    // Opens the newest thread of the current scope, or a new one if there is none. When changing
    // meeting or scope in a test, reset chat_thread_id first if an open thread must not be kept.
    // Returns 0 if no thread could be opened.
    std::int64_t open_thread_in_scope() {
        m_window.assistant_open = true;
        m_chat->load_threads_for_detail();
        EXPECT_TRUE(m_chat->state().chat_thread_id.has_value());
        return m_chat->state().chat_thread_id.value_or(0);
    }

    // Lets the runtime, its blocking pool and posted UI work run until `ready` holds.
    template <typename Pred>
    bool pump_until(Pred ready) {
        // The deadline turns a condition that never holds into a failed check after 20 seconds
        // instead of a hang.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!ready() && std::chrono::steady_clock::now() < until) {
            m_runtime.settle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return ready();
    }

    // Waits until every queued write of every meeting touched has run.
    void drain_writes() {
        for (const PersistedSession& r : m_window.records) {
            // An empty job queued behind a meeting's writes finishes after them, as long as the
            // queue runs one meeting's jobs in order. Waiting for it therefore waits for them.
            auto done = m_writes.submit(r.id, [] { return 0; });
            (void)done.blocking_recv();
        }
    }

    // Reads one tool reply sent through a one-shot channel by a background task.
    std::string global_tool(std::string name, std::string args, std::optional<std::set<std::string>> members = {}) {
        auto [tx, rx] = rt::oneshot<ToolReply>();
        m_chat->handle_global_tool_call(name, args, SegmentationMode::Translation, members, std::move(tx));
        // Blocking is fine here because the reply comes from a background task and not from this
        // thread.
        auto reply = rx.blocking_recv();
        EXPECT_TRUE(reply && *reply);
        return reply && *reply ? **reply : std::string();
    }

    Strings stored_messages(std::int64_t thread_id) {
        Strings out;
        auto c = conn();
        // Each row reads role:text:session, so a question in meeting 12 is "user:q:12" and a
        // placeholder still empty is "assistant::12".
        auto stmt = c.prepare(
            "SELECT role || ':' || text || ':' || session_id FROM chat_messages WHERE thread_id = ?1 "
            "ORDER BY id;");
        EXPECT_TRUE(stmt.has_value());
        EXPECT_TRUE(stmt->bind_all(thread_id).has_value());
        EXPECT_TRUE(stmt->each([&] { out.push_back(stmt->column_text(0)); }).has_value());
        return out;
    }

    entity::ManualUiClock m_ui_clock;
    rt::TestRuntime m_runtime;
    db::SessionWriteQueue m_writes{&m_runtime.runtime()};
    test::FakeChatWindow m_window;
    std::shared_ptr<test::ScriptedBackend> m_backend = std::make_shared<test::ScriptedBackend>();
    // Turns by meeting id, from which show refills the window.
    std::map<std::string, std::vector<Turn>> m_turns;
    std::vector<assistant::ChatAnswerStart> m_answers;
    bool m_no_key = false;
    std::string m_meeting;  // open_meeting's
    // Declared last and so destroyed first, since it refers to the window, runtime and queue
    // above.
    std::unique_ptr<assistant::ChatController> m_chat;
};

}  // namespace halvet::test
