/*
 * Decides which speaker a turn counts as when runs are searched, records a move in the override
 * layer and recounts the speakers afterwards. A caller builds rows, resolves the run on them,
 * records each moved turn and then recounts. `manual` must have the same value from search to
 * record, since it selects between shown keys and automatic attributions. The recount reads the
 * turns' shown keys and not the layer, so these must be up to date first.
 */
#include "app/core/corrections/run_reassignment.h"

#include "app/core/channel/channel_speaker_state.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet {

std::string run_speaker(const Turn& turn, const SpeakerOverrideLayer& layer, SegmentationMode segmentation,
                        bool manual) {
    return run_speaker(turn.seq, turn.speaker, layer, segmentation, manual);
}

// For a turn shown as "C" by the user's override but attributed to "B" automatically, a manual
// search gets "C" and a system search "B".
std::string run_speaker(std::uint32_t seq, const std::string& shown, const SpeakerOverrideLayer& layer,
                        SegmentationMode segmentation, bool manual) {
    if (!manual) {
        const TranscriptTurnRef ref{transcript_segmentation(segmentation), seq};
        if (const AutomaticSpeakerAttribution* automatic = layer.automatic_for(ref)) {
            return automatic->speaker_id;
        }
    }
    return shown;
}

std::vector<windows::shared::RunTurn> run_rows(const std::vector<Turn>& turns, const SpeakerOverrideLayer& layer,
                                               SegmentationMode segmentation, bool manual) {
    std::vector<windows::shared::RunTurn> rows;
    rows.reserve(turns.size());
    for (const Turn& turn : turns) {
        rows.push_back({turn.seq, turn.start_sec, run_speaker(turn, layer, segmentation, manual)});
    }
    return rows;
}

std::string manual_operation_id(const SpeakerOverrideLayer& layer, SegmentationMode segmentation, std::int64_t anchor,
                                std::uint64_t now_ms) {
    // Reads the version at the time of the call, so make the id once per move, before its first
    // record. At version 4 with anchor 120 it starts with "manual:5:".
    return fmt::format("manual:{}:{}:{}:{}", layer.version() + 1, static_cast<int>(segmentation), anchor, now_ms);
}

void record_run_reassignment(SpeakerOverrideLayer& layer, std::uint32_t seq, TranscriptSegmentation segmentation,
                             std::string_view previous_key, std::string_view target_key, bool manual,
                             std::uint64_t now_ms, const std::optional<std::string>& operation_id) {
    const TranscriptTurnRef ref{segmentation, seq};
    if (!manual) {
        layer.record_automatic(ref, std::string(target_key), now_ms, std::string(kAutomaticRunSource));
        return;
    }
    // Only a missing attribution is filled in. If a turn goes from B to C and then to D by hand,
    // the second move leaves the automatic entry at B.
    if (layer.automatic_for(ref) == nullptr) {
        layer.record_automatic(ref, std::string(previous_key), now_ms, std::string(kPreOverrideSource));
    }
    // Refused for a blank key or a turn that could not be attributed (a blank previous key): that turn keeps
    // whatever the layer shows for it.
    (void)layer.record_manual(ref, std::string(target_key), now_ms, std::string(kUserCorrectionSource),
                              operation_id.value_or("manual"));
}

SpeakerShare speaker_share(const std::vector<Turn>& turns, std::string_view key) {
    // The share is by number of turns, not by seconds: 3 of 12 turns give 0.25. An empty list
    // gives 0 over 1, so 0.
    const auto count = static_cast<std::uint32_t>(std::ranges::count(turns, key, &Turn::speaker));
    const std::size_t total = std::max<std::size_t>(turns.size(), 1);
    return {count, static_cast<float>(count) / static_cast<float>(total)};
}

// Results come in the set's order, one per key. A key without turns gets zeros, and a key missing
// from the roster is still returned.
std::vector<KeyShare> recount_speakers(std::vector<Speaker>& roster, const std::vector<Turn>& turns,
                                       const std::set<std::string>& keys) {
    std::vector<KeyShare> counts;
    for (const std::string& key : keys) {
        counts.push_back({key, speaker_share(turns, key)});
        for (Speaker& speaker : roster) {
            if (speaker.label == key) {
                speaker.turns = counts.back().share.turns;
                speaker.talk_pct = counts.back().share.talk_pct;
            }
        }
    }
    return counts;
}

}  // namespace halvet
