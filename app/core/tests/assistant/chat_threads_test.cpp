// Opening stored threads with their history and scroll position, and the thread menu's content and actions, over
// real meeting databases.
#include "app/core/assistant/chat_thread_history.h"
#include "app/core/assistant/chat_thread_menu.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/store/chat_history.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/assistant/chat_controller_fixture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::assistant {
namespace {

using halvet::testing::set_up;

using llm::LLMTurn;
using test::turn;
using Strings = std::vector<std::string>;
using MenuKind = ThreadMenuEntry::Kind;
using ActionKind = ThreadMenuAction::Kind;

// Drives the chat controller over a meeting database and checks both the state it shows and the
// rows that remain in the store. A test opens a meeting, seeds threads and messages straight into
// the store, then switches, clears or deletes through the controller, which loads the state again
// from those rows. Seeding therefore comes before the controller call that is meant to show it.
// The helpers flatten the state into strings, so one comparison covers content and order, while
// the set_up calls put the controller into states the test has not reached by normal actions.
class ChatThreadsTest : public test::ChatControllerTest {
protected:
    // Writes the row by SQL, so a test can store roles and citation texts that do not decode. The
    // values are pasted between single quotes without escaping, so text and citations must not
    // contain a single quote. Both times are 1 for each row, so times cannot tell rows apart; the
    // tests expect them in the order of insertion.
    void message(std::int64_t thread, const std::string& role, const std::string& text,
                 const std::string& citations = "[]") {
        auto c = conn();
        exec(c, fmt::format("INSERT INTO chat_messages (session_id, thread_id, role, text, citations, created_at, "
                            "updated_at) VALUES ({}, {}, '{}', '{}', '{}', 1, 1);",
                            m_meeting, thread, role, text, citations));
    }

    // Gives one "role:text" string per shown message, such as "user:q". Any role other than User
    // prints as "assistant", and citations and the pending flag are left out, so tests that care
    // about those read the messages directly.
    Strings shown_texts() {
        Strings out;
        for (const ChatMessage& m : m_chat->state().chat_messages) {
            out.push_back(fmt::format("{}:{}", m.role == ChatRole::User ? "user" : "assistant", m.text));
        }
        return out;
    }

