// The tour's flow and its work over a window that records what is done to it: the steps in both access modes, the
// demo preparation on a virtual clock with its generations, the key save and check against a loopback "/v1/models",
// the sign-in and the driver install.
#include "app/core/tour/tour_controller.h"

#include "app/core/i18n/i18n.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/prefs_test_support.h"
#include "base/rt/channel.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvet::tour {
namespace {

using halvet::testing::set_up;

using demo_session::DemoImport;

// The window as the tour sees it; what the tour does is written down in order.
class RecordedTourWindow final : public TourWindowPort {
public:
    bool listening() const override { return live; }
    void close_step_menus() override { ++menus_closed; }
    bool assistant_open() const override { return assistant; }
    // Clears the flag as well as recording the call, so a later assistant_open() answers as a real
    // window would after closing its panel.
    void close_assistant() override {
        assistant = false;
        calls.emplace_back("close assistant");
    }
    void show_list_pane() override { calls.emplace_back("show list"); }
    void reload_persisted() override { calls.emplace_back("reload"); }
    void open_settings_at(std::uint8_t page) override { calls.push_back("settings " + std::to_string(page)); }
    void close_full_record() override { calls.emplace_back("close record"); }
    // Notifies and menu closings are only counted. Keeping them out of calls lets tests compare
    // that list exactly without listing every redraw.
    void notify() override { ++notifies; }

