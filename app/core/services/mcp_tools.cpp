/*
 * Answers the meeting tools from the local database. call_tool routes by name; each tool reads its
 * arguments leniently, treating a wrongly typed one as absent, loads what it needs and returns a
 * JSON value or an error text for the client. The two tools for a single meeting start with
 * load_meeting and then use canonical_id for the lookups in the other tables, while the answer
 * keeps the id as sent. Stored speaker names give way to the current name of the linked person
 * wherever names are shown.
 */
#include "app/core/services/mcp_tools.h"

#include "app/core/search/query.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/search.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/turns.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

namespace halvet::mcp_server {
namespace {

constexpr std::string_view kMissingId = "missing required argument: id";

// The pointer refers into `arguments` and lives no longer than it. Anything but an object has no
// members, so odd arguments from a client end in the defaults or the missing-id error.
const json::Value* member(const json::Value& arguments, std::string_view key) {
    if (!arguments.is_object()) {
        return nullptr;
    }
    auto it = arguments.find(std::string(key));
    return it == arguments.end() ? nullptr : &*it;
}

std::optional<std::string> string_argument(const json::Value& arguments, std::string_view key) {
    const json::Value* value = member(arguments, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// A JSON integer written without fraction or exponent, not negative, within 64 bits; anything else counts as absent.
std::uint64_t count_argument(const json::Value& arguments, std::string_view key, std::uint64_t fallback,
                             std::uint64_t most) {
    const json::Value* value = member(arguments, key);
    if (value == nullptr) {
        return fallback;
    }
    // With fallback 20 and most 50, 7 stays 7 and 500 becomes 50, while -1, 2.5 and "7" give 20.
    // The fallback itself is not capped.
    if (value->is_number_unsigned()) {
        return std::min(value->get<std::uint64_t>(), most);
    }
    // Parsed text never gives a signed non-negative integer, but a value built in code may.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return std::min(static_cast<std::uint64_t>(value->get<std::int64_t>()), most);
    }
    return fallback;
}

json::Value strings(const std::vector<std::string>& values) {
    json::Value array = json::Value::array();
    for (const std::string& value : values) {
        array.push_back(value);
    }
    return array;
}

// A meeting as the tools describe it, from a listed meeting or a whole record.
template <typename Meeting>
json::Value meeting_object(const Meeting& meeting, std::string_view id, const std::vector<std::string>& participants) {
    json::Value object = json::Value::object();
    object["id"] = std::string(id);
    object["title"] = meeting.title;
    object["date"] = meeting.date;
    object["start"] = meeting.start;
    object["end"] = meeting.end;
    object["duration_min"] = meeting.duration_min;
    object["tags"] = strings(meeting.tags);
    object["participants"] = strings(participants);
    return object;
}

// The row id in the canonical decimal form the store keys its tables by: "042" and "+42" are meeting 42.
std::string canonical_id(std::string_view id) {
    return std::to_string(db::sid_i64(id));
}

struct LoadedMeeting {
    std::string id;  // as sent
    PersistedSession record;
};

// Fails when there is no id string, when the store cannot be read and when the meeting does not
// exist. The id is kept as sent, so callers must pass it through canonical_id before using it as a
// key.
Result<LoadedMeeting> load_meeting(const json::Value& arguments) {
    auto id = string_argument(arguments, "id");
    if (!id) {
        return err(std::string(kMissingId));
    }
    auto record = db::load_session(*id);
    if (!record) {
        return err(std::move(record.error()));
    }
    if (!*record) {
        return errf("meeting {} not found", *id);
    }
    return LoadedMeeting{std::move(*id), std::move(**record)};
}

// The named speakers of every meeting and the persons' current names, in this order.
Result<std::pair<NamedSpeakers, PersonNames>> load_names() {
    auto named = db::load_all_speaker_names();
    if (!named) {
        return err(std::move(named.error()));
    }
    auto persons = db::load_person_names();
    if (!persons) {
        return err(std::move(persons.error()));
    }
    return std::pair{std::move(*named), std::move(*persons)};
}

}  // namespace

// Has to name the same tools as call_tool; a tool missing here would still run but would not be
// counted by the analytics in call_result.
bool is_tool(std::string_view name) {
    return name == kSearchMeetings || name == kGetMeetingSummary || name == kGetMeetingTranscript;
}

Result<json::Value> call_tool(std::string_view name, const json::Value& arguments) {
    if (name == kSearchMeetings) {
        return search_meetings(arguments);
    }
    if (name == kGetMeetingSummary) {
        return get_meeting_summary(arguments);
    }
    if (name == kGetMeetingTranscript) {
        return get_meeting_transcript(arguments);
    }
    return errf("unknown tool: {}", name);
}

Result<json::Value> search_meetings(const json::Value& arguments) {
    const std::string query = string_argument(arguments, "query").value_or("");
    const std::uint64_t limit = count_argument(arguments, "limit", kDefaultSearchLimit, kMaxSearchLimit);

    auto meetings = db::load_session_list();
    if (!meetings) {
        return err(std::move(meetings.error()));
    }
    auto names = load_names();
    if (!names) {
        return err(std::move(names.error()));
    }
    const auto& [named, persons] = *names;

    // Splits the query in two: `filters` keeps the tag and person conditions, which the meeting
    // list can answer, and `terms` takes the text words, which need the search texts. For "#budget
    // price" the tag stays in filters and price moves to terms.
    ParsedQuery filters = search::parse_query(query);
    ParsedQuery terms;
    terms.terms = std::exchange(filters.terms, {});
    json::Value found = json::Value::array();
    // Adds the meeting when it passes the filters and, given its search text, every text term; true once the
    // limit is reached (compared after adding: a limit of 0 still gives the newest match).
    auto add_if_matching = [&](const ListedSession& meeting, std::optional<std::string_view> search_text) {
        std::vector<std::string> participants = participant_names(meeting.id, named, persons);
        // The person filter also sees the names stored with the meeting, so a search for a
        // speaker's earlier name still finds it after the linked person was renamed; the answer
        // shows `participants` alone, with the current names.
        std::vector<std::string> names = participants;
        if (auto entries = named.find(meeting.id); entries != named.end()) {
            for (const SessionParticipant& entry : entries->second) {
                names.push_back(entry.name);
            }
        }
        if (!list::matches_parsed(filters, meeting.tags, names, {}, {})) {
            return false;
        }
        if (search_text && !list::matches_parsed(terms, {}, {}, *search_text, text::to_lower(meeting.title))) {
            return false;
        }
        found.push_back(meeting_object(meeting, meeting.id, participants));
        return found.size() >= limit;
    };
    // Without text terms the list alone decides, so the search texts are not read at all.
    if (terms.terms.empty()) {
        for (const ListedSession& meeting : *meetings) {
            if (add_if_matching(meeting, std::nullopt)) {
                break;
            }
        }
    } else {
        // The search texts come from one walk in the list's order; a meeting deleted since the list was read is
        // not in it, one added since is not in the list.
        std::unordered_map<std::int64_t, const ListedSession*> listed;
        listed.reserve(meetings->size());
        for (const ListedSession& meeting : *meetings) {
            // The pointers stay valid because *meetings is not changed after this point. The key
            // is numeric because the walk hands out numbers while the list holds strings.
            listed.emplace(db::sid_i64(meeting.id), &meeting);
        }
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));
        }
        // The callback returns true to go on and false to stop: an id missing from the list is
        // skipped, and the walk ends as soon as add_if_matching reports the limit.
        auto walked = db::each_search_text_on(*conn, [&](std::int64_t id, std::string_view search_text) {
            const auto meeting = listed.find(id);
            return meeting == listed.end() || !add_if_matching(*meeting->second, search_text);
        });
        if (!walked) {
            return err(std::move(walked.error()));
        }
    }
    json::Value result = json::Value::object();
    // Read before `found` is moved away on the next line. It counts the meetings in this answer,
    // after the limit.
    result["total"] = found.size();
    result["meetings"] = std::move(found);
    return result;
}

