/*
 * Carries out the assistant's tool calls and builds the text replies handed back to the model.
 * Meeting tools read or edit the open Session in memory, and write_speaker_rows applies speaker
 * changes to the stored rows. For the wider scopes, select_search_meetings filters records in
 * memory, and search_meetings_reply then loads the turns of the chosen ones. Transcript replies,
 * search replies and citations all load turns through load_stored_turns, so speaker labels are
 * derived the same way in each. Failures are mostly reported as reply text, which lets the model
 * react to them.
 */
#include "app/core/assistant/chat_tool_calls.h"

#include "app/core/search/query.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/transcript_input.h"
#include "base/json/json.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace halvet::assistant {

// The snippet is the translated text and the source text travels beside it. The session id and
// title come from the caller, because they are not taken from the turn.
Citation projected_citation(const Turn& turn, const speakers::SpeakerConsumerProjection& projection,
                            std::string_view session_id, std::string_view session_title) {
    Citation citation;
    citation.speaker = projection.citation_speaker_label(turn.seq, turn.speaker);
    citation.snippet = turn.target_text;
    citation.snippet_source = turn.source_text;
    citation.session_id = std::string(session_id);
    citation.session_title = std::string(session_title);
    citation.turn_seq = turn.seq;
    citation.sec = turn.start_sec;
    return citation;
}

namespace {

// Writes only the array value, so the caller must have written its key first.
void write_strings(json::Writer& w, const std::vector<std::string>& texts) {
    w.begin_array();
    for (const std::string& text : texts) {
        w.string(text);
    }
    w.end_array();
}

// "actions" (text, who, due, done) and "decisions" (text, who) of either the window's summary or stored products.
template <typename Actions, typename Decisions>
void write_todos(json::Writer& w, const Actions& actions, const Decisions& decisions) {
    w.key("actions");
    w.begin_array();
    for (const auto& action : actions) {
        w.begin_object();
        w.key("text");
        w.string(action.text);
        w.key("who");
        w.string(action.who);
        w.key("due");
        w.string(action.due);
        w.key("done");
        w.boolean(action.done);
        w.end_object();
    }
    w.end_array();
    w.key("decisions");
    w.begin_array();
    for (const auto& decision : decisions) {
        w.begin_object();
        w.key("text");
        w.string(decision.text);
        w.key("who");
        w.string(decision.who);
        w.end_object();
    }
    w.end_array();
}

// The format is not a compile-time constant here, so fmt checks it when it runs and a malformed
// one throws. Callers pass literals with one placeholder.
std::string count_text(std::string_view format, std::size_t count) {
    return fmt::format(fmt::runtime(format), count);
}

// Trims on both sides of the hash removal: " ## roadmap " becomes "roadmap". Only leading hashes
// go; one inside the tag stays.
std::string strip_tag(std::string_view tag) {
    std::string_view t = text::trim(tag);
    while (!t.empty() && t.front() == '#') {
        t.remove_prefix(1);
    }
    return std::string(text::trim(t));
}

// A stored meeting's turns of one set and its consumer projection; the turns' read failure is the error.
struct StoredTurns {
    std::vector<Turn> turns;
    std::optional<speakers::SpeakerConsumerProjection> projection;
};

// Only opening the first connection or reading the turns can fail the call. Speakers, timeline and
// overrides are optional inputs: whichever cannot be read is passed on as empty, and the
// projection is built from the rest.
Result<StoredTurns> load_stored_turns(const std::string& session_id, SessionSpeakerAuthorityKind authority,
                                      bool single_microphone, SegmentationMode set,
                                      const speakers::SpeakerConsumerLabels& labels) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto turns = db::load_turns_on(*conn, session_id, set);
    if (!turns) {
        return err(std::move(turns.error()));
    }
    auto speakers = db::load_speakers(session_id);
    std::optional<SpeakerTimelineSnapshot> timeline;
    std::optional<SpeakerOverrideSnapshot> overrides;
    if (auto timeline_conn = db::open()) {
        if (auto read = db::load_speaker_timeline_on(*timeline_conn, session_id)) {
            timeline = std::move(*read);
        }
    }
    if (auto overrides_conn = db::open()) {
        if (auto read = db::load_speaker_overrides_on(*overrides_conn, session_id)) {
            overrides = std::move(*read);
        }
    }
    StoredTurns stored;
    stored.turns = std::move(*turns);
    // Set on each successful return, which is why callers dereference the projection without
    // testing it.
    stored.projection = speakers::persisted_speaker_consumer_projection(
        authority == SessionSpeakerAuthorityKind::LegacyCompatible, single_microphone, std::move(timeline),
        std::move(overrides), speakers ? *speakers : std::vector<PersistedSpeaker>{}, set, labels);
    return stored;
}

