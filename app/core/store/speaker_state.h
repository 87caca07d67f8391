// A meeting's speaker state beside its turns: the speaker timeline, the override layer and the cannot-link evidence
// (one JSON text per meeting, written whole and proven valid by rebuilding a throwaway model on every load and save;
// the live meeting's automatic attributions also one row per turn until the next whole write), the per-turn timing
// anchors, the roster version, and the materialisation of the shown speaker into the turn rows.
//
//   auto timeline = db::load_speaker_timeline("42");                  // none when the meeting has no row
//   db::save_speaker_timeline_on(conn, "42", snapshot);               // inside the caller's transaction
//   auto written = db::save_speaker_overrides_on(conn, "42", layer);  // false: a newer version is kept
//   db::save_and_materialize_speaker_overrides("42", layer);          // overrides and turn rows in one transaction
//
// Thread rule: free functions, safe on any thread; "_on" functions use the caller's connection and transaction
// (save_and_materialize_speaker_overrides_on begins its own); the others open their own connection.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/override_layer.h"
#include "diarization/text_range.h"
#include "diarization/timeline.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// One turn's timing anchors with its set and sequence number, as one anchor row holds them.
struct PersistedTurnTimingAnchors {
    SegmentationMode segmentation = SegmentationMode::Translation;
    std::uint32_t seq = 0;
    TurnTimingAnchors anchors;

    friend bool operator==(const PersistedTurnTimingAnchors&, const PersistedTurnTimingAnchors&) = default;
};

namespace db {

Result<std::optional<SpeakerTimelineSnapshot>> load_speaker_timeline(std::string_view session_id);
Result<std::optional<SpeakerTimelineSnapshot>> load_speaker_timeline_on(Connection& conn, std::string_view session_id);
// The stored text of the timeline, undecoded, and its decoding with the load's checks and error texts: together
// they are load_speaker_timeline_on, for a caller that may not need the snapshot.
Result<std::optional<std::string>> load_speaker_timeline_text_on(Connection& conn, std::string_view session_id);
Result<SpeakerTimelineSnapshot> decode_speaker_timeline(std::string_view text);
Result<Ok> save_speaker_timeline_on(Connection& conn, std::string_view session_id,
                                    const SpeakerTimelineSnapshot& snapshot);

// A timeline validated and encoded once, for a caller that saves, fingerprints and records the same value.
class CheckedSpeakerTimeline {
public:
    // The save's check: "validate speaker timeline: {}" when the snapshot does not build a timeline.
    static Result<CheckedSpeakerTimeline> check(const SpeakerTimelineSnapshot& snapshot);
    // timeline_codec::serialize of the snapshot.
    const std::string& text() const { return m_text; }
    // The timeline the check built, for a caller that reads its current spans.
    const SpeakerTimeline& timeline() const { return m_timeline; }

private:
    CheckedSpeakerTimeline(SpeakerTimeline timeline, std::string text)
        : m_timeline(std::move(timeline)), m_text(std::move(text)) {}
    SpeakerTimeline m_timeline;
    std::string m_text;
};

// save_speaker_timeline_on with the check and the encoding already done.
Result<Ok> save_checked_speaker_timeline_on(Connection& conn, std::string_view session_id,
                                            const CheckedSpeakerTimeline& timeline);

// The stored snapshot with the attribution rows recorded since it was written whole (record_speaker_attribution_on)
// laid over it, as the layer recorded them.
Result<std::optional<SpeakerOverrideSnapshot>> load_speaker_overrides(std::string_view session_id);
Result<std::optional<SpeakerOverrideSnapshot>> load_speaker_overrides_on(Connection& conn, std::string_view session_id);
// True when the row was written, and the attribution rows it now holds were cleared; false (no error) when the
// stored version is greater and was kept. The guard is part of the upsert, so racing writers never leave the smaller
// version stored.
Result<bool> save_speaker_overrides_on(Connection& conn, std::string_view session_id,
                                       const SpeakerOverrideSnapshot& snapshot);
// One turn's automatic attribution, stored as a row of its own beside the snapshot so that a live meeting records
// a turn at a cost that does not grow with the meeting; `version` is the layer's version with it recorded. False
// (no error) when a newer version is stored: nothing is written.
Result<bool> record_speaker_attribution_on(Connection& conn, std::string_view session_id,
                                           const AutomaticSpeakerAttribution& attribution, std::uint64_t version);

Result<std::optional<CannotLinkSnapshot>> load_speaker_cannot_links(std::string_view session_id);
Result<std::optional<CannotLinkSnapshot>> load_speaker_cannot_links_on(Connection& conn, std::string_view session_id);
Result<Ok> save_speaker_cannot_links_on(Connection& conn, std::string_view session_id,
                                        const CannotLinkSnapshot& snapshot);

// 0 when the meeting's speaker rows were never written.
Result<std::uint64_t> load_speaker_roster_version_on(Connection& conn, std::string_view session_id);

// Source rows first, each set by ascending seq; one unreadable row fails the whole load.
Result<std::vector<PersistedTurnTimingAnchors>> load_transcript_timing_anchors(std::string_view session_id);
Result<std::vector<PersistedTurnTimingAnchors>> load_transcript_timing_anchors_on(Connection& conn,
                                                                                  std::string_view session_id);
// Replaces every anchor row of the meeting. On a failure the rows written so far stay in the caller's transaction,
// which the caller rolls back.
Result<Ok> save_transcript_timing_anchors_on(Connection& conn, std::string_view session_id,
                                             const std::vector<PersistedTurnTimingAnchors>& anchors);

// Stores the snapshot and writes the shown speaker of every turn whose shown speaker changed, in one immediate
// transaction of its own (the connection must not be inside one). A snapshot older than the stored one changes
// neither the overrides nor the turns and still succeeds.
Result<Ok> save_and_materialize_speaker_overrides(std::string_view session_id, const SpeakerOverrideSnapshot& snapshot);
Result<Ok> save_and_materialize_speaker_overrides_on(Connection& conn, std::string_view session_id,
                                                     const SpeakerOverrideSnapshot& snapshot);

// One turn's speaker key as the turn rows store it.
struct TurnSpeakerKey {
    TranscriptTurnRef turn;
    std::string key;
};
// Inside the caller's transaction: writes `turns.speaker_key` of each listed turn of the meeting's row.
Result<Ok> write_turn_speaker_keys_on(Connection& conn, std::int64_t row_id, const std::vector<TurnSpeakerKey>& keys);

// Inside the caller's transaction: writes `turns.speaker_key` of each turn the new layer attributes whose shown
// speaker id differs from the previous layer's. Without a previous snapshot, or one that does not build, every
// attributed turn is written.
Result<Ok> materialize_speaker_override_display_diff_on(Connection& conn, std::int64_t row_id,
                                                        const SpeakerOverrideSnapshot& snapshot,
                                                        const std::optional<SpeakerOverrideSnapshot>& previous);

// Inside the caller's transaction: the user's display name for the speaker `label`; an unknown label changes
// nothing.
Result<Ok> write_speaker_display_on(Connection& conn, std::string_view session_id, std::string_view label,
                                    std::string_view name);

}  // namespace db

}  // namespace halvet
