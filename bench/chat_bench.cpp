// The assistant on the UI thread and across its channels: asking about a three-hour meeting up to the hand-over to
// the answer's task, building that meeting's instructions, a search over 20 stored two-hour meetings, and the round
// trip of one tool call between the agent and the window.
#include "app/core/assistant/chat_agent.h"
#include "app/core/assistant/chat_controller.h"
#include "app/core/entity/ui_executor.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/chat.h"
#include "app/core/store/db.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_chat_window.h"
#include "app/core/testing/scripted_backend.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/meeting_row.h"
#include "base/rt/test_runtime.h"
#include "base/rt/time.h"
#include "base/text.h"
#include "bench/bench_database.h"
#include "bench/core_application.h"

#include <QtCore/QCoreApplication>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

// A model that never answers: the agent stays parked in its first call.
class SilentBackend : public llm::SummaryBackend {
public:
    explicit SilentBackend(rt::Clock& clock) : m_clock(clock) {}
    boost::asio::awaitable<Result<Ok>> run(llm::LLMRequest, llm::LLMEventSender) override {
        co_await rt::sleep(m_clock, std::chrono::hours(24));
        co_return Ok{};
    }
    std::string_view name() const override { return "silent"; }

private:
    rt::Clock& m_clock;
};

// Every turn speaks of the budget, one in the middle of a zebra.
std::vector<Turn> chat_meeting_turns(std::uint32_t count) {
    auto turns = bench::meeting_turns(count);
    turns.at(count / 2).target_text.insert(turns[count / 2].target_text.size() - 1, " and the zebra");
    return turns;
}

constexpr std::uint32_t kThreeHourTurns = 3000;
constexpr std::uint32_t kTwoHourTurns = 1030;

// Stores a meeting with its turns and returns its record as the window lists it.
PersistedSession store_meeting(const std::string& title, const std::vector<Turn>& turns) {
    PersistedSession r;
    r.title = title;
    r.date = "2026-12-14";
    r.speaker_authority = SessionSpeakerAuthorityKind::LegacyCompatible;
    auto id = db::insert_session(r, 1);
    if (!id) {
        return r;
    }
    r.id = std::to_string(*id);
    auto conn = db::open();
    const std::array<db::TurnSet, 2> sets = {db::TurnSet{SegmentationMode::Translation, turns},
                                             db::TurnSet{SegmentationMode::Source, {}}};
    (void)db::replace_turn_sets_on(*conn, r.id, sets, 1);
    r.search_text = text::to_lower(r.title);
    for (const Turn& t : turns) {
        r.search_text += " " + text::to_lower(t.target_text);
    }
    return r;
}

// The assistant of a window showing one stored meeting, on a runtime that only runs when the benchmark settles it.
struct ChatFixture {
    explicit ChatFixture(const std::string& name) : database(name) {}

    assistant::ChatServices services() {
        assistant::ChatServices s;
        s.resolve_provider = []() -> Result<llm::SummaryProvider> {
            return llm::SummaryProvider{llm::SummaryProvider::ApiKey{LLMProvider::OpenAI, "k"}};
        };
        s.make_backend = [this](const llm::SummaryProvider&) {
            return std::make_shared<SilentBackend>(runtime.clock());
        };
        s.today = [] { return std::string("2026-12-15"); };
        s.labels = [this] { return window.labels; };
        s.start_answer = [this](assistant::ChatAnswerStart start) { answers.push_back(std::move(start)); };
        s.runtime = &runtime.runtime();
        s.writes = &writes;
        return s;
    }

    void show(const PersistedSession& record, std::vector<Turn> turns) {
        window.shown = PersistedSession(record).into_session();
        window.turns = std::move(turns);
    }

    bench::BenchDatabase database;
    rt::TestRuntime runtime;
    db::SessionWriteQueue writes{&runtime.runtime()};
    test::FakeChatWindow window;
    std::vector<assistant::ChatAnswerStart> answers;
};

