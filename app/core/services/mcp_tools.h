// The MCP meeting tools: search the stored meetings, read one meeting's summary, read its transcript. Each call
// reads afresh through the store and returns one JSON value or a failure text; nothing is cached or changed.
//
//   auto found = mcp_server::call_tool("search_meetings", args);   // {"total":n,"meetings":[...]}
//   if (!found) reply_error(found.error());                        // "unknown tool: x", "meeting 7 not found", ...
//
// Thread-safe: every store read opens a connection of its own; runs on the control server's thread.
#pragma once

#include "app/core/store/speakers.h"
#include "app/core/view_model/session.h"
#include "base/json/json.h"
#include "base/result.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::speakers {
class SpeakerConsumerProjection;
}  // namespace halvet::speakers

namespace halvet::mcp_server {

inline constexpr std::string_view kSearchMeetings = "search_meetings";
inline constexpr std::string_view kGetMeetingSummary = "get_meeting_summary";
inline constexpr std::string_view kGetMeetingTranscript = "get_meeting_transcript";

inline constexpr std::uint64_t kDefaultSearchLimit = 20;
inline constexpr std::uint64_t kMaxSearchLimit = 50;
inline constexpr std::uint64_t kDefaultMaxChars = 50000;
inline constexpr std::uint64_t kMaxMaxChars = 200000;

// Whether `name` is one of the three tools, byte for byte.
bool is_tool(std::string_view name);

Result<json::Value> call_tool(std::string_view name, const json::Value& arguments);
Result<json::Value> search_meetings(const json::Value& arguments);
Result<json::Value> get_meeting_summary(const json::Value& arguments);
Result<json::Value> get_meeting_transcript(const json::Value& arguments);

using NamedSpeakers = std::map<std::string, std::vector<SessionParticipant>>;
using PersonNames = std::map<std::int64_t, std::string>;

// The meeting's named speakers in row order, a linked person's current name in place of the speaker's own, each
// text once.
std::vector<std::string> participant_names(std::string_view session_id, const NamedSpeakers& named,
                                           const PersonNames& persons);

struct FormattedTranscript {
    std::string text;
    bool truncated = false;
    friend bool operator==(const FormattedTranscript&, const FormattedTranscript&) = default;
};

// "[MM:SS] label: text\n" per turn with text; stops before the first line that would take the text past
// `budget_bytes`, so a line is never split.
FormattedTranscript format_meeting_transcript(const std::vector<Turn>& turns, bool source,
                                              const speakers::SpeakerConsumerProjection& projection,
                                              std::uint64_t budget_bytes);

}  // namespace halvet::mcp_server
