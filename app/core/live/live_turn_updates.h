// Later changes to committed live turns: the automatic attribution of a new final, the second at which a segment's
// synthesized speech began, and a speaker decided anew by the diarizer for a segment already shown. A speaker whose
// last turn the diarizer gives to another speaker was merged into it: the review banner offers the merge back.
//
//   if (placed) attribute_final(layer, *placed->turn, placed->segmentation, epoch_ms);
//   note_tts_start(state.tts_started_at, state.live_sets, key, elapsed_secs);
//   if (auto relabel = apply_relabel(state.live_sets, layer, g, key, label, epoch_ms, monotonic_ms)) {
//       if (relabel->speaker_changed) persist_live_turn(*relabel->turn, g);
//       note_relabel(state.relabelled, relabel->old_speaker, label, g, relabel->turn->seq);
//       if (!speaker_in_use(state.live_sets, state.pending, relabel->old_speaker)) prune_speaker_map(...);
//   }
//   review.merges.push_back(automatic_merge_record(state.relabelled, gone, into));   // gone's last turn went to into
//   for (const EmptiedSpeaker& merge : emptied_speakers(final_pass_moves, settled_sets)) { ... }
//
// Pure over the window's plain state; UI thread by convention.
#pragma once

#include "app/core/corrections/speaker_review.h"
#include "app/core/live/live_turns.h"
#include "diarization/override_layer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

inline constexpr std::string_view kProviderFinalSource = "provider-final";
inline constexpr std::string_view kRelabelSource = "live-diarizer-relabel";
// How long a relabelled turn's attribution counts as still settling.
inline constexpr std::chrono::milliseconds kRelabelSettle = std::chrono::seconds(20);

// Segment key to the recording second at which its synthesized speech began.
using TtsStarts = std::map<std::string, std::uint32_t, std::less<>>;

// Records the turn's speaker as its automatic attribution ("provider-final") unless the layer already has one.
void attribute_final(SpeakerOverrideLayer& layer, const Turn& turn, SegmentationMode segmentation,
                     std::uint64_t epoch_ms);

// The first start of a segment's speech counts: kept in `starts`, and written into the first Translation turn of
// that segment while its tts_sec is 0.
void note_tts_start(TtsStarts& starts, LiveSets& sets, std::string_view segment_key, std::uint32_t second);

struct RelabelOutcome {
    Turn* turn = nullptr;
    bool newest = false;           // the turn is the newest of its set
    std::string old_speaker;       // the turn's speaker before
    bool speaker_changed = false;  // the shown speaker changed: the turn is to be stored again
};

// A speaker decided anew for segment `segment_key` of set `segmentation`; `label` is the speaker model's label for
// the decided id, none when the diarizer gave none. With a label: recorded as the automatic attribution
// ("live-diarizer-relabel"), the turn no longer unattributed and settling for 20 s from `monotonic_ms` unless it
// already was. Without one: unattributed, not settling. The turn then shows what the layer shows for it. None when
// the segment is not in the set.
std::optional<RelabelOutcome> apply_relabel(LiveSets& sets, SpeakerOverrideLayer& layer, SegmentationMode segmentation,
                                            std::string_view segment_key, const std::optional<std::string>& label,
                                            std::uint64_t epoch_ms, std::int64_t monotonic_ms);

// Whether any committed or pending turn still carries the speaker.
bool speaker_in_use(const LiveSets& sets, const PendingTurns& pending, std::string_view speaker);

// A turn the diarizer moved from one speaker to another.
struct RelabelledTurn {
    SegmentationMode segmentation = SegmentationMode::Source;
    std::uint32_t seq = 0;
    std::string to;  // the label it went to
};
// The moves off each speaker label in this meeting, kept until the speaker is gone.
using RelabelLedger = std::map<std::string, std::vector<RelabelledTurn>, std::less<>>;

void note_relabel(RelabelLedger& ledger, std::string_view from, std::string_view to, SegmentationMode segmentation,
                  std::uint32_t seq);

// The merge of `merged`, whose last turn went to `target`: the turns moved are those the ledger holds from the
// merged label to the target's. The ledger forgets the merged label (a later speaker may take it).
MergeRecord automatic_merge_record(RelabelLedger& ledger, const SpeakerMapEntry& merged, const SpeakerMapEntry& target);
// Whether a committed turn other than the `moved` ones carries `label`.
bool speaks_besides(const LiveSets& sets, std::string_view label, const MovedTurnSeqs& moved);

// A speaker whose every turn went to one other speaker.
struct EmptiedSpeaker {
    std::string merged_label;
    std::string target_label;
    MovedTurnSeqs moved;
    friend bool operator==(const EmptiedSpeaker&, const EmptiedSpeaker&) = default;
};
// The speakers the ledger's moves left without a committed turn, each moved whole into one other speaker who also
// speaks besides those turns, in label order. Moves that went to several speakers split a voice, not merge it.
std::vector<EmptiedSpeaker> emptied_speakers(const RelabelLedger& ledger, const LiveSets& sets);

}  // namespace halvet