    bool live = false;
    bool assistant = false;
    int menus_closed = 0;
    int notifies = 0;
    std::vector<std::string> calls;
};

// Demo preparations that wait until the test answers them, oldest first.
class HeldDemos {
public:
    // Takes the next index in order of starting, then blocks the calling worker until that slot is
    // filled. The wait gives up the mutex, so several preparations can be held at once. The slot
    // is looked up again at each wake-up, because answer() may have resized the vector meanwhile.
    Result<DemoImport> run() {
        std::unique_lock lock(m_mutex);
        const std::size_t mine = m_started++;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_answers.size() > mine && m_answers[mine].has_value(); });
        return *m_answers[mine];
    }
    void answer(std::size_t which, Result<DemoImport> outcome) {
        std::lock_guard lock(m_mutex);
        // Answers may come in any order, even before the preparation starts. With two waiting,
        // answer(1, ...) grows the list to two slots and fills the second: run 1 returns, while
        // run 0 still finds its slot empty and goes on waiting.
        if (m_answers.size() <= which) {
            m_answers.resize(which + 1);
        }
        m_answers[which] = std::move(outcome);
        m_changed.notify_all();
    }
    std::size_t started() {
        std::lock_guard lock(m_mutex);
        return m_started;
    }
    // Lets every preparation still waiting end with an error, so no worker outlives the test.
    void release_all() {
        std::lock_guard lock(m_mutex);
        // The eight extra slots cover preparations that are queued but haven't reached run() yet.
        // With two started there are ten slots, so runs 2 to 9 would return at once instead of
        // blocking. Answers already given are kept.
        m_answers.resize(std::max(m_answers.size(), m_started + 8));
        for (auto& answer : m_answers) {
            if (!answer) {
                answer = Result<DemoImport>(err("released"));
            }
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_started = 0;
    std::vector<std::optional<Result<DemoImport>>> m_answers;
};

// What the browser would send back at the end of a sign-in. An empty result is treated like no
// callback at all.
struct Callback {
    std::optional<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>> result;
};

// The receiver is taken by value so that it lives in the coroutine's frame while recv() is
// suspended; a reference to the caller's local would dangle by then.
boost::asio::awaitable<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>> tour_await_callback(
    rt::Receiver<Callback> callbacks) {
    auto callback = co_await callbacks.recv();
    if (!callback || !callback->result) {
        co_return std::unexpected(sorvi_auth::AuthError::request_failed("no callback"));
    }
    co_return *callback->result;
}

boost::asio::awaitable<probe::EndpointLatencies> tour_scripted_latencies() {
    co_return probe::EndpointLatencies{.openai = std::chrono::milliseconds(120)};
}

class TourControllerTest : public ::testing::Test {
protected:
    // The locale is fixed because tests compare notices word for word. Secrets and both stores
    // must be ready before services() runs, since it copies the store pointers into the struct the
    // controller gets.
    void SetUp() override {
        i18n::set_locale("en-US");
        secrets::configure({.env = home.env(), .log = &log});
        AppPreferences prefs;
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.ui_locale = "en-US";
        prefs.self_target_lang = "zh-CN";
        m_prefs = std::make_shared<PreferencesStore>(
            prefs, PreferencesStore::Options{.save = [this](const AppPreferences&) -> Result<Ok> {
                                                 // Nothing is written to disk: a save only raises the
                                                 // counter, which lets tests tell a stored preference
                                                 // from one changed in memory.
                                                 ++saves;
                                                 return Ok{};
                                             },
                                             .log = &log});
        m_secrets = std::make_shared<SecretsStore>();
        tour = std::make_unique<TourController>(window, services());
    }

    // The order matters. The controller goes first, so the answers released next don't drive a
    // live tour. Then the held workers are let go and queued events are drained. Secrets are
    // configured last, because their process-wide setup still points at this fixture's log and
    // home.
    void TearDown() override {
        tour.reset();
        demos->release_all();
        install_jobs->release(Ok{});
        settle();
        secrets::configure({.env = testing_shell::homeless_env()});
    }

    // Builds a fresh set of services on every call, so a test can replace single callbacks and
    // make a new controller from the result. Callbacks that capture this read the fixture's fields
    // when they are called, which is how a test changes refresh between two presses.
    TourServices services() {
        TourServices s;
        s.prefs = m_prefs;
        s.secrets = m_secrets;
        // Holds the shared pointer rather than this: the call blocks on a worker, and its state
        // must stay alive until that worker returns. The install callback below does the same.
        s.ensure_demo = [demos = demos](std::int64_t, std::string, std::string) { return demos->run(); };
        s.delete_demo = [this](std::int64_t id) -> Result<Ok> {
            deleted.push_back(id);
            return Ok{};
        };
        s.measure_endpoints = [this](DoubaoRegion) {
            ++probes;
            return tour_scripted_latencies();
        };
        s.openai_api_base = [this]() -> Result<std::string> { return api_base; };
        s.begin_login = [this]() -> sorvi_auth::AuthResult<sorvi_auth::LoginAttempt> {
            ++begins;
            return sorvi_auth::LoginAttempt{.login_url = "http://127.0.0.1:4711/app/login"};
        };
        // Each sign-in gets its own channel. The sender stays in browser, where the test plays the
        // browser's part, and the receiver moves into the coroutine the controller awaits. A
        // filled browser therefore also tells a test that the sign-in has got as far as waiting.
        s.complete_login = [this](sorvi_auth::LoginAttempt) {
            auto [sender, receiver] = rt::channel<Callback>();
            browser.emplace(std::move(sender));
            return tour_await_callback(std::move(receiver));
        };
        s.load_refresh = [this]() -> sorvi_auth::AuthResult<std::optional<std::string>> { return refresh; };
        s.opener = opener;
        s.install_virtual_mic = [jobs = install_jobs] { return jobs->run(); };
        s.key_facts = [this] {
            return KeyFacts{.openai = secrets::status().configured,
                            .doubao = secrets::doubao_status().configured,
                            .deepseek = secrets::deepseek_status().configured};
        };
        s.stored_region = [] { return DoubaoRegion::Overseas; };
        s.store_region = [this](DoubaoRegion region) -> Result<Ok> {
            stored_regions.push_back(region);
            return Ok{};
        };
        s.clock = &clock;
        s.runtime = &runtime.runtime();
        return s;
    }

    // Handling one event can post another, so a single pass may leave follow-up work behind. The
    // fixed number of rounds keeps this from blocking when events keep coming.
    static void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Qt events are processed before each check, since results from workers reach the controller
    // through the event loop. With a condition that is true from the start this is just a drain,
    // used to show that nothing more happens. A failed ASSERT leaves only this helper, and the
    // test body carries on.
    void pump_until(const std::function<bool()>& done) {
        ASSERT_TRUE(testing::pump_until(runtime, [&] {
            QCoreApplication::processEvents();
            return done();
        }));
        settle();
    }

    void set_mode(ModelAccessMode mode) {
        m_prefs->adopt([mode](AppPreferences& p) { p.model_access_mode = mode; });
    }

    // Start pressed on the welcome step; the preparation answers `outcome`.
    void start_and_prepare(std::size_t which, Result<DemoImport> outcome) {
        tour->tour_next();
        // The index counts preparations over the whole test, not per tour: the first one of a
        // second tour is 1 if the first tour started one. This returns as soon as the answer is
        // given, so callers must still pump until the tour has taken it.
        pump_until([&] { return demos->started() > which; });
        demos->answer(which, std::move(outcome));
    }

    TourStep step() const { return tour->state()->step; }

    testing_shell::DataHome home;
    testing::RecordingLogSink log;
    RecordedTourWindow window;
    entity::ManualUiClock clock;
    rt::TestRuntime runtime;
    std::shared_ptr<HeldDemos> demos = std::make_shared<HeldDemos>();
    // Holds one answer at a time, unlike HeldDemos, which keeps one per run.
    struct InstallJobs {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<Result<Ok>> answer;
        int runs = 0;
        Result<Ok> run() {
            std::unique_lock lock(mutex);
            ++runs;
            changed.wait(lock, [&] { return answer.has_value(); });
            // Taking the answer empties the slot, so the next install blocks again until the test
            // releases it. Were it left in place, every later run would finish at once with the
            // old result.
            return std::exchange(answer, std::nullopt).value();
        }
        void release(Result<Ok> done) {
            std::lock_guard lock(mutex);
            answer = std::move(done);
            changed.notify_all();
        }
    };
    std::shared_ptr<InstallJobs> install_jobs = std::make_shared<InstallJobs>();
    std::shared_ptr<platform::FakeUrlOpener> opener = std::make_shared<platform::FakeUrlOpener>();
    std::optional<rt::Sender<Callback>> browser;
    // Has three outcomes: an error when the read fails, an empty optional when no token is stored,
    // and a token. The default is a successful read that finds nothing.
    sorvi_auth::AuthResult<std::optional<std::string>> refresh = std::optional<std::string>();
    std::string api_base = "http://127.0.0.1:1";
    std::vector<std::int64_t> deleted;
    std::vector<DoubaoRegion> stored_regions;
    int probes = 0;
    // Atomic so that begin_login can count on another thread while the test reads it.
    std::atomic<int> begins{0};
    int saves = 0;
    std::shared_ptr<PreferencesStore> m_prefs;
    std::shared_ptr<SecretsStore> m_secrets;
    // Declared last and so destroyed first: its services hold plain pointers to clock and runtime,
    // and it reports to window, so all three must outlive it.
    std::unique_ptr<TourController> tour;
};

// ---- Flow

TEST_F(TourControllerTest, OwnKeysWalkEveryStepAndDoneStoresTheCompletion) {
    tour->start_tour();
    ASSERT_TRUE(tour->running());
    EXPECT_EQ(tour->state()->region, DoubaoRegion::Overseas) << "the stored region";
    // Skips the welcome step, where Start would begin a demo preparation and wait for its answer.
    // From here each press moves one step.
    set_up(*tour).step = TourStep::SorviLogin;
    std::vector<TourStep> seen;
    while (tour->running()) {
        tour->tour_next();
        // The press on the settings step ends the tour and leaves no step to note, so eleven
        // presses give the ten entries expected below.
        if (tour->running()) {
            seen.push_back(step());
        }
    }
    const std::vector<TourStep> expected = {
        TourStep::Engine,     TourStep::ApiKey,     TourStep::OpenDemo, TourStep::PlayDemo, TourStep::Language,
        TourStep::NewMeeting, TourStep::VirtualMic, TourStep::ChatOpen, TourStep::ChatAsk,  TourStep::Settings};
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(probes, 1) << "entering the engine step measures the endpoints";
    // The tour ended before the measurement could be delivered. Draining now brings its result to
    // a controller with no tour state, which must neither fail nor start the tour again.
    pump_until([] { return true; });
    EXPECT_FALSE(tour->running()) << "a late probe result finds no tour";
    EXPECT_TRUE(m_prefs->prefs().has_completed_tour_v2);
    // The completion flag is the only thing this walk stores; passing the engine and key steps
    // without input saves nothing.
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show list"})) << "the settings step shows the list";
}

TEST_F(TourControllerTest, CloudModeSignInGatesTheStepAndSkipsEngineAndKeys) {
    set_mode(ModelAccessMode::SorviCloud);
    tour->start_tour();
    set_up(*tour).step = TourStep::SorviLogin;
    refresh = std::optional<std::string>();  // no refresh token
    tour->tour_next();
    EXPECT_EQ(step(), TourStep::SorviLogin);
    EXPECT_EQ(tour->state()->notice, "Sign in before using Sorvi Lab Cloud");
    // The same service callback now returns an error, because it reads the field on each press.
    // The controller has to ask again each time rather than remember the first answer.
    refresh = std::unexpected(sorvi_auth::AuthError::request_failed("keychain locked"));
    tour->tour_next();
    EXPECT_EQ(step(), TourStep::SorviLogin) << "a failed read counts as not signed in";
    refresh = std::optional<std::string>("");  // even an empty token is a sign-in
    tour->tour_next();
    EXPECT_EQ(step(), TourStep::OpenDemo);
    EXPECT_EQ(probes, 0);
}

TEST_F(TourControllerTest, TheEngineStepMeasuresUntilItHasAResult) {
    tour->start_tour();
    // The argument is the step being left, not the one to enter, so this lands on the engine step
    // without going through the welcome step's preparation.
    tour->tour_advance_from(TourStep::SorviLogin);
    EXPECT_EQ(step(), TourStep::Engine);
    pump_until([&] { return tour->state()->latencies.has_value(); });
    EXPECT_EQ(tour->state()->latencies, (probe::EndpointLatencies{.openai = std::chrono::milliseconds(120)}));
    // Enters the engine step a second time within the same tour. The result must have arrived
    // first, hence the pump above; the counter then shows that the stored latencies are reused.
    tour->tour_advance_from(TourStep::SorviLogin);
    EXPECT_EQ(probes, 1) << "a step entered with a result measures nothing";
}

TEST_F(TourControllerTest, PanelsAroundTheAssistantSteps) {
    tour->start_tour();
    window.assistant = true;
    tour->tour_advance_from(TourStep::VirtualMic);
    EXPECT_EQ(step(), TourStep::ChatAsk) << "the open panel passes over chat_open";
    tour->tour_next();
    EXPECT_EQ(step(), TourStep::Settings);
    // The order is part of the check: leaving the assistant steps closes the panel before the list
    // pane is shown.
    EXPECT_EQ(window.calls, (std::vector<std::string>{"close assistant", "show list"}));
    // Entry points act only at their own step.
    tour->assistant_opened();
    tour->pair_picked();
    tour->mode_chosen();
    EXPECT_EQ(step(), TourStep::Settings);
}

TEST_F(TourControllerTest, ReplayRestartsFreshAndTheEntryPointsMoveTheirSteps) {
    tour->start_tour();
    // Leaves traces of a used tour in the state, so that the restart below has something to clear.
    set_up(*tour).bounds->emplace(TourTarget::Settings, TourRect{1, 1, 1, 1});
    set_up(*tour).key_status = KeyStatus::failed("x");
    set_up(*tour).step = TourStep::PlayDemo;
    // Kept for comparison after the restart: the new tour must have bounds of its own, and empty
    // ones, so that no rectangle measured for the earlier tour is taken for a current one.
    const auto old_bounds = tour->state()->bounds;
    tour->skip_listening();
    EXPECT_EQ(step(), TourStep::Language);
    EXPECT_EQ(window.calls.front(), "close record");
    tour->pair_picked();
    EXPECT_EQ(step(), TourStep::NewMeeting);
    tour->mode_chosen();
    EXPECT_EQ(step(), TourStep::VirtualMic);
    tour->start_tour();
    EXPECT_EQ(step(), TourStep::Welcome);
    EXPECT_NE(tour->state()->bounds, old_bounds);
    EXPECT_TRUE(tour->state()->bounds->empty());
    EXPECT_EQ(tour->state()->key_status, KeyStatus{});
}

TEST_F(TourControllerTest, TheDemoRowAdvancesOnlyAtTheOpenDemoStep) {
    // The preference holds a number while list rows are known by text, so the id is compared in
    // its decimal form: 42 matches the row "42".
    m_prefs->adopt([](AppPreferences& p) { p.demo_session_id = 42; });
    tour->start_tour();
    EXPECT_FALSE(tour->demo_row_selected("42")) << "not at its step";
    set_up(*tour).step = TourStep::OpenDemo;
    EXPECT_EQ(tour->awaited_demo_id(), "42");
    // Selecting some other meeting at the right step is refused and leaves the step alone, so the
    // matching row right after it still advances.
    EXPECT_FALSE(tour->demo_row_selected("7"));
    EXPECT_TRUE(tour->demo_row_selected("42"));
    EXPECT_EQ(step(), TourStep::PlayDemo);
}

// ---- The demo preparation

TEST_F(TourControllerTest, APreparationInTimeStoresTheDemoAndMovesOn) {
    tour->start_tour();
    start_and_prepare(0, DemoImport{.id = 7, .fresh = true});
    pump_until([&] { return step() != TourStep::Welcome; });
    EXPECT_EQ(step(), TourStep::SorviLogin);
    EXPECT_EQ(m_prefs->prefs().demo_session_id, 7);
    // The prepared meeting is handed over and forgotten in one call, so a second caller can't act
    // on the same one. The id in the preferences stays.
    EXPECT_EQ(tour->take_prepared_demo(), 7);
    EXPECT_EQ(tour->take_prepared_demo(), std::nullopt) << "taken once";
    EXPECT_EQ(window.calls, (std::vector<std::string>{"reload"}));
}

TEST_F(TourControllerTest, StartTwiceStartsOnePreparationAndALiveMeetingSkipsIt) {
    tour->start_tour();
    tour->tour_next();
    // This press comes while the first preparation is still marked as running, and is ignored. The
    // count is checked again after the step has moved, when a second preparation would have had
    // time to start.
    tour->tour_next();
    pump_until([&] { return demos->started() == 1; });
    EXPECT_EQ(tour->state()->demo_import.kind, DemoImportStatus::Kind::Preparing);
    demos->answer(0, DemoImport{.id = 7, .fresh = false});
    pump_until([&] { return step() == TourStep::SorviLogin; });
    EXPECT_EQ(demos->started(), 1u);

    // With a meeting recording, Start goes straight from the welcome step to the language step,
    // passing over sign-in, keys and both demo steps. The import status stays at its default, so
    // no spinner or timeout is left behind.
    window.live = true;
    tour->start_tour();
    tour->tour_next();
    EXPECT_EQ(step(), TourStep::Language);
    EXPECT_EQ(tour->state()->demo_import, DemoImportStatus{});
    EXPECT_EQ(demos->started(), 1u) << "no preparation while a meeting records";
}

TEST_F(TourControllerTest, ALateSuccessAfterTheTimeOutStillAdvancesAndRetryKeepsTheGeneration) {
    auto capture = log.capture_process_log();
    tour->start_tour();
    tour->tour_next();
    pump_until([&] { return demos->started() == 1; });
    // Remembered because the time-out and the retry must both keep it: the generation ties a late
    // answer to the attempt that is waiting for it.
    const std::uint64_t generation = tour->state()->demo_import.generation;
    // Tests the exact edge. The log line gives the limit as 20 seconds, so the status is still
    // preparing at 19,999 ms and has stopped at 20,000.
    clock.advance(kDemoImportTimeoutMs - 1);
    EXPECT_EQ(tour->state()->demo_import.kind, DemoImportStatus::Kind::Preparing);
    clock.advance(1);
    // The false marks a time-out as distinct from a failure: the background call is still running
    // and may yet deliver, which is why a retry can wait for it.
    EXPECT_EQ(tour->state()->demo_import, DemoImportStatus::stopped(generation, false));
    const auto lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "demo session import timed out; waiting for the background call to finish timeout_secs=20"),
              lines.end());
    // Retry waits for the same preparation.
    tour->tour_next();
    EXPECT_EQ(tour->state()->demo_import, DemoImportStatus::preparing(generation));
    // The blocked call can't be cancelled, so a second one would only run beside it. Retry puts
    // the status back to preparing under the same number, and the one answer given below satisfies
    // it.
    EXPECT_EQ(demos->started(), 1u);
    // At 25 s it finishes: the tour moves on.
    clock.advance(5'000);
    demos->answer(0, DemoImport{.id = 9, .fresh = true});
    pump_until([&] { return step() == TourStep::SorviLogin; });
    EXPECT_EQ(m_prefs->prefs().demo_session_id, 9);
}

