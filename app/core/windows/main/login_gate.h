// The sign-in gate: what the speech engine still needs (the cloud sign-in or the engine's own key) from facts of the
// secret store cached here, and the browser sign-in to the cloud account.
//
//   LoginGate gate(LoginGateServices::standard(opener));
//   gate.refresh_facts();                                 // after a secrets or preferences change, or activation
//   CredentialStatus status = gate.status(cloud, doubao); // reads nothing: the cached facts
//   gate.start();                                         // opens the browser once; a second click does nothing
//
// Thread rule: UI thread only; the secret store is read and the sign-in completed on the async runtime, their results
// come back through UI tasks that end with the gate.
#pragma once

#include "app/core/entity/entity.h"
#include "app/core/entity/ui_task.h"
#include "app/core/live/engine_gate.h"
#include "app/core/platform/desktop.h"
#include "app/core/services/sorvi_auth.h"
#include "base/rt/runtime.h"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace halvet::windows::main {

struct LoginGateState {
    std::optional<std::string> error;  // the last failed sign-in's text, until the next attempt
    bool signing_in = false;
    CredentialFacts facts;  // as last read
};

struct LoginGateServices {
    // Runs on the runtime's blocking threads: it asks the secret store whether it can keep the token.
    std::function<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>()> begin_login;
    std::function<boost::asio::awaitable<sorvi_auth::AuthResult<sorvi_auth::AccountSnapshot>>(sorvi_auth::LoginAttempt)>
        complete_login;
    // Reads the secret store; runs on the runtime's blocking threads.
    std::function<CredentialFacts()> read_facts;
    std::shared_ptr<platform::UrlOpener> opener;
    rt::Runtime* runtime = nullptr;  // nullptr: the shared runtime

    // The process-wide cloud account and secret store; the opener given, or the desktop's.
    static LoginGateServices standard(std::shared_ptr<platform::UrlOpener> opener = nullptr);
};

class LoginGate : public entity::Entity {
public:
    explicit LoginGate(LoginGateServices services, QObject* parent = nullptr);
    ~LoginGate() override;

    const LoginGateState& state() const { return m_state; }

    // What is missing for (cloud account mode, the engine is Doubao), from the cached facts.
    CredentialStatus status(bool cloud, bool doubao) const;
    // The gate's text for that status (login_gate::message).
    std::string message(bool cloud, bool doubao) const;

    // Reads the facts anew; the answer replaces them and notifies. A read still running is answered by a later one.
    void refresh_facts();
    // Starts a browser sign-in unless one runs: once the secret store is found ready (off the UI thread) the login
    // address goes to the opener and the callback is awaited on the runtime; the result ends the sign-in (its failure
    // kept as `error`) and refreshes the facts.
    void start();

private:
    // Waits for the keyring check and listener, then opens the browser and waits for the sign-in.
    static entity::Task await_sign_in(entity::Weak<LoginGate> weak,
                                      rt::JoinHandle<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>> begin,
                                      rt::Runtime& runtime);
    static entity::Task await_facts(entity::Weak<LoginGate> weak, rt::JoinHandle<CredentialFacts> handle,
                                    rt::Runtime& runtime, std::uint64_t generation);
    rt::Runtime& runtime() const;

    LoginGateServices m_services;
    LoginGateState m_state;
    entity::Task m_sign_in;
    entity::Task m_facts_read;
    std::uint64_t m_facts_generation = 0;
};

}  // namespace halvet::windows::main
