/*
 * Scans the audio folders for meetings that still hold a partial track and finishes their stored
 * records. recover_interrupted_meetings drives the work: the scan yields ids, each id is loaded
 * and checked against the folder the store resolves for it, and the tracks are then recovered and
 * measured. Speakers are reconciled next, and counts and speaker rows are rebuilt from the stored
 * turns before both are saved. The order carries meaning, since lengths come from the recovered
 * files and counts from turns whose speakers are already settled. A failed load or record save
 * skips that meeting, while other failures cost only their own step.
 */
#include "app/core/live/interrupted_meetings.h"

#include "app/core/live/interrupted_speakers.h"
#include "app/core/live/live_snapshot.h"
#include "app/core/live/meeting_end.h"
#include "app/core/recording/flac_track.h"
#include "app/core/recording/recorder.h"
#include "app/core/recording/route.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/store/sessions.h"
#include "app/core/store/turns.h"
#include "app/core/view_model/speaker_labels.h"
#include "base/fd.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include <fcntl.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRecoveryLogTarget = "recovery";
// The roster's colour of the user's own speaker, which no speaker map gave.
constexpr std::uint32_t kSelfColor = 0x4DA3FFFF;

// One route with a partial file is enough. The error-code overload makes a missing or unreadable
// path count as "no track" instead of throwing out of the scan.
bool holds_unfinished_track(const fs::path& dir) {
    return std::ranges::any_of(kRoutes, [&](Route route) {
        std::error_code ec;
        return fs::is_regular_file(dir / route_part_name(route), ec);
    });
}

// The meeting a folder belongs to: "<id>" in the application data folder's places, "... #<id>" in Documents.
std::optional<std::string> folder_meeting(const fs::path& folder, bool documents) {
    std::string name = folder.filename().string();
    if (documents) {
        // The last mark counts, so a title that contains " #" itself still works: "Plan #2 #17"
        // gives "17". A folder in Documents without the mark is no meeting folder.
        const std::size_t mark = name.rfind(" #");
        if (mark == std::string::npos) {
            return std::nullopt;
        }
        name = name.substr(mark + 2);
    }
    // Filters out unrelated folders that share the root, before their names are used as ids for a
    // store lookup.
    if (!db::owning_sid(name)) {
        return std::nullopt;
    }
    return name;
}

// Meetings with an unfinished track in some folder of theirs; whether that folder is the one the store uses for the
// meeting is checked by the caller.
std::set<std::string> meetings_with_unfinished_tracks() {
    const app_paths::Environment env = db::environment();
    std::vector<std::pair<fs::path, bool>> roots;
    if (auto data = app_paths::app_data_dir(env)) {
        for (std::string_view place : {db::kManagedAudioFolder, db::kPrivateAudioFolder, db::kLegacyAudioFolder}) {
            roots.emplace_back(*data / place, false);
        }
    }
    if (auto documents = app_paths::documents_dir(env)) {
        roots.emplace_back(*documents, true);
    }
    // A set, because copies of one meeting's folder may sit under several roots; the id then comes
    // out once and the meeting is recovered once.
    std::set<std::string> ids;
    for (const auto& [root, documents] : roots) {
        std::error_code listing;
        // With the error code, a root that does not exist yields an empty range, so places that
        // were never created need no check of their own.
        for (const auto& entry : fs::directory_iterator(root, listing)) {
            std::error_code ec;
            if (!entry.is_directory(ec) || !holds_unfinished_track(entry.path())) {
                continue;
            }
            if (auto id = folder_meeting(entry.path(), documents)) {
                ids.insert(std::move(*id));
            }
        }
    }
    return ids;
}

// Lengths are in samples, not seconds; tracks counts only those that hold at least one sample.
struct TrackLengths {
    std::uint64_t longest = 0;
    std::size_t tracks = 0;
};

