// The summary controller on the UI loop with real database files: the job registry and its UI tasks, the adoption
// of an extracted title, AI suggestions, summary edits in write order, default titles and titles from outside.
#include "app/core/summaries/summary_controller.h"

#include "app/core/i18n/i18n.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/owed_extractions.h"
#include "app/core/store/sessions.h"
#include "app/core/store/tags.h"
#include "app/core/summaries/prompts.h"
#include "app/core/summaries/transcript_input.h"
#include "app/core/testing/fake_summary_window.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store_home_support.h"
#include "app/core/tests/summaries/summary_support.h"
#include "app/core/tests/support/shell_test_support.h"
#include "app/core/windows/main/list/meeting_row.h"
#include "base/rt/rt.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using test::pump_until;
using testing_summary::products_answer;
using testing_summary::Script;
using testing_summary::Sent;
using testing_summary::store_meeting;
using testing_summary::turn_of_a;

// A back-end whose requests wait until the test opens their gate; counts the requests that arrived.
struct Gates {
    // Guards the queue, which the test fills through add_gate and a request empties, possibly on a
    // runtime thread. The counter below is atomic, so a test can poll it without this lock.
    std::mutex mutex;
    // First in, first out: the gate added first answers the request that arrives first, so a test
    // with two jobs can choose which of them finishes.
    std::vector<rt::OneShotReceiver<std::string>> waiting;
    // Counts up over the whole test and is never reset, so a test with two requests waits for 1
    // and then for 2.
    std::atomic<int> arrived{0};
};

// Takes one queued gate per JSON request and suspends on it. The back-end keeps no state of its
// own, so a new one made for a later job goes on with the same queue and count.
class GateBackend final : public llm::SummaryBackend {
public:
    explicit GateBackend(std::shared_ptr<Gates> gates) : m_gates(std::move(gates)) {}
    // The gated tests expect their jobs to go through complete_json. A job that took this path
    // would end with an error instead of hanging.
    asio::awaitable<Result<Ok>> run(llm::LLMRequest, llm::LLMEventSender) override { co_return err("not scripted"); }
    asio::awaitable<Result<std::string>> complete_json(std::string, std::string) override {
        // Declared outside the locked block because the receiver must outlive it; optional because
        // there is nothing to hold until a gate has been taken.
        std::optional<rt::OneShotReceiver<std::string>> gate;
        {
            // The lock ends before the co_await below. Held across the suspension, it would block
            // add_gate, and the coroutine might resume and unlock on a different thread.
            std::lock_guard lock(m_gates->mutex);
            // A request without a gate fails at once instead of waiting, so tests call add_gate
            // before they spawn the job.
            if (m_gates->waiting.empty()) {
                co_return err("no gate");
            }
            gate.emplace(std::move(m_gates->waiting.front()));
            m_gates->waiting.erase(m_gates->waiting.begin());
        }
        // Raised only after the gate has left the queue. Once a test sees the count, this request
        // owns its gate and a gate added later belongs to the next request.
        ++m_gates->arrived;
        // Comes back empty when the sender is destroyed unsent. That becomes an ordinary request
        // error, so a test must keep the sender alive for as long as the request should wait.
        auto answer = co_await gate->recv();
        co_return answer ? Result<std::string>(std::move(*answer)) : err("gate dropped");
    }
    std::string_view name() const override { return "gated"; }

private:
    std::shared_ptr<Gates> m_gates;
};

// Joins a real controller and store to a fake window and a fake live title. The dependency
// callbacks read the fixture's fields when they are called, so provider_error, gates and the
// script's answer may change after rebuild. The owed-extraction flag and the runtime are read only
// in rebuild.
class SummaryControllerTest : public test::StoreHomeTest {
protected:
    void SetUp() override {
        StoreHomeTest::SetUp();
        i18n::set_locale("en-US");
        script = std::make_shared<Script>();
        // The default reply makes a job succeed with the title Roadmap. Tests replace the function
        // in the shared script, and back-ends made from that script see the change.
        script->answer = [](std::size_t, const Sent&) -> Result<std::string> { return products_answer("Roadmap"); };
        rebuild();
    }

    void TearDown() override {
        // The controller goes first, because its callbacks write to the database that the base
        // class is about to take down.
        controller.reset();
        StoreHomeTest::TearDown();
    }

