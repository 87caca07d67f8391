/*
 * Turns what the store holds of a saved meeting back into live state. The reads share one
 * connection and fill one value. The remaining functions work on values passed to them: they split
 * the cannot-link evidence by channel, pick the next turn number, find the last other speaker, and
 * fill and then thin the speaker map. The thinning goes by display names and labels, so it needs
 * the map seeded and the turn sets in place first. The audio folder is settled separately, through
 * a chain of fallbacks that logs each failure it steps over.
 */
#include "app/core/live/meeting_resume.h"

#include "app/core/live/live_log_target.h"
#include "app/core/live/meeting_end.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/turns.h"
#include "base/file_io.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace halvet {

namespace {

// Prefixes of a decision candidate's source that settle its channel before any speaker id is
// looked at.
constexpr std::string_view kSystemTrackSource = "halvet-track/system/";
constexpr std::string_view kMicTrackSource = "halvet-track/mic/";

// The microphone channel's speakers are told apart by this id prefix alone; any other id, an empty
// one too, counts as the system channel's.
bool mic_id(std::string_view id) {
    return id.starts_with("mic-");
}

// Moves a read's value into its field and reduces the result to Ok or the error, so that reads of
// different types fit in one list. On an error the field keeps what it had.
template <typename T>
Result<Ok> take(Result<T> read, T& into) {
    if (!read) {
        return err(std::move(read.error()));
    }
    into = std::move(*read);
    return Ok{};
}

// Whether a pairless decision belongs to the microphone channel.
bool decision_on_mic(const CannotLinkDecision& decision) {
    const std::string& source = decision.candidate.source;
    if (source.starts_with(kSystemTrackSource)) {
        return false;
    }
    if (source.starts_with(kMicTrackSource)) {
        return true;
    }
    // With neither prefix, one microphone id among the candidate's speakers is enough. A candidate
    // without ids therefore goes to the system channel.
    return std::ranges::any_of(decision.candidate.speaker_ids, [](const std::string& id) { return mic_id(id); });
}

}  // namespace

Result<StoredMeeting> load_stored_meeting(const std::string& session_id) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    StoredMeeting stored;
    // The braced list is evaluated in full, in written order, before the loop body first runs. A
    // failed read therefore does not stop the later ones, and the error returned is that of the
    // earliest failure in the list.
    for (auto read : {
             take(db::load_speaker_overrides_on(*conn, session_id), stored.overrides),
             take(db::load_turns_on(*conn, session_id, SegmentationMode::Translation), stored.translation_turns),
             take(db::load_turns_on(*conn, session_id, SegmentationMode::Source), stored.source_turns),
             take(db::load_speakers_on(*conn, session_id), stored.speakers),
             take(db::load_speaker_timeline_on(*conn, session_id), stored.timeline),
             take(db::load_speaker_cannot_links_on(*conn, session_id), stored.cannot_links),
             take(db::load_transcript_timing_anchors_on(*conn, session_id), stored.anchors),
         }) {
        if (!read) {
            return err(std::move(read.error()));
        }
    }
    return stored;
}

ChannelCannotLinks split_cannot_links(std::optional<CannotLinkSnapshot> stored) {
    if (!stored) {
        return {};
    }
    auto graph = CannotLinkGraph::from_snapshot(std::move(*stored));
    if (!graph) {
        return {};
    }
    // Both tests look at both ids, so a mixed pair passes neither: ("mic-1", "mic-2") is the
    // microphone's, ("1", "2") the system's, and ("mic-1", "2") belongs to no channel.
    auto system_pair = [](const SpeakerPair& pair) { return !mic_id(pair.first) && !mic_id(pair.second); };
    auto mic_pair = [](const SpeakerPair& pair) { return mic_id(pair.first) && mic_id(pair.second); };
    CannotLinkGraph system = graph->filter_pairs(system_pair);
    CannotLinkGraph mic = graph->filter_pairs(mic_pair);
    // The decisions are replayed one by one onto the two filtered graphs, since a pairless
    // decision has no ids for the pair filters to judge.
    for (const CannotLinkDecision& decision : graph->decisions()) {
        CannotLinkGraph* target = nullptr;
        if (decision.pair) {
            // A null target marks a mixed pair, which is skipped below and does not count as a
            // failure.
            target = system_pair(*decision.pair) ? &system : mic_pair(*decision.pair) ? &mic : nullptr;
        } else {
            target = decision_on_mic(decision) ? &mic : &system;
        }
        // One decision that does not apply gives up both channels, so a resumed meeting never
        // starts from half of its evidence.
        if (target != nullptr && !target->apply_decision(decision)) {
            return {};
        }
    }
    system.canonicalize_evidence();
    mic.canonicalize_evidence();
    return {.system = nonempty_cannot_link_snapshot(std::move(system)),
            .mic = nonempty_cannot_link_snapshot(std::move(mic))};
}

std::uint32_t resumed_turn_counter(const LiveSets& sets) {
    // Kept optional to tell "no turns" from "largest is 0": without turns the counter starts at 0,
    // with a single turn numbered 0 it starts at 1, and with turns 3 and 7 it starts at 8.
    std::optional<std::uint32_t> largest;
    for (const LiveSet& set : sets) {
        for (const Turn& turn : set.turns) {
            largest = std::max(largest.value_or(0), turn.seq);
        }
    }
    return largest ? *largest + 1 : 0;
}