// Looks the tracks up by their finished names, not their partial ones, so it must run after
// recorder::recover_tracks. A folder that cannot be opened gives zeros, and recovered_elapsed_secs
// then falls back on the stored seconds.
TrackLengths track_lengths(const fs::path& dir) {
    TrackLengths lengths;
    auto folder = fd::open_cloexec(dir, O_RDONLY | O_DIRECTORY);
    if (!folder) {
        return lengths;
    }
    for (Route route : kRoutes) {
        const std::uint64_t samples = track_sample_count(folder->get(), route_file_name(route));
        lengths.longest = std::max(lengths.longest, samples);
        lengths.tracks += samples > 0 ? 1 : 0;
    }
    return lengths;
}

// What the stored turns say of the meeting: its character counts and speakers. A failed read leaves the record's
// own figures.
Result<Ok> take_counts_and_speakers(PersistedSession& record, std::vector<PersistedSpeaker>& speakers) {
    auto conn = db::open();
    if (!conn) {
        return err(std::move(conn.error()));
    }
    auto turns = db::load_turns_on(*conn, record.id, record.priority);
    if (!turns) {
        return err(std::move(turns.error()));
    }
    // A meeting cut short before its first translation, or a row from before the start stored its priority: the
    // other set holds what was said.
    if (turns->empty()) {
        const SegmentationMode other =
            record.priority == SegmentationMode::Source ? SegmentationMode::Translation : SegmentationMode::Source;
        turns = db::load_turns_on(*conn, record.id, other);
        if (!turns) {
            return err(std::move(turns.error()));
        }
        // Nothing was said in either set: the record and the speaker list stay untouched, and the
        // caller then saves no speaker rows.
        if (turns->empty()) {
            return Ok{};
        }
    }
    auto stored = db::load_speakers_on(*conn, record.id);
    if (!stored) {
        return err(std::move(stored.error()));
    }
    // The record is changed only from here on, after both reads succeeded, so an error return
    // never leaves it half updated. Counts and speakers come from the same turn set.
    const CharacterCounts counts = character_counts(*turns);
    record.words_self = counts.self;
    record.words_peer = counts.peer;
    speakers = recovered_speaker_rows(std::move(*stored), *turns);
    record.speaker_count = static_cast<std::uint32_t>(speakers.size());
    return Ok{};
}

}  // namespace

// Works in three passes: count the turns of each key, refresh the stored rows, then append rows
// for keys without one. Stored rows keep their order, name and colour; one without turns stays,
// with zero turns and a zero share.
std::vector<PersistedSpeaker> recovered_speaker_rows(std::vector<PersistedSpeaker> stored,
                                                     const std::vector<Turn>& turns) {
    std::vector<std::pair<std::string, Role>> keys;  // in the order of their first turns
    std::map<std::string, std::uint32_t, std::less<>> counts;
    for (const Turn& turn : turns) {
        // The old count is zero only at a key's first turn, so keys holds each key once, with the
        // role of that first turn.
        if (counts[turn.speaker]++ == 0) {
            keys.emplace_back(turn.speaker, turn.role);
        }
    }
    // At least one, so that an empty turn list gives shares of zero rather than a division by
    // zero. The share is a fraction of turns: 3 of 4 gives 0.75.
    const float total = static_cast<float>(std::max<std::size_t>(turns.size(), 1));
    auto count_of = [&](std::string_view key) -> std::uint32_t {
        auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    };
    // Counts the stored rows of the other side so that new ones continue the palette after them:
    // with two stored peers, the first added peer takes index 2.
    std::size_t peers = 0;
    for (PersistedSpeaker& row : stored) {
        row.turns = count_of(row.key);
        row.talk_pct = static_cast<float>(row.turns) / total;
        peers += row.role == "me" ? 0 : 1;
    }
    for (const auto& [key, role] : keys) {
        // Turns with an empty key get no row but still count in the total, so the shares may add
        // up to less than 1.
        if (key.empty() || std::ranges::any_of(stored, [&](const PersistedSpeaker& row) { return row.key == key; })) {
            continue;
        }
        const bool self = key == model::kSelfSpeakerKey;
        PersistedSpeaker row;
        row.key = key;
        row.name = self ? key : model::automatic_speaker_name(key);
        row.role = self || role == Role::Me ? "me" : "peer";
        row.turns = count_of(key);
        row.talk_pct = static_cast<float>(row.turns) / total;
        // Only the peer branch advances the index; a "me" row uses up no palette colour.
        row.color = row.role == "me" ? kSelfColor : windows::shared::speaker_palette_color(peers++);
        stored.push_back(std::move(row));
    }
    return stored;
}