TEST_F(TourControllerTest, RetryAfterAFailureTakesANewGeneration) {
    auto capture = log.capture_process_log();
    tour->start_tour();
    start_and_prepare(0, err("load tracked demo session 3: gone"));
    pump_until([&] { return tour->state()->demo_import.kind == DemoImportStatus::Kind::Stopped; });
    const DemoImportStatus failed = tour->state()->demo_import;
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(log.lines().back(), "demo session import failed: load tracked demo session 3: gone");
    // Once the preparation has stopped, going on without the sample leads past sign-in, keys and
    // the demo steps to the language step.
    tour->continue_without_sample();
    EXPECT_EQ(step(), TourStep::Language);

    tour->start_tour();
    start_and_prepare(1, err("x"));
    pump_until([&] { return tour->state()->demo_import.kind == DemoImportStatus::Kind::Stopped; });
    const std::uint64_t first = tour->state()->demo_import.generation;
    tour->tour_next();
    // A failed call has ended, so unlike after a time-out there is nothing left to wait for, and
    // the retry starts a third preparation under a higher generation. It is never answered here;
    // TearDown releases it.
    pump_until([&] { return demos->started() == 3; });
    EXPECT_GT(tour->state()->demo_import.generation, first);
    // Continue without sample waits while the preparation runs.
    tour->continue_without_sample();
    EXPECT_EQ(step(), TourStep::Welcome);
}

