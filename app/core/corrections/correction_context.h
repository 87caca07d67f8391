// What a transcript row's correction menu acts on: the row's speaker and turn, the person the voiceprints suggest,
// the speakers the run can go to, and the flags that pick the menu's entries. Built once per frame per view.
//
//   auto suggestions = identity_suggestion_menu_items({mic, system}, map, persons, disowned);   // once per frame
//   auto live = LiveContextInputs::of(map, layer, suggestions);                                  // shared by rows
//   SpeakerCorrectionContext row = live_correction_context(live, turn);
//   SpeakerCorrectionContext saved = saved_correction_context(SavedContextInputs::of(roster, layer), turn);
//
// Thread rule: pure functions over values the caller owns; UI thread by use.
#pragma once

#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"
#include "diarization/override_layer.h"
#include "diarization/voiceprint_learning.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

// One suggested person for one speaker.
struct IdentitySuggestionMenuItem {
    std::string person_name;
    std::int64_t person_id = 0;
    float similarity = 0;
    friend bool operator==(const IdentitySuggestionMenuItem&, const IdentitySuggestionMenuItem&) = default;
};

struct SpeakerCorrectionContext {
    std::string speaker_key;
    std::uint32_t turn_seq = 0;
    std::optional<IdentitySuggestionMenuItem> identity_suggestion;
    std::vector<std::pair<std::string, std::string>> targets;  // (key, display name), in menu order
    bool has_display_name = false;
    bool has_person_link = false;
    bool has_manual_override = false;
    friend bool operator==(const SpeakerCorrectionContext&, const SpeakerCorrectionContext&) = default;
};

// Label -> the most similar suggested person (ties: the lowest id), over every channel's revision. Left out: ids the
// map does not hold as they are, speakers already linked, disowned persons and persons without a name.
std::map<std::string, IdentitySuggestionMenuItem> identity_suggestion_menu_items(
    const std::vector<std::optional<IdentitySuggestionRevision>>& revisions, const SpeakerMap& map,
    const std::map<std::int64_t, std::string>& person_names, const std::set<std::int64_t>& disowned);

// What every live row shares in one frame.
struct LiveContextInputs {
    std::vector<std::pair<std::string, std::string>> targets;  // every speaker but "我", in display order
    std::map<std::string, std::pair<bool, bool>> flags;        // label -> (display name, person link)
    std::map<std::string, IdentitySuggestionMenuItem> suggestions;
    const SpeakerOverrideLayer* layer = nullptr;  // the live layer on view, else the viewed meeting's

    static LiveContextInputs of(const SpeakerMap& map, const SpeakerOverrideLayer& layer,
                                std::map<std::string, IdentitySuggestionMenuItem> suggestions);
};
// None for a row of the user's own speech, which has no menu.
std::optional<SpeakerCorrectionContext> live_correction_context(const LiveContextInputs& inputs, const Turn& turn);

// What every full-record row of a saved meeting shares.
struct SavedContextInputs {
    std::vector<std::pair<std::string, std::string>> targets;  // every roster speaker but the user's, by key bytes
    std::map<std::string, std::pair<bool, bool>> flags;        // key -> (own name, person link)
    const SpeakerOverrideLayer* layer = nullptr;

    static SavedContextInputs of(const std::vector<Speaker>& roster, const SpeakerOverrideLayer& layer);
};
std::optional<SpeakerCorrectionContext> saved_correction_context(const SavedContextInputs& inputs, const Turn& turn);

}  // namespace halvet
