// What the assistant's tools do: the meeting tools on the shown meeting's model, and the reads of the series and
// all-meetings tools over stored meetings, whose store work runs off the UI thread.
//
//   // "标签已整体更新为 1 个"
//   ToolOutcome done = assistant::apply_meeting_tool(viewed, "write_tags", R"({"tags":["##x"]})");
//   auto kept = assistant::select_search_meetings(records, "budget", std::nullopt, std::nullopt, nullptr);
//   // reads the store
//   std::string reply = assistant::search_meetings_reply(kept.meetings, "budget", labels, set, kept.truncated);
//   Citation c = assistant::projected_citation(turn, projection, "", "");
//
// Thread rule: apply_meeting_tool and select_search_meetings on the UI thread (they read or change the window's
// values); the *_reply functions and resolve_citations read the store, each on connections of its own.
#pragma once

#include "app/core/assistant/chat_tools.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/persisted_session.h"
#include "app/core/view_model/chat_messages.h"
#include "app/core/view_model/session.h"
#include "types/segmentation_mode.h"

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::assistant {

// The turn as a citation: its speaker label through the projection, target and source text, number and start.
Citation projected_citation(const Turn& turn, const speakers::SpeakerConsumerProjection& projection,
                            std::string_view session_id, std::string_view session_title);

inline constexpr std::size_t kMaxListedMeetings = 20;
inline constexpr std::size_t kTranscriptReadLimit = 3;
inline constexpr std::size_t kTranscriptChars = 30000;

// One speaker row write of "write_speakers": the share is a fraction from 0 to 1.
struct SpeakerWrite {
    std::string key;
    std::string name;
    float share = 0;
    friend bool operator==(const SpeakerWrite&, const SpeakerWrite&) = default;
};

struct ToolOutcome {
    enum class Effect : std::uint8_t { None, SummaryEdited, SpeakersWritten };
    std::string output;  // for the model
    Effect effect = Effect::None;
    std::vector<SpeakerWrite> speakers;  // SpeakersWritten
};

// The shown meeting's editable summary as compact JSON.
std::string read_summary_json(const Session& session);

// Parses and carries out one meeting tool on `session`; a failed parse changes nothing.
ToolOutcome apply_meeting_tool(Session& session, std::string_view name, std::string_view arguments);

// Stores the names and shares on the meeting's speaker rows with the same keys (user-set names).
Result<Ok> write_speaker_rows(const std::string& session_id, const std::vector<SpeakerWrite>& writes);

struct SearchSelection {
    std::vector<PersistedSession> meetings;  // copies, at most 20
    bool truncated = false;
};

// Meetings whose date key lies within the bounds, whose search text or lowercased title holds `query_lower`, and
// (with `members`) that belong to the series; in list order.
SearchSelection select_search_meetings(const std::vector<PersistedSession>& records, std::string_view query_lower,
                                       const std::optional<std::string>& date_from,
                                       const std::optional<std::string>& date_to, const std::set<std::string>* members);

// The search result array of the selected meetings, with their turn hits read from the store.
std::string search_meetings_reply(const std::vector<PersistedSession>& meetings, std::string_view query_lower,
                                  const speakers::SpeakerConsumerLabels& labels, SegmentationMode set, bool truncated);

// The numbered transcript of a stored meeting, cut before the line that would pass 30,000 characters.
std::string transcript_reply(const std::string& session_id, SessionSpeakerAuthorityKind authority,
                             bool single_microphone, SegmentationMode set,
                             const speakers::SpeakerConsumerLabels& labels);

// The compact summary object of a stored meeting with its stored speakers' names.
std::string summary_reply(const PersistedSession& record);

// The cited turns of admissible meetings (`titles`: meeting id -> title), in item and seq order.
std::vector<Citation> resolve_citations(const std::vector<Item>& items,
                                        const std::map<std::string, std::string>& titles,
                                        const speakers::SpeakerConsumerLabels& labels, SegmentationMode set);

}  // namespace halvet::assistant
