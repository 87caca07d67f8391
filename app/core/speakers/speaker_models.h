// The window's speaker view models and stored speaker rows: converting between them, the talk-share rows of a saved
// meeting, the speaker of loaded turns after manual corrections, and the roster that a meeting stores.
//
//   std::vector<Speaker> shown = speakers::speakers_to_models(db_rows, person_names);
//   speakers::apply_speaker_override_display(turns, SegmentationMode::Source, layer);
//   std::vector<PersistedSpeaker> rows = speakers::build_roster_snapshot(speakers, stored_rows);
//
// Thread rule: pure functions over the caller's values; any thread.
#pragma once

#include "app/core/store/speakers.h"
#include "app/core/view_model/session.h"
#include "diarization/override_layer.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvet::speakers {

// One speaker's activity in a saved meeting's projection.
struct SpeakerActivityRow {
    std::string speaker_id;
    std::string display_key;  // the label of the speaker entry
    float talk_share = 0;     // fraction of the meeting

    friend bool operator==(const SpeakerActivityRow&, const SpeakerActivityRow&) = default;
};

// View models of stored rows; a speaker that the user did not name shows its linked person's current name.
std::vector<Speaker> speakers_to_models(const std::vector<PersistedSpeaker>& speakers,
                                        const std::map<std::int64_t, std::string>& person_names);

// Every turn with a displayed speaker in `layer` takes that speaker id as its key; the others keep theirs.
void apply_speaker_override_display(std::vector<Turn>& turns, SegmentationMode segmentation,
                                    const SpeakerOverrideLayer& layer);

// Talk-share rows as view models: the meeting's own speaker for a known key, else a new labelled speaker for a
// resolved id with at least 1% (its label recorded in `used_labels`); other rows are left out.
std::vector<Speaker> detail_speaker_activity(const std::vector<SpeakerActivityRow>& rows,
                                             const std::vector<Speaker>& speakers, std::set<std::string>& used_labels,
                                             bool mic);

// The stored roster for `speakers`, in their order: each keeps the id of the stored row with its label, or gets the
// first unused "split-{n}" ("mic-split-{n}" on the microphone side).
std::vector<PersistedSpeaker> build_roster_snapshot(const std::vector<Speaker>& speakers,
                                                    const std::vector<PersistedSpeaker>& stored);

}  // namespace halvet::speakers