    // Replaces the controller but keeps the window and the database. The job registry starts
    // empty, which is how tests play the next start of the app.
    void rebuild(rt::Runtime* runtime = nullptr) {
        SummaryDeps deps;
        deps.resolve_provider = [this]() -> Result<llm::SummaryProvider> {
            if (!provider_error.empty()) {
                return err(provider_error);
            }
            // Carries no key and needs none: make_backend below ignores its argument, so any
            // successful result lets the job go on.
            return llm::SummaryProvider{llm::SummaryProvider::MissingKey{}};
        };
        deps.make_backend = [this](const llm::SummaryProvider&) -> std::unique_ptr<llm::SummaryBackend> {
            // Lets tests prove that a refused or empty job ended before it came to a back-end.
            ++backends;
            // Looked up when a back-end is made, not when the controller is built, so a test may
            // set gates after SetUp or rebuild.
            if (gates) {
                return std::make_unique<GateBackend>(gates);
            }
            return std::make_unique<testing_summary::ScriptBackend>(script);
        };
        deps.edit_session = [](std::string_view id, const db::SessionEdit& edit) { return db::edit_session(id, edit); };
        // The three callbacks are set together or not at all: one lists the debts, one reads the
        // debt of a meeting, one pays it.
        if (with_owed_extractions) {
            deps.load_owed_extractions = [] { return db::load_owed_extractions(); };
            deps.owed_extraction = [](const std::string& id) { return db::owed_extraction(id); };
            // The generation names which debt is being paid. A debt taken on again after a job
            // read its own has another generation and stays open.
            deps.settle_extraction = [](const std::string& id, std::int64_t generation) {
                return db::settle_extraction(id, generation);
            };
        }
        deps.runtime = runtime;
        deps.log = &m_log;
        controller = std::make_unique<SummaryController>(window, live, std::move(deps));
    }

    // A stored meeting loaded into the window and shown.
    std::string show_meeting(PersistedSession record, const std::vector<Turn>& turns = {turn_of_a(1, 3, "hello")}) {
        // Overwrites the caller's date, so that names built from it, such as the audio folder in
        // the summary edit test, are known in advance.
        record.date = "2026-12-12";
        std::string id = store_meeting(record, turns, turns);
        // The window gets the record as read back from the database rather than the one passed in,
        // so view, row and record start out equal to what is stored.
        auto loaded = db::load_session(id);
        EXPECT_TRUE(loaded && *loaded);
        // Records and rows are appended while the view is replaced. After several calls index 0 is
        // still the first meeting, but the view shows the last one.
        window.records.push_back(**loaded);
        window.rows.push_back(list::meeting_row(**loaded, i18n::current_locale_code()));
        window.viewed = PersistedSession(**loaded).into_session();
        window.viewed_turns = turns;
        return id;
    }

    ExtractInputs inputs(std::vector<Turn> turns = {turn_of_a(1, 3, "hello")}) {
        return testing_summary::live_inputs(std::move(turns));
    }

    // Opens the next gate with `answer` once a request waits on it.
    rt::OneShotSender<std::string> add_gate() {
        // Queues the receiving end for the next request and hands the sending end to the test,
        // which answers later or not at all. The gates field must be set before this is called.
        auto [tx, rx] = rt::oneshot<std::string>();
        std::lock_guard lock(gates->mutex);
        gates->waiting.push_back(std::move(rx));
        // The explicit move is needed: a structured binding is not moved implicitly on return, and
        // the sender is handed over, not copied.
        return std::move(tx);
    }

    // Compares whole lines, not parts of them, so an expected text must include its prefix and
    // punctuation.
    bool logged(std::string_view line) const {
        auto lines = m_log.lines();
        return std::ranges::find(lines, line) != lines.end();
    }

    // Null means there is no entry: the job never started, succeeded or was canceled. A failed job
    // keeps its entry. The pointer leads into the registry, so fetch it again after pumping the
    // loop instead of keeping it.
    const ExtractJob* job(const std::string& id) {
        auto found = controller->state().jobs.find(id);
        return found == controller->state().jobs.end() ? nullptr : &found->second;
    }

    // Gives the same marker for a missing entry and for one in another state, so comparing it with
    // a real message fails readably in both cases.
    std::string failed_message(const std::string& id) {
        const ExtractJob* j = job(id);
        auto* failed = j != nullptr ? std::get_if<ExtractJob::Failed>(&j->state) : nullptr;
        return failed != nullptr ? failed->message : "<none>";
    }

    // Waits for the meeting's queued writes before reading, since otherwise the record could be an
    // older one. If the load fails it returns an empty record, so the test reports a mismatch
    // instead of dereferencing nothing.
    PersistedSession stored(const std::string& id) {
        testing::FakeSummaryWindow::drain_writes(id);
        auto loaded = db::load_session(id);
        EXPECT_TRUE(loaded && *loaded);
        return loaded && *loaded ? **loaded : PersistedSession{};
    }

    // The window and the live title are declared before the controller that works on them. Members
    // are destroyed in reverse order, so both outlive it.
    testing::FakeSummaryWindow window;
    testing::FakeLiveTitle live;
    std::shared_ptr<Script> script;
    std::shared_ptr<Gates> gates;
    // When not empty, provider resolution fails with this text.
    std::string provider_error;
    // Takes effect at the next rebuild, not on the controller already running.
    bool with_owed_extractions = false;
    int backends = 0;
    std::unique_ptr<SummaryController> controller;
};