TEST_F(TourControllerTest, OverlappingPreparationsKeepOnlyTheNewerMeeting) {
    tour->start_tour();
    tour->tour_next();
    pump_until([&] { return demos->started() == 1; });
    tour->start_tour();  // Replay Tour while the first runs
    tour->tour_next();
    pump_until([&] { return demos->started() == 2; });
    // The newer preparation is answered first, so meeting 22 is already stored when the older one
    // reports. This is the order in which a stale result could overwrite a good one.
    demos->answer(1, DemoImport{.id = 22, .fresh = true});
    pump_until([&] { return step() == TourStep::SorviLogin; });
    demos->answer(0, DemoImport{.id = 11, .fresh = true});
    // Meeting 11 is fresh but belongs to a generation that has been replaced. It is deleted rather
    // than left in the list as a second demo, and the stored id and the prepared meeting remain
    // 22.
    pump_until([&] { return deleted.size() == 1; });
    EXPECT_EQ(deleted, (std::vector<std::int64_t>{11}));
    EXPECT_EQ(m_prefs->prefs().demo_session_id, 22);
    EXPECT_EQ(tour->take_prepared_demo(), 22);
}

TEST_F(TourControllerTest, ASkippedTourStillKeepsAFreshDemoAndAReusedOneChangesNothing) {
    tour->start_tour();
    tour->tour_next();
    pump_until([&] { return demos->started() == 1; });
    tour->finish_tour();
    // Taken after finishing, because ending a tour stores the completion itself; what is counted
    // from here on comes from the demo alone.
    const int saves_after_finish = saves;
    // The tour is gone but its generation hasn't been replaced, so the new meeting is still stored
    // and the list reloaded. Otherwise it would sit in the database with no preference naming it.
    demos->answer(0, DemoImport{.id = 5, .fresh = true});
    pump_until([&] { return m_prefs->prefs().demo_session_id == 5; });
    EXPECT_FALSE(tour->running());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"reload"}));
    EXPECT_EQ(saves, saves_after_finish + 1);

    window.calls.clear();
    tour->start_tour();
    // The second preparation reports the meeting that is already stored. The step advances as
    // usual, but with nothing new there is no save and no reload.
    start_and_prepare(1, DemoImport{.id = 5, .fresh = false});
    pump_until([&] { return step() == TourStep::SorviLogin; });
    EXPECT_TRUE(window.calls.empty()) << "a reused demo is neither stored nor reloaded";
    EXPECT_EQ(saves, saves_after_finish + 1);
}

