// The sign-in gate over a scripted cloud account: the browser sign-in's clicks, failures and results, and the cached
// credential facts.
#include "app/core/windows/main/login_gate.h"

#include "app/core/i18n/i18n.h"
#include "app/core/testing/fake_desktop.h"
#include "base/rt/channel.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"

#include <QtCore/QCoreApplication>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace halvet::windows::main {
namespace {

using sorvi_auth::AccountSnapshot;
using sorvi_auth::AuthError;
using sorvi_auth::AuthResult;
using sorvi_auth::LoginAttempt;

// What the browser's callback brings: a result, or nothing (the task crashes).
struct Callback {
    // An empty optional stands for the crash, while a refusal is a filled one that holds an
    // AuthError.
    std::optional<AuthResult<AccountSnapshot>> result;
};

// The receiver is taken by value so that the coroutine owns it while it is suspended, after the
// lambda that made it has returned.
boost::asio::awaitable<AuthResult<AccountSnapshot>> await_callback(rt::Receiver<Callback> callbacks) {
    auto callback = co_await callbacks.recv();
    // A receive that brings no callback ends the same way as a callback without a result.
    if (!callback || !callback->result) {
        // The worker ends without an answer, as a panicking one would.
        throw std::runtime_error("worker crashed");
    }
    co_return *callback->result;
}

// Runs a LoginGate against scripted services: begin_login succeeds or returns begin_error,
// complete_login waits on a channel that the test answers as the browser would, and read_facts
// reports the signed_in flag. Work passes between the test runtime and the Qt event loop, so a
// test calls start, pumps both until the state it needs appears, and only then answers or checks.
// The counters and flags touched from service calls are atomic for that reason.
class LoginGateTest : public ::testing::Test {
protected:
    // Messages are compared word for word and one test switches the locale, so each test starts
    // from English.
    void SetUp() override { i18n::set_locale("en-US"); }

    // The callbacks hold a pointer to the fixture, so they may be called only while it exists.
    // Each call gives a fresh set over the same counters, opener and runtime.
    LoginGateServices services() {
        return LoginGateServices{
            .begin_login = [this]() -> AuthResult<LoginAttempt> {
                ++begins;
                begin_thread = std::this_thread::get_id();
                // This is read off the UI thread and is not atomic, so tests set or clear it only
                // while no sign-in is running.
                if (begin_error) {
                    return std::unexpected(*begin_error);
                }
                return LoginAttempt{.login_url = std::string(kLoginUrl)};
            },
            .complete_login =
                [this](LoginAttempt) {
                    auto [sender, receiver] = rt::channel<Callback>();
                    // A filled browser is the tests' sign that the sign-in has reached its wait
                    // for the callback. Emplacing drops the sender of an earlier attempt.
                    browser.emplace(std::move(sender));
                    return await_callback(std::move(receiver));
                },
            .read_facts =
                [this] {
                    // The count rises when a read begins, before its facts have reached the gate's
                    // state.
                    ++reads;
                    return CredentialFacts{.signed_in = signed_in.load(), .openai_key = true};
                },
            .opener = opener,
            .runtime = &runtime.runtime(),
        };
    }

    // Runs the runtime and the UI tasks until `done` holds.
    void pump_until(const std::function<bool()>& done) {
        // Both loops are turned before each check, since a result produced on the runtime still
        // needs the Qt loop to reach the gate.
        ASSERT_TRUE(testing::pump_until(runtime, [&] {
            QCoreApplication::processEvents();
            return done();
        }));
    }

    // Call this only after pumping until browser is filled, otherwise there is no channel to
    // answer on.
    void answer(Callback callback) {
        ASSERT_TRUE(browser.has_value());
        ASSERT_TRUE(browser->send(std::move(callback)));
    }

    // The address as the cloud account builds it: the override keeps it on loopback http in tests.
    static constexpr std::string_view kLoginUrl =
        "http://127.0.0.1:4711/app/login?redirect_uri=http%3A%2F%2F127.0.0.1%3A53682%2Fcallback&code_challenge=x-_Y";

