/*
 * Turns stored speaker rows into view models and builds the rows to store from such models. Labels
 * tie the two sides together: activity rows and the stored roster are both matched to a speaker by
 * label, and ids are reused or created from there. The functions keep no state between calls; the
 * turns and the set of used labels are changed in place, in the caller's own objects.
 */
#include "app/core/speakers/speaker_models.h"

#include "app/core/speakers/speaker_consumers.h"
#include "app/core/view_model/speaker_labels.h"
#include "app/core/view_model/speaker_map.h"
#include "diarization/speaker_text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace halvet::speakers {

std::vector<Speaker> speakers_to_models(const std::vector<PersistedSpeaker>& speakers,
                                        const std::map<std::int64_t, std::string>& person_names) {
    std::vector<Speaker> models;
    models.reserve(speakers.size());
    for (const PersistedSpeaker& stored : speakers) {
        Speaker model = db::speaker_to_model(stored);
        // A name set by the user wins over the linked person's. If the person is not in the map,
        // the stored row's own name stays.
        if (!stored.display_name_user_set && stored.person_id) {
            if (auto person = person_names.find(*stored.person_id); person != person_names.end()) {
                model.name = person->second;
            }
        }
        models.push_back(std::move(model));
    }
    return models;
}

void apply_speaker_override_display(std::vector<Turn>& turns, SegmentationMode segmentation,
                                    const SpeakerOverrideLayer& layer) {
    const TranscriptSegmentation set = speakers::transcript_segmentation(segmentation);
    for (Turn& turn : turns) {
        // The key pairs the segmentation with the turn number, so a correction is looked up only
        // under the segmentation passed in.
        if (auto shown = layer.display_for({set, turn.seq})) {
            turn.speaker = std::move(shown->speaker_id);
        }
    }
}

std::vector<Speaker> detail_speaker_activity(const std::vector<SpeakerActivityRow>& rows,
                                             const std::vector<Speaker>& speakers, std::set<std::string>& used_labels,
                                             bool mic) {
    std::vector<Speaker> out;
    for (std::size_t position = 0; position < rows.size(); ++position) {
        const SpeakerActivityRow& row = rows[position];
        // A known speaker is kept whatever its share, even 0; the tests below apply only to
        // unknown keys.
        const auto known = std::find_if(speakers.begin(), speakers.end(),
                                        [&](const Speaker& s) { return s.label == row.display_key; });
        if (known != speakers.end()) {
            Speaker copy = *known;
            copy.talk_pct = row.talk_share;
            out.push_back(std::move(copy));
            continue;
        }
        // The share is rounded to a whole percent first: 0.006 becomes 1 and stays, 0.004 becomes
        // 0 and is dropped.
        if (!speaker_text::is_resolved_speaker_id(row.speaker_id) ||
            std::round(static_cast<double>(row.talk_share) * 100.0) < 1.0) {
            continue;
        }
        // Only `used_labels` is checked here, not `speakers`, so the caller must fill it with the
        // labels already taken.
        auto label = windows::shared::first_free_speaker_label(
            [&](std::string_view l) { return used_labels.contains(std::string(l)); });
        if (!label) {
            continue;
        }
        // Recorded before the move below empties the label, and so that the next new row gets a
        // different one.
        used_labels.insert(*label);
        Speaker model;
        model.label = std::move(*label);
        model.sid = row.speaker_id;
        model.talk_pct = row.talk_share;
        // The colour follows the row's place among all rows, including known and skipped ones: a
        // third row uses index 2.
        model.color = windows::shared::speaker_palette_color(position);
        model.is_mic = mic;
        out.push_back(std::move(model));
    }
    return out;
}

std::vector<PersistedSpeaker> build_roster_snapshot(const std::vector<Speaker>& speakers,
                                                    const std::vector<PersistedSpeaker>& stored) {
    // Holds the ids of all stored rows, even those whose label is gone from `speakers`, so a new
    // speaker never inherits an old id.
    std::unordered_set<std::string> taken_ids;
    for (const PersistedSpeaker& row : stored) {
        taken_ids.insert(row.sid);
    }
    std::vector<PersistedSpeaker> roster;
    roster.reserve(speakers.size());
    for (const Speaker& speaker : speakers) {
        PersistedSpeaker row = db::speaker_from_model(speaker);
        const auto same_label = std::find_if(stored.begin(), stored.end(),
                                             [&](const PersistedSpeaker& s) { return s.key == speaker.label; });
        if (same_label != stored.end()) {
            row.sid = same_label->sid;
        } else {
            std::string id;
            // The empty id forces a first pass. With "split-0" and "split-2" stored, two new
            // speakers off the microphone side get "split-1" and "split-3".
            for (std::uint64_t n = 0; id.empty() || taken_ids.contains(id); ++n) {
                id = speaker_sid::split_speaker_id(n, speaker.is_mic);
            }
            taken_ids.insert(id);
            row.sid = std::move(id);
        }
        roster.push_back(std::move(row));
    }
    return roster;
}

}  // namespace halvet::speakers
