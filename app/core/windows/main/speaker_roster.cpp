/*
 * Keeps the main window's speaker state and derives from it what the roster and the transcript
 * rows show. Incoming ids become map entries with labels and, where a stored voiceprint seeded
 * them, a suggested person; channel deltas build the live timeline; the projections then read the
 * map, the timeline and the caller's overrides together. The labels of the committed rows are
 * cached and checked against revisions and a change counter, so code that alters the live timeline
 * must also raise m_timeline_changes. Person links need the person table, so reload_speaker_names
 * has to have filled it before an id can be linked.
 */
#include "app/core/windows/main/speaker_roster.h"

#include "app/core/channel/channel_manager.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/windows/main/live_view/live_frame.h"
#include "app/core/windows/main/speaker_display.h"
#include "base/clock.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace halvet {

namespace {

constexpr std::string_view kRosterLogTarget = "speakers";

}  // namespace

SpeakerRosterServices SpeakerRosterServices::standard(
    std::function<const ChannelManager*(ChannelKind)> channel_of,
    std::function<std::vector<TranscriptTurnBinding>()> live_transcript_bindings,
    std::function<std::span<const Turn>()> shown_live_turns,
    std::function<std::optional<SeededIdentity>(std::string_view speaker_id)> seeded_identity) {
    SpeakerRosterServices services;
    services.live_transcript_bindings = std::move(live_transcript_bindings);
    services.shown_live_turns = std::move(shown_live_turns);
    // `channel_of` is copied into two functions and asked on each call, so no channel pointer is
    // held between calls. A channel that is not there gives the same answer as one with nothing to
    // report.
    services.speaker_timeline_delta = [channel_of](ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings,
                                                   SpeakerTimelineCursor& cursor) {
        const ChannelManager* channel = channel_of(kind);
        return channel ? channel->speaker_timeline_delta(bindings, cursor) : std::nullopt;
    };
    services.speaker_cannot_link_snapshot = [channel_of](ChannelKind kind) {
        const ChannelManager* channel = channel_of(kind);
        return channel ? channel->speaker_cannot_link_snapshot() : std::nullopt;
    };
    services.seeded_identity = std::move(seeded_identity);
    services.load_all_speaker_names = [] { return db::load_all_speaker_names(); };
    services.load_person_names = [] { return db::load_person_names(); };
    return services;
}

std::map<std::string, std::string> speaker_name_map(const std::vector<Speaker>& speakers) {
    std::map<std::string, std::string> names;
    for (const Speaker& speaker : speakers)
        names.insert_or_assign(speaker.label, speaker.name);
    return names;
}

SpeakerRosterController::SpeakerRosterController(SpeakerRosterServices services, LogSink* log)
    : m_services(std::move(services)), m_log(log) {}

// Looks for another speaker already linked to this person whom the channel's evidence keeps apart
// from `speaker_id`. If s1 is linked to person 12 and the graph blocks s1 with s2, then s2 may not
// be linked to 12 as well. The "mic-" prefix picks the channel whose evidence is asked. Without a
// snapshot, or with one that makes no graph, nothing is blocked.
bool SpeakerRosterController::cannot_link_blocks(std::string_view speaker_id, std::int64_t person_id) const {
    const ChannelKind kind = speaker_id.starts_with("mic-") ? ChannelKind::Mic : ChannelKind::System;
    auto snapshot = m_services.speaker_cannot_link_snapshot(kind);
    if (!snapshot)
        return false;
    auto graph = CannotLinkGraph::from_snapshot(std::move(*snapshot));
    if (!graph)
        return false;
    for (const SpeakerMapEntry& other : m_state.speaker_map.entries_sorted()) {
        if (other.id != speaker_id && other.info.person_id == person_id && graph->blocks(speaker_id, other.id))
            return true;
    }
    return false;
}

// Makes sure the entry exists, then tries the person link; each early return leaves the speaker
// unlinked but still gives its label. An unlinked, unnamed speaker is tried again on the next
// call, so a person loaded later can still be linked.
std::string SpeakerRosterController::ensure_speaker_label(std::string_view speaker_id) {
    SpeakerMap& map = m_state.speaker_map;
    // A copy, taken before the rename below; the label returned is the one the entry had at this
    // point.
    const SpeakerInfo entry = map.ensure(speaker_id, windows::shared::kSpeakerPalette);
    // Either sign is enough to stop: a name already present, which includes one from an earlier
    // link, or the mark that the user decided the name.
    if (entry.display_name || entry.display_name_user_set)
        return entry.label;
    const auto seeded = m_services.seeded_identity(speaker_id);
    if (!seeded)
        return entry.label;
    const std::int64_t person_id = seeded->first;
    if (m_state.disowned_persons.contains(person_id))
        return entry.label;
    if (cannot_link_blocks(speaker_id, person_id)) {
        log_to(sink_or_process(m_log), LogLevel::Info, kRosterLogTarget,
               "voiceprint: session cannot-link blocked identity link for {} to person {}", speaker_id, person_id);
        return entry.label;
    }
    // The name comes from the loaded person table; a person missing there is not linked, since
    // there would be no name to show.
    auto person = m_state.persons.find(person_id);
    if (person == m_state.persons.end())
        return entry.label;
    map.rename(speaker_id, person->second);
    // The lookup goes by exact id, so an id merged into another speaker is resolved first and the
    // link lands on the surviving entry.
    if (SpeakerInfo* linked = map.find(map.resolve(speaker_id))) {
        linked->person_id = person_id;
        // Marks the link as a suggestion rather than a name the user confirmed.
        linked->identity_suggested = true;
    }
    return entry.label;
}