// The first question of a thread about a three-hour meeting: its messages stored, the thread renamed and listed,
// the instructions built and the agent spawned. The agent runs, outside the timing, only to park in its model call.
void BM_ChatAskThreeHourMeeting(benchmark::State& state) {
    ChatFixture f("chat-ask");
    const auto turns = chat_meeting_turns(kThreeHourTurns);
    const PersistedSession record = store_meeting("Three hours", turns);
    f.window.records.push_back(record);
    f.window.rows.push_back(list::meeting_row(record, i18n::current_locale_code()));
    f.show(record, turns);
    assistant::ChatController chat(f.window, f.services());
    f.window.assistant_open = true;
    chat.load_threads_for_detail();
    if (!chat.state().chat_thread_id) {
        state.SkipWithError("no thread");
        return;
    }
    for (auto _ : state) {
        chat.chat_ask("What did we decide about the budget?");
        state.PauseTiming();
        if (f.answers.size() != 1) {
            state.SkipWithError("the question was not handed over");
            break;
        }
        f.answers.clear();
        halvet::testing::set_up(chat).chat_messages.clear();
        f.runtime.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatAskThreeHourMeeting)->Unit(benchmark::kMillisecond);

void BM_ChatInstructionsThreeHourMeeting(benchmark::State& state) {
    ChatFixture f("chat-instructions");
    const auto turns = chat_meeting_turns(kThreeHourTurns);
    PersistedSession record;
    record.id = "1";
    record.title = "Three hours";
    record.date = "2026-12-14";
    f.show(record, turns);
    assistant::ChatController chat(f.window, f.services());
    for (auto _ : state) {
        auto instructions = chat.chat_instructions();
        if (!instructions) {
            state.SkipWithError("no instructions");
            break;
        }
        benchmark::DoNotOptimize(instructions);
    }
}
BENCHMARK(BM_ChatInstructionsThreeHourMeeting)->Unit(benchmark::kMillisecond);

// The all-meetings search tool from the call to its reply, the turn hits read from the store off the UI thread.
// Arg 0: a term in every turn; 1: a term in one turn of each meeting.
void BM_ChatGlobalSearchTwentyMeetings(benchmark::State& state) {
    ChatFixture f("chat-search");
    const auto turns = chat_meeting_turns(kTwoHourTurns);
    for (int n = 1; n <= 20; ++n) {
        PersistedSession record = store_meeting(fmt::format("Planning {}", n), turns);
        f.window.rows.push_back(list::meeting_row(record, i18n::current_locale_code()));
        f.window.records.insert(f.window.records.begin(), std::move(record));  // newest first
    }
    f.show(f.window.records.front(), turns);
    assistant::ChatController chat(f.window, f.services());
    static constexpr std::array<const char*, 2> kQueries = {R"({"query":"budget"})", R"({"query":"zebra"})"};
    const std::string arguments = kQueries.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto [tx, rx] = rt::oneshot<assistant::ToolReply>();
        chat.handle_global_tool_call("search_meetings", arguments, SegmentationMode::Translation, std::nullopt,
                                     std::move(tx));
        auto reply = rx.blocking_recv();
        if (!reply || !*reply || (*reply)->find("\"hit_count\":0") != std::string::npos) {
            state.SkipWithError("the search found nothing");
            break;
        }
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_ChatGlobalSearchTwentyMeetings)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A question whose model calls a tool in each of its cycles and answers at once: the agent runs on a worker thread,
// the window answers each call from this thread. The per-call figure is the agent's event, the reply's one-shot
// channel and the next cycle's start, without any model time.
void BM_ChatToolCallRoundTrip(benchmark::State& state) {
    auto runtime = rt::Runtime::start({.name = "bench-chat", .worker_threads = 1, .blocking_threads = 1}).value();
    std::int64_t calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::deque<test::ScriptedCycle> script;
        for (int cycle = 1; cycle < assistant::kLastCycle; ++cycle) {
            script.push_back({{test::call_event(fmt::format("c{}", cycle), "read_summary", "{}")}});
        }
        script.push_back({{test::text_event("done")}});
        auto backend = std::make_shared<test::ScriptedBackend>(std::move(script));
        auto [tx, rx] = rt::channel<assistant::ChatEvent>();
        state.ResumeTiming();
        (void)runtime->spawn(assistant::run_chat_agent(backend, "instructions", "question", {},
                                                       assistant::tool_schemas(), std::nullopt, std::move(tx)));
        bool done = false;
        while (auto event = rx.blocking_recv()) {
            if (auto* call = std::get_if<assistant::ChatEvent::ToolCall>(&event->value)) {
                (void)std::move(call->reply).send(std::string(R"({"title":"x"})"));
                ++calls;
            } else if (std::holds_alternative<assistant::ChatEvent::Done>(event->value)) {
                done = true;
            }
        }
        if (!done) {
            state.SkipWithError("the question did not finish");
            break;
        }
    }
    state.counters["per_tool_call"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChatToolCallRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Opening a stored thread of N answered questions, each with a 50 KB context, the first time since the cache was
// emptied: its messages with citations, its question records decoded, its suggestions and its scroll position.
void BM_ChatSwitchThread(benchmark::State& state) {
    ChatFixture f("chat-switch");
    const auto turns = chat_meeting_turns(20);
    const PersistedSession record = store_meeting("Threads", turns);
    f.show(record, turns);
    assistant::ChatController chat(f.window, f.services());
    auto thread = db::create_thread(record.id, "many");
    if (!thread) {
        state.SkipWithError("no thread");
        return;
    }
    const std::string citations = json::write_compact(
        std::vector<PersistedCitation>(3, PersistedCitation{7, "Ana", 70, "a cited line", "", "", ""}));
    const std::vector<llm::LLMTurn> context = {
        llm::LLMTurn{llm::LLMTurn::ToolCall{"c1", "read_transcript", "{}"}},
        llm::LLMTurn{llm::LLMTurn::ToolResult{"c1", std::string(50'000, 'x')}},
        llm::LLMTurn{llm::LLMTurn::AssistantText{"The budget is tight."}},
    };
    const std::string encoded = json::write_compact(context);
    {
        auto conn = db::open();
        auto txn = db::begin_immediate(*conn);
        for (std::int64_t q = 0; q < state.range(0); ++q) {
            (void)db::execute(*conn,
                              "INSERT INTO chat_messages (session_id, thread_id, role, text, citations, created_at, "
                              "updated_at) VALUES (?1, ?2, 'user', 'What about the budget?', '[]', 1, 1), (?1, ?2, "
                              "'assistant', 'The budget is tight, as Ana said.', ?3, 1, 1);",
                              db::sid_i64(record.id), *thread, citations);
            (void)db::execute(
                *conn,
                "INSERT INTO chat_qa (session_id, thread_id, question, context, answer, created_at, "
                "updated_at) VALUES (?1, ?2, 'What about the budget?', ?3, 'The budget is tight.', 1, 1);",
                db::sid_i64(record.id), *thread, encoded);
        }
        (void)db::execute(*conn, R"(UPDATE chat_threads SET suggestions = '["Who decided?"]' WHERE id = ?1;)", *thread);
        if (!txn || !txn->commit()) {
            state.SkipWithError("not stored");
            return;
        }
    }
    for (auto _ : state) {
        chat.switch_thread(*thread);
        state.PauseTiming();
        const auto& cache = chat.state().chat_qa_cache;
        const auto cached = cache.find(*thread);
        if (cached == cache.end() || cached->second.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("records missing");
            break;
        }
        halvet::testing::set_up(chat).chat_qa_cache.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatSwitchThread)->Arg(10)->Arg(100)->Arg(500)->Unit(benchmark::kMillisecond);

// Runs the event loop until `done`, a bounded number of turns: false when it never came.
template <typename Pred>
bool pump_until(Pred done) {
    for (int turn = 0; turn < 100'000 && !done(); ++turn) {
        QCoreApplication::processEvents();
    }
    return done();
}

// The end of an answer on the UI thread: the placeholder's final text and the question record written, the
// cached records extended; from the Done event sent to the slot finished.
void BM_ChatAnswerDone(benchmark::State& state) {
    // The answer's task wakes through the UI thread's queue.
    auto app = bench::core_application_unless_running();
    entity::install_executor(*QCoreApplication::instance());
    ChatFixture f("chat-done");
    const auto turns = chat_meeting_turns(20);
    const PersistedSession record = store_meeting("Done", turns);
    f.show(record, turns);
    assistant::ChatController chat(f.window, f.services());
    f.window.assistant_open = true;
    chat.load_threads_for_detail();
    const std::vector<llm::LLMTurn> context = {llm::LLMTurn{llm::LLMTurn::AssistantText{std::string(2'000, 'a')}}};
    for (auto _ : state) {
        state.PauseTiming();
        chat.chat_ask("What about the budget?");
        if (f.answers.size() != 1) {
            state.SkipWithError("the question was not handed over");
            break;
        }
        assistant::ChatAnswerStart start = std::move(f.answers.back());
        f.answers.clear();
        auto [tx, rx] = rt::channel<assistant::ChatEvent>();
        start.events = std::move(rx);
        const std::size_t slot = start.slot;
        chat.answer(std::move(start));
        (void)tx.send(assistant::ChatEvent{assistant::ChatEvent::Delta{"The budget is tight."}});
        if (!pump_until([&] { return !chat.state().chat_messages[slot].text.empty(); })) {
            state.SkipWithError("the delta was not shown");
            break;
        }
        state.ResumeTiming();
        (void)tx.send(assistant::ChatEvent{assistant::ChatEvent::Done{context}});
        if (!pump_until([&] { return !chat.state().chat_messages[slot].pending; })) {
            state.SkipWithError("the answer did not end");
            break;
        }
        state.PauseTiming();
        f.runtime.settle();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ChatAnswerDone)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
