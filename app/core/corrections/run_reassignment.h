// Moving a run of turns to another speaker: where the run goes, how its turns are found, and how each moved turn is
// recorded in the meeting's override layer.
//
//   auto rows = run_rows(turns, layer, SegmentationMode::Source, /*manual=*/true);
//   auto run = windows::shared::resolve_run_time_range(rows, "B", anchor);     // none: no run starts there
//   record_run_reassignment(layer, 7, TranscriptSegmentation::Source, "B", "C", true, now_ms, op_id);
//
// Thread rule: pure functions over values the caller owns; UI thread by use.
#pragma once

#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/view_model/speaker_map.h"
#include "diarization/override_layer.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet {

// Where a moved run goes: a speaker that exists, or a speaker split off for it.
struct RunTarget {
    struct Existing {
        std::string key;
        friend bool operator==(const Existing&, const Existing&) = default;
    };
    struct NewSplit {
        std::optional<std::string> name;
        Provenance provenance = Provenance::manual();
        friend bool operator==(const NewSplit&, const NewSplit&) = default;
    };

    std::variant<Existing, NewSplit> value;

    static RunTarget existing(std::string key) { return {Existing{std::move(key)}}; }
    static RunTarget new_split(std::optional<std::string> name, Provenance provenance) {
        return {NewSplit{std::move(name), std::move(provenance)}};
    }
};

inline constexpr std::string_view kUserCorrectionSource = "user-speaker-correction";
inline constexpr std::string_view kAutomaticRunSource = "automatic-run-reassignment";
inline constexpr std::string_view kPreOverrideSource = "pre-override-display";

// The speaker a turn counts as for run finding: its shown key for a user's move, else its automatic attribution
// (the shown key when it has none), so that a system move never sees the user's overrides.
std::string run_speaker(const Turn& turn, const SpeakerOverrideLayer& layer, SegmentationMode segmentation,
                        bool manual);
// The same for a turn known by its sequence number and shown key alone.
std::string run_speaker(std::uint32_t seq, const std::string& shown, const SpeakerOverrideLayer& layer,
                        SegmentationMode segmentation, bool manual);

// One row per turn, in list order.
std::vector<windows::shared::RunTurn> run_rows(const std::vector<Turn>& turns, const SpeakerOverrideLayer& layer,
                                               SegmentationMode segmentation, bool manual);

// "manual:{version + 1}:{segmentation number}:{anchor}:{now_ms}", shared by every override of one user move.
std::string manual_operation_id(const SpeakerOverrideLayer& layer, SegmentationMode segmentation, std::int64_t anchor,
                                std::uint64_t now_ms);

// A system move changes only the automatic attribution; a user's move adds a manual override, first recording the
// shown key as automatic ("pre-override-display") when the turn had no attribution.
void record_run_reassignment(SpeakerOverrideLayer& layer, std::uint32_t seq, TranscriptSegmentation segmentation,
                             std::string_view previous_key, std::string_view target_key, bool manual,
                             std::uint64_t now_ms, const std::optional<std::string>& operation_id);

// Turn counts and talk share of one key over `turns` (a share over at least one turn).
struct SpeakerShare {
    std::uint32_t turns = 0;
    float talk_pct = 0;
    friend bool operator==(const SpeakerShare&, const SpeakerShare&) = default;
};
SpeakerShare speaker_share(const std::vector<Turn>& turns, std::string_view key);

// The counts of `keys` over `turns`, written into the roster's speakers of those keys as well.
struct KeyShare {
    std::string key;
    SpeakerShare share;
    friend bool operator==(const KeyShare&, const KeyShare&) = default;
};
std::vector<KeyShare> recount_speakers(std::vector<Speaker>& roster, const std::vector<Turn>& turns,
                                       const std::set<std::string>& keys);

}  // namespace halvet