TEST_F(SummaryControllerTest, OneJobPerMeetingAndANewOneAfterAFailure) {
    // A meeting missing from the store is refused with a log line only; no failed entry is left
    // behind.
    controller->spawn_products_extraction("404", inputs());
    EXPECT_EQ(job("404"), nullptr);
    EXPECT_TRUE(logged("[halvet-extract] SKIP: session 404 not in the persisted store"));

    std::string id = show_meeting({});
    controller->spawn_products_extraction(id, inputs({turn_of_a(1, 0, "  ")}));
    // Ignored because the first job is still running. The outcome shows it: the job fails on the
    // blank text of the first call, and no back-end is made for the real text of this one.
    controller->spawn_products_extraction(id, inputs());
    ASSERT_TRUE(controller->extraction_running(id));
    // The loop has not been pumped yet, so the job still shows the stage it was registered with.
    EXPECT_EQ(std::get<ExtractJob::Running>(job(id)->state).step.stage,
              halvet::summaries::ExtractionProgress::Stage::Prepare);
    ASSERT_TRUE(pump_until([&] { return !controller->extraction_running(id); }));
    EXPECT_EQ(failed_message(id), "nothing to extract");
    EXPECT_TRUE(logged("[halvet-extract] FAILED: nothing to extract"));
    EXPECT_EQ(backends, 0);

    // Only a running job blocks a new one. The failed entry is replaced, and success then removes
    // the entry, which is why the wait below is for null.
    controller->spawn_products_extraction(id, inputs());
    EXPECT_TRUE(controller->extraction_running(id));
    ASSERT_TRUE(pump_until([&] { return job(id) == nullptr; }));
    EXPECT_EQ(backends, 1);
    EXPECT_EQ(stored(id).suggested_title, "Roadmap");
    EXPECT_EQ(window.viewed.suggested_title, "Roadmap");
    EXPECT_EQ(window.viewed.summary.tldr, std::vector<std::string>{"point"});
}

// What a crash or a quit cut short: the next start extracts each owed meeting from the store once. A success
// settles with its products, a failure the window shows settles too, and a meeting not owed is left alone.
TEST_F(SummaryControllerTest, OwedExtractionsRunOnceAtTheNextStart) {
    with_owed_extractions = true;
    rebuild();
    const std::string owed = show_meeting({});
    // This meeting has a turn but only blank text, so its extraction must fail while the other one
    // succeeds.
    const std::string empty = show_meeting({}, {turn_of_a(1, 0, "  ")});
    const std::string paid = show_meeting({});
    ASSERT_TRUE(db::owe_extraction(owed));
    ASSERT_TRUE(db::owe_extraction(empty));

    controller->run_owed_extractions();
    EXPECT_TRUE(controller->extraction_running(owed));
    // The meeting without a debt gets no job, though it is stored and is the one on view.
    EXPECT_EQ(job(paid), nullptr);
    ASSERT_TRUE(
        pump_until([&] { return !controller->extraction_running(owed) && !controller->extraction_running(empty); }));
    EXPECT_EQ(stored(owed).suggested_title, "Roadmap");
    // The failed entry stays for the window to show, yet its debt is paid below like that of the
    // successful one.
    EXPECT_EQ(failed_message(empty), i18n::tr("main.extract.no_content"));
    // stored has already drained the writes of the first meeting. This one needs its own drain
    // before the debts are read.
    testing::FakeSummaryWindow::drain_writes(empty);
    EXPECT_EQ(db::load_owed_extractions(), std::vector<std::string>{});
    EXPECT_TRUE(
        logged(fmt::format("[halvet-extract] session {}: extraction cut short by the last run, running it now", owed)));

    // The next start finds nothing owed.
    const int before = backends;
    // A fresh controller on the same database. An unchanged back-end count shows that neither the
    // success nor the failure is tried again.
    rebuild();
    controller->run_owed_extractions();
    EXPECT_EQ(job(owed), nullptr);
    EXPECT_EQ(job(empty), nullptr);
    EXPECT_EQ(backends, before);
}

// A meeting without an API key is told so once; its debt ends there.
TEST_F(SummaryControllerTest, AnOwedExtractionWithoutAKeySettles) {
    with_owed_extractions = true;
    provider_error = "no key";
    rebuild();
    const std::string id = show_meeting({});
    ASSERT_TRUE(db::owe_extraction(id));
    controller->run_owed_extractions();
    // No pumping comes before this check: a refused provider is recorded as a failure within the
    // call itself.
    EXPECT_EQ(failed_message(id), i18n::tr("main.extract.no_api_key"));
    testing::FakeSummaryWindow::drain_writes(id);
    EXPECT_EQ(db::load_owed_extractions(), std::vector<std::string>{});
}

