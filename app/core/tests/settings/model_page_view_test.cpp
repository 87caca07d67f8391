// The Model page on a settings view: the latency probe on a virtual clock, the key cards over a real secrets.json,
// the key tests against loopback peers of each provider, the cloud account card over a cloud account whose token
// endpoint is a loopback server, and the TL;DR presets through the preferences store.
#include "app/core/i18n/i18n.h"
#include "app/core/shell/secrets.h"
#include "app/core/testing/fake_desktop.h"
#include "app/core/testing/fake_secret_store.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/tests/settings/settings_ground.h"
#include "base/rt/test_runtime.h"
#include "testing/doubao_ast_peer.h"
#include "testing/fake_browser.h"
#include "testing/http_loopback_server.h"
#include "testing/ws_loopback_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

namespace halvet::test {
namespace {

using namespace std::chrono_literals;
using halvet::testing::HttpLoopbackServer;
using halvet::testing::HttpReply;
using settings::FeedbackKind;
using settings::KeyCardKind;

// What the scripted latency measurement answers.
struct ProbeScript {
    // Counts measurements that began, failed ones included, because the increment comes before the
    // fail check.
    int runs = 0;
    // Read when a measurement runs, so a test can flip it between two syncs and change the next
    // run without building a new view.
    bool fail = false;
    probe::EndpointLatencies result{120ms, 300ms};
};

// The script comes in by value: the coroutine frame then holds its own shared_ptr and doesn't
// depend on the lambda that made the call. An asio awaitable starts suspended, so runs goes up
// when the runtime drives it, not at the call.
boost::asio::awaitable<probe::EndpointLatencies> scripted_measurement(std::shared_ptr<ProbeScript> script) {
    ++script->runs;
    if (script->fail) {
        throw std::runtime_error("probe crashed");
    }
    co_return script->result;
}

// Stands in for the account's complete_login when m_crash_login is set, to show how the view
// reports an exception instead of an AuthResult error.
boost::asio::awaitable<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>> crashing_login(sorvi_auth::LoginAttempt) {
    throw std::runtime_error("worker crashed");
    // Never reached, but the co_return is what makes this function a coroutine. Without it the
    // throw would leave the call itself instead of coming out of the awaitable.
    co_return sorvi_auth::AccountSnapshot{};
}

// Builds a 200 answer for the token endpoint; the assignment replaces the whole header list of the
// reply with the JSON content type.
HttpReply token_answer(std::string json) {
    HttpReply reply = HttpReply::with_status(200, std::move(json));
    reply.headers = {{"Content-Type", "application/json"}};
    return reply;
}

// Fixture that joins a SettingsView to a virtual-time runtime, a secrets store in a temporary
// home, a fake keyring and a loopback cloud. The view takes its services once, at construction, so
// a test that changes a base address or m_crash_login has to rebuild m_view afterwards.
class ModelPageViewTest : public SettingsViewTest {
protected:
    // Order matters: secrets are pointed at the test home before a store is made, the cloud server
    // must be up before its address goes into m_auth, and m_auth must exist before services() is
    // called for the view, or the view gets no account built from it.
    void SetUp() override {
        i18n::set_locale("en-US");
        secrets::configure({.env = m_home.env(), .log = &m_secrets_log});
        m_cloud = HttpLoopbackServer::start({}).value();
        m_auth = std::make_unique<sorvi_auth::SorviAuth>(sorvi_auth::SorviAuth::Options{
            .store = m_keychain,
            .environment = [](std::string_view) { return std::optional<std::string>(); },
            .built_in_api_base = m_cloud->url(""),
            .built_in_voice_base = "https://voice.test",
            .log = &m_secrets_log,
        });
        SettingsViewTest::SetUp();
        m_secrets_store = std::make_shared<SecretsStore>();
        m_view = std::make_unique<SettingsView>(m_secrets_store, nullptr, m_prefs, services());
        // Counts the store's events. Tests call settle() before they read the count, so that
        // events still waiting are delivered first.
        entity::subscribe(m_secrets_store.get(), m_secrets_store.get(),
                          [this](const SecretsEvent&) { ++m_secrets_events; });
    }

    // The runtime is shut down while the fixture's members are still alive, since its tasks use
    // them; member destruction comes only after this method.
    void TearDown() override {
        SettingsViewTest::TearDown();
        // The runtime's tasks hold the account and the peers: they end first.
        m_rt.runtime().shutdown();
        // SetUp handed secrets a pointer to m_secrets_log, which dies with the fixture.
        // Configuring again without it keeps later code from writing through that pointer.
        secrets::configure({.env = testing_shell::homeless_env()});
    }