// Counts the shown turns by key, makes one row for each map entry, then one for each key left
// over. With turns A, B, A and one of the user's own, A gets 2 turns and a share of 0.5, and the
// user gets 0.25.
std::vector<Speaker> SpeakerRosterController::roster() const {
    // Keys in the order the turns first name them, with their counts.
    std::vector<std::string_view> keys;
    std::unordered_map<std::string_view, std::uint32_t> counts;
    std::uint32_t total = 0;
    for (const Turn& turn : m_services.shown_live_turns()) {
        if (counts[turn.speaker]++ == 0) {
            keys.push_back(turn.speaker);
        }
        ++total;
    }
    // With no turns the divisor is 1, which makes each share 0 instead of dividing by zero.
    const float denominator = static_cast<float>(std::max<std::uint32_t>(total, 1));
    auto count_of = [&](std::string_view key) -> std::uint32_t {
        auto it = counts.find(key);
        return it == counts.end() ? 0 : it->second;
    };

    std::vector<Speaker> speakers;
    std::size_t peers = 0;
    for (const auto& [id, info] : m_state.speaker_map.entries_sorted()) {
        Speaker speaker;
        speaker.label = info.label;
        speaker.name = info.display_name.value_or(model::automatic_speaker_name(info.label));
        speaker.sid = id;
        speaker.role = info.label == model::kSelfSpeakerKey ? Role::Me : Role::Peer;
        speaker.is_mic = id.starts_with("mic-");
        // Turns carry labels, not diarizer ids, so the count is looked up by label.
        speaker.turns = count_of(info.label);
        speaker.talk_pct = static_cast<float>(speaker.turns) / denominator;
        speaker.color = info.color;
        speaker.display_name_user_set = info.display_name_user_set;
        speaker.person_id = info.person_id;
        auto columns = provenance_columns(info.provenance);
        speaker.provenance_kind = std::move(columns.kind);
        speaker.provenance_evidence = std::move(columns.evidence);
        speaker.origin_sid = std::move(columns.origin_sid);
        // Counts the peer rows so that the made-up rows below carry on in the palette after them.
        peers += speaker.role == Role::Peer ? 1 : 0;
        speakers.push_back(std::move(speaker));
    }

    // Turns whose key no entry carries: the user's own, and a peer's when no diarizer named the voice. Without a row
    // of their own they would drop out of the meeting's turn count and talk share.
    for (std::string_view key : keys) {
        // An empty key gets no row, yet its turns stay in the total: with 2 such turns out of 10,
        // the shares add up to 0.8.
        if (key.empty() || std::ranges::any_of(speakers, [&](const Speaker& s) { return s.label == key; })) {
            continue;
        }
        Speaker speaker;
        speaker.label = std::string(key);
        speaker.turns = count_of(key);
        speaker.talk_pct = static_cast<float>(speaker.turns) / denominator;
        if (key == model::kSelfSpeakerKey) {
            speaker.name = std::string(key);
            speaker.role = Role::Me;
            speaker.color = kSelfSpeakerColor;
        } else {
            speaker.name = model::automatic_speaker_name(key);
            speaker.role = Role::Peer;
            // With two peers from the map, the first made-up peer takes palette index 2 and the
            // next one index 3; the user's row uses its own colour and takes no index.
            speaker.color = windows::shared::speaker_palette_color(peers++);
        }
        speakers.push_back(std::move(speaker));
    }
    return speakers;
}

std::optional<std::vector<Speaker>> SpeakerRosterController::real_speakers() const {
    std::vector<Speaker> speakers = roster();
    if (speakers.empty())
        return std::nullopt;
    return speakers;
}

std::vector<PersistedSpeaker> SpeakerRosterController::current_speaker_rows() const {
    std::vector<PersistedSpeaker> rows;
    for (const Speaker& speaker : roster())
        rows.push_back(db::speaker_from_model(speaker));
    return rows;
}