Result<json::Value> get_meeting_summary(const json::Value& arguments) {
    auto meeting = load_meeting(arguments);
    if (!meeting) {
        return err(std::move(meeting.error()));
    }
    auto names = load_names();
    if (!names) {
        return err(std::move(names.error()));
    }
    const auto& [named, persons] = *names;
    // `named` is keyed by the plain decimal id, so an id sent as "042" must become "42" here or
    // the participants would come out empty; the object still shows "042".
    json::Value result =
        meeting_object(meeting->record, meeting->id, participant_names(canonical_id(meeting->id), named, persons));
    result["products"] = products_to_value(meeting->record.products);
    return result;
}

Result<json::Value> get_meeting_transcript(const json::Value& arguments) {
    const std::optional<std::string> segmentation = string_argument(arguments, "segmentation");
    const SegmentationMode set =
        segmentation == "translation" ? SegmentationMode::Translation : SegmentationMode::Source;
    const std::uint64_t max_chars = count_argument(arguments, "max_chars", kDefaultMaxChars, kMaxMaxChars);

    auto meeting = load_meeting(arguments);
    if (!meeting) {
        return err(std::move(meeting.error()));
    }
    const std::string row_id = canonical_id(meeting->id);
    std::vector<Turn> turns;
    {
        // The block releases this connection once the turns are read; the loads below are not
        // given it.
        auto conn = db::open();
        if (!conn) {
            return err(std::move(conn.error()));
        }
        auto loaded = db::load_turns_on(*conn, row_id, set);
        if (!loaded) {
            return err(std::move(loaded.error()));
        }
        turns = std::move(*loaded);
    }
    auto persons = db::load_person_names();
    if (!persons) {
        return err(std::move(persons.error()));
    }
    auto speakers = db::load_speakers(row_id);
    if (!speakers) {
        return err(std::move(speakers.error()));
    }
    // Must run before the projection is built from *speakers, so that the labels carry the
    // persons' current names. A speaker without a person, or with one not in the table, keeps the
    // stored name.
    for (PersistedSpeaker& speaker : *speakers) {
        if (speaker.person_id) {
            if (auto person = persons->find(*speaker.person_id); person != persons->end()) {
                speaker.name = person->second;
            }
        }
    }
    auto timeline = db::load_speaker_timeline(row_id);
    if (!timeline) {
        return err(std::move(timeline.error()));
    }
    auto overrides = db::load_speaker_overrides(row_id);
    if (!overrides) {
        return err(std::move(overrides.error()));
    }
    const PersistedSession& record = meeting->record;
    // `set` is the one the turns were loaded with, so the attribution fits the same segmentation.
    // Timeline and overrides are moved in and must not be used afterwards.
    const speakers::SpeakerConsumerProjection projection = speakers::persisted_speaker_consumer_projection(
        record.speaker_authority == SessionSpeakerAuthorityKind::LegacyCompatible,
        speakers::single_microphone(record.mode), std::move(*timeline), std::move(*overrides), *speakers, set,
        speakers::localized_speaker_consumer_labels());
    FormattedTranscript transcript =
        format_meeting_transcript(turns, set == SegmentationMode::Source, projection, max_chars);

    json::Value result = json::Value::object();
    result["id"] = meeting->id;
    result["segmentation"] = segmentation.value_or("source");
    // Counts the turns loaded, including those without text and those cut off by max_chars.
    result["turns"] = turns.size();
    result["truncated"] = transcript.truncated;
    result["transcript"] = std::move(transcript.text);
    return result;
}