    // Reads the fixture's members at the time of the call. Changing m_openai_base,
    // m_doubao_cn_base or m_crash_login has no effect on a view already built.
    SettingsServices services() override {
        SettingsServices s = SettingsViewTest::services();
        s.runtime = &m_rt.runtime();
        // Captures a copy of the shared_ptr, so the view and the test work on the same script and
        // later edits through m_probe are seen.
        s.model.measure_endpoints = [script = m_probe] { return scripted_measurement(script); };
        // Limits connecting only: a peer that accepts and then stays silent isn't cut off by it,
        // which the ten-minute test below depends on.
        s.model.key_tests.connect_timeout = 15s;
        s.model.key_tests.log = &m_log;
        s.model.key_tests.openai_api_base = m_openai_base;
        s.model.key_tests.doubao_cn_base = m_doubao_cn_base;
        // m_auth is null until SetUp has built it, so a call before that leaves the base fixture's
        // account services in place.
        if (m_auth) {
            s.model.account = settings::AccountServices::over(*m_auth, m_opener);
        }
        // Must follow the assignment above, which would overwrite it. Only complete_login is
        // replaced; the other account calls still reach m_auth.
        if (m_crash_login) {
            s.model.account.complete_login = crashing_login;
        }
        return s;
    }

    // Runs the runtime and the UI thread's posts until `done` holds.
    void pump(const std::function<bool()>& done) {
        // Results reach the view as posts to the UI thread, so Qt events are processed on each
        // check, before the condition is read. A failed ASSERT returns from pump only: the test is
        // marked failed, but its next lines still run.
        ASSERT_TRUE(halvet::testing::pump_until(m_rt, [&] {
            QCoreApplication::processEvents();
            return done();
        }));
        settle();
    }

    // Settles after the update so that the view has heard of the new mode before the test goes on.
    void set_prefs(ModelAccessMode mode) {
        m_prefs->update([&](AppPreferences& p) { p.model_access_mode = mode; });
        settle();
    }

    std::vector<std::string> log_lines() const { return m_log.lines(); }