// A meeting resumed while the extraction of its earlier end is past its last check: the products land, and the
// resumed meeting still owes the summary of its new end (a crash now extracts it at the next start).
TEST_F(SummaryControllerTest, AnEarlierEndsExtractionLeavesTheDebtOfAResumeInPlace) {
    with_owed_extractions = true;
    gates = std::make_shared<Gates>();
    rebuild();
    const std::string id = show_meeting({});
    ASSERT_TRUE(db::owe_extraction(id));  // the meeting's start
    auto answer = add_gate();
    controller->spawn_products_extraction(id, inputs());  // its end
    // Holds the job at its request, so the next debt is certain to be taken on while the
    // extraction is in flight.
    ASSERT_TRUE(pump_until([&] { return gates->arrived.load() == 1; }));

    // The meeting now owes a newer debt than the one the held job will settle. Paying by id alone
    // would clear both, and the resumed part would be lost to a crash.
    ASSERT_TRUE(db::owe_extraction(id));  // the resume
    ASSERT_TRUE(std::move(answer).send(products_answer("Roadmap")));
    ASSERT_TRUE(pump_until([&] { return job(id) == nullptr; }));
    EXPECT_EQ(stored(id).suggested_title, "Roadmap");
    // The products are saved, but the id is still listed because the second debt is open.
    EXPECT_EQ(db::load_owed_extractions(), std::vector<std::string>{id});

    // The resumed meeting's own end pays it.
    auto second = add_gate();
    controller->spawn_products_extraction(id, inputs());
    ASSERT_TRUE(pump_until([&] { return gates->arrived.load() == 2; }));
    ASSERT_TRUE(std::move(second).send(products_answer("Roadmap")));
    ASSERT_TRUE(pump_until([&] { return job(id) == nullptr; }));
    testing::FakeSummaryWindow::drain_writes(id);
    EXPECT_EQ(db::load_owed_extractions(), std::vector<std::string>{});
}

TEST_F(SummaryControllerTest, ReExtractionReadsTheStoredMeetingWithItsBeatsAndKnownTags) {
    PersistedSession record;
    // Two beats of 500 and 400 characters. They are checked in the second request, where they
    // appear joined by a newline ahead of the transcript.
    record.summary_beats = {{0, 60, std::string(500, 'a')}, {60, 120, std::string(400, 'b')}};
    record.tags = {"#Alpha", "Beta"};
    std::vector<Turn> turns = {turn_of_a(1, 3, "hello"), turn_of_a(2, 9, "world", "monde")};
    std::string id = show_meeting(record, turns);
    // The known tags come out as Beta, Gamma, Alpha: library order first, with spaces and the hash
    // removed and the blank entry dropped, then the meeting's own tags that are not listed yet.
    // Beta is in both and appears once.
    window.library = {{"Beta", 2}, {" #Gamma ", 1}, {"", 0}};
    script->answer = [](std::size_t index, const Sent&) -> Result<std::string> {
        // Failing request 0 pushes the job from the direct attempt to the compact one, so a single
        // run shows both kinds of request.
        return index == 0 ? err("direct down") : Result<std::string>(products_answer("Roadmap"));
    };

    // As with a live spawn, an id the store does not know leaves no entry.
    controller->extract_session_from_db("404", "");
    EXPECT_EQ(job("404"), nullptr);
    controller->extract_session_from_db(id, "Keep it short");
    ASSERT_TRUE(pump_until([&] { return job(id) == nullptr; }));
    auto sent = script->requests();
    // One direct request that failed and one compact request that succeeded; the job ends well in
    // spite of the first error.
    ASSERT_EQ(sent.size(), 2U);
    const std::string lang(summaries::ai_output_lang());
    // A stored meeting's turns are named with the localized labels of the consumer projection.
    const auto stored_projection = speakers::persisted_speaker_consumer_projection(
        false, false, std::nullopt, std::nullopt, {}, SegmentationMode::Translation,
        speakers::localized_speaker_consumer_labels());
    EXPECT_EQ(sent[0].instructions, summaries::product_extraction_instructions(
                                        lang, {"Beta", "Gamma", "Alpha"}, summaries::kDirectPreamble, "Keep it short"));
    EXPECT_EQ(sent[1].input,
              summaries::compact_extract_input(std::string(500, 'a') + "\n" + std::string(400, 'b'),
                                               testing_summary::transcript_of(turns, stored_projection)));
    EXPECT_EQ(stored(id).suggested_title, "Roadmap");
}

TEST_F(SummaryControllerTest, ACanceledJobWritesNothingAndItsResultLeavesTheNextJobAlone) {
    gates = std::make_shared<Gates>();
    std::string id = show_meeting({});
    auto first = add_gate();
    controller->spawn_products_extraction(id, inputs());
    ASSERT_TRUE(pump_until([&] { return gates->arrived == 1; }));
    // The entry disappears at once, although the request is still waiting at its gate. That makes
    // room for a second job on the same meeting.
    controller->cancel_extraction(id);
    EXPECT_EQ(job(id), nullptr);

    auto second = add_gate();
    controller->spawn_products_extraction(id, inputs());
    ASSERT_TRUE(pump_until([&] { return gates->arrived == 2; }));
    // The first job gets its answer while the second is running. It has to notice the cancellation
    // and log it instead of saving the title Old.
    ASSERT_TRUE(std::move(first).send(products_answer("Old")));
    ASSERT_TRUE(pump_until(
        [&] { return logged(fmt::format("[halvet-extract] CANCELED: session {} (deleted/resumed mid-run)", id)); }));
    // Let the old job's result reach the UI loop: it must not touch the new entry.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_TRUE(controller->extraction_running(id));
    EXPECT_TRUE(stored(id).products.tldr.empty());

    ASSERT_TRUE(std::move(second).send(products_answer("New")));
    ASSERT_TRUE(pump_until([&] { return job(id) == nullptr; }));
    EXPECT_EQ(stored(id).suggested_title, "New");

    // Canceling an unknown id does nothing. Canceling a failed job, as below, clears its entry and
    // with it the message.
    controller->cancel_extraction("unknown");
    controller->spawn_products_extraction(id, inputs({turn_of_a(1, 0, " ")}));
    ASSERT_TRUE(pump_until([&] { return !controller->extraction_running(id); }));
    controller->cancel_extraction(id);
    EXPECT_EQ(job(id), nullptr);
}