// ---- Keys

TEST_F(TourControllerTest, OpenAiKeyIsCheckedAgainstTheModelList) {
    auto server = testing::HttpLoopbackServer::start({});
    ASSERT_TRUE(server.has_value());
    // The base address is set before the controller is built again, so the new one can't have seen
    // the unusable default.
    api_base = (*server)->url("");
    tour = std::make_unique<TourController>(window, services());
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    tour->ensure_key_inputs();
    ASSERT_TRUE(tour->state()->openai_key_input);
    EXPECT_EQ(tour->state()->openai_key_input->placeholder, "sk-…");

    // An empty input is refused on the spot, without a request, so the status can be checked with
    // no pumping.
    tour->tour_save_api_key();
    EXPECT_EQ(tour->state()->key_status, KeyStatus::failed("Fill in the credentials first"));

    // The spaces must not reach the server: the header checked below carries the trimmed key. The
    // reply is queued before the press so that it is there when the request comes in.
    set_up(*tour).openai_key_input->text = "  sk-wrong  ";
    (*server)->push(testing::HttpReply::with_status(401, "{}"));
    tour->tour_save_api_key();
    EXPECT_EQ(tour->state()->key_status.kind, KeyStatus::Kind::Testing);
    tour->tour_save_api_key();  // ignored while testing
    pump_until([&] { return tour->state()->key_status.kind != KeyStatus::Kind::Testing; });
    EXPECT_EQ(tour->state()->key_status, KeyStatus::failed("HTTP 401 Unauthorized"));
    EXPECT_FALSE(secrets::status().configured) << "a refused key is not stored";
    const auto request = (*server)->wait_request();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/v1/models");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-wrong");
    // One request in total shows that the press made during the check didn't send a second one.
    EXPECT_EQ((*server)->requests().size(), 1u);

    set_up(*tour).openai_key_input->text = "sk-right";
    (*server)->push(testing::HttpReply::with_status(200, "{\"data\":[]}"));
    tour->tour_save_api_key();
    pump_until([&] { return tour->state()->key_status.kind != KeyStatus::Kind::Testing; });
    EXPECT_EQ(tour->state()->key_status.kind, KeyStatus::Kind::Saved);
    EXPECT_EQ(secrets::get_api_key().value_or(""), "sk-right");
}

