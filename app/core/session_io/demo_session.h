// The demo meeting installer: a stored meeting with its four tracks, in the user's language pair, built from the
// data in the program. Reuses a tracked demo in the same pair (writing only missing tracks), replaces one in another
// pair, and leaves nothing behind when an install fails.
//
//   auto demo = demo_session::ensure_demo_session(demo_session::embedded_data(), tracked_id, "en-US", "zh-CN");
//   if (demo && demo->fresh) { /* remember demo->id as "demo_session_id" */ }
//
// Thread rule: free functions for a worker thread (the onboarding tour runs it on the runtime's blocking pool); each
// opens its own database connections.
#pragma once

#include "app/core/session_io/demo_clips.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speakers.h"
#include "app/core/store/tags.h"
#include "base/json/json.h"
#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::demo_session {

// One shell: the meeting record, its two speakers and its tag.
struct DemoFile {
    PersistedSession session;
    std::vector<PersistedSpeaker> speakers;
    std::vector<PersistedTag> tags;
};

constexpr auto json_description(json::For<DemoFile>) {
    return json::record<DemoFile>("DemoFile", json::field("session", &DemoFile::session),
                                  json::field("speakers", &DemoFile::speakers), json::field("tags", &DemoFile::tags))
        .accept_array();
}

struct DemoImport {
    std::int64_t id = 0;
    bool fresh = false;  // created by this call
    friend bool operator==(const DemoImport&, const DemoImport&) = default;
};

// Their language, moved off mine when both are the same: "zh-CN" after an English one, else "en-US".
std::string other_language(std::string_view mine, std::string_view their);

// "shell-{locale}.json" for my language: the zh-TW, en-US and ja-JP shells by exact code, every other the zh-CN one.
std::string shell_name(std::string_view mine);

// "YYYY-MM-DD" and "HH:MM" of a Unix time in milliseconds, local time.
std::string local_date(std::int64_t unix_ms);
std::string local_time(std::int64_t unix_ms);

// The demo meeting for the pair: the tracked one (`tracked_id` > 0) when it is in this pair, its missing tracks
// written again; otherwise a new one, the tracked one deleted first.
Result<DemoImport> ensure_demo_session(const DemoData& data, std::int64_t tracked_id, std::string_view mine,
                                       std::string_view their);

}  // namespace halvet::demo_session