TEST_F(SummaryControllerTest, AJobDroppedWithoutAResultShowsInterrupted) {
    // A runtime of its own, so that the test can shut it down in the middle of a job.
    auto runtime = rt::Runtime::start({.name = "summary-test", .worker_threads = 1, .blocking_threads = 1});
    ASSERT_TRUE(runtime.has_value()) << runtime.error();
    rebuild(runtime->get());
    gates = std::make_shared<Gates>();
    std::string id = show_meeting({});
    auto gate = add_gate();
    controller->spawn_products_extraction(id, inputs());
    // Shut down only once the request is held. The gate's sender is still alive then, so the
    // failure comes from the dropped task and not from a dropped gate.
    ASSERT_TRUE(pump_until([&] { return gates->arrived == 1; }));
    (*runtime)->shutdown();
    ASSERT_TRUE(pump_until([&] { return !controller->extraction_running(id); }));
    EXPECT_EQ(failed_message(id), "Extraction interrupted");
    EXPECT_TRUE(logged("[halvet-extract] FAILED: task dropped (oneshot canceled)"));
}

TEST_F(SummaryControllerTest, TheFixtureVariableRefusesTheJob) {
    testing_shell::FakeEnv env;
    env.variables[std::string(llm::kFixtureRequestEnv)] = "";
    auto refused = llm::resolve_summary_provider(llm::ModelChoice{}, env.environment());
    ASSERT_FALSE(refused.has_value());
    // Feeds the real resolver's refusal to the stub, so the log line below is checked against the
    // actual text. The window shows only the general message about the key; the reason goes to the
    // log.
    provider_error = refused.error();
    std::string id = show_meeting({});
    controller->spawn_products_extraction(id, inputs());
    EXPECT_FALSE(controller->extraction_running(id));
    EXPECT_EQ(failed_message(id), "No API Key configured");
    EXPECT_EQ(backends, 0);
    EXPECT_TRUE(
        logged("[halvet-extract] SKIP: no API key (consented system-audio fixture forbids remote content generation)"));
}

TEST_F(SummaryControllerTest, ProgressLabelsFollowTheLocale) {
    using Stage = halvet::summaries::ExtractionProgress::Stage;
    struct Case {
        std::string locale;
        ExtractionProgress step;
        std::string label;
    };
    // Chunk and reduce labels show current and total. The pass is left out: pass 2 with 1 of 4
    // reads 1/4.
    const std::vector<Case> cases = {
        {"zh-TW", {.stage = Stage::Prepare}, "正在準備對話…"},
        {"zh-TW", {.stage = Stage::Chunk, .current = 3, .total = 7}, "正在分段整理 3/7…"},
        {"zh-TW", {.stage = Stage::Reduce, .pass = 2, .current = 1, .total = 4}, "正在合併分段摘要 1/4…"},
        {"zh-TW", {.stage = Stage::Saving}, "正在儲存摘要…"},
        {"en-US", {.stage = Stage::Chunk, .current = 3, .total = 7}, "Processing segment 3/7…"},
        {"en-US", {.stage = Stage::Final}, "Generating final summary…"},
    };
    for (const Case& c : cases) {
        i18n::set_locale(c.locale);
        EXPECT_EQ(SummaryController::extraction_progress_label(c.step), c.label) << c.locale;
    }
    // The locale is a global setting, so the loop's last value is not left standing.
    i18n::set_locale("en-US");
}