TEST_F(TourControllerTest, TheKeyGoesOnlyOverHttpsOrToThisMachine) {
    api_base = "http://example.invalid";
    tour = std::make_unique<TourController>(window, services());
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    tour->ensure_key_inputs();
    set_up(*tour).openai_key_input->text = "sk-x";
    tour->tour_save_api_key();
    pump_until([&] { return tour->state()->key_status.kind != KeyStatus::Kind::Testing; });
    EXPECT_EQ(tour->state()->key_status.kind, KeyStatus::Kind::Failed);
    // The wording is checked, not just the failure. The host name can't resolve, so a failed
    // lookup would also end in Failed without proving that the address was refused for being plain
    // http.
    EXPECT_NE(tour->state()->key_status.message.find("insecure URL"), std::string::npos)
        << tour->state()->key_status.message;
    EXPECT_FALSE(secrets::status().configured);
}

TEST_F(TourControllerTest, DoubaoAndDeepSeekKeys) {
    m_prefs->adopt([](AppPreferences& p) { p.provider = ProviderKind::DoubaoAst; });
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    tour->ensure_key_inputs();
    ASSERT_TRUE(tour->state()->doubao_key_input && tour->state()->deepseek_key_input);
    EXPECT_EQ(tour->state()->doubao_key_input->placeholder, "Doubao API Key (UUID)");

    // No Doubao key stored: the typed one is stored with the chosen region; DeepSeek left empty.
    tour->set_region(DoubaoRegion::Cn);
    set_up(*tour).doubao_key_input->text = "uuid-1";
    // These keys are stored without a check against a server, so the result is there as soon as
    // the call returns, unlike the OpenAI key, which passes through Testing.
    tour->tour_save_api_key();
    EXPECT_EQ(tour->state()->key_status.kind, KeyStatus::Kind::Saved);
    EXPECT_EQ(stored_regions, std::vector<DoubaoRegion>{DoubaoRegion::Cn});
    EXPECT_EQ(secrets::get_doubao_api_key().value_or(""), "uuid-1");
    EXPECT_EQ(m_prefs->prefs().llm_provider, LLMProvider::OpenAI);

    // Stored now: an empty DeepSeek input is refused, a typed one becomes the text-generation provider.
    tour->tour_save_api_key();
    EXPECT_EQ(tour->state()->key_status, KeyStatus::failed("Fill in the credentials first"));
    // Trimmed like the OpenAI key before it is stored. Saving it also switches llm_provider, which
    // the Doubao key alone left at OpenAI.
    set_up(*tour).deepseek_key_input->text = " sk-deep ";
    tour->tour_save_api_key();
    EXPECT_EQ(tour->state()->key_status.kind, KeyStatus::Kind::Saved);
    EXPECT_EQ(secrets::get_deepseek_api_key().value_or(""), "sk-deep");
    EXPECT_EQ(m_prefs->prefs().llm_provider, LLMProvider::DeepSeek);
}