    testing_shell::DataHome m_home;
    // Members are destroyed in reverse order, so this log outlives m_rt and m_auth, and m_auth
    // goes before the cloud server it talks to.
    halvet::testing::RecordingLogSink m_secrets_log;
    rt::TestRuntime m_rt;
    std::shared_ptr<ProbeScript> m_probe = std::make_shared<ProbeScript>();
    std::shared_ptr<halvet::testing::FakeSecretStore> m_keychain = std::make_shared<halvet::testing::FakeSecretStore>();
    std::shared_ptr<platform::FakeUrlOpener> m_opener = std::make_shared<platform::FakeUrlOpener>();
    std::unique_ptr<HttpLoopbackServer> m_cloud;
    std::unique_ptr<sorvi_auth::SorviAuth> m_auth;
    std::shared_ptr<SecretsStore> m_secrets_store;
    std::string m_openai_base;
    std::string m_doubao_cn_base;
    bool m_crash_login = false;
    int m_secrets_events = 0;
};

// Follows the virtual clock through four measurements: at 0 s, 60 s, 120 s (failing) and 180 s.
// The syncs in between must start none.
TEST_F(ModelPageViewTest, TheProbeRunsAtTheFirstSyncAndAgainAfterSixtySeconds) {
    using K = settings::EngineProbeState::Kind;
    // A window built hidden at start-up reaches no host until it is shown.
    m_view->set_shown(false);
    m_view->sync();
    // Gives a wrongly started probe the chance to run. Without this a count of 0 would prove
    // nothing, since the measurement counts itself only once the runtime drives it.
    m_rt.settle();
    EXPECT_EQ(m_view->state().engine_probe.kind, K::NotRun);
    EXPECT_EQ(m_probe->runs, 0);
    m_view->set_shown(true);
    m_view->sync();
    // sync() sets Running itself, before the runtime has had a turn, so the page shows the check
    // at once.
    EXPECT_EQ(m_view->state().engine_probe.kind, K::Running);
    EXPECT_EQ(m_view->engine_probe_item()[0].text, "Checking network latency to both engines…");
    pump([&] { return m_view->state().engine_probe.kind == K::Done; });
    EXPECT_EQ(m_probe->runs, 1);
    m_view->sync();
    m_view->sync();
    EXPECT_EQ(m_view->state().engine_probe.kind, K::Done) << "no probe while the result is fresh";

    // The first result is stamped 0. At 59,000 ms it is still fresh; 1,000 ms more makes its age
    // exactly 60,000, which is already enough for a new run.
    m_clock.advance(59'000);
    m_view->sync();
    m_rt.settle();
    EXPECT_EQ(m_probe->runs, 1);
    m_clock.advance(1'000);
    m_view->sync();
    EXPECT_EQ(m_view->state().engine_probe.kind, K::Running);
    m_view->sync();  // one in flight at a time
    pump([&] { return m_view->state().engine_probe.kind == K::Done; });
    EXPECT_EQ(m_probe->runs, 2);
    // The stamp is taken from the view's clock when the run ends: 0 + 59,000 + 1,000.
    EXPECT_EQ(m_view->state().engine_probe.finished_at_ms, 60'000);

    // A measurement that ends without a result: neither engine reachable, and a minute later the next one.
    m_probe->fail = true;
    m_clock.advance(60'000);
    m_view->sync();
    pump([&] { return m_view->state().engine_probe.kind == K::Done; });
    EXPECT_EQ(m_view->engine_probe_item()[0].text, "Network check: neither engine is reachable right now.");
    m_probe->fail = false;
    m_clock.advance(60'000);
    m_view->sync();
    pump([&] { return m_view->state().engine_probe.kind == K::Done; });
    // The failed run counts too, and it held back the next one for a full minute just like a good
    // result.
    EXPECT_EQ(m_probe->runs, 4);
    // Element 0 of the item is the sentence; the first latency of the script, 120 ms, comes right
    // after it.
    EXPECT_EQ(m_view->engine_probe_item()[1].text, "120ms");
}

// Goes through the cards in one store, so each step builds on the keys left by the one before; the
// event count at the end covers them all.
TEST_F(ModelPageViewTest, SavingAndDeletingKeys) {
    // Blanks count as empty: nothing stored, nothing said.
    m_view->set_key_input(KeyCardKind::OpenAi, "  \t ");
    m_view->save_openai_key_clicked();
    EXPECT_EQ(m_view->state().openai_feedback.kind, FeedbackKind::Idle);
    EXPECT_FALSE(secrets::status().configured);

    // Trimmed storage; the field empties; both OpenAI cards show the new key.
    m_view->set_key_input(KeyCardKind::LlmOpenAi, "  sk-proj-abcdef123456 \n");
    m_view->save_llm_openai_key_clicked();
    EXPECT_EQ(secrets::get_api_key().value(), "sk-proj-abcdef123456");
    EXPECT_EQ(m_view->state().llm_openai_key_input, "");
    EXPECT_EQ(m_view->state().llm_openai_feedback, (settings::Feedback{FeedbackKind::Success, "Saved."}));
    // The badge shows only the last four characters of the stored key: "sk-proj-abcdef123456"
    // gives 3456. Both cards read the same secret, so a save on one shows on the other.
    EXPECT_EQ(m_view->openai_key_item().badge.text, "••••3456");
    EXPECT_EQ(m_view->llm_openai_key_item().badge.text, "••••3456");
    settle();
    // The one event is the text-model save; the blank save before it sent none.
    EXPECT_EQ(m_secrets_events, 1);

    // Doubao: the region stays through a save and a delete of the key.
    m_view->doubao_region_clicked(DoubaoRegion::Overseas);
    m_view->set_key_input(KeyCardKind::Doubao, "2f1c7e4a-0000-4000-8000-00000000beef");
    m_view->save_doubao_key_clicked();
    EXPECT_EQ(m_view->doubao_key_item().badge.text, "••••beef");
    // Removes the key only. The region is a setting of its own in the secrets and must survive, as
    // the next checks show.
    m_view->delete_key_clicked(KeyCardKind::Doubao);
    EXPECT_FALSE(secrets::doubao_status().configured);
    EXPECT_EQ(secrets::get_doubao_region(), DoubaoRegion::Overseas);
    EXPECT_TRUE(m_view->doubao_key_item().region_overseas.selected);
    EXPECT_EQ(m_view->state().doubao_feedback.kind, FeedbackKind::Idle);

    // Enter while a test runs still stores; the Save button is disabled meanwhile.
    halvet::testing::set_up(*m_view).testing_doubao = true;
    m_view->set_key_input(KeyCardKind::DeepSeek, "sk-ds-987654321");
    // The busy state covers the whole page: the flag of a Doubao test also disables Save on the
    // DeepSeek card. The flag is written straight into the view's state, so no real test is
    // running here.
    EXPECT_FALSE(m_view->deepseek_key_item().save.enabled);
    m_view->save_deepseek_key_clicked();
    EXPECT_EQ(secrets::get_deepseek_api_key().value(), "sk-ds-987654321");
    EXPECT_EQ(m_view->deepseek_key_item().badge.text, "••••4321");
    halvet::testing::set_up(*m_view).testing_doubao = false;

    // Deleting on the speech card takes the shared key from the text-model card too.
    m_view->delete_key_clicked(KeyCardKind::OpenAi);
    EXPECT_EQ(m_view->llm_openai_key_item().badge.text, "Not set");
    settle();
    // The count fits one event per stored or deleted key: OpenAI save, Doubao save, Doubao delete,
    // DeepSeek save, OpenAI delete. The region switch leaves no trace in it.
    EXPECT_EQ(m_secrets_events, 5);
}

TEST_F(ModelPageViewTest, AKeyTestRefusesWhenBusyAndReportsAMissingKeyAtOnce) {
    // An action from another part of the page is enough to refuse a key test. The click then
    // returns without touching the card's feedback.
    halvet::testing::set_up(*m_view).installing_blackhole = true;
    m_view->test_openai_key_clicked();
    EXPECT_FALSE(m_view->state().testing_openai);
    EXPECT_EQ(m_view->state().openai_feedback.kind, FeedbackKind::Idle);
    halvet::testing::set_up(*m_view).installing_blackhole = false;

    // The shared form of the text-model card tests the stored key, of which there is none.
    m_view->test_llm_openai_key_clicked();
    // A missing key is found before any task is spawned, so the view isn't busy and the error is
    // there without pumping.
    EXPECT_FALSE(m_view->busy());
    EXPECT_EQ(m_view->state().llm_openai_feedback,
              (settings::Feedback{FeedbackKind::Error, "OpenAI API key is not configured"}));
    m_view->test_doubao_key_clicked();
    EXPECT_EQ(m_view->state().doubao_feedback.text, "Doubao API key is not configured");
    m_view->test_deepseek_key_clicked();
    EXPECT_EQ(m_view->state().deepseek_feedback.text, "DeepSeek API key is not configured");
}

// Spawns the check functions directly on the runtime, without a view, to pin down the exact
// request they send and the text made from each answer.
TEST_F(ModelPageViewTest, ModelListChecksAgainstALoopbackServer) {
    auto server = HttpLoopbackServer::start({}).value();
    struct Case {
        settings::KeyService service;
        unsigned status;
        std::string body;
        std::optional<std::string> error;
    };
    // Both 200 and 204 count as accepted, and the body isn't judged: an empty one passes for
    // DeepSeek. A 401 has its own wording; the other refusals share one sentence with status,
    // reason phrase and body appended. For 599, which has no standard phrase, a placeholder stands
    // in its place.
    const std::vector<Case> cases{
        {settings::KeyService::OpenAi, 200, "{\"data\":[]}", std::nullopt},
        {settings::KeyService::OpenAi, 204, "", std::nullopt},
        {settings::KeyService::OpenAi, 401, "{\"error\":\"invalid\"}",
         "key rejected by OpenAI (401 Unauthorized): 401 Unauthorized {\"error\":\"invalid\"}"},
        {settings::KeyService::OpenAi, 429, "slow down", "OpenAI rejected the key: 429 Too Many Requests slow down"},
        {settings::KeyService::OpenAi, 599, "odd", "OpenAI rejected the key: 599 <unknown status code> odd"},
        {settings::KeyService::DeepSeek, 200, "", std::nullopt},
        {settings::KeyService::DeepSeek, 401, "no", "key rejected by DeepSeek (401 Unauthorized): 401 Unauthorized no"},
        {settings::KeyService::DeepSeek, 402, "pay", "DeepSeek rejected the key: 402 Payment Required pay"},
        // A service that echoes the key gets it masked.
        {settings::KeyService::OpenAi, 403, "bad key sk-test-1",
         "OpenAI rejected the key: 403 Forbidden bad key [redacted]"},
    };
    settings::KeyTestOptions options;
    // One base ends in a slash and the other doesn't. The targets checked below must come out as
    // /v1/models and /models either way, with no doubled slash.
    options.openai_api_base = server->url("/");
    options.deepseek_api_base = server->url("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server->push(HttpReply::with_status(c.status, c.body));
        const bool deepseek = c.service == settings::KeyService::DeepSeek;
        // The key is padded with blanks on purpose; the authorization header checked below must
        // carry it trimmed.
        auto handle = m_rt.spawn(deepseek ? settings::test_deepseek_api_key(" sk-test-1 ", options)
                                          : settings::test_openai_api_key(" sk-test-1 ", options));
        // The runtime is pumped until the task has ended, so join_blocking() finds its result
        // ready. Joining earlier would block the thread that drives the runtime.
        ASSERT_TRUE(halvet::testing::pump_until(m_rt, [&] { return handle.is_finished(); }));
        Result<Ok> verdict = handle.join_blocking().value();
        // Turns the verdict into an optional error, so that acceptance compares equal to nullopt
        // and one check serves both outcomes.
        EXPECT_EQ(verdict ? std::nullopt : std::optional(verdict.error()), c.error);
        const auto request = server->wait_request();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, deepseek ? "/models" : "/v1/models");
        EXPECT_EQ(request.header("authorization"), "Bearer sk-test-1");
    }

    struct Refusal {
        const char* name;
        std::string key;
        std::string base;
        std::string starts;
    };
    // The blank key is aimed at the working server, so only the check of the key itself can refuse
    // it. The closed port is plain http too but on a loopback host, so it gets past the URL rule
    // and fails in the network.
    const std::vector<Refusal> refusals{
        {"blank key", "  ", server->url(""), "API key cannot be empty"},
        {"closed port", "sk-1", "http://127.0.0.1:9", "network: "},
        {"plain http to a remote host", "sk-1", "http://models.example",
         "http client: insecure URL: the API key is sent only over https or to a loopback host (models.example)"},
        {"no address", "sk-1", "", "http client: the OpenAI API is not configured (set HALVET_OPENAI_API_BASE)"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        options.openai_api_base = r.base;
        auto handle = m_rt.spawn(settings::test_openai_api_key(r.key, options));
        ASSERT_TRUE(halvet::testing::pump_until(m_rt, [&] { return handle.is_finished(); }));
        Result<Ok> verdict = handle.join_blocking().value();
        ASSERT_FALSE(verdict);
        // Compares the start only, because the text after "network: " comes from the system and
        // may differ.
        EXPECT_TRUE(verdict.error().starts_with(r.starts)) << verdict.error();
    }
    // The server keeps the nine requests of the table above and nothing more, so the blank key was
    // turned away before anything was sent.
    EXPECT_EQ(server->requests().size(), cases.size()) << "no request for a refused address";
}

// Holds back the peer's answer to look at the page in the middle of a test, then destroys the view
// before the answer is let go.
TEST_F(ModelPageViewTest, ATestThatNeverHearsBackKeepsTheWindowBusy) {
    auto server = HttpLoopbackServer::start({}).value();
    // Declared after the server, so it is destroyed first. If the test returns early, the dropped
    // promise makes the future ready and the peer's wait ends, so the server can finish.
    std::promise<void> answer;
    auto answered = answer.get_future().share();
    server->push([answered](halvet::testing::HttpPeer& peer) {
        answered.wait();
        (void)peer.send("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        // Keeps the peer's script running until the client has closed, so finished() reaches 1
        // only when the exchange is over on both sides.
        peer.wait_closed();
    });
    m_openai_base = server->url("");
    m_view = std::make_unique<SettingsView>(m_secrets_store, nullptr, m_prefs, services());
    ASSERT_TRUE(secrets::set_api_key("sk-stored-0000"));
    m_prefs->update([](AppPreferences& p) { p.model_access_mode = ModelAccessMode::SorviCloud; });

    m_view->set_key_input(KeyCardKind::OpenAi, "sk-typed-secret-42");
    m_view->test_openai_key_clicked();
    EXPECT_EQ(m_view->state().openai_feedback, (settings::Feedback{FeedbackKind::Working, "Verifying with OpenAI…"}));
    // Waits by pumping: the client runs on the test runtime, so going straight to wait_request()
    // could block the thread that must send the request.
    pump([&] { return !server->requests().empty(); });
    const auto request = server->wait_request();
    EXPECT_EQ(request.header("authorization"), "Bearer sk-typed-secret-42") << "the typed key, not the stored one";
    // Ten virtual minutes are forty times the 15 s connect limit. The test is still open
    // afterwards, so no time limit applies to the wait for an answer.
    m_rt.advance(10min);
    // Delivers whatever the runtime may have posted in those ten minutes; otherwise the flag could
    // look set only because the result hadn't arrived.
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_view->state().testing_openai);
    EXPECT_EQ(m_view->openai_key_item().test.label, "Testing…");
    for (KeyCardKind kind : {KeyCardKind::OpenAi, KeyCardKind::Doubao, KeyCardKind::DeepSeek}) {
        const auto card = m_view->key_item(kind);
        EXPECT_FALSE(card.save.enabled || card.test.enabled || card.remove.enabled);
    }
    EXPECT_FALSE(m_view->sorvi_account_item().button.enabled);
    EXPECT_FALSE(m_view->blackhole_card().button_enabled);
    m_view->test_deepseek_key_clicked();
    EXPECT_FALSE(m_view->state().testing_deepseek);
    // Both the typed and the stored key begin with "sk-", so one search covers them.
    for (const std::string& line : log_lines()) {
        EXPECT_EQ(line.find("sk-"), std::string::npos) << line;
    }

    // The view goes; the answer that then arrives is dropped, and a new view starts with no test.
    m_view.reset();
    answer.set_value();
    // Proves the late answer was really dealt with before the new view is checked; without the
    // wait that check could pass too early.
    ASSERT_TRUE(halvet::testing::pump_until(m_rt, [&] { return server->finished() == 1; }));
    settle();
    SettingsView fresh(m_secrets_store, nullptr, m_prefs, services());
    settle();
    EXPECT_FALSE(fresh.busy());
    EXPECT_EQ(fresh.state().openai_feedback.kind, FeedbackKind::Idle);
    EXPECT_EQ(secrets::get_api_key().value(), "sk-stored-0000") << "a test stores nothing";
}

// Runs one accepted and one refused test through the view, each with its reply queued before the
// click.
TEST_F(ModelPageViewTest, AFinishedTestShowsItsVerdictOnTheCard) {
    auto server = HttpLoopbackServer::start({}).value();
    m_openai_base = server->url("");
    m_view = std::make_unique<SettingsView>(m_secrets_store, nullptr, m_prefs, services());
    ASSERT_TRUE(secrets::set_api_key("sk-stored-0000"));
    server->push(HttpReply::with_status(200, "{}"));
    // The field of this card was left untouched, so the stored key is sent, as the authorization
    // header below confirms.
    m_view->test_llm_openai_key_clicked();
    EXPECT_TRUE(m_view->busy());
    pump([&] { return !m_view->busy(); });
    EXPECT_EQ(m_view->state().llm_openai_feedback,
              (settings::Feedback{FeedbackKind::Success, "Connection OK — the key works."}));
    EXPECT_EQ(server->wait_request().header("authorization"), "Bearer sk-stored-0000");

    server->push(HttpReply::with_status(401, "nope"));
    m_view->test_openai_key_clicked();
    pump([&] { return !m_view->busy(); });
    EXPECT_EQ(m_view->state().openai_feedback.text, "key rejected by OpenAI (401 Unauthorized): 401 Unauthorized nope");
    EXPECT_EQ(m_view->state().openai_feedback.kind, FeedbackKind::Error);
}

// The Doubao check opens a real session against the AST peer and closes it.
TEST_F(ModelPageViewTest, DoubaoKeyCheckAgainstTheAstPeer) {
    // upgrade, when set, replaces the normal WebSocket upgrade; handshake is the peer's first
    // message, and an empty one means that nothing is sent.
    struct Case {
        const char* name;
        std::optional<halvet::testing::UpgradeAnswer> upgrade;
        std::string handshake;
        std::optional<std::string> error;
    };
    // A reply with event 150 passes. Event 153 with status 45000030 gives the translated text for
    // a missing grant instead of the peer's raw message. The refused upgrade fails before any
    // session message, so its handshake stays empty.
    const std::vector<Case> cases{
        {"accepted", std::nullopt, halvet::testing::ast_reply({.event = 150}), std::nullopt},
        {"no grant", std::nullopt,
         halvet::testing::ast_reply({.event = 153, .sequence = 1, .status = 45000030, .message = "load grant failed"}),
         i18n::tr("settings.doubao.err_no_grant")},
        {"refused upgrade",
         halvet::testing::UpgradeAnswer{halvet::testing::UpgradeAnswer::Kind::Refuse, 401, "bad key"}, "",
         "Volcengine rejected the credentials: auth failed (401): websocket upgrade rejected (check api key)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto peer = halvet::testing::WsLoopbackServer::start({}).value();
        std::promise<bool> closed;
        auto closed_seen = closed.get_future();
        peer->set_script([&c, &closed](halvet::testing::WsPeer& ws) {
            (void)halvet::testing::read_ast_request(ws);
            if (!c.handshake.empty()) {
                ws.send_binary(c.handshake);
            }
            // No audio: the next request is the end of the session, or the client is gone.
            auto next = halvet::testing::read_ast_request(ws);
            // False both when the client vanished, where next is empty, and when it sent something
            // other than the end of the session.
            closed.set_value(next && next->event() == doubao_ast::kEventFinishSession);
            ws.close();
        });
        if (c.upgrade) {
            peer->set_upgrade_policy([answer = *c.upgrade](const halvet::testing::UpgradeRequest&) { return answer; });
        }
        settings::KeyTestOptions options;
        options.doubao_cn_base = peer->url("");
        options.log = &m_log;
        auto handle = m_rt.spawn(settings::test_doubao_api_key("2f1c7e4a-uuid", DoubaoRegion::Cn, options));
        ASSERT_TRUE(halvet::testing::pump_until(m_rt, [&] { return handle.is_finished(); }));
        Result<Ok> verdict = handle.join_blocking().value();
        EXPECT_EQ(verdict ? std::nullopt : std::optional(verdict.error()), c.error);
        // The verdict can come before the session has been closed, so an accepted key needs a
        // second round of pumping. wait_for(0s) only looks at the future: a blocking get() here
        // would stop the runtime that has to send the closing request.
        if (!c.error) {
            // The session's own tasks finish it.
            ASSERT_TRUE(halvet::testing::pump_until(
                m_rt, [&] { return closed_seen.wait_for(0s) == std::future_status::ready; }));
            EXPECT_TRUE(closed_seen.get()) << "the session was finished";
        }
    }
}

// The peer withholds its answer until the region has been switched. Success then shows that the
// running test kept the address it started with.
TEST_F(ModelPageViewTest, ARegionSwitchDuringADoubaoTestLeavesTheTestOnItsRegion) {
    auto peer = halvet::testing::WsLoopbackServer::start({}).value();
    std::promise<void> go;
    auto go_on = go.get_future().share();
    // Set on the peer's thread and read on the test's, hence atomic.
    auto started = std::make_shared<std::atomic<bool>>(false);
    peer->set_script([go_on, started](halvet::testing::WsPeer& ws) {
        (void)halvet::testing::read_ast_request(ws);
        *started = true;
        go_on.wait();
        ws.send_binary(halvet::testing::ast_reply({.event = 150}));
        // Reads on until the client is gone, so the end of the session is taken in before the
        // script returns.
        while (halvet::testing::read_ast_request(ws)) {
        }
    });
    m_doubao_cn_base = peer->url("");
    m_view = std::make_unique<SettingsView>(m_secrets_store, nullptr, m_prefs, services());
    m_view->set_key_input(KeyCardKind::Doubao, "2f1c7e4a-uuid");
    m_view->test_doubao_key_clicked();
    EXPECT_EQ(m_view->state().doubao_feedback.text, "Verifying the Doubao API Key…");
    // The peer has the session request now, so the region switch below surely comes after the test
    // has started.
    pump([&] { return started->load(); });
    // Allowed while busy; the overseas address is not even configured here.
    m_view->doubao_region_clicked(DoubaoRegion::Overseas);
    EXPECT_TRUE(m_view->doubao_key_item().region_overseas.selected);
    go.set_value();
    pump([&] { return !m_view->busy(); });
    EXPECT_EQ(m_view->state().doubao_feedback.kind, FeedbackKind::Success);
    EXPECT_EQ(m_view->state().doubao_key_input, "2f1c7e4a-uuid") << "a test keeps the field";
}

TEST_F(ModelPageViewTest, TheAccountCardsThreeStatesAndSignOut) {
    set_prefs(ModelAccessMode::SorviCloud);
    // Starts the look into the keyring. stored_sign_in stays empty until that look has answered,
    // which is why the test pumps for has_value() and not for a certain answer.
    m_view->sync();
    pump([&] { return m_view->state().stored_sign_in.has_value(); });
    EXPECT_EQ(m_view->sorvi_account_item().badge.text, "Signed out");

    m_keychain->set_item("refresh_token", "rt-1");
    // The old view already holds "signed out" from its own look. A new one starts without an
    // answer, so the wait below is for a fresh look that finds rt-1.
    m_view = std::make_unique<SettingsView>(m_secrets_store, nullptr, m_prefs, services());
    m_view->sync();
    pump([&] { return m_view->state().stored_sign_in.has_value(); });
    EXPECT_EQ(m_view->sorvi_account_item().badge,
              (settings::BadgeModel{settings::ColorRole::Success, "Saved sign-in"}));
    // Expiry is counted from the runtime's virtual clock, the time the account lives by. The badge
    // turns to the address without pumping, and a known address takes the place of "Saved
    // sign-in".
    ASSERT_TRUE(m_auth->install_token_response({"at", std::nullopt, 3600, "ada@example.org"}, m_rt.clock().now()));
    EXPECT_EQ(m_view->sorvi_account_item().badge.text, "ada@example.org");

    m_view->sorvi_logout_clicked();
    // An empty optional doesn't equal false, so this waits for a definite "nothing stored" and not
    // just for a cleared value.
    pump([&] { return m_view->state().stored_sign_in == false; });
    EXPECT_EQ(m_keychain->item("refresh_token"), std::nullopt);
    EXPECT_EQ(m_view->sorvi_account_item().badge.text, "Signed out");
    EXPECT_EQ(m_view->sorvi_account_item().button.id, "settings-sorvi-login");
}

// Plays the whole sign-in: keyring check, opened page, the browser's call to the loopback port,
// and the token exchange with the cloud server.
TEST_F(ModelPageViewTest, SignInThroughTheBrowser) {
    set_prefs(ModelAccessMode::SorviCloud);
    // A click while another action runs does nothing.
    halvet::testing::set_up(*m_view).testing_openai = true;
    m_view->sorvi_login_clicked();
    EXPECT_TRUE(m_opener->opened.empty());
    halvet::testing::set_up(*m_view).testing_openai = false;

    // Queued ahead of the click, so the reply is ready whenever the code from the browser is
    // exchanged.
    m_cloud->push(token_answer(R"({"access_token":"at1","refresh_token":"rt1","expires_in":3600,"email":"a@b.test"})"));
    m_view->sorvi_login_clicked();
    // The keyring check runs first, off the UI thread; the page opens after it.
    EXPECT_TRUE(m_view->state().sorvi_login_pending);
    pump([&] { return !m_opener->opened.empty(); });
    // An ASSERT, because the following lines index the first entry.
    ASSERT_EQ(m_opener->opened.size(), 1u);
    EXPECT_TRUE(m_opener->opened[0].starts_with(m_cloud->url("/app/login?"))) << m_opener->opened[0];
    EXPECT_TRUE(m_view->state().sorvi_login_pending);
    auto pending = m_view->sorvi_account_item();
    EXPECT_EQ(pending.button.label, "Waiting for browser sign-in…");
    EXPECT_FALSE(pending.button.enabled);
    EXPECT_EQ(pending.feedback.text, "Waiting for browser sign-in…");
    m_view->sorvi_login_clicked();
    EXPECT_EQ(m_opener->opened.size(), 1u) << "busy: a second click does nothing";

    // The user leaves cloud mode meanwhile; the sign-in still ends and clears the flag.
    set_prefs(ModelAccessMode::Direct);
    const std::string url = m_opener->opened[0];
    // 14 is the length of "loopback_port=", so port_at is the first digit. stoi stops at the first
    // character that isn't a digit, so parameters after the port do no harm.
    const auto port_at = url.find("loopback_port=") + 14;
    const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(port_at)));
    // Runs on its own thread: the listener is served by the runtime, which moves only while this
    // thread pumps. Browsing here directly would wait for itself.
    auto browser =
        std::async(std::launch::async, [port] { return halvet::testing::browse(port, "GET /auth?code=c1 HTTP/1.1"); });
    pump([&] { return !m_view->state().sorvi_login_pending; });
    EXPECT_TRUE(browser.get().has_value());
    EXPECT_EQ(m_view->state().sorvi_feedback.kind, FeedbackKind::Idle);
    EXPECT_EQ(m_view->sorvi_account_item().badge.text, "a@b.test");
    EXPECT_EQ(m_keychain->item("refresh_token"), "rt1");
}

// Three ways to fail in turn: no keyring, no answer from the browser, and an exception in the
// login task. Each must clear sorvi_login_pending, or the page would stay busy.
TEST_F(ModelPageViewTest, SignInFailures) {
    set_prefs(ModelAccessMode::SorviCloud);
    // No keyring: said in the user's language before any page opens.
    m_keychain->fail_ready = std::string(kNoKeyring);
    i18n::set_locale("zh-TW");
    m_view->sorvi_login_clicked();
    pump([&] { return !m_view->state().sorvi_login_pending; });
    EXPECT_EQ(
        m_view->state().sorvi_feedback,
        (settings::Feedback{FeedbackKind::Error,
                            "沒有正在執行的金鑰圈。登入權杖需要儲存在 Secret Service 金鑰圈（GNOME Keyring、KWallet "
                            "或 KeePassXC）中：請啟動其中一個後重新登入。"}));
    EXPECT_TRUE(m_opener->opened.empty());
    m_keychain->fail_ready.reset();
    i18n::set_locale("en-US");

    m_view->sorvi_login_clicked();
    ASSERT_TRUE(m_view->state().sorvi_login_pending);
    // The page must be open before time is advanced. If the clock moved earlier, the 180 s would
    // pass before the wait for the browser had begun, and no timeout would follow.
    pump([&] { return !m_opener->opened.empty(); });
    m_rt.advance(180s);
    pump([&] { return !m_view->state().sorvi_login_pending; });
    EXPECT_EQ(m_view->state().sorvi_feedback,
              (settings::Feedback{FeedbackKind::Error, "login callback failed: login timed out"}));
    EXPECT_EQ(m_view->sorvi_account_item().button.label, "Sign in");

    m_crash_login = true;
    // Rebuilt because services() reads m_crash_login only when a view is made.
    m_view = std::make_unique<SettingsView>(m_secrets_store, nullptr, m_prefs, services());
    m_view->sorvi_login_clicked();
    pump([&] { return !m_view->state().sorvi_login_pending; });
    EXPECT_EQ(m_view->state().sorvi_feedback.text, "Sorvi Lab request failed: task failed: worker crashed");
}

// Follows the presets by index: the new one arrives at 2, is renamed there, and moves to 1 once
// the one before it is deleted.
TEST_F(ModelPageViewTest, TldrPresetsAreStoredThroughThePreferences) {
    // Remembered as a base line, since saves may have been counted before this point.
    const int saves = m_saves;
    m_view->add_tldr();
    ASSERT_EQ(m_prefs->prefs().tldr_prompts.size(), 3u);
    EXPECT_EQ(m_prefs->prefs().tldr_prompts[2].name, "New prompt");
    // Adding also opens the new preset for editing, so the name and body set next go to index 2.
    EXPECT_EQ(m_view->state().tldr.editing_tldr, 2u);
    m_view->set_tldr_name_input("Sales follow-up");
    m_view->set_tldr_body_input("Next steps only");
    m_view->save_tldr();
    EXPECT_EQ(m_prefs->prefs().tldr_prompts[2], (TldrPrompt{"Sales follow-up", "Next steps only"}));
    EXPECT_EQ(m_view->state().tldr.editing_tldr, std::nullopt);

    // Reset then Cancel on index 0 stores nothing.
    m_view->begin_tldr_edit(0);
    m_view->reset_tldr();
    EXPECT_EQ(m_view->state().tldr.tldr_body_input, settings::builtin_default_tldr_instruction());
    m_view->cancel_tldr();
    m_view->delete_tldr(1);
    // The id is made from the row's position, not from the preset: the renamed one now answers to
    // tldr-edit-1.
    EXPECT_EQ(m_view->tldr_item().rows[1].edit_id, "tldr-edit-1");
    EXPECT_EQ(m_view->tldr_item().rows[1].name, "Sales follow-up");
    // The three saves are add_tldr, save_tldr and delete_tldr. Beginning, resetting and cancelling
    // an edit touch only the view's state.
    EXPECT_EQ(m_saves - saves, 3);
}

}  // namespace
}  // namespace halvet::test