TEST_F(SummaryControllerTest, AShortMeetingWithADefaultTitleTakesTheExtractedOne) {
    struct Case {
        std::uint32_t elapsed;
        std::string title;
        bool adopted;
    };
    // Adoption needs both a default title and less than 60 seconds: 59 adopts and 60 does not. The
    // title Sync stays even at 10 seconds, and a default title in a language other than the
    // current locale still counts.
    for (const Case& c : {Case{59, "New meeting", true}, Case{60, "New meeting", false}, Case{10, "Sync", false},
                          Case{10, "新会议", true}}) {
        SCOPED_TRACE(fmt::format("{} s, {}", c.elapsed, c.title));
        // Assigned in place, so the controller keeps working on the same object. It also empties
        // the lists, so index 0 is the meeting of this case.
        window = testing::FakeSummaryWindow{};
        PersistedSession record;
        record.title = c.title;
        record.elapsed_sec = c.elapsed;
        std::vector<Turn> turns = {turn_of_a(1, 3, "hello"), turn_of_a(2, 30, "bye")};
        std::string id = show_meeting(record, turns);
        script->answer = [](std::size_t, const Sent&) -> Result<std::string> {
            // The quote names second 29 while the turn was made with 30. The second turn is still
            // marked as key, so the match tolerates a small difference in time.
            return R"({"title":"Roadmap","tldr":["t"],"quotes":[{"speaker":"A","sec":29,"source":"bye"}]})";
        };
        controller->spawn_products_extraction(id, inputs(turns));
        ASSERT_TRUE(pump_until([&] { return job(id) == nullptr; }));

        std::string expected = c.adopted ? "Roadmap" : c.title;
        EXPECT_EQ(window.viewed.title, expected);
        EXPECT_EQ(window.records[0].title, expected);
        EXPECT_EQ(window.rows[0].title, expected);
        EXPECT_EQ(stored(id).title, expected);
        // Adopting the title costs one series resync, one audio folder sync and one ordered write.
        // Without adoption all three stay at zero although the products are saved.
        EXPECT_EQ(window.series_resyncs, c.adopted ? 1 : 0);
        EXPECT_EQ(window.audio_syncs.size(), c.adopted ? 1U : 0U);
        EXPECT_EQ(window.ordered_writes.size(), c.adopted ? 1U : 0U);
        EXPECT_FALSE(window.viewed_turns[0].key);
        EXPECT_TRUE(window.viewed_turns[1].key);
    }
}

SessionProducts tagged_products(std::vector<TagMatch> matches) {
    SessionProducts p;
    p.title = "Roadmap";
    p.tldr = {"point"};
    p.tag_matches = std::move(matches);
    return p;
}

TEST_F(SummaryControllerTest, SuggestionsOfferNewTitlesAndConfidentTags) {
    Session shown;
    shown.title = "Sync";
    shown.suggested_title = "Roadmap";
    shown.summary.tldr = {"point"};
    shown.tags = {"tag"};
    PersistedSession record;
    // The preselection depends on the flag and the score: flagged lib is checked at 0.55, while an
    // unflagged tag is unchecked at 0.6 and checked at 0.9.
    record.products = tagged_products({{"new high", false, 0.9F}, {"new mid", false, 0.6F}, {"lib", true, 0.55F}});

    auto offer = ai_suggestions_for(shown, record);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->title, "Roadmap");
    EXPECT_EQ(offer->tags, (std::vector<SuggestedTag>{{"new high", true}, {"new mid", false}, {"lib", true}}));

    // Tags are compared without hash, outer spaces or case. #Tag is dropped because the meeting
    // already has tag, and the two spellings of beta become one entry that keeps the first
    // spelling, Beta.
    record.products = tagged_products({{"#Tag", true, 0.9F}, {"#Beta", true, 0.6F}, {" beta", true, 0.99F}});
    offer = ai_suggestions_for(shown, record);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(offer->tags, (std::vector<SuggestedTag>{{"Beta", true}}));

    std::vector<TagMatch> six;
    for (int i = 0; i < 6; ++i) {
        // At 0.8 each of the six qualifies for a check on its own, but only five get one. The
        // sixth is still offered, unchecked.
        six.push_back({fmt::format("t{}", i), false, 0.8F});
    }
    record.products = tagged_products(six);
    offer = ai_suggestions_for(shown, record);
    ASSERT_TRUE(offer.has_value());
    EXPECT_EQ(std::ranges::count(offer->tags, true, &SuggestedTag::checked), 5);
    EXPECT_FALSE(offer->tags.back().checked);

    // A title set by the user rules out a title offer but leaves the tags on offer. With the tags
    // cleared as well, there is no offer at all.
    record.title_user_set = true;
    offer = ai_suggestions_for(shown, record);
    ASSERT_TRUE(offer.has_value());
    EXPECT_FALSE(offer->title.has_value());
    record.products.tag_matches.clear();
    EXPECT_FALSE(ai_suggestions_for(shown, record).has_value());

    record.title_user_set = false;
    // The tags are empty by now, so the title alone decides: one equal to the current title, or
    // blank, offers nothing.
    for (std::string title : {std::string("Sync"), std::string("  ")}) {
        shown.suggested_title = title;
        EXPECT_FALSE(ai_suggestions_for(shown, record).has_value()) << title;
    }
    // Brings back a title worth offering, so the two checks that follow fail for their own
    // reasons: the dismissed flag, then the empty summary.
    shown.suggested_title = "Roadmap";
    record.ai_suggestions_dismissed = true;
    EXPECT_FALSE(ai_suggestions_for(shown, record).has_value());
    record.ai_suggestions_dismissed = false;
    shown.summary = {};
    EXPECT_FALSE(ai_suggestions_for(shown, record).has_value());
}

