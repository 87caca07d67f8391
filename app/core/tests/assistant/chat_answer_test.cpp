// The answer's UI task over real meeting databases: scripted events of one question applied to the window, what
// is stored when it ends, and answers whose thread, scope or meeting is left while they run.
#include "app/core/assistant/chat_scope.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/assistant/chat_controller_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvet::assistant {
namespace {

using halvet::testing::set_up;

using test::turn;
using Strings = std::vector<std::string>;

// Runs the answer task on events the test sends itself. A question asked through chat_ask leaves a
// ChatAnswerStart in the fixture's m_answers; ask takes it, swaps in a channel whose sender the
// test keeps, and starts the task. send and tool_call then feed that channel and pump the event
// loop, because the task and the test share one thread. m_slot holds the index of the placeholder
// message the answer fills, and slot reads that message from the controller's state, so ask has to
// come before slot.
class ChatAnswerTest : public test::ChatControllerTest {
protected:
    // Asks in the open thread and runs the answer's task on events the test sends itself.
    rt::Sender<ChatEvent> ask(const std::string& question) {
        // The earlier count shows that this question was handed over as an answer, and not settled
        // by one of chat_ask's guards, which would leave the list as it was.
        const std::size_t before = m_answers.size();
        m_chat->chat_ask(question);
        EXPECT_EQ(m_answers.size(), before + 1);
        ChatAnswerStart start = std::move(m_answers.back());
        m_answers.pop_back();
        // Read before start is moved into the controller below.
        m_slot = start.slot;
        auto [tx, rx] = rt::channel<ChatEvent>();
        // Replacing the stream cuts this answer off from the scripted model's output, so the
        // events the task sees are the ones the test sends.
        start.events = std::move(rx);
        m_chat->answer(std::move(start));
        return std::move(tx);
    }