// Adding the rate less one before dividing rounds up: one sample past 10 full seconds gives 11.
// With 15 seconds stored the result is 15, with 8 stored it is 11.
std::uint32_t recovered_elapsed_secs(std::uint64_t longest_samples, std::uint32_t stored_secs) {
    const std::uint64_t secs = (longest_samples + kTrackSampleRate - 1) / kTrackSampleRate;
    // The cap is applied in 64 bits, before the narrowing cast, which would otherwise wrap a huge
    // length round to a small one.
    const std::uint64_t capped = std::min<std::uint64_t>(secs, std::numeric_limits<std::uint32_t>::max());
    return std::max(static_cast<std::uint32_t>(capped), stored_secs);
}

std::vector<RecoveredMeeting> recover_interrupted_meetings(LogSink* log) {
    LogSink& sink = sink_or_process(log);
    std::vector<RecoveredMeeting> recovered;
    for (const std::string& id : meetings_with_unfinished_tracks()) {
        auto loaded = db::load_session(id);
        if (!loaded) {
            log_to(sink, LogLevel::Warn, kRecoveryLogTarget, "recover meeting {}: {}", id, loaded.error());
            continue;
        }
        const auto dir = db::find_session_audio_dir(id);
        // The scan covers every place, so it may have met a folder the store does not use for this
        // meeting. The track is therefore looked for again in the folder the store names; an id
        // without a stored record ends here too.
        if (!*loaded || !dir || !holds_unfinished_track(*dir)) {
            continue;
        }
        recorder::recover_tracks(*dir);
        const TrackLengths lengths = track_lengths(*dir);
        PersistedSession record = std::move(**loaded);
        record.elapsed_sec = recovered_elapsed_secs(lengths.longest, record.elapsed_sec);
        // Whole minutes, rounded down: 125 s gives 2 and 59 s gives 0. The end time is built from
        // these minutes, so it leaves out the remaining seconds.
        record.duration_min = record.elapsed_sec / 60;
        record.end = meeting_end_time(record.start, record.duration_min);
        // Before the counts: the reconciliation settles whose turns they are.
        if (auto settled = reconcile_interrupted_speakers(id, sink); !settled) {
            log_to(sink, LogLevel::Warn, kRecoveryLogTarget, "recover meeting {} speakers: {}", id, settled.error());
        } else if (*settled) {
            log_to(sink, LogLevel::Info, kRecoveryLogTarget, "recovered meeting {}: final speaker reconciliation done",
                   id);
        }
        std::vector<PersistedSpeaker> speakers;
        // A failure here does not stop the recovery: the record is still saved with its new length
        // and end time, and with the counts it was loaded with.
        if (auto taken = take_counts_and_speakers(record, speakers); !taken) {
            log_to(sink, LogLevel::Warn, kRecoveryLogTarget, "recover meeting {} counts: {}", id, taken.error());
        }
        // Without a saved record the speaker rows are not written either, and the meeting does not
        // appear in the result.
        if (auto saved = db::save_session_keeping_products(record); !saved) {
            log_to(sink, LogLevel::Warn, kRecoveryLogTarget, "recover meeting {}: {}", id, saved.error());
            continue;
        }
        // The list is empty after a failed read or when neither turn set holds anything; the
        // stored rows are then left alone.
        if (!speakers.empty()) {
            if (auto saved = db::save_speakers(id, speakers); !saved) {
                log_to(sink, LogLevel::Warn, kRecoveryLogTarget, "recover meeting {} speakers: {}", id, saved.error());
            }
        }
        log_to(sink, LogLevel::Info, kRecoveryLogTarget,
               "recovered meeting {} cut short by a crash: {} s of audio in {} tracks", id, record.elapsed_sec,
               lengths.tracks);
        recovered.push_back({.id = id, .elapsed_sec = record.elapsed_sec, .tracks = lengths.tracks});
    }
    return recovered;
}

}  // namespace halvet