TEST_F(SummaryControllerTest, AdoptingAndDismissingSaveInWriteOrder) {
    PersistedSession record;
    record.title = "Sync";
    record.suggested_title = "Roadmap";
    record.products = tagged_products({{"new high", false, 0.9F}, {"new mid", false, 0.6F}, {"lib", true, 0.55F}});
    std::string id = show_meeting(record);
    window.viewed.suggested_title = "Roadmap";

    controller->adopt_ai_suggestions();
    // Only the checked tags are adopted; new mid at 0.6 is left out.
    EXPECT_EQ(window.adopted_tags, (std::vector<std::vector<std::string>>{{"new high", "lib"}}));
    EXPECT_EQ(window.viewed.title, "Roadmap");
    EXPECT_EQ(window.rows[0].title, "Roadmap");
    // Adopting also marks the suggestions as dismissed, so the unchecked tag does not come back as
    // an offer.
    EXPECT_FALSE(controller->viewed_ai_suggestions().has_value());
    EXPECT_EQ(window.series_resyncs, 1);
    PersistedSession saved = stored(id);
    EXPECT_EQ(saved.title, "Roadmap");
    EXPECT_TRUE(saved.ai_suggestions_dismissed);

    controller->dismiss_ai_suggestions();
    EXPECT_TRUE(window.ordered_writes.empty());
    // Clears the flag in the window's record only. The first dismissal then writes and sets it
    // again, and the second finds it set, so one write is counted.
    window.records[0].ai_suggestions_dismissed = false;
    controller->dismiss_ai_suggestions();
    controller->dismiss_ai_suggestions();
    EXPECT_EQ(window.ordered_writes.size(), 1U);

    window.viewed.suggested_title = "Plan B";
    controller->adopt_suggested_title();
    controller->adopt_suggested_title();
    // One write from adopting the suggestions above and one from Plan B. The repeated call finds
    // the title already in place and writes nothing.
    EXPECT_EQ(window.synced_writes.size(), 2U);
    EXPECT_EQ(stored(id).title, "Plan B");
}

TEST_F(SummaryControllerTest, SummaryEditsSaveTheViewInOrderOntoTheStoredRecord) {
    PersistedSession record;
    record.title = "Sync";
    record.title_user_set = false;
    record.products = tagged_products({{"x", true, 0.9F}});
    std::string id = show_meeting(record);
    // Pinned from the list after the window read the meeting: the summary's saves keep the pin.
    ASSERT_TRUE(db::edit_session(id, [](PersistedSession& r) { r.pinned = true; }).value());
    // Passes the window's sync requests on to the real folder rename, so the test can check the
    // disk.
    window.on_audio_sync = [](std::string_view sid, std::string_view title, std::string_view date) {
        db::sync_audio_dir_name(sid, title, date);
    };
    // The folder must exist under the first title so that there is something to rename. Its name
    // ends in the meeting id, which is how it is found again below.
    std::filesystem::create_directories(m_documents / fmt::format("2026-12-12 Sync #{}", id));

    for (int i = 0; i < 20; ++i) {
        // The last title contains path separators, to show that a title cannot move the folder to
        // another directory.
        window.viewed.title = i == 19 ? "../x/y" : fmt::format("Draft {}", i);
        // Done alternates with the index, and the last round, 19, sets it to true. If save 18
        // landed last, both this flag and the title would be wrong.
        window.viewed.summary.todos = {{"ship", "me", "fri", i % 2 == 1}};
        window.viewed.summary.decisions = {{"go", "team"}};
        window.viewed.summary.next_steps = {"call"};
        window.viewed.tags = {"Alpha"};
        // Twenty saves are issued without waiting in between, so only the write order decides
        // which one remains.
        controller->persist_detail_summary();
    }
    PersistedSession saved = stored(id);
    // The record keeps the title as typed; only the folder name has to be made fit for a path.
    EXPECT_EQ(saved.title, "../x/y");
    EXPECT_FALSE(saved.title_user_set);
    EXPECT_TRUE(saved.pinned);
    EXPECT_EQ(saved.products.actions, (std::vector<ProductAction>{{"ship", "me", "fri", true}}));
    EXPECT_EQ(saved.products.decisions, (std::vector<ProductDecision>{{"go", "team"}}));
    EXPECT_EQ(saved.products.next_steps, std::vector<std::string>{"call"});
    // The saves carried the view's edits, and the tag matches of the stored record were kept
    // rather than overwritten.
    EXPECT_EQ(saved.products.tag_matches, record.products.tag_matches);
    EXPECT_EQ(saved.tags, std::vector<std::string>{"Alpha"});
    EXPECT_EQ(window.rows[0].title, "../x/y");

    // The folder follows the last title and stays one folder directly under the audio root.
    std::vector<std::filesystem::path> folders;
    // Searches the whole home tree, not just the audio root, so a stray second folder or one moved
    // elsewhere in the tree would be counted.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_root / "home")) {
        if (entry.is_directory() && entry.path().filename().string().ends_with("#" + id)) {
            folders.push_back(entry.path());
        }
    }
    ASSERT_EQ(folders.size(), 1U);
    EXPECT_EQ(folders[0].parent_path(), m_documents);
}

