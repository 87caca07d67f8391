/*
 * Every save or delete takes the same route: a secrets:: call changes the stored keys, and after()
 * turns its result into fresh statuses and announcements, or passes a failure straight back.
 */
#include "app/core/shell/secrets_store.h"

#include <utility>

namespace halvet {

SecretsStore::SecretsStore(QObject* parent)
    : EventEmitter(parent), m_status(secrets::status()), m_doubao_status(secrets::doubao_status()) {}

Result<Ok> SecretsStore::set(std::string key) {
    return after(secrets::set_api_key(key));
}

Result<Ok> SecretsStore::clear() {
    return after(secrets::clear_api_key());
}

Result<Ok> SecretsStore::set_doubao(std::string key) {
    return after(secrets::set_doubao_api_key(key));
}

Result<Ok> SecretsStore::clear_doubao() {
    return after(secrets::clear_doubao_api_key());
}

Result<Ok> SecretsStore::set_deepseek(std::string key) {
    return after(secrets::set_deepseek_api_key(key));
}

Result<Ok> SecretsStore::clear_deepseek() {
    return after(secrets::clear_deepseek_api_key());
}

Result<Ok> SecretsStore::after(Result<Ok> outcome) {
    if (!outcome) {
        return outcome;
    }
    // Both statuses are read again before notify() and the event, because a subscriber may read
    // them in its handler and would otherwise see the old values.
    m_status = secrets::status();
    m_doubao_status = secrets::doubao_status();
    notify();
    emit_event(SecretsEvent{});
    return outcome;
}

}  // namespace halvet