std::optional<std::string> last_peer_speaker(const LiveSet& source) {
    // Walks back from the newest turn, so the first match is the latest one; turns without a
    // speaker are passed over and do not end the search.
    for (auto turn = source.turns.rbegin(); turn != source.turns.rend(); ++turn) {
        if (turn->role != Role::Me && !turn->speaker.empty()) {
            return turn->speaker;
        }
    }
    return std::nullopt;
}

void seed_speaker_map(SpeakerMap& map, const std::vector<PersistedSpeaker>& speakers,
                      const std::map<std::int64_t, std::string>& person_names) {
    for (const PersistedSpeaker& speaker : speakers) {
        if (speaker.role == "me" || speaker.sid.empty()) {
            continue;
        }
        std::string name = speaker.name;
        // A name the user typed for this meeting wins over the linked person's. When the person is
        // not in the table, the stored name stays.
        if (!speaker.display_name_user_set && speaker.person_id) {
            if (auto person = person_names.find(*speaker.person_id); person != person_names.end()) {
                name = person->second;
            }
        }
        std::optional<std::string> display_name;
        // The default name is dropped so that the speaker counts as unnamed: key "2" with the name
        // "发言人 2" gets no display name. prune_unused_speakers relies on this, as it keeps every
        // speaker that has one.
        if (!name.empty() && name != fmt::format("\u53d1\u8a00\u4eba {}", speaker.key)) {
            display_name = std::move(name);
        }
        // The entry is filed under the speaker's id, while the stored key becomes its label, which
        // is what turns refer to.
        map.insert(speaker.sid, SpeakerInfo{
                                    .person_id = speaker.person_id,
                                    .label = speaker.key,
                                    .display_name = std::move(display_name),
                                    .provenance = std::nullopt,
                                    .color = speaker.color,
                                    .display_name_user_set = speaker.display_name_user_set,
                                    .identity_suggested = false,
                                });
    }
}

void prune_unused_speakers(SpeakerMap& map, const LiveSets& sets, const PendingTurns& pending) {
    std::set<std::string, std::less<>> spoken;
    for (const LiveSet& set : sets) {
        for (const Turn& turn : set.turns) {
            spoken.insert(turn.speaker);
        }
    }
    // A partial still pending in either channel and mode also keeps its speaker, although no set
    // holds that turn yet.
    for (ChannelKind kind : {ChannelKind::Mic, ChannelKind::System}) {
        for (SegmentationMode mode : {SegmentationMode::Translation, SegmentationMode::Source}) {
            if (const auto& turn = pending.slot(kind, mode)) {
                spoken.insert(turn->speaker);
            }
        }
    }
    for (const SpeakerMapEntry& entry : map.entries_sorted()) {
        // Turns carry the speaker's label, not its id.
        if (!entry.info.display_name && !spoken.contains(entry.info.label)) {
            map.remove(entry.id);
        }
    }
}

std::optional<std::filesystem::path> resume_audio_dir(const std::string& session_id, const std::string& title,
                                                      const std::string& date, LogSink& log) {
    const app_paths::Environment env = db::environment();
    if (auto found = db::find_session_audio_dir(session_id)) {
        auto data = app_paths::app_data_dir(env);
        // Compares normalized path text, without resolving symbolic links. When the data folder
        // cannot be found, the recording counts as lying outside it.
        const bool inside_data =
            data && found->lexically_normal().string().starts_with(data->lexically_normal().string());
        // A folder outside the app's data has its parent, the root around the meeting's folder,
        // passed on for the move of older audio. The meeting itself goes on in the folder that was
        // found.
        if (!inside_data && found->has_parent_path()) {
            db::schedule_legacy_audio_migration(found->parent_path());
        }
        return found;
    }
    if (auto documents = app_paths::documents_dir(env); !documents) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "resolve documents dir: {}; falling back to app data",
               documents.error());
    } else if (auto target = db::documents_audio_target(*documents, session_id, title, date)) {
        // The meeting's audio is the user's alone, wherever it lands.
        if (auto made = file_io::create_folders(*target, file_io::kOwnerOnlyFolder); made) {
            // Scheduled only once the new folder exists; a failed creation falls through to the
            // legacy folder and schedules nothing.
            db::schedule_legacy_audio_migration(*documents);
            return target;
        } else {
            log_to(log, LogLevel::Warn, kLiveLogTarget, "documents audio dir {}: {}; falling back to app data",
                   target->string(), made.error());
        }
    }
    // Reached when Documents is not found, gives no target, or refuses the folder. This is the
    // last resort, so a failure from here on returns none.
    auto legacy = db::legacy_audio_dir(session_id);
    if (!legacy) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "audio dir (resume): {}", legacy.error());
        return std::nullopt;
    }
    if (auto made = file_io::create_folders(*legacy, file_io::kOwnerOnlyFolder); !made) {
        log_to(log, LogLevel::Warn, kLiveLogTarget, "audio dir (resume): {}",
               fmt::format("mkdir {}: {}", legacy->string(), made.error()));
        return std::nullopt;
    }
    return *legacy;
}

}  // namespace halvet