// The two reads are independent: when the first fails, the second still runs and can replace its
// table.
void SpeakerRosterController::reload_speaker_names(bool first_read) {
    LogSink& log = sink_or_process(m_log);
    const std::string_view verb = first_read ? "load" : "reload";
    if (auto names = m_services.load_all_speaker_names())
        m_state.speaker_names = std::move(*names);
    else
        log_to(log, LogLevel::Warn, kRosterLogTarget, "{} speaker names: {}", verb, names.error());
    if (auto persons = m_services.load_person_names())
        m_state.persons = std::move(*persons);
    else
        log_to(log, LogLevel::Warn, kRosterLogTarget, "{} persons: {}", verb, persons.error());
}

// Works from the person table in memory, so a rename made elsewhere shows up only after
// reload_speaker_names has read it.
void SpeakerRosterController::refresh_person_names() {
    for (const SpeakerMapEntry& entry : m_state.speaker_map.entries_sorted()) {
        if (!entry.info.person_id || entry.info.display_name_user_set) {
            continue;
        }
        const auto person = m_state.persons.find(*entry.info.person_id);
        // A person missing from the table leaves the speaker's name as it is. A linked speaker
        // without a name compares as different and gets one.
        if (person != m_state.persons.end() && entry.info.display_name != person->second) {
            m_state.speaker_map.rename(entry.id, person->second);
        }
    }
}

// Asks for what the cursor has not seen and applies it to the timeline. If the answer is a
// continuation but there is no timeline to continue, the cursor is made fresh and the channel
// asked once more; the second pass builds from empty, so there are at most two requests.
void SpeakerRosterController::refresh_live_speaker_timeline(SessionMode mode) {
    const bool mic_led = mode == SessionMode::Presenter || mode == SessionMode::FaceToFace;
    const ChannelKind kind = mic_led ? ChannelKind::Mic : ChannelKind::System;
    // A fresh cursor is answered with the whole history, so the second pass always starts from an empty timeline.
    for (int pass = 0; pass < 2; ++pass) {
        const std::vector<TranscriptTurnBinding> bindings = m_services.live_transcript_bindings();
        // The cursor goes in by reference, so the request itself can move it on; the timeline has
        // to be updated to match before returning.
        auto delta = m_services.speaker_timeline_delta(kind, bindings, m_state.live_cursor);
        if (!delta) {
            // Losing a timeline counts as a change; having none before and none now does not, so
            // the cached labels stay usable.
            m_timeline_changes += m_state.live_timeline ? 1 : 0;
            m_state.live_timeline.reset();
            return;
        }
        // An empty delta on an existing timeline leaves the counter alone, which spares the
        // committed rows a new projection. The counter is only compared for equality, so raising
        // it twice in one refresh does no harm.
        if (delta->reset || pass > 0 || !m_state.live_timeline || !delta->revisions.empty() ||
            !delta->associations.empty()) {
            ++m_timeline_changes;
        }
        std::optional<SpeakerTimeline> timeline;
        if (delta->reset || pass > 0) {
            timeline.emplace();
        } else if (m_state.live_timeline) {
            // The moved-from value stays in the state until it is reset or overwritten below; each
            // way out after this point has to do one of the two.
            timeline = std::move(m_state.live_timeline);
        } else {
            m_state.live_cursor = SpeakerTimelineCursor{};
            continue;
        }
        for (SpeakerTimelineRevision& revision : delta->revisions) {
            // A refused revision means the timeline no longer matches the channel, so the partly
            // updated copy is dropped and the cursor marked invalid. Rows then project without a
            // timeline.
            if (!timeline->replace_range(std::move(revision))) {
                m_state.live_cursor.invalid = true;
                m_state.live_timeline.reset();
                ++m_timeline_changes;
                return;
            }
        }
        for (const TranscriptAssociation& association : delta->associations) {
            // A refused association leaves the turn without audio; the rest still apply.
            (void)timeline->associate_transcript_turn(association.turn, association.audio_range);
        }
        m_state.live_timeline = std::move(timeline);
        return;
    }
}

// The clock is read once for the whole span, so the rows are judged against the same moment.
void SpeakerRosterController::project_live_speaker_display(std::span<Turn> turns,
                                                           const SpeakerOverrideLayer& overrides) const {
    speaker_display::project_rows(turns, m_state.live_timeline ? &*m_state.live_timeline : nullptr, overrides,
                                  TranscriptSegmentation::Source, speaker_display::map_exact_ids(m_state.speaker_map),
                                  clock::monotonic_ms());
}