// The key step reads the stored keys once, on the blocking pool, however often it is drawn; its saves keep them
// current without a read; a replayed tour reads them again.
TEST_F(TourControllerTest, StoredKeysAreReadOnceOffTheUiThreadAndFollowSaves) {
    struct Reads {
        std::mutex mutex;
        int count = 0;
        std::thread::id on;
    };
    // Shared with the callback, because the read runs on a worker and could still hold the
    // counters when the test body has returned.
    auto reads = std::make_shared<Reads>();
    TourServices s = services();
    s.key_facts = [reads] {
        std::lock_guard lock(reads->mutex);
        ++reads->count;
        reads->on = std::this_thread::get_id();
        return KeyFacts{.openai = secrets::status().configured,
                        .doubao = secrets::doubao_status().configured,
                        .deepseek = secrets::deepseek_status().configured};
    };
    s.secrets = nullptr;  // saves straight to secrets.json
    const auto read_count = [reads] {
        std::lock_guard lock(reads->mutex);
        return reads->count;
    };
    ASSERT_TRUE(secrets::set_api_key("sk-stored-0001").has_value());
    m_prefs->adopt([](AppPreferences& p) { p.provider = ProviderKind::DoubaoAst; });
    tour = std::make_unique<TourController>(window, std::move(s));
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    // Each round stands for one redraw. All three happen before the first answer can be delivered,
    // so this also covers draws made while a read is under way.
    for (int draw = 0; draw < 3; ++draw) {
        tour->ensure_key_inputs();
        (void)tour->section();
    }
    const int notifies = window.notifies;
    // The facts start out as not stored and change only when the worker's answer has come back, so
    // this waits for the delivery and not just for the read.
    pump_until([&] { return tour->section().keys.openai; });
    EXPECT_EQ(read_count(), 1);
    EXPECT_NE(reads->on, std::this_thread::get_id()) << "read off the UI thread";
    EXPECT_GT(window.notifies, notifies) << "the answer redraws";

    // A save marks its key stored without a read.
    set_up(*tour).doubao_key_input->text = "uuid-2";
    tour->tour_save_api_key();
    EXPECT_EQ(tour->state()->key_status.kind, KeyStatus::Kind::Saved);
    // The OpenAI key comes from the first read and the Doubao key from the save just made, while
    // DeepSeek stays false: a save updates its own key and keeps the rest.
    EXPECT_EQ(tour->section().keys, (KeyFacts{.openai = true, .doubao = true}));
    settle();
    for (int draw = 0; draw < 3; ++draw) {
        tour->ensure_key_inputs();
        (void)tour->section();
    }
    // Gives a read wrongly started by the last three draws time to run before the count is
    // checked.
    pump_until([] { return true; });
    EXPECT_EQ(read_count(), 1);

    // A replayed tour reads them again when its key step shows.
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    tour->ensure_key_inputs();
    pump_until([&] { return read_count() == 2; });
    EXPECT_EQ(tour->section().keys, (KeyFacts{.openai = true, .doubao = true}));
}

// With the program's own reads: secrets.json already read answers at once, and a key deleted through the store (the
// settings window) while the key step shows is no longer offered as stored.
TEST_F(TourControllerTest, TheStandardReadsFollowTheStoreOfTheSettingsWindow) {
    ASSERT_TRUE(secrets::set_api_key("sk-stored-0002").has_value());
    // Only the two key callbacks are taken from the standard services. Everything else stays with
    // the fixture, so no real sign-in, install or network is involved.
    const TourServices standard = TourServices::standard(m_prefs, m_secrets, nullptr, nullptr);
    TourServices s = services();
    s.key_facts = standard.key_facts;
    s.known_key_facts = standard.known_key_facts;
    tour = std::make_unique<TourController>(window, std::move(s));
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    tour->ensure_key_inputs();
    // No pumping is needed here: storing the key above has already loaded the secrets, so the
    // known facts answer within ensure_key_inputs().
    EXPECT_EQ(tour->section().keys, KeyFacts{.openai = true});

    const int notifies = window.notifies;
    ASSERT_TRUE(m_secrets->clear().has_value());
    // The key is removed behind the tour's back. It has to notice through the shared store and ask
    // for a redraw, without the step being entered again.
    pump_until([&] { return !tour->section().keys.openai; });
    EXPECT_GT(window.notifies, notifies);
}

