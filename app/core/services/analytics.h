// Process-wide analytics state: the client id, the enabled flag, user properties and the queue of events to send.
//
//   analytics::init(client_id, prefs.analytics_enabled, unix_seconds);   // once, at start-up
//   analytics::set_user_prop("ui_locale", prefs.ui_locale);
//   analytics::track("app_open", {});
//
// Thread-safe. This build has no analytics transport: events are kept in memory, up to a cap, and never sent.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace halvet::analytics {

using Params = std::vector<std::pair<std::string, std::string>>;

struct Event {
    std::string name;
    Params params;
};

struct Snapshot {
    bool initialised = false;
    std::string client_id;
    bool enabled = false;
    std::int64_t started_unix_s = 0;
    std::map<std::string, std::string> user_props;
    std::vector<Event> queued;
};

// Most events kept while nothing sends them.
inline constexpr std::size_t kMaxQueued = 256;

// Sets up the state once; later calls change nothing.
void init(std::string client_id, bool enabled, std::int64_t started_unix_s);
void set_user_prop(std::string name, std::string value);
// Queued only while analytics is enabled.
void track(std::string name, Params params);

Snapshot snapshot();

}  // namespace halvet::analytics
