#include "app/core/services/analytics.h"

#include <mutex>

namespace halvet::analytics {
namespace {

std::mutex& state_mutex() {
    static std::mutex mutex;
    return mutex;
}

Snapshot& state() {
    static Snapshot value;
    return value;
}

}  // namespace

void init(std::string client_id, bool enabled, std::int64_t started_unix_s) {
    std::lock_guard lock(state_mutex());
    if (state().initialised) {
        return;
    }
    state().initialised = true;
    state().client_id = std::move(client_id);
    state().enabled = enabled;
    state().started_unix_s = started_unix_s;
}

void set_user_prop(std::string name, std::string value) {
    std::lock_guard lock(state_mutex());
    state().user_props[std::move(name)] = std::move(value);
}

void track(std::string name, Params params) {
    std::lock_guard lock(state_mutex());
    if (!state().enabled || state().queued.size() >= kMaxQueued) {
        return;
    }
    state().queued.push_back(Event{std::move(name), std::move(params)});
}

Snapshot snapshot() {
    std::lock_guard lock(state_mutex());
    return state();
}

}  // namespace halvet::analytics
