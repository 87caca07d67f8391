/*
 * Applies a speaker correction to the turn lists held in memory, writing into the caller's vectors
 * through their pointers. One loop visits the turns of every list, and a callback decides per turn
 * whether its speaker changes.
 */
#include "app/core/corrections/viewed_turns.h"

#include "app/core/channel/channel_speaker_state.h"

#include <algorithm>

namespace halvet {

std::vector<Turn>* turn_list_of(const std::vector<ViewedTurnList>& lists, SegmentationMode segmentation) {
    auto found = std::ranges::find(lists, segmentation, &ViewedTurnList::segmentation);
    return found == lists.end() ? nullptr : found->turns;
}

void show_moved_turns(const std::vector<ViewedTurnList>& lists, const SpeakerOverrideLayer& layer,
                      const TurnRefSet& moved) {
    rekey_turns(lists, [&](SegmentationMode segmentation, const Turn& turn) -> std::optional<std::string> {
        // A sequence number alone is ambiguous, since Source turn 7 and Translation turn 7 can be
        // different speech, so both lookups pair it with the stream.
        const TranscriptSegmentation stream = transcript_segmentation(segmentation);
        if (!moved.contains({stream, turn.seq})) {
            return std::nullopt;
        }
        auto shown = layer.display_for({stream, turn.seq});
        return shown ? std::optional(shown->speaker_id) : std::nullopt;
    });
}

void rekey_turns(const std::vector<ViewedTurnList>& lists,
                 const std::function<std::optional<std::string>(SegmentationMode, const Turn&)>& rekey) {
    for (const ViewedTurnList& list : lists) {
        // Each list must have its pointer set, as it is dereferenced here.
        for (Turn& turn : *list.turns) {
            if (auto key = rekey(list.segmentation, turn)) {
                turn.speaker = std::move(*key);
            }
        }
    }
}

}  // namespace halvet