    // Sends one event and lets the UI task take it (and the runtime work it starts); an event the window ignores
    // notifies nothing, so the wait is bounded.
    void send(rt::Sender<ChatEvent>& events, ChatEvent event) {
        // Counted before the send, so a notification the event causes cannot be missed. The loop
        // ends at the first one; an ignored event uses up all 50 rounds.
        const std::size_t notified = m_window.notifies;
        ASSERT_TRUE(events.send(std::move(event)));
        for (int round = 0; round < 50 && m_window.notifies == notified; ++round) {
            m_runtime.settle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // The reply the window gives a tool call.
    ToolReply tool_call(rt::Sender<ChatEvent>& events, std::string name, std::string arguments) {
        auto [tx, rx] = rt::oneshot<ToolReply>();
        EXPECT_TRUE(events.send(ChatEvent{ChatEvent::ToolCall{std::move(name), std::move(arguments), std::move(tx)}}));
        std::optional<ToolReply> reply;
        // Pumps instead of blocking on the receiver: the tool runs on this thread, so a blocking
        // wait would keep the reply from ever being made.
        pump_until([&] {
            if (auto got = rx.try_recv()) {
                reply = std::move(*got);
            }
            return reply.has_value();
        });
        // A timeout gives an error text of its own, which a test comparing against "tool channel
        // closed" cannot mistake for a real refusal.
        return reply.value_or(err(std::string("no reply")));
    }

    // Looks the message up afresh on each call, since the list can grow or be replaced between
    // events. With at, an index past a shortened list throws instead of reading stray memory.
    const ChatMessage& slot() { return m_chat->state().chat_messages.at(m_slot); }

    std::int64_t qa_rows(std::int64_t thread) {
        auto c = conn();
        return scalar(c, fmt::format("SELECT COUNT(*) FROM chat_qa WHERE thread_id = {};", thread));
    }

    std::size_t m_slot = 0;
};

// Scrolls away from the end and clears the settle counter before each delta, so the values checked
// afterwards must come from that delta. The empty one has to scroll too, although it adds nothing
// to "Hello".
TEST_F(ChatAnswerTest, DeltasJoinAndEachScrollsToTheEnd) {
    show(add("周会", {turn(1, "x")}));
    open_thread_in_scope();
    auto events = ask("q");
    for (const char* delta : {"Hel", "", "lo"}) {
        m_chat->set_chat_scroll(m_chat->state().chat_scroll_x, 5);
        set_up(*m_chat).chat_scroll_settle = 0;
        send(events, ChatEvent{ChatEvent::Delta{delta}});
        EXPECT_EQ(m_chat->state().chat_scroll_y, kChatScrollEnd) << delta;
        EXPECT_EQ(m_chat->state().chat_scroll_settle, 6u) << delta;
    }
    EXPECT_EQ(slot().text, "Hello");
    // No Done was sent, so the answer counts as still running even though text is already shown.
    EXPECT_TRUE(slot().pending);
}

// Ends an answer that produced no text. The message and its stored row get the substitute "(No
// answer)", while the question record keeps the model's empty text.
TEST_F(ChatAnswerTest, DoneStoresTheAnswerItsRecordAndAsksForSuggestions) {
    show(add("周会", {turn(1, "x")}));
    const std::int64_t thread = open_thread_in_scope();
    const std::size_t requests = m_backend->requests().size();
    // Starts the thread's cached list empty, so the single row found below must have been added by
    // this answer.
    set_up(*m_chat).chat_qa_cache[thread] = {};

    auto events = ask("q");
    send(events, ChatEvent{ChatEvent::Done{{llm::LLMTurn{llm::LLMTurn::AssistantText{""}}}}});
    EXPECT_EQ(slot().text, "(No answer)");
    EXPECT_FALSE(slot().pending);
    EXPECT_EQ(stored_messages(thread).back(), "assistant:(No answer):" + m_chat->chat_scope_sid());
    auto c = conn();
    // Joins the three columns into one string. Nothing follows the last bar because the answer
    // column is empty: the substitute text belongs to the message, not to the record that is
    // replayed to the model.
    EXPECT_EQ(text(c, fmt::format("SELECT question || '|' || context || '|' || answer FROM chat_qa WHERE thread_id = "
                                  "{};",
                                  thread)),
              R"(q|[{"AssistantText":""}]|)");
    ASSERT_EQ(m_chat->state().chat_qa_cache.at(thread).size(), 1u);
    EXPECT_EQ(m_chat->state().chat_qa_cache.at(thread)[0].question, "q");
    ASSERT_TRUE(pump_until([&] { return m_backend->requests().size() > requests; }));  // the suggestion run
}

// No thread is opened first, so chat_thread_id is empty when the question is asked. The slot still
// fills and stops pending, but there is no thread to file a record or a cache entry under.
TEST_F(ChatAnswerTest, WithoutAThreadTheAnswerIsShownButNoRecordIsStored) {
    show(add("周会", {turn(1, "x")}));
    auto events = ask("q");
    send(events, ChatEvent{ChatEvent::Delta{"a"}});
    // Done carries no turns here, and the text gathered from the delta stays as the answer.
    send(events, ChatEvent{ChatEvent::Done{}});
    EXPECT_EQ(slot().text, "a");
    EXPECT_FALSE(slot().pending);
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_qa;"), 0);
    EXPECT_TRUE(m_chat->state().chat_qa_cache.empty());
}

// The failure text replaces the partial answer instead of following it, and is written to the
// placeholder's row. No question record is stored, so a failed answer is not replayed as history.
TEST_F(ChatAnswerTest, AnErrorFillsTheSlotWithTheFailure) {
    show(add("周会", {turn(1, "x")}));
    const std::int64_t thread = open_thread_in_scope();
    auto events = ask("q");
    send(events, ChatEvent{ChatEvent::Delta{"partial"}});
    send(events, ChatEvent{ChatEvent::Error{"503 busy"}});
    EXPECT_EQ(slot().text, "Sorry, the answer failed: 503 busy");
    EXPECT_FALSE(slot().pending);
    EXPECT_EQ(stored_messages(thread).back(),
              "assistant:Sorry, the answer failed: 503 busy:" + m_chat->chat_scope_sid());
    EXPECT_EQ(qa_rows(thread), 0);
    // Over: the task dropped its end, so a later event has no reader.
    EXPECT_FALSE(events.send(ChatEvent{ChatEvent::Delta{"late"}}));
}

TEST_F(ChatAnswerTest, AnAnswerTheStoreRefusesIsLoggedAndStillShown) {
    struct Case {
        const char* error;  // null: the answer is done
        std::string shown;
        // Builds the expected log lines from the ids, which are known only once the question has
        // been asked. Just the starts are compared, as the record's line goes on with the store's
        // own error text.
        std::function<Strings(std::int64_t placeholder, std::int64_t thread)> logged;  // each line's start
    };
    // A finished answer makes two writes, the message and the question record, so two refusals are
    // logged. A failed one writes only its message and logs one line. With placeholder 2 that line
    // begins "failed answer 2 not stored: update message 2: refused".
    const std::vector<Case> cases = {
        {nullptr, "partial",
         [](std::int64_t placeholder, std::int64_t thread) {
             return Strings{fmt::format("answer {0} not stored: update message {0}: refused", placeholder),
                            fmt::format("question record of thread {} not stored: ", thread)};
         }},
        {"503 busy", "Sorry, the answer failed: 503 busy",
         [](std::int64_t placeholder, std::int64_t) {
             return Strings{fmt::format("failed answer {0} not stored: update message {0}: refused", placeholder)};
         }},
    };
    show(add("周会", {turn(1, "x")}));
    const std::int64_t thread = open_thread_in_scope();
    auto c = conn();
    // Refusing updates alone lets the question and its empty placeholder be inserted as usual; the
    // write that fails is the later one that puts the answer into the placeholder.
    exec(c, "CREATE TRIGGER refuse_answers BEFORE UPDATE ON chat_messages BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    exec(c, "CREATE TRIGGER refuse_records BEFORE INSERT ON chat_qa BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    for (const Case& each : cases) {
        SCOPED_TRACE(each.shown);
        auto events = ask("q");
        // The placeholder is inserted after the question, so right after ask it has the highest
        // id.
        const std::int64_t placeholder = scalar(c, "SELECT MAX(id) FROM chat_messages;");
        send(events, ChatEvent{ChatEvent::Delta{"partial"}});
        // Cleared after the delta, so the lines counted below come from the event that ends the
        // answer.
        m_log.clear();
        send(events, each.error ? ChatEvent{ChatEvent::Error{each.error}} : ChatEvent{ChatEvent::Done{}});
        EXPECT_EQ(slot().text, each.shown);
        EXPECT_FALSE(slot().pending);
        const Strings lines = m_log.lines();
        const Strings starts = each.logged(placeholder, thread);
        // The sizes must agree before the loop, which indexes both lists with the same counter.
        ASSERT_EQ(lines.size(), starts.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].starts_with(starts[i])) << lines[i];
        }
        EXPECT_EQ(qa_rows(thread), 0);
    }
}

TEST_F(ChatAnswerTest, CitationsOfTheShownMeeting) {
    const std::string id = add("周会", {turn(3, "three"), turn(7, "seven")});
    show(id);
    open_thread_in_scope();
    auto events = ask("q");
    const auto seqs = [&] {
        std::vector<std::uint32_t> out;
        for (const Citation& c : slot().citations) {
            out.push_back(c.turn_seq);
        }
        return out;
    };
    // Turn 7 is cited twice and no turn 99 exists. Order and duplicates are kept and the unknown
    // number is dropped, giving 7, 3, 7.
    send(events, ChatEvent{ChatEvent::Citations{{7, 3, 7, 99}}});
    EXPECT_EQ(seqs(), (std::vector<std::uint32_t>{7, 3, 7}));
    // An empty session id marks a citation of the shown meeting; the ones resolved across meetings
    // carry the id.
    EXPECT_EQ(slot().citations[0].session_id, "");
    EXPECT_EQ(slot().citations[0].snippet_source, "seven");
    // The fixture's turn helper starts a turn at ten times its number, so turn 7 begins at second
    // 70.
    EXPECT_EQ(slot().citations[0].sec, 70u);
    // A later event replaces the whole list instead of adding to it. That is why the unknown turn
    // 99 further down leaves the message with no citations.
    send(events, ChatEvent{ChatEvent::Citations{{3}}});
    EXPECT_EQ(seqs(), (std::vector<std::uint32_t>{3}));
    send(events, ChatEvent{ChatEvent::Cost{0.5}});
    EXPECT_FLOAT_EQ(m_window.shown.cost_usd, 0.5f);
    send(events, ChatEvent{ChatEvent::Citations{{99}}});
    EXPECT_TRUE(slot().citations.empty());
}

TEST_F(ChatAnswerTest, AcrossMeetingsOnlyResolvedCitationsCountAndCostsAreNotCharged) {
    const std::string weekly = add("周会", {turn(3, "three")});
    const std::string other = add("月会", {turn(5, "five")});
    show(weekly);
    for (ChatScope scope : {ChatScope::Series, ChatScope::Global}) {
        set_up(*m_chat).chat_scope = scope;
        // With a thread still open, loading could keep it. The reset makes the next line open a
        // thread of the new scope.
        set_up(*m_chat).chat_thread_id.reset();
        open_thread_in_scope();
        auto events = ask("q");
        // Turn 3 exists in the shown meeting, yet a bare number does not say which meeting it
        // means, so across meetings it resolves to nothing.
        send(events, ChatEvent{ChatEvent::Citations{{3}}});
        send(events, ChatEvent{ChatEvent::Cost{0.5}});
        EXPECT_TRUE(slot().citations.empty());
        EXPECT_FLOAT_EQ(m_window.shown.cost_usd, 0.0f);

        // Sent directly, because these citations are looked up in the background: the wait below
        // is for the result itself, not for the first notification. Meeting 404 is not stored and
        // drops out.
        ASSERT_TRUE(events.send(
            ChatEvent{ChatEvent::GlobalCitations{{Item{weekly, {3}}, Item{other, {5}}, Item{"404", {1}}}}}));
        ASSERT_TRUE(pump_until([&] { return !slot().citations.empty(); }));
        Strings cited;
        for (const Citation& c : slot().citations) {
            cited.push_back(fmt::format("{}/{}/{}", c.session_title, c.turn_seq, c.snippet_source));
        }
        // The series holds only the meetings titled like the shown one.
        EXPECT_EQ(cited,
                  scope == ChatScope::Series ? Strings{"周会/3/three"} : (Strings{"周会/3/three", "月会/5/five"}));
        // Ends this answer before the next scope asks, since chat_ask ignores a question while a
        // pending answer is shown.
        send(events, ChatEvent{ChatEvent::Done{}});
    }
}

TEST_F(ChatAnswerTest, ToolCallsAreAnsweredByTheTools) {
    show(add("周会", {turn(1, "x")}));
    open_thread_in_scope();
    m_window.shown.tags = {"a"};
    auto events = ask("q");
    // The tool sets the whole list, so the earlier tag "a" is gone afterwards.
    auto reply = tool_call(events, "write_tags", R"({"tags":["x","y"]})");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(m_window.shown.tags, (Strings{"x", "y"}));
}

// Each way of leaving the asked thread mid-answer, then the rest of the answer.
TEST_F(ChatAnswerTest, AnAnswerWhoseThreadIsLeftWritesNothingIntoTheShownOne) {
    struct Case {
        const char* name;
        std::function<void(std::int64_t asked, std::int64_t other, const std::string& next)> leave;
        // Tools act on the shown meeting, not on the thread. They go on working when just the
        // thread is left, and are refused once another meeting is shown.
        bool tools_run;
        bool stored;  // the placeholder and the question record in the asked thread
    };
    const std::vector<Case> cases = {
        {"switch", [this](std::int64_t, std::int64_t other, const std::string&) { m_chat->switch_thread(other); }, true,
         true},
        {"clear", [this](std::int64_t, std::int64_t, const std::string&) { m_chat->clear_thread(); }, true, false},
        {"delete", [this](std::int64_t asked, std::int64_t, const std::string&) { m_chat->delete_thread(asked); }, true,
         false},
        {"another meeting",
         [this](std::int64_t, std::int64_t, const std::string& next) {
             show(next);
             m_chat->load_threads_for_detail();
         },
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = add(c.name, {turn(1, "x")});
        const std::string next = add(std::string(c.name) + " next", {turn(2, "y")});
        show(id);
        set_up(*m_chat).chat_thread_id.reset();
        const std::int64_t asked = open_thread_in_scope();
        m_chat->new_thread();
        const std::int64_t other = *m_chat->state().chat_thread_id;
        // Gives the other thread a message of its own, so an answer that strayed into it would
        // show up in the last check of the loop.
        ASSERT_TRUE(db::insert_message(id, other, "user", "kept").has_value());
        m_chat->switch_thread(asked);
        m_window.shown.tags = {"before"};

        auto events = ask("q");
        c.leave(asked, other, next);
        // Both copies are taken after leaving, so they include what leaving changed. A difference
        // at the end can then come only from the answer's remaining events.
        const auto shown_before = m_chat->state().chat_messages;
        const auto open_before = m_chat->state().chat_thread_id;

        send(events, ChatEvent{ChatEvent::Delta{"answer"}});
        auto reply = tool_call(events, "write_tags", R"({"tags":["after"]})");
        send(events, ChatEvent{ChatEvent::Citations{{1}}});
        send(events, ChatEvent{ChatEvent::Done{{llm::LLMTurn{llm::LLMTurn::AssistantText{"answer"}}}}});

        EXPECT_EQ(m_chat->state().chat_messages, shown_before);
        EXPECT_EQ(m_chat->state().chat_thread_id, open_before);
        if (c.tools_run) {
            EXPECT_TRUE(reply);
        } else {
            // Has to stop here if the call succeeded, since the next line reads the error.
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(), "tool channel closed");
        }
        EXPECT_EQ(qa_rows(asked), c.stored ? 1 : 0);
        const Strings stored = stored_messages(asked);
        if (c.stored) {
            // Both rows carry the id of the meeting asked about, even in the case where another
            // meeting is on screen when the answer ends.
            EXPECT_EQ(stored, (Strings{"user:q:" + id, "assistant:answer:" + id}));
        } else {
            EXPECT_TRUE(stored.empty());
        }
        EXPECT_EQ(stored_messages(other), (Strings{"user:kept:" + id}));
    }
}

}  // namespace
}  // namespace halvet::assistant