TEST_F(TourControllerTest, KeysKnownWithoutTheDiskAreTakenAtOnce) {
    TourServices s = services();
    // Taking part in the test only by failing it: with known facts available, the blocking read
    // must not be called.
    s.key_facts = [] {
        ADD_FAILURE() << "no blocking read when the keys are known";
        return KeyFacts{};
    };
    s.known_key_facts = [] { return std::optional(KeyFacts{.openai = true}); };
    tour = std::make_unique<TourController>(window, std::move(s));
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    EXPECT_EQ(tour->section().keys, KeyFacts{}) << "not read before the step is drawn";
    tour->ensure_key_inputs();
    EXPECT_EQ(tour->section().keys, KeyFacts{.openai = true});
    // A blocking read started by mistake would run on a worker, so the test must not end before it
    // has had the chance to report.
    pump_until([] { return true; });
}

// The section changes with a new set of key inputs (a replayed tour), never with the text typed into one.
TEST_F(TourControllerTest, TheKeySectionChangesWithNewInputsNotWithTyping) {
    TourServices s = services();
    // Known facts keep the section steady. With a background read, its answer could change the
    // keys between the two sections and hide what is being compared.
    s.known_key_facts = [] { return std::optional(KeyFacts{}); };
    tour = std::make_unique<TourController>(window, std::move(s));
    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    tour->ensure_key_inputs();
    const TourSection first = tour->section();
    set_up(*tour).openai_key_input->text = "sk-typing";
    // Drawing again keeps the inputs that exist, along with their text; new ones would lose what
    // was typed and change the section.
    tour->ensure_key_inputs();
    EXPECT_EQ(tour->section(), first);

    tour->start_tour();
    set_up(*tour).step = TourStep::ApiKey;
    tour->ensure_key_inputs();
    EXPECT_NE(tour->section(), first) << "the fields must bind to the new tour's inputs";
}

// ---- Sign-in and the driver

TEST_F(TourControllerTest, SignInPressedTwiceStartsOnce) {
    set_mode(ModelAccessMode::SorviCloud);
    tour->start_tour();
    // The flag is set before the call returns, which is what makes the second press a no-op even
    // though nothing has run in the background yet.
    tour->tour_sorvi_login();
    tour->tour_sorvi_login();
    EXPECT_TRUE(tour->state()->signing_in);
    // Waiting for the channel means that the attempt has begun and its page has been opened, so
    // both can be checked while the sign-in is still pending.
    pump_until([&] { return browser.has_value(); });
    EXPECT_EQ(begins.load(), 1);
    EXPECT_EQ(opener->opened, std::vector<std::string>{"http://127.0.0.1:4711/app/login"});
    ASSERT_TRUE(browser->send(Callback{.result = std::unexpected(sorvi_auth::AuthError::request_failed("boom"))}));
    pump_until([&] { return !tour->state()->signing_in; });
    ASSERT_TRUE(tour->state()->notice.has_value());
    // Only part of the text is compared, since the notice may put words of its own around the
    // error.
    EXPECT_NE(tour->state()->notice->find("boom"), std::string::npos);
}

TEST_F(TourControllerTest, CancelledInstallsShowNoError) {
    tour->start_tour();
    struct Case {
        const char* error;
        std::optional<std::string> shown;
    };
    // A cancelled prompt is recognised by its text, in either spelling and any letter case, and
    // ends quietly with no error shown. Any other failure is shown unchanged.
    for (const Case& c : {Case{"osascript: execution error: User canceled. (-128)", std::nullopt},
                          Case{"USER CANCELLED the prompt", std::nullopt},
                          Case{"pactl: Module initialization failed", "pactl: Module initialization failed"}}) {
        const int runs = install_jobs->runs;
        tour->tour_install_blackhole();
        EXPECT_TRUE(tour->state()->installing_virtual_mic);
        tour->tour_install_blackhole();  // ignored while installing
        // The lock is needed because the worker raises runs. Comparing with the count at the start
        // of the case makes each round wait for its own install.
        pump_until([&] {
            std::lock_guard lock(install_jobs->mutex);
            return install_jobs->runs == runs + 1;
        });
        install_jobs->release(err(c.error));
        pump_until([&] { return !tour->state()->installing_virtual_mic; });
        EXPECT_EQ(tour->state()->virtual_mic_error, c.shown) << c.error;
        EXPECT_EQ(install_jobs->runs, runs + 1);
    }
}

}  // namespace
}  // namespace halvet::tour
