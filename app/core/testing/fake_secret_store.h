// A secret store in memory whose writes, reads and removals can be made to fail.
//
//   auto store = std::make_shared<FakeSecretStore>();
//   store->fail_writes = "the keyring is locked";
//   ... store->item("refresh_token") ...
//
// Thread-safe.
#pragma once

#include "app/core/platform/secret_store.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace halvet::testing {

// One mutex guards the items and the write count. A set failure text is copied into the error and
// stays, so the operation keeps failing until the test clears it.
class FakeSecretStore final : public SecretStore {
public:
    Result<Ok> write(std::string_view account, std::string_view secret) override {
        std::lock_guard lock(m_mutex);
        // Counted before the failure check, so refused writes count too; a refusal leaves the
        // stored value as it was.
        ++writes;
        if (fail_writes) {
            return err(*fail_writes);
        }
        m_items[std::string(account)] = std::string(secret);
        return Ok{};
    }

    Result<std::optional<std::string>> read(std::string_view account) override {
        std::lock_guard lock(m_mutex);
        if (fail_reads) {
            return err(*fail_reads);
        }
        auto it = m_items.find(std::string(account));
        // A missing account is a success holding no value, distinct from the error of a failed
        // read.
        return it == m_items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }

    Result<Ok> remove(std::string_view account) override {
        std::lock_guard lock(m_mutex);
        if (fail_removes) {
            return err(*fail_removes);
        }
        // Removing an account that is not stored also succeeds.
        m_items.erase(std::string(account));
        return Ok{};
    }

    Result<Ok> ready() override {
        std::lock_guard lock(m_mutex);
        // Independent of the other failures: the store can report ready while its writes fail.
        if (fail_ready) {
            return err(*fail_ready);
        }
        return Ok{};
    }

    // Looks past `fail_reads`, so a test can check what is stored while reads fail.
    std::optional<std::string> item(const std::string& account) const {
        std::lock_guard lock(m_mutex);
        auto it = m_items.find(account);
        return it == m_items.end() ? std::optional<std::string>() : std::optional<std::string>(it->second);
    }
    // Seeds a value without counting a write or heeding `fail_writes`.
    void set_item(const std::string& account, std::string value) {
        std::lock_guard lock(m_mutex);
        m_items[account] = std::move(value);
    }

    std::optional<std::string> fail_writes;
    std::optional<std::string> fail_reads;
    std::optional<std::string> fail_removes;
    std::optional<std::string> fail_ready;  // no keyring: ready() fails with it
    int writes = 0;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_items;
};

}  // namespace halvet::testing