TEST_F(SummaryControllerTest, DefaultTitlesAreTheFourLocalesExactly) {
    i18n::set_locale("en-US");
    // The match is exact and does not depend on the current locale: all four titles count under
    // en-US, while a trailing space or a lower-case first letter does not.
    for (const auto& [title, expected] : std::vector<std::pair<std::string, bool>>{{"新会议", true},
                                                                                   {"新會議", true},
                                                                                   {"New meeting", true},
                                                                                   {"新しい会議", true},
                                                                                   {"New meeting ", false},
                                                                                   {"new meeting", false},
                                                                                   {"", false},
                                                                                   {"Weekly", false}}) {
        EXPECT_EQ(is_default_session_title(title), expected) << title;
    }
}

TEST_F(SummaryControllerTest, ExternalTitlesSettleTheLiveMeetingWhereverItIsShown) {
    struct Case {
        std::optional<std::string> live_id;
        std::string shown_id;
        bool shown_changes;
    };
    // The live meeting is on view, another meeting is on view, or nothing is live. Only the first
    // case changes the view.
    for (const Case& c : {Case{"7", "7", true}, Case{"7", "3", false}, Case{std::nullopt, "3", false}}) {
        window = testing::FakeSummaryWindow{};
        live = testing::FakeLiveTitle{};
        live.live_id = c.live_id;
        window.rows = {SessionListItem{.id = "3", .title = "Old three"}, SessionListItem{.id = "7", .title = "Live"}};
        window.viewed.id = c.shown_id;
        window.viewed.title = "Shown";

        controller->apply_external_title("From extension");
        // Settled in all three cases, even with no live meeting, whereas the live title below is
        // set only when there is one.
        EXPECT_TRUE(live.title_settled);
        EXPECT_TRUE(live.title_user_set);
        EXPECT_EQ(live.snapshots, 1);
        EXPECT_EQ(live.live_title, c.live_id ? std::optional<std::string>("From extension") : std::nullopt);
        EXPECT_EQ(window.rows[0].title, "Old three");
        // The row is found by the live id, so it changes even while another meeting is on view.
        EXPECT_EQ(window.rows[1].title, c.live_id ? "From extension" : "Live");
        EXPECT_EQ(window.viewed.title, c.shown_changes ? "From extension" : "Shown");
        EXPECT_EQ(window.series_resyncs, c.shown_changes ? 1 : 0);
    }
}

TEST_F(SummaryControllerTest, TitleInputRenamesOnlyOnAChangedEnterAndDiscardsOnFocusLoss) {
    PersistedSession record;
    record.title = "Weekly sync";
    const std::string id = show_meeting(record);

    // Not editing, blank, unchanged after trimming, and focus loss: the edit ends and nothing changes.
    controller->submit_title_edit("Ignored");
    for (std::string_view text : {"   ", " Weekly sync\t"}) {
        controller->begin_title_edit();
        controller->submit_title_edit(text);
        EXPECT_FALSE(controller->state().title_edit_active);
    }
    controller->begin_title_edit();
    // Focus loss ends the edit, so the submit that follows counts as one without an edit and is
    // ignored.
    controller->discard_title_edit();
    EXPECT_FALSE(controller->state().title_edit_active);
    controller->submit_title_edit("After blur");
    EXPECT_EQ(window.viewed.title, "Weekly sync");
    EXPECT_TRUE(window.synced_writes.empty());
    EXPECT_TRUE(window.audio_syncs.empty());
    EXPECT_EQ(window.series_resyncs, 0);

    // A saved meeting: view, row and record take the title, which counts as the user's, in the write order.
    controller->begin_title_edit();
    // The spaces around the text are trimmed before the title is compared and saved.
    controller->submit_title_edit("  Budget review ");
    EXPECT_EQ(window.viewed.title, "Budget review");
    EXPECT_EQ(window.rows[0].title, "Budget review");
    EXPECT_EQ(window.synced_writes, std::vector<std::string>{id});
    EXPECT_EQ(window.audio_syncs.size(), 1u);
    EXPECT_EQ(std::get<1>(window.audio_syncs[0]), "Budget review");
    EXPECT_EQ(window.series_resyncs, 1);
    // The meeting is not live yet, so the live title's state is left alone.
    EXPECT_FALSE(live.title_settled);
    const PersistedSession saved = stored(id);
    EXPECT_EQ(saved.title, "Budget review");
    EXPECT_TRUE(saved.title_user_set);

    // The live meeting shown: the title comes from outside the automatic naming and nothing is written here.
    live.live_id = id;
    controller->begin_title_edit();
    controller->submit_title_edit("Live name");
    EXPECT_TRUE(live.title_settled);
    EXPECT_TRUE(live.title_user_set);
    EXPECT_EQ(live.live_title, "Live name");
    EXPECT_EQ(live.snapshots, 1);
    EXPECT_EQ(window.viewed.title, "Live name");
    // Still the single write from Budget review; the live rename took a snapshot instead.
    EXPECT_EQ(window.synced_writes.size(), 1u);
}

}  // namespace
}  // namespace halvet::summaries