// Names come in the order of first appearance and each once: two voices linked to the person "Li"
// give ["Li"], even if stored under different names. A session without an entry gives an empty
// list.
std::vector<std::string> participant_names(std::string_view session_id, const NamedSpeakers& named,
                                           const PersonNames& persons) {
    std::vector<std::string> names;
    auto entries = named.find(std::string(session_id));
    if (entries == named.end()) {
        return names;
    }
    for (const SessionParticipant& entry : entries->second) {
        const std::string* name = &entry.name;
        if (entry.person_id) {
            if (auto person = persons.find(*entry.person_id); person != persons.end()) {
                name = &person->second;
            }
        }
        if (std::ranges::find(names, *name) == names.end()) {
            names.push_back(*name);
        }
    }
    return names;
}

FormattedTranscript format_meeting_transcript(const std::vector<Turn>& turns, bool source,
                                              const speakers::SpeakerConsumerProjection& projection,
                                              std::uint64_t budget_bytes) {
    FormattedTranscript out;
    for (const Turn& turn : turns) {
        // A turn without a translation falls back to its source text, so a translation transcript
        // can mix both languages; a turn with neither is left out.
        const std::string& text = source || turn.target_text.empty() ? turn.source_text : turn.target_text;
        if (text.empty()) {
            continue;
        }
        const std::string label =
            projection.text_attribution(turn.seq, turn.speaker).speaker_label(projection.labels());
        // Minutes are not wrapped into hours: a three-hour meeting ends near [180:00].
        std::string line = fmt::format("[{:02}:{:02}] {}: {}\n", turn.start_sec / 60, turn.start_sec % 60, label, text);
        // Only whole lines are kept, and the size is counted in bytes with time, label and
        // newline. With a budget of 100 and 80 used, a line of 30 stops the loop even if a shorter
        // one follows; a line of 20 would still fit. A first line over the budget leaves the text
        // empty and truncated set.
        if (out.text.size() + line.size() > budget_bytes) {
            out.truncated = true;
            break;
        }
        out.text += line;
    }
    return out;
}

}  // namespace halvet::mcp_server