// The first 10 bytes of the date, or all of it when shorter or when byte 11 continues a character.
std::string_view date_key(std::string_view date) {
    if (date.size() <= 10 || (static_cast<unsigned char>(date[10]) & 0xC0) == 0x80) {
        return date;
    }
    return date.substr(0, 10);
}

}  // namespace

// Gives the model the complete content of each list, because the write tools replace whole lists
// and anything the model leaves out is lost.
std::string read_summary_json(const Session& session) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("title");
    w.string(session.title);
    w.key("tldr");
    write_strings(w, session.summary.tldr);
    write_todos(w, session.summary.todos, session.summary.decisions);
    w.key("tags");
    write_strings(w, session.tags);
    w.key("next_steps");
    write_strings(w, session.summary.next_steps);
    w.key("speakers");
    w.begin_array();
    for (const Speaker& speaker : session.speakers) {
        w.begin_object();
        w.key("key");
        // The label is sent as "key" because write_speakers matches on it; the name is only the
        // editable text.
        w.string(speaker.label);
        w.key("name");
        w.string(speaker.name);
        w.key("talk_pct");
        // Shares are held as fractions and sent as whole percentages, so 0.37 becomes 37. JSON has
        // no notation for NaN or infinity, so those are sent as null.
        if (std::isfinite(speaker.talk_pct)) {
            w.f64(std::round(static_cast<double>(speaker.talk_pct) * 100.0));
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_array();
    w.end_object();
    return w.take();
}

// Runs one tool against the session in memory and reports its kind of effect, so the caller knows
// what there is to save. Arguments that do not parse leave the session untouched, and the error
// text becomes the tool's output.
ToolOutcome apply_meeting_tool(Session& session, std::string_view name, std::string_view arguments) {
    using T = MeetingTool;
    auto parsed = assistant::parse_tool(name, arguments);
    if (!parsed) {
        return {fmt::format("无法解析工具「{}」：{}", name, parsed.error())};
    }
    ToolOutcome outcome;
    // Editing is the default effect, which reading and speaker writes override in their branches.
    // The chain below has no final else, so a tool type without a branch would compile and report
    // an edit with empty output.
    outcome.effect = ToolOutcome::Effect::SummaryEdited;
    std::visit(
        [&](auto& tool) {
            using K = std::decay_t<decltype(tool)>;
            if constexpr (std::is_same_v<K, T::ReadSummary>) {
                outcome.output = read_summary_json(session);
                outcome.effect = ToolOutcome::Effect::None;
            } else if constexpr (std::is_same_v<K, T::SetTitle>) {
                session.title = tool.title;
                outcome.output = fmt::format("标题已改为「{}」", tool.title);
            } else if constexpr (std::is_same_v<K, T::WriteTldr>) {
                // The count is taken before the move below, after which the vector's size can no
                // longer be relied on. The other branches that move their list keep the same
                // order.
                outcome.output = count_text("TL;DR 已整体更新为 {} 条", tool.lines.size());
                session.summary.tldr = std::move(tool.lines);
            } else if constexpr (std::is_same_v<K, T::WriteActions>) {
                outcome.output = count_text("待办已整体更新为 {} 条", tool.actions.size());
                session.summary.todos.clear();
                for (ActionArg& a : tool.actions) {
                    // An action without an owner is assigned to the user's own speaker key.
                    // Decisions get no such default and keep an empty owner.
                    std::string who = a.who.empty() ? std::string(model::kSelfSpeakerKey) : std::move(a.who);
                    session.summary.todos.push_back(Todo{std::move(a.text), std::move(who), std::move(a.due), a.done});
                }
            } else if constexpr (std::is_same_v<K, T::WriteDecisions>) {
                outcome.output = count_text("决定已整体更新为 {} 条", tool.decisions.size());
                session.summary.decisions.clear();
                for (DecisionArg& d : tool.decisions) {
                    session.summary.decisions.push_back(Decision{std::move(d.text), std::move(d.who)});
                }
            } else if constexpr (std::is_same_v<K, T::WriteTags>) {
                outcome.output = count_text("标签已整体更新为 {} 个", tool.tags.size());
                session.tags.clear();
                for (const std::string& tag : tool.tags) {
                    session.tags.push_back(strip_tag(tag));
                }
            } else if constexpr (std::is_same_v<K, T::WriteNextSteps>) {
                outcome.output = count_text("下一步已整体更新为 {} 条", tool.steps.size());
                session.summary.next_steps = std::move(tool.steps);
            } else if constexpr (std::is_same_v<K, T::WriteSpeakers>) {
                outcome.output = count_text("说话人已整体更新（共 {} 人）", tool.speakers.size());
                outcome.effect = ToolOutcome::Effect::SpeakersWritten;
                for (const SpeakerArg& s : tool.speakers) {
                    // The tool speaks in percent and the session in fractions: 55 becomes 0.55,
                    // while 130 is held to 1 and -5 to 0.
                    const float share = std::clamp(s.talk_pct / 100.0f, 0.0f, 1.0f);
                    // Matches by label only. Speakers the model did not mention keep their name
                    // and share, so unlike the list tools this one does not replace the whole set.
                    for (Speaker& speaker : session.speakers) {
                        if (speaker.label == s.key) {
                            speaker.name = s.name;
                            speaker.talk_pct = share;
                        }
                    }
                    // Recorded even when no speaker in the session matched. The entries have the
                    // form write_speaker_rows takes, with the share already clamped.
                    outcome.speakers.push_back(SpeakerWrite{s.key, s.name, share});
                }
            }
        },
        parsed->value);
    return outcome;
}

// Loads all of the meeting's rows, edits the matching ones and saves the full list back. A write
// whose key matches no row is ignored, and when two writes share a key the later one wins.
Result<Ok> write_speaker_rows(const std::string& session_id, const std::vector<SpeakerWrite>& writes) {
    auto speakers = db::load_speakers(session_id);
    if (!speakers) {
        return err(std::move(speakers.error()));
    }
    bool changed = false;
    for (const SpeakerWrite& write : writes) {
        for (PersistedSpeaker& row : *speakers) {
            if (row.key == write.key) {
                row.name = write.name;
                // Marks the name as chosen by the user, even when the write changed only the
                // share.
                row.display_name_user_set = true;
                row.talk_pct = write.share;
                changed = true;
            }
        }
    }
    // With no matching row the store is not written at all.
    if (!changed) {
        return Ok{};
    }
    return db::save_speakers(session_id, *speakers);
}

// `query_lower` must already be lowercase. Titles are lowered here, but search_text is searched as
// it stands. An empty query matches each record, leaving the dates and members to narrow the
// result. Records are taken in list order, so the cap keeps the earliest in the list.
SearchSelection select_search_meetings(const std::vector<PersistedSession>& records, std::string_view query_lower,
                                       const std::optional<std::string>& date_from,
                                       const std::optional<std::string>& date_to,
                                       const std::set<std::string>* members) {
    SearchSelection selection;
    for (const PersistedSession& record : records) {
        const std::string_view key = date_key(record.date);
        // Both bounds are inclusive. The comparison is by bytes, which follows the calendar only
        // for zero-padded year-month-day text.
        if ((date_from && key < std::string_view(*date_from)) || (date_to && key > std::string_view(*date_to))) {
            continue;
        }
        if (record.search_text.find(query_lower) == std::string::npos &&
            text::to_lower(record.title).find(query_lower) == std::string::npos) {
            continue;
        }
        // A null `members` means no restriction, whereas an empty set excludes everything.
        if (members != nullptr && !members->contains(record.id)) {
            continue;
        }
        // Tested only once a further match has been found, so exactly kMaxListedMeetings matches
        // are not reported as truncated.
        if (selection.meetings.size() == kMaxListedMeetings) {
            selection.truncated = true;
            break;
        }
        // Copied so that the selection does not depend on `records` staying alive or unchanged.
        PersistedSession copy = record;
        copy.search_text.clear();  // the task never reads the large haystack
        selection.meetings.push_back(std::move(copy));
    }
    return selection;
}

// Writes one object per meeting, loading turns from the store for each, so the time taken grows
// with the number of meetings passed in.
std::string search_meetings_reply(const std::vector<PersistedSession>& meetings, std::string_view query_lower,
                                  const speakers::SpeakerConsumerLabels& labels, SegmentationMode set, bool truncated) {
    json::Writer w(json::Style::compact);
    w.begin_array();
    for (const PersistedSession& meeting : meetings) {
        w.begin_object();
        w.key("session_id");
        w.string(meeting.id);
        w.key("title");
        w.string(meeting.title);
        w.key("date");
        w.string(meeting.date);
        auto stored = load_stored_turns(meeting.id, meeting.speaker_authority,
                                        speakers::single_microphone(meeting.mode), set, labels);
        // One unreadable meeting becomes an error entry and the others are still reported. Its
        // object must be closed before continuing, or the JSON would be unbalanced.
        if (!stored) {
            w.key("error");
            w.string(fmt::format("读取失败：{}", stored.error()));
            w.end_object();
            continue;
        }
        const std::vector<TurnHit> hits =
            search::find_turn_hits_with_projection(stored->turns, *stored->projection, query_lower);
        w.key("hit_count");
        // Counts all hits although at most two are quoted: seven hits give hit_count 7 and two
        // snippets, telling the model there is more to read.
        w.integer(hits.size());
        w.key("snippets");
        w.begin_array();
        // A meeting can be selected through its title or search text without any turn containing
        // the query. The placeholder explains the zero count.
        if (hits.empty()) {
            w.string("（匹配于标题/标签/总结）");
        }
        for (std::size_t i = 0; i < hits.size() && i < 2; ++i) {
            const SnippetSpan& s = hits[i].snippet;
            w.string(fmt::format("{}：{}{}{}", hits[i].speaker_label, s.before, s.hit, s.after));
        }
        w.end_array();
        w.end_object();
    }
    // The notice is a last array element holding only "note", so the reply stays a single valid
    // array.
    if (truncated) {
        w.begin_object();
        w.key("note");
        w.string(fmt::format("结果已截断到 {} 条，可加日期范围或换更具体的关键词", kMaxListedMeetings));
        w.end_object();
    }
    w.end_array();
    return w.take();
}

// Produces the same "[12] name: text" lines as the meeting prompt, so the numbers can be used for
// citations. A read failure and an empty transcript come back as plain sentences.
std::string transcript_reply(const std::string& session_id, SessionSpeakerAuthorityKind authority,
                             bool single_microphone, SegmentationMode set,
                             const speakers::SpeakerConsumerLabels& labels) {
    auto stored = load_stored_turns(session_id, authority, single_microphone, set, labels);
    if (!stored) {
        return fmt::format("读取失败：{}", stored.error());
    }
    if (stored->turns.empty()) {
        return "（无转录内容）";
    }
    std::string out;
    std::size_t total = 0;
    for (const Turn& turn : stored->turns) {
        const std::string label = stored->projection->text_attribution(turn.seq, turn.speaker).speaker_label(labels);
        std::string line = fmt::format("[{}] {}: {}\n", turn.seq, label, summaries::turn_prompt_text(turn));
        // Counts code points rather than bytes, because a Chinese character takes three bytes in
        // UTF-8 and would otherwise use up the limit three times as fast.
        total += text::code_point_count(line);
        // Checked before appending, so the line that would cross the limit is left out whole
        // instead of being cut. The notice comes on top of the limit. If the very first line is
        // too long, the notice is the entire reply.
        if (total > kTranscriptChars) {
            out += "[已截断：转录过长。请用 search_meetings 缩小范围，或改读 part=summary]";
            break;
        }
        out += line;
    }
    return out;
}

// A failed speaker read fails the whole reply here, unlike in load_stored_turns. Speakers are
// listed by name alone, without the key and share that read_summary_json includes.
std::string summary_reply(const PersistedSession& record) {
    auto speakers = db::load_speakers(record.id);
    if (!speakers) {
        return fmt::format("读取失败：{}", speakers.error());
    }
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("session_id");
    w.string(record.id);
    w.key("title");
    w.string(record.title);
    w.key("date");
    w.string(record.date);
    w.key("speakers");
    w.begin_array();
    for (const PersistedSpeaker& speaker : *speakers) {
        w.string(speaker.name);
    }
    w.end_array();
    w.key("tldr");
    write_strings(w, record.products.tldr);
    w.key("next_steps");
    write_strings(w, record.products.next_steps);
    write_todos(w, record.products.actions, record.products.decisions);
    w.end_object();
    return w.take();
}

// Turns the model's references into citations the view can show. `titles` doubles as the list of
// permitted meetings: an id missing from it is dropped, as is a meeting that cannot be loaded.
// Order follows the model's own, and a repeated number gives a repeated citation.
std::vector<Citation> resolve_citations(const std::vector<Item>& items,
                                        const std::map<std::string, std::string>& titles,
                                        const speakers::SpeakerConsumerLabels& labels, SegmentationMode set) {
    std::vector<Citation> citations;
    if (items.empty() || titles.empty()) {
        return citations;
    }
    for (const Item& item : items) {
        const auto title = titles.find(item.session_id);
        if (title == titles.end()) {
            continue;
        }
        auto record = db::load_session(item.session_id);
        // Two separate cases: the read failed, or it succeeded and found no such meeting.
        if (!record || !*record) {
            continue;
        }
        const PersistedSession& meeting = **record;
        auto stored = load_stored_turns(meeting.id, meeting.speaker_authority,
                                        speakers::single_microphone(meeting.mode), set, labels);
        if (!stored) {
            continue;
        }
        for (std::uint32_t seq : item.seqs) {
            // A number matching no turn in the requested segmentation is dropped, so a turn the
            // model made up yields no citation.
            const auto turn = std::ranges::find(stored->turns, seq, &Turn::seq);
            if (turn != stored->turns.end()) {
                // The title comes from the caller's map, not from the record just loaded.
                citations.push_back(
                    assistant::projected_citation(*turn, *stored->projection, item.session_id, title->second));
            }
        }
    }
    return citations;
}

}  // namespace halvet::assistant
