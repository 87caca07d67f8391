// The main window's assistant against real meeting databases: asking and its guards, what is stored for a
// question, the meeting tools, costs, the series and all-meetings tools, threads and suggestions.
#include "app/core/assistant/chat_scope.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/assistant/chat_controller_fixture.h"
#include "base/json/json.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::assistant {
namespace {

using halvet::testing::set_up;

using test::asks_tracked;
using test::ChatControllerTest;
using test::turn;
using Strings = std::vector<std::string>;

// Submitting trims the input and counts the question; asking directly, as a suggestion chip does,
// sends the text as it stands and counts nothing. Both are ignored while an answer is pending.
TEST_F(ChatControllerTest, SubmittingTrimsAndTracksWhileAPendingAnswerBlocksEverything) {
    show(add("周会", {turn(1, "hello")}));
    const std::size_t tracked = asks_tracked();
    m_chat->set_chat_input("   ");
    m_chat->chat_submit();
    // Blank input is not a question: it stays in the field and no message appears.
    EXPECT_EQ(m_chat->state().chat_input, "   ");
    EXPECT_TRUE(m_chat->state().chat_messages.empty());

    m_chat->set_chat_input(" hi ");
    m_chat->chat_submit();
    EXPECT_EQ(m_chat->state().chat_input, "");
    EXPECT_EQ(asks_tracked(), tracked + 1);
    ASSERT_EQ(m_chat->state().chat_messages.size(), 2u);
    EXPECT_EQ(m_chat->state().chat_messages[0].text, "hi");
    EXPECT_TRUE(m_chat->state().chat_messages[1].pending);
    EXPECT_EQ(m_chat->state().chat_scroll_y, kChatScrollEnd);
    EXPECT_EQ(m_chat->state().chat_scroll_settle, 6u);

    m_chat->set_chat_input("again");
    m_chat->chat_submit();
    m_chat->chat_ask(" chip ");
    // The refused submit leaves the typed text in place, so the user does not lose it.
    EXPECT_EQ(m_chat->state().chat_input, "again");
    EXPECT_EQ(asks_tracked(), tracked + 1);
    EXPECT_EQ(m_chat->state().chat_messages.size(), 2u);
    ASSERT_EQ(m_answers.size(), 1u);

    // Filling the slot ends the pending state, which is what lets the next question through.
    m_chat->fill_chat_slot(m_answers[0].slot, "done", {});
    m_chat->chat_ask(" chip ");
    // No thread is open and so there is no welcome message: index 0 is "hi", 1 its answer and 2
    // the new question with its spaces kept.
    EXPECT_EQ(m_chat->state().chat_messages[2].text, " chip ");
    EXPECT_EQ(asks_tracked(), tracked + 1);
}

TEST_F(ChatControllerTest, GuardsAnswerInThePlaceholderAfterTheRowsAreStored) {
    struct Case {
        const char* name;
        ChatScope scope;
        bool meeting_turns;
        bool no_key;
        const char* shown;
    };
    // Each case sets up one reason not to ask the model: a meeting without turns, a missing key,
    // or a series to which no listed meeting belongs.
    const std::vector<Case> cases = {
        {"no turns", ChatScope::Meeting, false, false, "This meeting has no transcript yet."},
        {"no key", ChatScope::Meeting, true, true, "OpenAI API Key isn't configured — save it in Settings first."},
        {"no series", ChatScope::Series, true, false,
         "No saved meetings share this title yet — record one to ask across the series."},
    };
    for (const Case& c : cases) {
        const std::string id = add(c.name, c.meeting_turns ? std::vector<Turn>{turn(1, "x")} : std::vector<Turn>{});
        show(id);
        if (c.scope == ChatScope::Series) {
            // Removes the record that add has just appended. The meeting stays shown, but no
            // listed meeting has its title any more.
            m_window.records.pop_back();  // shown, but not stored in the list
        }
        set_up(*m_chat).chat_scope = c.scope;
        // Makes each case open a thread of its own meeting and scope instead of staying in the one
        // before.
        set_up(*m_chat).chat_thread_id.reset();
        const std::int64_t thread = open_thread_in_scope();
        m_no_key = c.no_key;
        m_chat->chat_ask("q");
        const auto& messages = m_chat->state().chat_messages;
        ASSERT_EQ(messages.size(), 3u) << c.name;  // the welcome, the question, the guard's answer
        EXPECT_EQ(messages[2].text, c.shown) << c.name;
        EXPECT_FALSE(messages[2].pending) << c.name;
        // The guard's text is only shown. The placeholder row was stored before the guards ran and
        // keeps its empty text, hence the two colons in a row.
        EXPECT_EQ(stored_messages(thread),
                  (Strings{"user:q:" + m_chat->chat_scope_sid(), "assistant::" + m_chat->chat_scope_sid()}))
            << c.name;
    }
    // A guard that answers by itself hands nothing to the answer task.
    EXPECT_TRUE(m_answers.empty());
}

// Both guards would apply, with no meetings and no key, so the message shown tells which is
// checked first. Without a thread there is no welcome, which puts the answer at index 1.
TEST_F(ChatControllerTest, NoMeetingsIsCheckedBeforeTheKey) {
    set_up(*m_chat).chat_scope = ChatScope::Global;
    m_no_key = true;
    m_chat->chat_ask("q");
    EXPECT_EQ(m_chat->state().chat_messages[1].text, "No meetings recorded yet — record one first, then ask me.");
}

TEST_F(ChatControllerTest, AQuestionInAThreadIsStoredAndHandedOver) {
    const std::string id = add("周会", {turn(1, "预算 is tight", "", "A")});
    show(id);
    m_window.speakers = {PersistedSpeaker{.key = "A", .name = "Ana"}};
    auto c = conn();
    // Stored suggestions: opening the thread asks the model nothing.
    exec(c, fmt::format("INSERT INTO chat_threads (id, session_id, title, suggestions, created_at, updated_at) VALUES "
                        "(57, {}, 'New chat', '[\"s\"]', 1, 1);",
                        id));
    m_window.assistant_open = true;
    m_chat->load_threads_for_detail();
    ASSERT_EQ(m_chat->state().chat_thread_id, 57);
    // One earlier question with a single context turn. It adds two entries to the history sent to
    // the model, and the new question makes three.
    set_up(*m_chat).chat_qa_cache[57] = {PersistedQaRow{"q1", R"([{"AssistantText":"a1"}])", "a1"}};

    // Sets the time the store writes, so the thread's updated_at can be checked exactly.
    m_now = 1'700'000'100;
    const std::string question = "请总结这次会议里关于预算的所有讨论和结论";
    m_chat->chat_ask(question);
    ASSERT_EQ(m_answers.size(), 1u);
    const ChatAnswerStart& start = m_answers[0];  // until the next question grows the list
    EXPECT_EQ(start.slot, 2u);                    // after the welcome and the question
    EXPECT_EQ(start.thread_id, 57);
    // In the meeting scope the scope id and the meeting id are the same; the series and
    // all-meetings scopes store their threads under ids of their own.
    EXPECT_EQ(start.scope_id, id);
    EXPECT_EQ(start.meeting_id, id);
    EXPECT_EQ(start.question, question);
    EXPECT_FALSE(start.cross_meeting);
    EXPECT_FALSE(start.members.has_value());
    ASSERT_TRUE(start.placeholder_id.has_value());
    EXPECT_EQ(text(c, fmt::format("SELECT role FROM chat_messages WHERE id = {};", *start.placeholder_id)),
              "assistant");
    // The first question becomes the thread's title, cut to 18 characters. This one has 20, so its
    // last two are missing.
    EXPECT_EQ(text(c, "SELECT title FROM chat_threads WHERE id = 57;"), "请总结这次会议里关于预算的所有讨论和");
    EXPECT_EQ(scalar(c, "SELECT updated_at FROM chat_threads WHERE id = 57;"), 1'700'000'100);
    // The list in memory gets the new title as well, without being reloaded by the test.
    EXPECT_EQ(m_chat->state().chat_threads.front().title, "请总结这次会议里关于预算的所有讨论和");

    // The request is sent by background work, so it has to be waited for, while the rows above
    // were already stored when chat_ask returned.
    ASSERT_TRUE(pump_until([&] { return !m_backend->requests().empty(); }));
    const auto request = m_backend->requests()[0];
    // The cache key is built from the thread id, so later questions in the same thread use the
    // same key.
    EXPECT_EQ(request.prompt_cache_key, "halvet-chat-57");
    EXPECT_EQ(request.history.size(), 3u);  // the earlier question, its answer, this question
    EXPECT_NE(request.instructions.find("本场会议：《周会》（2025-03-04）"), std::string::npos);
    EXPECT_NE(request.instructions.find("[1] Ana (old): 预算 is tight"), std::string::npos);
    EXPECT_EQ(request.tools, assistant::tool_schemas());

    m_chat->fill_chat_slot(start.slot, "answer", {});
    m_chat->chat_ask("second");
    // Only the first question names the thread; "second" leaves the title alone.
    EXPECT_EQ(text(c, "SELECT title FROM chat_threads WHERE id = 57;"), "请总结这次会议里关于预算的所有讨论和");
    ASSERT_EQ(m_answers.size(), 2u);
    EXPECT_EQ(m_answers[1].question_no, m_answers[0].question_no + 1);
}

// With no thread open the question is still asked, but there is no id to store rows under or to
// build a cache key from. The history holds just the question itself.
TEST_F(ChatControllerTest, WithoutAThreadNothingIsStoredAndNoKeyIsSent) {
    show(add("周会", {turn(1, "x")}));
    m_chat->chat_ask("q");
    ASSERT_EQ(m_answers.size(), 1u);
    EXPECT_FALSE(m_answers[0].thread_id.has_value());
    EXPECT_FALSE(m_answers[0].placeholder_id.has_value());
    auto c = conn();
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_messages;"), 0);
    ASSERT_TRUE(pump_until([&] { return !m_backend->requests().empty(); }));
    EXPECT_FALSE(m_backend->requests()[0].prompt_cache_key.has_value());
    EXPECT_EQ(m_backend->requests()[0].history.size(), 1u);
}

TEST_F(ChatControllerTest, MeetingToolsChangeTheShownMeeting) {
    const std::string id =
        add("Q3", {turn(1, "x")}, "2025-03-04", {PersistedSpeaker{.key = "A", .name = "", .talk_pct = 0.5f}});
    show(id);
    m_window.shown.summary.tldr = {"a"};
    m_window.shown.summary.todos = {Todo{"b", "我", "", false}};
    m_window.shown.tags = {"x"};
    m_window.shown.speakers = {Speaker{.label = "A", .name = "", .talk_pct = 0.5f}};
    // Empty arguments are accepted for reading. The stored share 0.5 is a fraction, while the
    // tools speak in percent, so it reads 50.0.
    EXPECT_EQ(m_chat->apply_tool_call("read_summary", ""),
              R"({"title":"Q3","tldr":["a"],"actions":[{"text":"b","who":"我","due":"","done":false}],"decisions":[],)"
              R"("tags":["x"],"next_steps":[],"speakers":[{"key":"A","name":"","talk_pct":50.0}]})");
    // Reading must not trigger a save; the count further down relies on starting from zero.
    EXPECT_EQ(m_window.summary_saves, 0u);

    struct Case {
        const char* tool;
        const char* args;
        const char* output;
    };
    // The first four change the meeting and the last two fail to parse. Replies count the items
    // given: "  ##预算 " loses its spaces and hash signs, "#" becomes an empty tag, and both still
    // count towards the 3.
    const std::vector<Case> cases = {
        {"write_tags", R"({"tags":["  ##预算 ","#","plain"]})", "标签已整体更新为 3 个"},
        {"write_actions", R"({"actions":[{"text":"t1"},{"text":"t2","who":" "}]})", "待办已整体更新为 2 条"},
        {"write_tldr", R"({"lines":[]})", "TL;DR 已整体更新为 0 条"},
        {"set_title", R"({"title":"  Q4  "})", "标题已改为「  Q4  」"},
        {"summarize", "{}", "无法解析工具「summarize」：unknown tool: summarize"},
        {"write_tags", R"({"tags":"x"})",
         "无法解析工具「write_tags」：bad arguments for tool: invalid type: string \"x\", expected a sequence at line "
         "1 "
         "column 11"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(m_chat->apply_tool_call(c.tool, c.args), c.output) << c.tool;
    }
    EXPECT_EQ(m_window.shown.tags, (Strings{"预算", "", "plain"}));
    ASSERT_EQ(m_window.shown.summary.todos.size(), 2u);
    // A task without "who" falls to "我", while the blank " " was given explicitly and is kept.
    EXPECT_EQ(m_window.shown.summary.todos[0].who, "我");
    EXPECT_EQ(m_window.shown.summary.todos[1].who, " ");
    EXPECT_TRUE(m_window.shown.summary.tldr.empty());
    // The title is stored with its spaces; only tags are trimmed.
    EXPECT_EQ(m_window.shown.title, "  Q4  ");
    EXPECT_EQ(m_window.summary_saves, 4u);  // failed parses store nothing

    // B and C exist in the shown meeting but were not stored with it, which matters for the stored
    // rows checked at the end.
    m_window.shown.speakers.push_back(Speaker{.label = "B"});
    m_window.shown.speakers.push_back(Speaker{.label = "C"});
    // Shares are limited to 0 to 100 percent: 150 becomes 100, -5 becomes 0, and C, given none,
    // shows 0. Z matches no speaker and is not added, yet the reply says 4 because it counts the
    // entries received.
    EXPECT_EQ(
        m_chat->apply_tool_call("write_speakers", R"({"speakers":[{"key":"A","name":"Ana","talk_pct":150},)"
                                                  R"({"key":"B","name":"Bo","talk_pct":-5},{"key":"C","name":"Cy"},)"
                                                  R"({"key":"Z","name":"Nobody","talk_pct":10}]})"),
        "说话人已整体更新（共 4 人）");
    const std::string summary = m_chat->apply_tool_call("read_summary", "{}");
    EXPECT_NE(
        summary.find(R"("speakers":[{"key":"A","name":"Ana","talk_pct":100.0},{"key":"B","name":"Bo","talk_pct":0.0},)"
                     R"({"key":"C","name":"Cy","talk_pct":0.0}])"),
        std::string::npos)
        << summary;
    EXPECT_EQ(m_window.synced_sessions, Strings{id});
    auto stored = db::load_speakers(id);
    // One row is stored, as A was the only speaker saved with the meeting. Its share is back in
    // fraction form, so 100 percent is 1.0.
    ASSERT_TRUE(stored && stored->size() == 1u);
    EXPECT_EQ((*stored)[0].name, "Ana");
    EXPECT_TRUE((*stored)[0].display_name_user_set);
    EXPECT_FLOAT_EQ((*stored)[0].talk_pct, 1.0f);
}

TEST_F(ChatControllerTest, ASpeakerWriteTheStoreRefusesIsLoggedAfterTheToolAnswered) {
    const std::string id = add("Q3", {turn(1, "x")}, "2025-03-04", {PersistedSpeaker{.key = "A", .name = ""}});
    show(id);
    m_window.shown.speakers = {Speaker{.label = "A"}};
    auto c = conn();
    // Saving speakers deletes the old rows first, so refusing the delete makes the whole save
    // fail.
    exec(c, "CREATE TRIGGER keep_speakers BEFORE DELETE ON speakers BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    m_log.clear();
    // The model is told of success and the window shows the new name, although the store refused
    // it. The log line is the only trace of the failure, and the stored name stays empty.
    EXPECT_EQ(m_chat->apply_tool_call("write_speakers", R"({"speakers":[{"key":"A","name":"Ana"}]})"),
              "说话人已整体更新（共 1 人）");
    EXPECT_EQ(m_window.shown.speakers[0].name, "Ana");
    const Strings lines = m_log.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("speakers of " + id + " not stored: ")) << lines[0];
    EXPECT_TRUE(lines[0].ends_with("refused")) << lines[0];
    EXPECT_EQ(db::load_speakers(id).value().at(0).name, "");
}

// A cost belongs to the meeting the question was about, whatever the window shows by the time it
// arrives. It is added to the list's record and row, and also to the shown meeting if that is the
// same one.
TEST_F(ChatControllerTest, CostsGoToTheMeetingAskedAboutAndTheLastFigureIsStored) {
    const std::string asked = add("asked", {turn(1, "x")});
    const std::string other = add("other", {turn(1, "y")});
    show(asked);
    m_chat->add_chat_cost(asked, 0.0);
    m_chat->add_chat_cost(asked, -1.0);
    // Zero and negative amounts are dropped before anything changes, so the window is not even
    // notified.
    EXPECT_EQ(m_window.notifies, 0u);
    EXPECT_EQ(m_window.records[0].cost_usd, 0.0f);

    show(other);  // the window moved on while the answer ran
    for (int i = 0; i < 5; ++i) {
        m_chat->add_chat_cost(asked, 0.0085);
    }
    EXPECT_EQ(m_window.shown.cost_usd, 0.0f);
    // Five additions of 0.0085 come to 0.0425. The figures are floats, so the comparison allows
    // for rounding.
    EXPECT_FLOAT_EQ(m_window.records[0].cost_usd, 5 * 0.0085f);
    EXPECT_FLOAT_EQ(m_window.rows[0].cost_usd, m_window.records[0].cost_usd);
    EXPECT_EQ(m_window.rows[1].cost_usd, 0.0f);

    m_chat->add_chat_cost(other, 0.5);
    EXPECT_FLOAT_EQ(m_window.shown.cost_usd, 0.5f);
    EXPECT_FLOAT_EQ(m_window.rows[1].cost_usd, 0.5f);

    // Costs are stored through the write queue, so reading the database before the queue is empty
    // could find an earlier figure.
    drain_writes();
    auto stored = db::load_session(asked);
    ASSERT_TRUE(stored && *stored);
    // Five queued writes must end with the full sum, not with one of the figures in between.
    EXPECT_FLOAT_EQ((*stored)->cost_usd, m_window.records[0].cost_usd);
    auto stored_other = db::load_session(other);
    EXPECT_FLOAT_EQ((*stored_other)->cost_usd, 0.5f);
}

TEST_F(ChatControllerTest, SearchingMeetings) {
    // 25 meetings, one a day from 2025-01-01 to 2025-01-25, each with one matching turn. This is
    // more than the 20 results a search returns.
    for (int i = 0; i < 25; ++i) {
        add(fmt::format("m{}", i), {turn(1, "budget talk")}, fmt::format("2025-01-{:02} 09:00", i + 1));
    }
    const std::string result = global_tool("search_meetings", R"({"query":"  BUDGET "})");
    auto parsed = json::parse(result);
    ASSERT_TRUE(parsed) << result;
    // 20 meetings plus a closing note that the list was cut. Code that counts results has to allow
    // for that extra element.
    ASSERT_EQ(parsed->size(), 21u);
    // Results follow the window's list order, and the query matched despite its spaces and
    // capitals.
    EXPECT_EQ((*parsed)[0]["session_id"], m_window.records[0].id);
    EXPECT_EQ((*parsed)[0]["hit_count"], 1);
    EXPECT_EQ((*parsed)[0]["snippets"][0], "Speaker A (old)：budget talk");
    EXPECT_EQ(json::write_compact((*parsed)[20]), R"({"note":"结果已截断到 20 条，可加日期范围或换更具体的关键词"})");

    // Dates compare as text, with the meeting's time left out. The 5th to the 7th gives 3, and an
    // end on the 4th gives 4. An empty start excludes nothing, so 20 and the note return, while
    // every date sorts after an empty end. The bound "2025-01-06 09:00" sorts after the bare day
    // "2025-01-06", which leaves the 7th to the 25th, 19 meetings.
    const std::vector<std::pair<std::string, std::size_t>> ranges = {
        {R"({"query":"budget","date_from":"2025-01-05","date_to":"2025-01-07"})", 3},
        {R"({"query":"budget","date_to":"2025-01-04"})", 4},
        {R"({"query":"budget","date_from":""})", 21},
        {R"({"query":"budget","date_to":""})", 0},
        {R"({"query":"budget","date_from":"2025-01-06 09:00"})", 19},  // the bound is not cut to a day
        {R"({"query":"nothing"})", 0},
        {R"({"query":"  "})", 0},
    };
    for (const auto& [args, count] : ranges) {
        auto listed = json::parse(global_tool("search_meetings", args));
        ASSERT_TRUE(listed) << args;
        EXPECT_EQ(listed->size(), count) << args;
    }

    // The word is in the title and not in a turn, so the hit count is 0 and a fixed snippet says
    // where the match was.
    const std::string titled = add("Budget Review", {turn(1, "nothing here")});
    const std::set<std::string> members = {titled};
    // The member set limits the search to this meeting; without it the 25 others would match as
    // well.
    EXPECT_EQ(global_tool("search_meetings", R"({"query":"budget"})", members),
              fmt::format(R"([{{"session_id":"{}","title":"Budget Review","date":"2025-03-04","hit_count":0,)"
                          R"("snippets":["（匹配于标题/标签/总结）"]}}])",
                          titled));
    EXPECT_EQ(global_tool("search_meetings", "{}"),
              "无法解析工具「search_meetings」：missing field `query` at line 1 column 2");
}

TEST_F(ChatControllerTest, ReadingMeetings) {
    // 400 turns of 100 characters are well over the transcript limit, so the text must be cut.
    std::vector<Turn> many;
    for (std::uint32_t i = 1; i <= 400; ++i) {
        many.push_back(turn(i, std::string(100, 'x')));
    }
    SessionProducts products;
    products.tldr = {"t"};
    products.actions = {ProductAction{"a", "", "", false}};
    const std::string big = add("big", many, "2025-03-04", {PersistedSpeaker{.key = "A", .name = "Ana"}}, products);
    const std::string empty = add("empty");

    const std::string transcript =
        global_tool("read_meeting", fmt::format(R"({{"session_id":"{}","part":"transcript"}})", big));
    const std::string notice = "[已截断：转录过长。请用 search_meetings 缩小范围，或改读 part=summary]";
    ASSERT_TRUE(transcript.ends_with("\n" + notice)) << transcript.substr(transcript.size() - 200);
    // Cuts off only the notice. The line break before it belongs to the last transcript line and
    // is part of the count below.
    const std::string lines = transcript.substr(0, transcript.size() - notice.size());
    // 9 lines of 116 characters, 90 of 117 and 156 of 118; the 157th three-digit line would pass 30,000.
    EXPECT_EQ(halvet::text::code_point_count(lines), 29982u);
    // A line is the number, the name with its label, and the text: 15 characters of prefix, 100 of
    // text and the line break make 116 for turn 1.
    EXPECT_TRUE(lines.starts_with("[1] Ana (old): " + std::string(100, 'x') + "\n")) << lines.substr(0, 300);

    // Arguments may also come as a plain array, in the order session id, part.
    EXPECT_EQ(global_tool("read_meeting", fmt::format(R"(["{}","transcript"])", empty)), "（无转录内容）");
    EXPECT_EQ(global_tool("read_meeting", R"(["999","transcript"])"), "找不到会议 999（可能已被删除）");
    // The summary lists the stored name "Ana" without the " (old)" label that transcript lines
    // carry.
    EXPECT_EQ(
        global_tool("read_meeting", fmt::format(R"(["{}","summary"])", big)),
        fmt::format(R"({{"session_id":"{}","title":"big","date":"2025-03-04","speakers":["Ana"],"tldr":["t"],)"
                    R"("next_steps":[],"actions":[{{"text":"a","who":"","due":"","done":false}}],"decisions":[]}})",
                    big));
    // The meeting exists but lies outside the member set, so it is refused with a message other
    // than the one for a meeting that cannot be found.
    EXPECT_EQ(global_tool("read_meeting", fmt::format(R"(["{}","transcript"])", big), std::set<std::string>{empty}),
              fmt::format("会议 {} 不在当前系列（同名会议）范围内。", big));
    EXPECT_EQ(global_tool("read_meeting", fmt::format(R"(["{}","transcript"])", empty)), "（无转录内容）");
    // The same call has just succeeded, so the refusal comes from the number of transcript reads
    // this question has used, not from the meeting.
    EXPECT_EQ(global_tool("read_meeting", fmt::format(R"(["{}","transcript"])", empty)),
              "本次提问的转录读取次数已用完：请改用 part=summary，或先用 search_meetings 缩小范围。");
    // Part names are case-sensitive. The parse error appears although the reads are used up, so
    // arguments are checked before the limit.
    EXPECT_EQ(global_tool("read_meeting", R"(["7","Summary"])"), "无法解析工具「read_meeting」：unknown part: Summary");

    show(big);
    set_up(*m_chat).chat_scope = ChatScope::Global;
    m_chat->chat_ask("next");
    // A new question starts the count again, which is why the read refused above works on the next
    // line.
    EXPECT_EQ(m_chat->state().chat_transcript_reads, 0u);
    EXPECT_EQ(global_tool("read_meeting", fmt::format(R"(["{}","transcript"])", empty)), "（无转录内容）");
}

TEST_F(ChatControllerTest, CrossMeetingCitationsResolveAdmissibleMeetingsOnly) {
    const std::string a = add("a", {turn(5, "五", "five", "A"), turn(6, "six")}, "2025-03-04",
                              {PersistedSpeaker{.key = "A", .name = "Ana"}});
    const std::string outside = add("b", {turn(1, "one")});
    // Each entry tests one rule: turn 5 is cited twice and kept twice, turn 9 does not exist, the
    // second meeting is stored but not a member, and 404 is a member but not stored.
    auto cited = m_chat->resolve_global_citations({{a, {5, 5, 9}}, {outside, {1}}, {"404", {1}}},
                                                  std::set<std::string>{a, "404"}, SegmentationMode::Translation);
    auto citations = cited.blocking_recv();
    ASSERT_TRUE(citations);
    ASSERT_EQ(citations->size(), 2u);
    // The snippet is the translation and the source text stands beside it. The start is 50
    // seconds, ten for each turn number.
    EXPECT_EQ((*citations)[0], (Citation{"Ana (old)", "five", "五", a, "a", 5, 50})) << (*citations)[0].speaker;
    EXPECT_EQ((*citations)[1], (*citations)[0]);
}

TEST_F(ChatControllerTest, ThreadsPerScope) {
    const std::string id = add("周会", {turn(1, "x")});
    add("周会", {turn(1, "y")});
    show(id);
    const struct {
        ChatScope scope;
        std::string stored;
    } scopes[] = {
        {ChatScope::Meeting, id}, {ChatScope::Global, "-1"}, {ChatScope::Series, assistant::series_sid("周会")}};
    auto c = conn();
    for (const auto& s : scopes) {
        set_up(*m_chat).chat_scope = s.scope;
        // An open thread would keep the load from reading, so each scope starts without one.
        set_up(*m_chat).chat_thread_id.reset();
        const std::int64_t thread = open_thread_in_scope();
        // Shows under which id each scope files its threads: the meeting's own id, "-1" for all
        // meetings, and one derived from the title for a series.
        EXPECT_EQ(text(c, fmt::format("SELECT title || '/' || session_id FROM chat_threads WHERE id = {};", thread)),
                  "New chat/" + s.stored);
        // Threads of the scopes handled before are already stored, yet the list holds just the
        // current scope's own.
        EXPECT_EQ(m_chat->state().chat_threads, (std::vector<ChatThreadItem>{{std::to_string(thread), "New chat"}}));
    }

    // A second opening with a thread open reads nothing: a thread stored meanwhile is not listed.
    exec(c, fmt::format("INSERT INTO chat_threads (session_id, title, created_at, updated_at) VALUES ({}, 'n', 9, 9);",
                        assistant::series_sid("周会")));
    // A copy, as the comparison below needs the state from before the second load.
    const auto before = m_chat->state();
    m_chat->load_threads_for_detail();
    EXPECT_EQ(m_chat->state().chat_thread_id, before.chat_thread_id);
    EXPECT_EQ(m_chat->state().chat_threads, before.chat_threads);

    // Equal times list the higher id first; a question moves its thread to the top.
    set_up(*m_chat).chat_thread_id.reset();
    m_chat->load_threads_for_detail();
    ASSERT_EQ(m_chat->state().chat_threads.size(), 2u);
    // Gives all threads the same time, so the order can be decided by the id alone.
    exec(c, "UPDATE chat_threads SET updated_at = 9;");
    m_chat->refresh_thread_list(assistant::series_sid("周会"));
    const std::string older = m_chat->state().chat_threads[1].id;
    EXPECT_GT(std::stoll(m_chat->state().chat_threads[0].id), std::stoll(older));
    m_chat->switch_thread(std::stoll(older));
    // Later than the 9 set above, so the question's update puts its thread first.
    m_now = 1'800'000'000;
    m_chat->chat_ask("q");
    m_chat->refresh_thread_list(assistant::series_sid("周会"));
    EXPECT_EQ(m_chat->state().chat_threads[0].id, older);
}

TEST_F(ChatControllerTest, ASeriesTitleChangeMovesToThatSeriesThreads) {
    const std::string id = add("周会", {turn(1, "x")});
    add("月会", {turn(1, "y")});
    show(id);
    set_up(*m_chat).chat_scope = ChatScope::Series;
    const std::int64_t weekly = open_thread_in_scope();

    // Surrounding spaces do not change the series, so the same thread stays open.
    m_window.shown.title = " 周会 ";
    m_chat->resync_series_chat_after_title_change();
    EXPECT_EQ(m_chat->state().chat_thread_id, weekly);

    m_window.shown.title = "月会";
    // While the assistant is closed, a new title moves nothing; the same call works once it is
    // open again.
    m_window.assistant_open = false;
    m_chat->resync_series_chat_after_title_change();
    EXPECT_EQ(m_chat->state().chat_thread_id, weekly);

    m_window.assistant_open = true;
    // Gives the old thread a cache entry, so its removal on leaving can be seen.
    set_up(*m_chat).chat_qa_cache[weekly] = {};
    m_chat->resync_series_chat_after_title_change();
    ASSERT_TRUE(m_chat->state().chat_thread_id.has_value());
    EXPECT_NE(m_chat->state().chat_thread_id, weekly);
    EXPECT_EQ(m_chat->state().chat_threads_scope, assistant::series_sid("月会"));
    EXPECT_FALSE(m_chat->state().chat_qa_cache.contains(weekly));

    m_window.shown.title = "周会";
    m_chat->resync_series_chat_after_title_change();
    // Going back finds the stored weekly thread again instead of creating another one.
    EXPECT_EQ(m_chat->state().chat_thread_id, weekly);
}

TEST_F(ChatControllerTest, AFailedThreadCreationLeavesNoThreadOfAnotherMeetingOpen) {
    const std::string first = add("one", {turn(1, "x")});
    const std::string second = add("two", {turn(1, "y")});
    show(first);
    open_thread_in_scope();
    m_chat->chat_ask("q1");
    ASSERT_EQ(m_answers.size(), 1u);
    // Ends the first answer; with one still pending, the second question could be refused for the
    // wrong reason.
    m_chat->fill_chat_slot(m_answers[0].slot, "a1", {});

    auto c = conn();
    // Blocks new threads only from here on, so the first meeting keeps its thread and the second
    // cannot get one.
    exec(c, "CREATE TRIGGER refuse_threads BEFORE INSERT ON chat_threads BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
    show(second);
    m_chat->load_threads_for_detail();
    // Keeping the old thread open would file the second meeting's question under the first
    // meeting.
    EXPECT_FALSE(m_chat->state().chat_thread_id.has_value());
    EXPECT_EQ(m_chat->state().chat_messages.size(), 3u);  // still shown
    EXPECT_EQ(m_log.lines().back(), "new chat thread: insert thread: disk full");

    m_chat->chat_ask("q2");
    EXPECT_EQ(scalar(c, fmt::format("SELECT COUNT(*) FROM chat_messages WHERE session_id = {};", second)), 0);
    // The two rows are the first question and its placeholder. The second question is stored in
    // neither meeting, though it is still asked.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_messages;"), 2);
    ASSERT_EQ(m_answers.size(), 2u);
    EXPECT_FALSE(m_answers[1].thread_id.has_value());
}

TEST_F(ChatControllerTest, SuggestionsOfAThreadNoLongerOpenOnlyAddTheirCost) {
    const std::string id = add("周会", {turn(1, "x")});
    show(id);
    const std::int64_t thread = open_thread_in_scope();
    // Takes over for the runs started below, as the services look the backend up for each run. It
    // scripts two runs, each with its questions and the same token usage, which costs 0.0085.
    m_backend = std::make_shared<test::ScriptedBackend>(
        std::deque<test::ScriptedCycle>{{{test::text_event(R"({"questions":["一？","二？"]})"),
                                          llm::LLMEvent{llm::LLMEvent::Usage{10000, 8000, 500, true}}}},
                                        {{test::text_event(R"({"questions":["三？"]})"),
                                          llm::LLMEvent{llm::LLMEvent::Usage{10000, 8000, 500, true}}}}});

    m_chat->gen_chat_suggestions(true);
    ASSERT_TRUE(pump_until([&] { return !m_chat->state().chat_suggestions.empty(); }));
    EXPECT_EQ(m_chat->state().chat_suggestions, (Strings{"一？", "二？"}));
    auto c = conn();
    // The list is stored with the thread, so opening it again need not ask the model.
    EXPECT_EQ(text(c, fmt::format("SELECT suggestions FROM chat_threads WHERE id = {};", thread)),
              R"(["一？","二？"])");
    EXPECT_FLOAT_EQ(m_window.shown.cost_usd, 0.0085f);
    EXPECT_EQ(m_backend->requests()[0].prompt_cache_key, fmt::format("halvet-chat-{}", thread));

    m_chat->gen_chat_suggestions(true);
    // Changes the open thread while the second run is still on its way; the events have not been
    // pumped since it started.
    set_up(*m_chat).chat_thread_id = thread + 100;
    // The cost is the only visible sign that the second run ended, as its suggestions must not
    // appear. 0.01 lies between one run's 0.0085 and the 0.017 of two.
    ASSERT_TRUE(pump_until([&] { return m_window.shown.cost_usd > 0.01f; }));
    EXPECT_FLOAT_EQ(m_window.shown.cost_usd, 0.017f);
    EXPECT_EQ(m_chat->state().chat_suggestions, (Strings{"一？", "二？"}));
    EXPECT_EQ(text(c, fmt::format("SELECT suggestions FROM chat_threads WHERE id = {};", thread)),
              R"(["一？","二？"])");

    set_up(*m_chat).chat_scope = ChatScope::Global;
    m_chat->gen_chat_suggestions(false);
    // Gives a wrongly started run the chance to send its request before the count is checked.
    m_runtime.settle();
    EXPECT_EQ(m_backend->requests().size(), 2u);
}

TEST_F(ChatControllerTest, EarlierQuestionsReplayInOrderAndTheAnswerLanguageFollowsTheLocale) {
    using llm::LLMTurn;
    const auto said = [](std::string t) { return LLMTurn{LLMTurn::AssistantText{std::move(t)}}; };
    // Builds a record as the store holds it, with the context turns as JSON text, so the replay
    // has to decode them.
    const auto stored = [](std::string question, const std::vector<LLMTurn>& context, std::string answer) {
        return PersistedQaRow{std::move(question), json::write_compact(context), std::move(answer)};
    };
    set_up(*m_chat).chat_qa_cache[3] = {
        stored("q1", {said("a"), said("b"), said("c")}, "c"),
        stored("q2", {said("d"), said("e")}, "e"),
    };
    // Each question is followed by all of its context turns. The answer is not added separately,
    // since it is already the last of those turns; otherwise "c" and "e" would appear twice.
    EXPECT_EQ(m_chat->chat_prior_turns(3),
              (std::vector<LLMTurn>{LLMTurn{LLMTurn::User{"q1"}}, said("a"), said("b"), said("c"),
                                    LLMTurn{LLMTurn::User{"q2"}}, said("d"), said("e")}));
    EXPECT_TRUE(m_chat->chat_prior_turns(4).empty());

    show(add("周会", {turn(1, "x")}));
    const std::vector<std::pair<std::string, std::string>> locales = {
        {"ja-JP", "日文"}, {"zh-TW", "繁體中文"}, {"zh-CN", "简体中文"}, {"en-US", "英文"}};
    for (const auto& [locale, language] : locales) {
        // The locale is shared beyond this test, so it is set back after the loop.
        i18n::set_locale(locale);
        const auto instructions = m_chat->chat_instructions();
        ASSERT_TRUE(instructions);
        EXPECT_NE(instructions->find("所有回答一律用" + language + "书写。"), std::string::npos) << locale;
    }
    i18n::set_locale(i18n::kInitialLocale);
    m_window.turns.clear();
    // Without turns there is nothing to instruct the model about, and the call fails instead of
    // returning an empty prompt.
    EXPECT_FALSE(m_chat->chat_instructions());
}

// Pins the exact JSON of stored context turns, since rows already written must stay readable. A
// change to these names or their order needs a way to read the old form.
TEST_F(ChatControllerTest, QuestionRecordsAreStoredInTheirContextForm) {
    using llm::LLMTurn;
    const std::vector<LLMTurn> context = {
        LLMTurn{LLMTurn::Reasoning{json::parse(R"({"type":"reasoning","id":"rs_1","summary":[]})").value()}},
        LLMTurn{LLMTurn::ToolCall{"c1", "write_tags", R"({"tags":["x"]})"}},
        LLMTurn{LLMTurn::ToolResult{"c1", "标签已整体更新为 1 个"}},
        LLMTurn{LLMTurn::AssistantText{"a \"b\"\n\t\x01 é"}},
    };
    const std::string encoded = json::write_compact(context);
    EXPECT_EQ(encoded, R"([{"Reasoning":{"type":"reasoning","id":"rs_1","summary":[]}},)"
                       R"({"ToolCall":{"call_id":"c1","name":"write_tags","arguments":"{\"tags\":[\"x\"]}"}},)"
                       R"({"ToolResult":{"call_id":"c1","output":"标签已整体更新为 1 个"}},)"
                       R"({"AssistantText":"a \"b\"\n\t\u0001 é"}])");
    m_now = 1'700'000'123;
    // "-1" is the all-meetings scope and passes the id check, unlike the values tried below.
    auto row = db::insert_qa("-1", 7, "q", encoded, "answer");
    ASSERT_TRUE(row) << row.error();
    auto c = conn();
    EXPECT_EQ(
        text(c, fmt::format("SELECT session_id || '|' || thread_id || '|' || question || '|' || context || '|' || "
                            "answer || '|' || created_at || '|' || updated_at FROM chat_qa WHERE id = {};",
                            *row)),
        "-1|7|q|" + encoded + "|answer|1700000123|1700000123");
    auto read_back = json::read<std::vector<LLMTurn>>(encoded);
    ASSERT_TRUE(read_back);
    EXPECT_EQ(*read_back, context);

    // An id must be in its plain decimal form: empty text, zero, leading zeros, a plus sign and
    // letters are each refused, for question records and for threads alike.
    for (const char* scope : {"", "0", "007", "+4", "abc"}) {
        EXPECT_EQ(db::insert_qa(scope, 7, "q", "[]", "").error(),
                  fmt::format(R"(insert qa: invalid meeting id "{}")", scope));
        EXPECT_EQ(db::create_thread(scope, "t").error(),
                  fmt::format(R"(insert thread: invalid meeting id "{}")", scope));
    }
    // The one record is the valid insert above, so the refused calls left no rows behind.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_qa;"), 1);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM chat_threads;"), 0);
}

}  // namespace
}  // namespace halvet::assistant