bool SpeakerRosterController::drop_rename_anchored_at(std::uint32_t turn_id) {
    PendingSpeakerRename& rename = m_state.rename;
    // Three things must hold: a rename is pending, its field sits in a row, and that row is
    // `turn_id`. A rename that is not anchored in a row survives.
    if (!rename.target || !rename.anchor.anchored || rename.anchor.seq != turn_id) {
        return false;
    }
    rename.target.reset();
    return true;
}

// The timeline, its cursor, the pending rename and the hover are not touched here. Cached row
// labels still notice the change, because the map's labels are part of their check.
void SpeakerRosterController::forget_meeting_speakers() {
    m_state.speaker_map.clear();
    m_state.disowned_persons.clear();
}

void SpeakerRosterController::replace_live_timeline(SpeakerTimeline timeline) {
    ++m_timeline_changes;
    m_state.live_timeline = std::move(timeline);
    // The old cursor describes what the former timeline had seen, so it cannot be used to continue
    // the new one.
    m_state.live_cursor = SpeakerTimelineCursor{};
}

// Passes the same segmentation, label lookup and timeline as project_live_speaker_display; change
// both together, or the labels reported here will differ from those on the rows.
std::set<std::string> SpeakerRosterController::live_row_speakers(std::span<const Turn> turns,
                                                                 const SpeakerOverrideLayer& overrides) const {
    return speaker_display::row_speakers(turns, m_state.live_timeline ? &*m_state.live_timeline : nullptr, overrides,
                                         TranscriptSegmentation::Source,
                                         speaker_display::map_exact_ids(m_state.speaker_map), clock::monotonic_ms());
}

std::set<std::string> SpeakerRosterController::live_view_row_speakers(const LiveSet& committed,
                                                                      const PendingTurns& pending,
                                                                      const SpeakerOverrideLayer& overrides) const {
    // Built on every call: speaker_map() hands out a mutable reference, so edits of the map pass
    // no counter in this class and have to be found by comparing ids and labels.
    std::vector<std::pair<std::string, std::string>> map_labels;
    for (const SpeakerMapEntry& entry : m_state.speaker_map.entries_sorted()) {
        map_labels.emplace_back(entry.id, entry.info.label);
    }
    const CommittedRowLabels* kept = m_committed_labels ? &*m_committed_labels : nullptr;
    // One differing input is enough to project again. The time is not among them, as settling does
    // not change which speakers a row shows.
    const bool fresh = kept != nullptr && kept->turns_revision == committed.revisions.current() &&
                       kept->turn_count == committed.turns.size() && kept->overrides_version == overrides.version() &&
                       kept->timeline_changes == m_timeline_changes && kept->map_labels == map_labels;
    if (!fresh) {
        CommittedRowLabels labels{.turns_revision = committed.revisions.current(),
                                  .turn_count = committed.turns.size(),
                                  .overrides_version = overrides.version(),
                                  .timeline_changes = m_timeline_changes,
                                  .map_labels = std::move(map_labels),
                                  .labels = live_row_speakers(committed.turns, overrides)};
        // The cache is mutable so that this const query can fill it, which relies on the calls
        // staying on the UI thread.
        m_committed_labels = std::move(labels);
    }
    // A copy, so that the partials' labels added below do not end up in the cache for the
    // committed rows.
    std::set<std::string> labels = m_committed_labels->labels;
    for (const Turn* partial : windows::main::source_partials(pending)) {
        // Partials are projected on every call, outside the cache; an empty slot is null and
        // skipped.
        if (partial != nullptr) {
            labels.merge(live_row_speakers(std::span(partial, 1), overrides));
        }
    }
    return labels;
}

std::optional<std::pair<std::uint32_t, std::string>> SpeakerRosterController::editing_speaker_transcript_row(
    bool live) const {
    // The qualified name reaches the free function; unqualified, it would find this member
    // instead.
    return halvet::editing_speaker_transcript_row(m_state.rename, m_state.speaker_map, live);
}

std::optional<SpeakerTextHover> SpeakerRosterController::enter_speaker_name(const std::vector<std::string>& labels,
                                                                            std::uint32_t turn_id) {
    return move_hover(live::hover_on_enter(m_state.hover, labels, turn_id));
}

std::optional<SpeakerTextHover> SpeakerRosterController::leave_speaker_name(const std::vector<std::string>& labels,
                                                                            std::uint32_t turn_id) {
    return move_hover(live::hover_on_leave(m_state.hover, labels, turn_id));
}

// Installs the new hover and hands back the one it replaced, so a caller can update the rows of
// both, reading the new one from state(). None means the hover did not move and nothing was
// written.
std::optional<SpeakerTextHover> SpeakerRosterController::move_hover(std::optional<SpeakerTextHover> next) {
    if (!next) {
        return std::nullopt;
    }
    return std::exchange(m_state.hover, std::move(*next));
}

}  // namespace halvet
