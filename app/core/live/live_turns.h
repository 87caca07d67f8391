// Live transcript turns from the channels' payloads: building a turn, keeping each channel's newest partial as a
// pending turn, committing finals into the live set of their segmentation (a later final of the same segment
// rewrites the turn in place), committing a pending partial on demand, and the turns' bindings to their segments.
//
//   Turn turn = payload_to_turn(payload, {.is_me = true, .target_lang = cfg.self_target_lang,
//                                         .elapsed = state.elapsed()}, state.turn_counter);
//   place_partial(state.pending, ChannelKind::Mic, payload.segmentation, std::move(turn), same_face_segment);
//   if (auto placed = place_final(state.live_sets, state.pending, ChannelKind::Mic, payload.segmentation,
//                                 payload.segment_id, std::move(turn), face_rule, same_face_segment)) {
//       persist_live_turn(*placed->turn, placed->segmentation);   // and redraw
//   }
//   for (auto& [turn, seg] : commit_pending_partial(state.pending, state.live_sets, ChannelKind::System)) { ... }
//
// Pure functions over the window's plain state; UI thread by convention.
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/start_request.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "types/segmentation_mode.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// The speaker of the user's own live turns.
inline constexpr std::string_view kSelfSpeaker = "我";
// The speaker of a peer turn without speaker id when no fallback label is known.
inline constexpr std::string_view kDefaultPeerSpeaker = "A";

// The changes of a live set, so that a view redoes only the turns that changed since the revision it last saw. Each
// change takes a revision unique in the process: a view of a replaced set cannot take the new set's history for the
// old one's, and finds its revision unknown.
class LiveSetRevisions {
public:
    std::uint64_t current() const;
    // One turn rewritten in place, or appended at `turn`.
    void changed(std::size_t turn);
    // Any turn may have changed.
    void changed_all();
    // The turns changed after revision `seen`, oldest change first (may repeat); none when this set cannot tell
    // (a revision of another set, one too old to remember, or a change of every turn since).
    std::optional<std::vector<std::size_t>> changed_since(std::uint64_t seen) const;

private:
    static constexpr std::size_t kRemembered = 256;
    // Revisions after m_base are all in the log.
    std::uint64_t m_base = next_revision();
    std::vector<std::pair<std::uint64_t, std::size_t>> m_log;

    static std::uint64_t next_revision();
};

// The committed live turns of one segmentation, each with the key of the segment it came from (parallel lists).
// Code that rewrites or appends turns notes it in `revisions`.
struct LiveSet {
    std::vector<Turn> turns;
    std::vector<std::string> segment_keys;
    LiveSetRevisions revisions;
};
// Indexed by SegmentationMode: Translation, then Source.
using LiveSets = std::array<LiveSet, 2>;

// The newest partial of each channel and segmentation, not yet committed.
class PendingTurns {
public:
    std::optional<Turn>& slot(ChannelKind kind, SegmentationMode segmentation);
    const std::optional<Turn>& slot(ChannelKind kind, SegmentationMode segmentation) const;
    void clear() { m_slots = {}; }

private:
    std::array<std::optional<Turn>, 4> m_slots;
};

LiveSet& live_set(LiveSets& sets, SegmentationMode segmentation);
const LiveSet& live_set(const LiveSets& sets, SegmentationMode segmentation);
// The position of the newest turn of the segment; none when the set has no turn for the key.
std::optional<std::size_t> find_segment(const LiveSet& set, std::string_view segment_key);

// Translations come from the face-to-face worker, not the provider: in FaceToFace, and in RecordOnly with at least
// one recording language.
bool face_translation_rule(SessionMode mode, bool has_record_langs);

// What a turn is built from besides its payload.
struct TurnInputs {
    bool is_me = false;
    bool is_partial = false;
    // The label the speaker model gave the payload's speaker id; none when the payload has no id.
    std::optional<std::string> speaker_label;
    std::optional<std::string> peer_fallback_label;
    std::string_view target_lang;         // the self target for the user's own turns, else the peer target
    std::chrono::nanoseconds elapsed{0};  // the meeting's recorded time so far
    bool face_rule = false;
};

// A new turn; draws the next sequence number from `turn_counter` (wrapping at the u32 limit).
Turn payload_to_turn(const TranscriptPayload& payload, const TurnInputs& in, std::uint32_t& turn_counter);

// The partial replaces the channel's pending turn, keeping its seq and start second (and, for the same
// face-to-face segment, the worker's translation when the partial has none).
void place_partial(PendingTurns& pending, ChannelKind kind, SegmentationMode segmentation, Turn turn,
                   bool same_face_segment);

// Where a final landed: the turn to store (and redraw) and its segmentation.
struct PlacedFinal {
    Turn* turn = nullptr;
    SegmentationMode segmentation = SegmentationMode::Translation;
    bool appended = false;  // a new turn, not a rewrite
};

// Commits the final `turn` of segment `segment_key` (its segmentation is the payload's, given in `segmentation`);
// a new turn empties the channel's pending slot, a rewrite leaves it to the segment that is open. None when the
// final repeats what the live set already holds.
std::optional<PlacedFinal> place_final(LiveSets& sets, PendingTurns& pending, ChannelKind kind,
                                       SegmentationMode segmentation, std::string_view segment_key, Turn turn,
                                       bool face_rule, bool same_face_segment);

// Commits the channel's pending turns (Translation, then Source) under the key "{mic|system}-final-{seq}"; empty
// ones are dropped. Returns copies of the committed turns to store.
std::vector<std::pair<Turn, SegmentationMode>> commit_pending_partial(PendingTurns& pending, LiveSets& sets,
                                                                      ChannelKind kind);

// Every committed turn stops being provisional: a pause or the end leaves no later version to replace it.
void settle_provisional_turns(LiveSets& sets);

// Every committed turn with a segment key, Translation set first, in list order.
std::vector<TranscriptTurnBinding> live_transcript_bindings(const LiveSets& sets);

}  // namespace halvet