    // Keeps the order of the state's list, so comparing the result also checks how the threads are
    // sorted.
    Strings thread_titles() {
        Strings out;
        for (const ChatThreadItem& t : m_chat->state().chat_threads) {
            out.push_back(t.title);
        }
        return out;
    }
};

TEST_F(ChatThreadsTest, AThreadWithoutMessagesShowsTheWelcomeOfTheLocaleAndStoresNothing) {
    const std::int64_t thread = open_meeting();
    const std::vector<std::pair<std::string, std::string>> locales = {
        {"en-US", "I've read this meeting's full transcript. Ask me anything — I'll cite the relevant lines."},
        {"zh-CN", "我已读完这次会议的完整记录。你可以问我任何细节，我会附上对应的原话出处。"},
    };
    for (const auto& [locale, welcome] : locales) {
        // The locale is set before the switch because the welcome is looked up when the thread is
        // opened. Switching to the same thread again is enough to replace the text with that of
        // the new locale.
        i18n::set_locale(locale);
        m_chat->switch_thread(thread);
        EXPECT_EQ(m_chat->state().chat_messages,
                  (std::vector<ChatMessage>{ChatMessage{{}, welcome, ChatRole::Assistant}}));
    }
    // The locale outlives the controller, and other tests compare English titles such as "New
    // chat", so it is put back.
    i18n::set_locale(i18n::kInitialLocale);
    // The welcome exists in the state only; a stored copy would stay in the language it was first
    // shown in.
    EXPECT_TRUE(stored_messages(thread).empty());
}

TEST_F(ChatThreadsTest, StoredMessagesShowWithTheCitationsThatDecode) {
    const std::int64_t thread = open_meeting();
    const std::string full =
        R"([{"turn_seq":4,"speaker":"Ana","sec":40,"snippet":"t","snippet_source":"s","session_id":"9","session_title":"m"}])";
    const std::string minimal = R"([{"turn_seq":4,"speaker":"Ana","sec":40,"snippet":"t"}])";
    message(thread, "user", "q", full);
    message(thread, "assistant", "full", full);
    message(thread, "assistant", "minimal", minimal);
    // The role "x" is neither user nor assistant; the message is still shown, as an assistant one.
    message(thread, "x", "empty list", "[]");
    message(thread, "assistant", "invalid", "[{");
    // A citation without a snippet fails to decode, although the three fields left out of the
    // minimal one may be absent.
    message(thread, "assistant", "no snippet", R"([{"turn_seq":4,"speaker":"Ana","sec":40}])");
    // A repeated key makes the list undecodable instead of letting the last value, 5, win.
    message(thread, "assistant", "twice", R"([{"turn_seq":4,"turn_seq":5,"speaker":"A","sec":1,"snippet":"t"}])");
    m_chat->switch_thread(thread);

    // Citations that cannot be decoded cost the message only its citations: all seven rows are
    // shown, in the order stored.
    EXPECT_EQ(shown_texts(), (Strings{"user:q", "assistant:full", "assistant:minimal", "assistant:empty list",
                                      "assistant:invalid", "assistant:no snippet", "assistant:twice"}));
    const auto& shown = m_chat->state().chat_messages;
    EXPECT_EQ(shown[1].citations, (std::vector<Citation>{Citation{"Ana", "t", "s", "9", "m", 4, 40}}));
    // The snippet source, session id and session title are absent from the stored JSON and come
    // out as empty strings, while turn 4 and second 40 are read as before.
    EXPECT_EQ(shown[2].citations, (std::vector<Citation>{Citation{"Ana", "t", "", "", "", 4, 40}}));
    // Indexes 3 to 6 are the rows with an empty list, broken JSON, no snippet and a repeated key.
    for (std::size_t i = 3; i < shown.size(); ++i) {
        EXPECT_TRUE(shown[i].citations.empty()) << shown[i].text;
        EXPECT_FALSE(shown[i].pending);
    }
}

TEST_F(ChatThreadsTest, QuestionRecordsAreReadOnceOrRebuiltFromTheMessages) {
    const std::int64_t thread = open_meeting();
    const std::int64_t stored = *db::create_thread(m_meeting, "stored");
    ASSERT_TRUE(db::insert_qa(m_meeting, stored, "q1", R"([{"AssistantText":"r1"}])", "r1").has_value());
    // The turns of this record are not JSON, so only its question comes back below. The plain
    // answer "r2" is not used in place of the turns.
    ASSERT_TRUE(db::insert_qa(m_meeting, stored, "q2", "not json", "r2").has_value());
    // This thread gets messages but no question records, so its history has to be rebuilt by
    // pairing a question with the answer that follows it. The opening answer has no question, Q2
    // is followed by another question and Q4 has a blank answer, so only Q1 with R1 and Q3 with R3
    // remain.
    message(thread, "assistant", "before any question");
    message(thread, "user", "Q1");
    message(thread, "assistant", "R1");
    message(thread, "user", "Q2");
    message(thread, "user", "Q3");
    message(thread, "assistant", "R3");
    message(thread, "user", "Q4");
    message(thread, "assistant", "   ");
    // An entry already in the cache would be kept, as the end of this test shows, so the cache is
    // emptied to make both switches below load their history.
    set_up(*m_chat).chat_qa_cache.clear();

    const auto asked = [](const char* t) { return LLMTurn{LLMTurn::User{t}}; };
    const auto said = [](const char* t) { return LLMTurn{LLMTurn::AssistantText{t}}; };
    m_chat->switch_thread(stored);
    EXPECT_EQ(m_chat->chat_prior_turns(stored), (std::vector<LLMTurn>{asked("q1"), said("r1"), asked("q2")}));
    m_chat->switch_thread(thread);
    EXPECT_EQ(m_chat->chat_prior_turns(thread),
              (std::vector<LLMTurn>{asked("Q1"), said("R1"), asked("Q3"), said("R3")}));

    // A cached entry is kept: the store is not read again.
    ASSERT_TRUE(db::insert_qa(m_meeting, stored, "q3", "[]", "r3").has_value());
    m_chat->switch_thread(stored);
    // The store now holds three records for this thread, but the cached entry still has the two
    // read at the first switch.
    EXPECT_EQ(m_chat->state().chat_qa_cache.at(stored).size(), 2u);
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_qa;"), 3);  // rebuilt records are not written
}

TEST_F(ChatThreadsTest, StoredSuggestionsShowAndAThreadWithoutThemAsksForNewOnesInTheMeetingScopeOnly) {
    // A thread opened as it is created has none stored.
    const std::int64_t thread = open_meeting();
    // Waits for the request made on opening, so that it is not mistaken later for one caused by
    // the switch under test.
    ASSERT_TRUE(pump_until([&] { return m_backend->requests().size() == 1; }));
    auto c = conn();
    exec(c, fmt::format(R"(UPDATE chat_threads SET suggestions = '["一？","二？"]' WHERE id = {};)", thread));
    std::size_t requests = m_backend->requests().size();
    m_chat->switch_thread(thread);
    EXPECT_EQ(m_chat->state().chat_suggestions, (Strings{"一？", "二？"}));
    // Lets outstanding work finish first; without this the count could be compared before a
    // wrongly started request had reached the back-end.
    m_runtime.settle();
    EXPECT_EQ(m_backend->requests().size(), requests);

    // An empty list, an empty text and text that is not JSON all count as having no suggestions,
    // and each leads to a new request.
    for (const char* stored : {"[]", "", "not json"}) {
        exec(c, fmt::format("UPDATE chat_threads SET suggestions = '{}' WHERE id = {};", stored, thread));
        m_chat->switch_thread(thread);
        EXPECT_TRUE(m_chat->state().chat_suggestions.empty()) << stored;
        ASSERT_TRUE(pump_until([&] { return m_backend->requests().size() > requests; })) << stored;
        requests = m_backend->requests().size();
    }
    // The row still holds "not json" from the last round, which caused a request in the meeting
    // scope. Only the scope differs now, so the unchanged count is due to it.
    set_up(*m_chat).chat_scope = ChatScope::Global;
    m_chat->switch_thread(thread);
    m_runtime.settle();
    EXPECT_EQ(m_backend->requests().size(), requests);
}

TEST_F(ChatThreadsTest, AThreadReopensWhereItWasLeftUntilAnotherMeetingIsShown) {
    const std::int64_t seven = open_meeting();
    const std::int64_t nine = *db::create_thread(m_meeting, "nine");
    // Switching to the thread that is already open keeps its place, so the open id is cleared to
    // make the next switch a real opening.
    set_up(*m_chat).chat_thread_id.reset();
    m_chat->switch_thread(seven);
    EXPECT_EQ(m_chat->state().chat_scroll_y, kChatScrollEnd);
    m_chat->set_chat_scroll(1, -120);
    m_chat->switch_thread(nine);
    EXPECT_EQ(m_chat->state().chat_scroll_y, kChatScrollEnd);
    // Passes the current horizontal offset back in, so only the vertical one changes.
    m_chat->set_chat_scroll(m_chat->state().chat_scroll_x, -30);
    m_chat->switch_thread(seven);
    // Both offsets must return, and they must be those of this thread, not the -30 set while the
    // other one was open.
    EXPECT_EQ((ChatScrollOffset{m_chat->state().chat_scroll_x, m_chat->state().chat_scroll_y}),
              (ChatScrollOffset{1, -120}));
    m_chat->switch_thread(seven);  // the open thread again keeps its place
    EXPECT_EQ(m_chat->state().chat_scroll_y, -120);

    // Thread nine was left at -30, so its opening at the end below shows that the remembered
    // positions are gone.
    m_chat->clear_chat_scroll_positions();
    set_up(*m_chat).chat_thread_id.reset();
    m_chat->switch_thread(nine);
    EXPECT_EQ(m_chat->state().chat_scroll_y, kChatScrollEnd);
}

TEST_F(ChatThreadsTest, TheMenuListsTheActionsThenTheThreadsNewestFirstWithTheOpenOneChecked) {
    // With no threads there is no separator either, only the two actions.
    const auto menu = assistant::build_thread_menu({}, std::nullopt);
    ASSERT_EQ(menu.size(), 2u);
    EXPECT_EQ(
        menu[0],
        (ThreadMenuEntry{
            .kind = MenuKind::Item, .label = "New chat", .icon = "icons/plus.svg", .action = {ActionKind::NewThread}}));
    EXPECT_EQ(menu[1], (ThreadMenuEntry{.kind = MenuKind::Item,
                                        .label = "Clear chat",
                                        .icon = "icons/rotate-ccw.svg",
                                        .action = {ActionKind::ClearThread}}));

    // Thread ids arrive as text and are parsed to numbers: "+7" gives 7 and so matches the open
    // thread, while "x" gives 0. The rows keep the order of this list.
    const std::vector<ChatThreadItem> threads = {{"12", "newest"}, {"+7", "signed"}, {"x", "odd"}};
    const auto full = assistant::build_thread_menu(threads, 7);
    // Two actions, one separator and three threads make six entries, so the thread rows start at
    // index 3.
    ASSERT_EQ(full.size(), 6u);
    EXPECT_EQ(full[2].kind, MenuKind::Separator);
    Strings rows;
    for (std::size_t i = 3; i < full.size(); ++i) {
        rows.push_back(fmt::format("{} {} {} {}", full[i].label, full[i].checked, full[i].action.thread_id,
                                   full[i].delete_element_id));
        EXPECT_EQ(full[i].action.kind, ActionKind::OpenThread);
        // The delete action must carry the same id as the open action of its row, or the button
        // would remove a different thread.
        EXPECT_EQ(full[i].delete_action, (ThreadMenuAction{ActionKind::DeleteThread, full[i].action.thread_id}));
    }
    // The element id is built from the parsed number, not the text, so "+7" ends in 7 and not in
    // "+7".
    EXPECT_EQ(rows, (Strings{"newest false 12 hv-chat-thread-del-12", "signed true 7 hv-chat-thread-del-7",
                             "odd false 0 hv-chat-thread-del-0"}));
    // Index 4 is the "+7" row, checked above; with no thread open it is not.
    EXPECT_FALSE(assistant::build_thread_menu(threads, std::nullopt)[4].checked);
}

TEST_F(ChatThreadsTest, ClearingEmptiesRenamesAndReopensTheThread) {
    const std::int64_t thread = open_meeting();
    const std::int64_t newer = *db::create_thread(m_meeting, "newer");
    auto c = conn();
    // Gives the thread a title and the oldest time, so that both its renaming and its move to the
    // front of the list can be seen.
    exec(c, fmt::format("UPDATE chat_threads SET title = 'budget', updated_at = 1 WHERE id = {};", thread));
    for (int i = 0; i < 3; ++i) {
        message(thread, "user", fmt::format("q{}", i));
        ASSERT_TRUE(db::insert_qa(m_meeting, thread, "q", "[]", "a").has_value());
    }
    m_chat->switch_thread(thread);
    // Moves the clock on before clearing, as the cleared thread is expected ahead of "newer" in
    // the list below.
    m_now = 1'800'000'000;
    m_chat->run_thread_menu_action({ActionKind::ClearThread});

    EXPECT_EQ(m_chat->state().chat_thread_id, thread);
    EXPECT_EQ(shown_texts(), (Strings{"assistant:" + i18n::tr("main.chat.welcome")}));
    EXPECT_EQ(thread_titles(), (Strings{"New chat", "newer"}));
    EXPECT_EQ(m_chat->state().chat_threads[0].id, std::to_string(thread));
    EXPECT_TRUE(stored_messages(thread).empty());
    EXPECT_EQ(scalar(c, fmt::format("SELECT COUNT(*) FROM chat_qa WHERE thread_id = {};", thread)), 0);
    EXPECT_EQ(text(c, fmt::format("SELECT suggestions FROM chat_threads WHERE id = {};", thread)), "[]");
    const auto& cache = m_chat->state().chat_qa_cache;
    // Either no cache entry or an empty one will do; what matters is that the cleared questions do
    // not reach later prompts.
    EXPECT_TRUE(!cache.contains(thread) || cache.at(thread).empty());
    (void)newer;

    // No thread open: the welcome alone, nothing stored.
    set_up(*m_chat).chat_thread_id.reset();
    // Seeds a suggestion, so that the check for none below can fail if clearing without an open
    // thread skips them.
    set_up(*m_chat).chat_suggestions = {"s"};
    message(thread, "user", "left alone");
    m_chat->clear_thread();
    EXPECT_EQ(shown_texts(), (Strings{"assistant:" + i18n::tr("main.chat.welcome")}));
    EXPECT_TRUE(m_chat->state().chat_suggestions.empty());
    EXPECT_EQ(stored_messages(thread).size(), 1u);
}

TEST_F(ChatThreadsTest, AFailedClearStillRenamesAndReopensTheThreadWithItsMessages) {
    const std::int64_t thread = open_meeting();
    auto c = conn();
    exec(c, fmt::format("UPDATE chat_threads SET title = 'budget' WHERE id = {};", thread));
    message(thread, "user", "q");
    message(thread, "assistant", "a");
    // The trigger runs for each deleted row, so the store's clearing fails only once chat_qa has a
    // row for this thread; the insert below supplies it.
    exec(c, "CREATE TRIGGER keep_qa BEFORE DELETE ON chat_qa BEGIN SELECT RAISE(ABORT, 'kept'); END;");
    ASSERT_TRUE(db::insert_qa(m_meeting, thread, "q", "[]", "a").has_value());
    // Calls the store directly to pin its error text. The messages are still there after this
    // failure and the next one, so a failed clear takes none of them away.
    EXPECT_EQ(db::clear_thread(thread).error(), fmt::format("clear thread qa {}: kept", thread));

    m_log.clear();
    m_chat->clear_thread();
    EXPECT_EQ(shown_texts(), (Strings{"user:q", "assistant:a"}));
    EXPECT_EQ(thread_titles(), (Strings{"New chat"}));
    // There is exactly one log line: the controller's own words followed by the store's error,
    // which is why the id appears twice.
    EXPECT_EQ(m_log.lines(), Strings{fmt::format("thread {} not cleared: clear thread qa {}: kept", thread, thread)});
}

TEST_F(ChatThreadsTest, AFailedDeleteIsLoggedAndTheListShowsWhatTheStoreKept) {
    open_meeting();
    const std::int64_t second = *db::create_thread(m_meeting, "second");
    // The thread was created in the store behind the controller's back, so the list is read again
    // before the delete.
    m_chat->refresh_thread_list(m_meeting);
    auto c = conn();
    exec(c, "CREATE TRIGGER keep_threads BEFORE DELETE ON chat_threads BEGIN SELECT RAISE(ABORT, 'kept'); END;");

    m_log.clear();
    m_chat->delete_thread(second);
    // The list comes from the store after the attempt, so a thread that could not be deleted stays
    // visible.
    EXPECT_EQ(thread_titles(), (Strings{"second", "New chat"}));
    EXPECT_EQ(m_log.lines(), Strings{fmt::format("thread {} not deleted: delete thread {}: kept", second, second)});
}

TEST_F(ChatThreadsTest, DeletingTheOpenThreadOpensTheNewestOrANewOne) {
    const std::int64_t first = open_meeting();
    const std::int64_t second = *db::create_thread(m_meeting, "second");
    const std::int64_t third = *db::create_thread(m_meeting, "third");
    m_chat->refresh_thread_list(m_meeting);
    m_chat->switch_thread(second);
    message(second, "user", "mine");
    // The message was stored after the first switch; switching to the open thread again loads it.
    m_chat->switch_thread(second);

    // Another thread: only the list changes.
    m_chat->run_thread_menu_action({ActionKind::DeleteThread, third});
    EXPECT_EQ(m_chat->state().chat_thread_id, second);
    EXPECT_EQ(shown_texts(), (Strings{"user:mine"}));
    EXPECT_EQ(thread_titles(), (Strings{"second", "New chat"}));

    // Now the open thread goes. The only one left is the first, which is opened in its place.
    m_chat->delete_thread(second);
    EXPECT_EQ(m_chat->state().chat_thread_id, first);
    EXPECT_EQ(thread_titles(), (Strings{"New chat"}));
    EXPECT_TRUE(stored_messages(second).empty());

    m_chat->delete_thread(first);
    ASSERT_TRUE(m_chat->state().chat_thread_id.has_value());
    // The replacement has the same title as the deleted thread, "New chat", so only the id can
    // tell them apart.
    EXPECT_NE(m_chat->state().chat_thread_id, first);
    EXPECT_EQ(thread_titles(), (Strings{"New chat"}));
    EXPECT_EQ(shown_texts(), (Strings{"assistant:" + i18n::tr("main.chat.welcome")}));
}

TEST_F(ChatThreadsTest, LoadingNewAndOpenEachShowTheOpenedThreadsHistory) {
    m_meeting = add("周会", {turn(1, "x")});
    show(m_meeting);
    const std::int64_t stored = *db::create_thread(m_meeting, "stored");
    message(stored, "user", "mine");
    // Puts a message into the state that belongs to no stored thread; it must be gone once the
    // thread is opened.
    set_up(*m_chat).chat_messages = {ChatMessage{.citations = {}, .text = "left over", .role = ChatRole::User}};

    EXPECT_EQ(open_thread_in_scope(), stored);
    EXPECT_EQ(shown_texts(), (Strings{"user:mine"}));

    m_chat->run_thread_menu_action({ActionKind::NewThread});
    const auto created = m_chat->state().chat_thread_id;
    ASSERT_TRUE(created.has_value());
    EXPECT_NE(created, stored);
    // The stored thread and the new one: creating a thread adds to the list and replaces nothing.
    EXPECT_EQ(m_chat->state().chat_threads.size(), 2u);
    EXPECT_EQ(shown_texts(), (Strings{"assistant:" + i18n::tr("main.chat.welcome")}));
    EXPECT_EQ(m_chat->state().chat_scroll_y, kChatScrollEnd);

    m_chat->run_thread_menu_action({ActionKind::OpenThread, stored});
    EXPECT_EQ(m_chat->state().chat_thread_id, stored);
    EXPECT_EQ(shown_texts(), (Strings{"user:mine"}));
}

}  // namespace
}  // namespace halvet::assistant