    rt::TestRuntime runtime;
    std::shared_ptr<platform::FakeUrlOpener> opener = std::make_shared<platform::FakeUrlOpener>();
    std::atomic<int> begins{0};
    std::atomic<std::thread::id> begin_thread;
    std::optional<AuthError> begin_error;
    std::optional<rt::Sender<Callback>> browser;
    std::atomic<int> reads{0};
    std::atomic<bool> signed_in{false};
};

// The keyring check may wait on the session bus: it runs off the UI thread, and the page opens once it is done.
TEST_F(LoginGateTest, TwoClicksOpenOneBrowserPageWithTheAddressUnchanged) {
    LoginGate gate(services());
    gate.start();
    // The second click arrives while the first sign-in is under way and is ignored, so begins
    // stays at 1.
    gate.start();
    // Nothing has been pumped yet, so start itself sets this state.
    EXPECT_TRUE(gate.state().signing_in);
    EXPECT_EQ(gate.message(true, false), "Signing in to Sorvi Lab in your browser…");

    pump_until([&] { return browser.has_value(); });
    EXPECT_EQ(begins.load(), 1);
    EXPECT_NE(begin_thread.load(), std::this_thread::get_id());
    // The comparison covers the whole string, so encoding the percent signs a second time would
    // fail it.
    EXPECT_EQ(opener->opened, std::vector<std::string>{std::string(kLoginUrl)});
    EXPECT_TRUE(gate.state().signing_in);
}

TEST_F(LoginGateTest, AFailedBeginIsKeptAsTheGatesTextAndOpensNothing) {
    struct Case {
        const char* locale;
        AuthError error;
        std::string text;
    };
    // This one storage failure is replaced by a translated explanation. Other errors keep their
    // own English text, as the zh-CN case shows.
    const std::string no_keyring(kNoKeyring);
    const Case cases[] = {
        {"en-US", AuthError::login_callback_failed("address in use"), "login callback failed: address in use"},
        {"en-US", AuthError::credential_storage_failed(no_keyring),
         "No keyring is running. Signing in keeps its token in a Secret Service keyring (GNOME Keyring, KWallet or "
         "KeePassXC): start one and sign in again."},
        {"ja-JP", AuthError::credential_storage_failed(no_keyring),
         "キーリングが動作していません。サインインのトークンは Secret Service のキーリング（GNOME Keyring、KWallet "
         "または KeePassXC）に保存されます。いずれかを起動してから、もう一度サインインしてください。"},
        {"zh-CN", AuthError::credential_storage_failed("the keyring is locked"),
         "credential storage failed: the keyring is locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        i18n::set_locale(c.locale);
        begin_error = c.error;
        LoginGate gate(services());
        gate.start();
        // A failed begin ends the sign-in by itself, with no callback from the browser.
        pump_until([&] { return !gate.state().signing_in; });

        EXPECT_TRUE(opener->opened.empty());
        EXPECT_EQ(gate.state().error, c.text);
        EXPECT_EQ(gate.message(true, false), c.text);

        // The next attempt clears it.
        begin_error.reset();
        gate.start();
        // Checked before any pumping: the old error goes at the click, not when the new attempt
        // gets further.
        EXPECT_EQ(gate.state().error, std::nullopt);
        pump_until([&] { return browser.has_value(); });
        // A sender left over here would satisfy the next case's wait at once, and a page left in
        // the list would fail its check that nothing opened.
        browser.reset();
        opener->opened.clear();
    }
}

TEST_F(LoginGateTest, TheResultEndsTheSignInAndRefreshesTheFacts) {
    struct Case {
        const char* name;
        Callback callback;
        std::optional<std::string> error;
    };
    // The crash carries no AuthError of its own: the exception's text reaches the user inside a
    // request failure.
    const std::vector<Case> cases{
        {"signed in", {AccountSnapshot{.email = "a@example.org"}}, std::nullopt},
        {"refused", {std::unexpected(AuthError::session_expired())}, "the Sorvi Lab session has expired"},
        {"crashed", {std::nullopt}, "Sorvi Lab request failed: task failed: worker crashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's sender, so that the wait below ends only for this gate's
        // sign-in.
        browser.reset();
        LoginGate gate(services());
        gate.start();
        pump_until([&] { return browser.has_value(); });
        // Set before the answer, so the refresh that follows the result already reads the new
        // value.
        signed_in = c.error == std::nullopt;
        const int reads_before = reads.load();
        answer(c.callback);
        pump_until([&] { return !gate.state().signing_in && reads.load() > reads_before; });
        // The wait above can end when the read has only begun, so this one waits until its facts
        // are in the state.
        pump_until([&] { return gate.state().facts.signed_in == signed_in.load(); });

        EXPECT_EQ(gate.state().error, c.error);
        EXPECT_EQ(gate.status(true, false), c.error ? CredentialStatus::SignInRequired : CredentialStatus::Ready);
    }
}

TEST_F(LoginGateTest, OwnKeyModeWithAStoredKeyIsReadyWhileASignInRuns) {
    LoginGate gate(services());
    gate.refresh_facts();
    // The scripted facts always report a key, so seeing it in the state means the read has
    // arrived.
    pump_until([&] { return gate.state().facts.openai_key; });
    gate.start();
    pump_until([&] { return browser.has_value(); });

    ASSERT_TRUE(gate.state().signing_in);
    // With false as the first argument the stored key is enough, whatever the sign-in does. With
    // true the same facts still call for signing in.
    EXPECT_EQ(gate.status(false, false), CredentialStatus::Ready);
    EXPECT_EQ(gate.status(true, false), CredentialStatus::SignInRequired);
}

TEST_F(LoginGateTest, AResultAfterTheWindowIsGoneIsDropped) {
    // Gone during the keyring check: no page opens.
    auto gate = std::make_unique<LoginGate>(services());
    gate->start();
    gate.reset();
    // The check goes on after its gate is destroyed, so the test waits for it to run before
    // looking for a page.
    pump_until([&] { return begins.load() == 1; });
    // There is no event to wait for when nothing should happen, so both loops get 20 turns in
    // which a stray page could open.
    for (int turn = 0; turn < 20; ++turn) {
        runtime.settle();
        QCoreApplication::processEvents();
    }
    EXPECT_TRUE(opener->opened.empty());

    // Gone while the browser is out.
    gate = std::make_unique<LoginGate>(services());
    gate->start();
    pump_until([&] { return browser.has_value(); });
    gate.reset();
    // Taken once the gate is gone, so a read after this point could come only from the late
    // result.
    const int reads_before = reads.load();

    answer({AccountSnapshot{}});
    for (int turn = 0; turn < 20; ++turn) {
        runtime.settle();
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(reads.load(), reads_before);
}

TEST_F(LoginGateTest, AskingTheGateReadsNothing) {
    LoginGate gate(services());
    gate.refresh_facts();
    // Waiting for the facts as well as the count makes sure that the refresh has finished before
    // the loop starts.
    pump_until([&] { return reads.load() == 1 && gate.state().facts.openai_key; });
    // Like a window drawing 100 frames: both calls must answer from the cached state, so the count
    // stays at the single read made by refresh_facts.
    for (int frame = 0; frame < 100; ++frame) {
        (void)gate.status(true, false);
        (void)gate.message(false, true);
    }
    EXPECT_EQ(reads.load(), 1);
}

}  // namespace
}  // namespace halvet::windows::main
