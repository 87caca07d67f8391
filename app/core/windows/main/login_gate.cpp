/*
 * Answers what the sign-in still lacks from cached facts and runs the two background jobs behind
 * them, the facts read and the browser sign-in. Each job starts on a blocking thread, and a UI
 * task awaits it, then writes the result into the state and notifies. A finished sign-in, failed
 * or not, starts a new facts read.
 */
#include "app/core/windows/main/login_gate.h"

#include "app/core/entity/runtime_await.h"
#include "app/core/live/app_seams.h"

#include <utility>

namespace halvet::windows::main {

LoginGateServices LoginGateServices::standard(std::shared_ptr<platform::UrlOpener> opener) {
    // The runtime is left unset, so runtime() falls back to the shared one.
    return LoginGateServices{
        .begin_login = [] { return sorvi_auth::begin_login(); },
        .complete_login =
            [](sorvi_auth::LoginAttempt attempt) { return sorvi_auth::complete_login(std::move(attempt)); },
        .read_facts = read_stored_credential_facts,
        .opener = opener ? std::move(opener) : std::shared_ptr<platform::UrlOpener>(platform::make_url_opener()),
    };
}

LoginGate::LoginGate(LoginGateServices services, QObject* parent) : Entity(parent), m_services(std::move(services)) {}

LoginGate::~LoginGate() = default;

CredentialStatus LoginGate::status(bool cloud, bool doubao) const {
    return login_gate::probe(cloud, doubao, m_state.facts);
}

std::string LoginGate::message(bool cloud, bool doubao) const {
    return login_gate::message(status(cloud, doubao), m_state.error, m_state.signing_in);
}

rt::Runtime& LoginGate::runtime() const {
    return m_services.runtime != nullptr ? *m_services.runtime : rt::shared();
}

void LoginGate::refresh_facts() {
    if (!m_services.read_facts) {
        return;
    }
    rt::Runtime& on = runtime();
    // A newer read replaces the wait for an older one, whose answer may predate the change that asked for this one.
    m_facts_read = await_facts(entity::weak(this), on.spawn_blocking(m_services.read_facts), on, ++m_facts_generation);
}

entity::Task LoginGate::await_facts(entity::Weak<LoginGate> weak, rt::JoinHandle<CredentialFacts> handle,
                                    rt::Runtime& runtime, std::uint64_t generation) {
    rt::JoinResult<CredentialFacts> read = co_await entity::join(std::move(handle), runtime);
    LoginGate* gate = weak.upgrade();
    // The generation catches an overtaken read: if read 1 answers after read 2 has started, the
    // counter is at 2 and the answer is dropped. A failed join leaves the old facts in place.
    if (gate == nullptr || !read || generation != gate->m_facts_generation) {
        co_return;
    }
    // Unchanged facts do not notify, which spares a redraw after each refresh.
    if (gate->m_state.facts != *read) {
        gate->m_state.facts = *read;
        gate->notify();
    }
}

void LoginGate::start() {
    if (m_state.signing_in) {
        return;
    }
    // Set before the task starts, so a second click returns above until await_sign_in clears it.
    m_state.signing_in = true;
    m_state.error.reset();
    notify();
    // The keyring check asks the session bus, which may wait: off the UI thread, before the browser opens.
    rt::Runtime& on = runtime();
    m_sign_in = await_sign_in(entity::weak(this), on.spawn_blocking(m_services.begin_login), on);
}

entity::Task LoginGate::await_sign_in(entity::Weak<LoginGate> weak,
                                      rt::JoinHandle<sorvi_auth::AuthResult<sorvi_auth::LoginAttempt>> begin,
                                      rt::Runtime& runtime) {
    auto begun = co_await entity::join(std::move(begin), runtime);
    LoginGate* gate = weak.upgrade();
    if (gate == nullptr) {
        co_return;
    }
    std::optional<std::string> error = sorvi_auth::failure_text(begun);
    if (!error) {
        // Dereferenced twice, once for the join and once for the sign-in result, which is allowed
        // only after failure_text found no error. The address must be used before the attempt is
        // moved on.
        sorvi_auth::LoginAttempt attempt = std::move(**begun);
        gate->m_services.opener->open(attempt.login_url);
        auto joined =
            co_await entity::join(runtime.spawn(gate->m_services.complete_login(std::move(attempt))), runtime);
        // Upgraded again because the gate may have gone during the second wait; the earlier
        // pointer must not be used past it.
        gate = weak.upgrade();
        if (gate == nullptr) {
            co_return;
        }
        error = sorvi_auth::failure_text(joined);
    }
    gate->m_state.signing_in = false;
    // Success stores an empty error, and a failure at either step ends up here with its text.
    gate->m_state.error = std::move(error);
    gate->notify();
    gate->refresh_facts();
}

}  // namespace halvet::windows::main
