// The saved meeting's turn lists that the window holds in memory, each with its segmentation, and how a correction
// made over one segmentation reaches every list: the set on view (Source or Translation) and the full record's Source
// turns name the same speech under different sequence numbers.
//
//   std::vector<ViewedTurnList> lists = window.viewed_turn_lists();
//   const std::vector<Turn>* source = turn_list_of(lists, SegmentationMode::Source);   // null: read the store
//   show_moved_turns(lists, layer, moved);   // each moved turn shows what the layer shows for it
//
// Thread rule: pure functions over lists the caller owns; UI thread by use.
#pragma once

#include "app/core/view_model/session.h"
#include "diarization/override_layer.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

struct ViewedTurnList {
    SegmentationMode segmentation = SegmentationMode::Source;
    std::vector<Turn>* turns = nullptr;
};

// Turns named by segmentation and sequence number.
using TurnRefSet = std::set<std::pair<TranscriptSegmentation, std::uint32_t>>;

// The first list of `segmentation`; null when the window holds none.
std::vector<Turn>* turn_list_of(const std::vector<ViewedTurnList>& lists, SegmentationMode segmentation);

// Every listed turn in `moved` shows the speaker the layer now shows for it (unchanged when the layer has none).
void show_moved_turns(const std::vector<ViewedTurnList>& lists, const SpeakerOverrideLayer& layer,
                      const TurnRefSet& moved);

// Every turn of every list for which `rekey` gives a key takes it.
void rekey_turns(const std::vector<ViewedTurnList>& lists,
                 const std::function<std::optional<std::string>(SegmentationMode, const Turn&)>& rekey);

}  // namespace halvet
