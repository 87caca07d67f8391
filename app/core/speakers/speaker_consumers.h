// One speaker label per turn for everything that reads a meeting outside the live view (exports, prompts, search,
// chat and tools), from the meeting's authoritative speaker data, so that all of them name speakers alike.
//
//   auto labels = speakers::localized_speaker_consumer_labels();
//   auto projection = speakers::persisted_speaker_consumer_projection(legacy, single_mic, timeline, overrides, roster,
//                                                                 SegmentationMode::Source, labels);
//   std::string who = projection.export_speaker_label(turn.seq, turn.speaker);   // "Me" / "Ana" / "Ana, Bo" / ...
//   auto [label, detailed] = projection.prompt_speaker_label_detailed(turn.seq, turn.speaker);
//
// Thread rule: a projection owns all its data and never changes after building; pass it by value to any thread.
#pragma once

#include "app/core/store/speakers.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "diarization/override_layer.h"
#include "diarization/speaker_outputs.h"
#include "diarization/text_range.h"
#include "diarization/timeline.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvet {
class SpeakerMap;
struct PersistedSession;
}  // namespace halvet

namespace halvet::speakers {

// The localized texts of attributions that are not one named speaker.
struct SpeakerConsumerLabels {
    std::string multiple;
    std::string overlap;
    std::string boundary_pending;
    std::string unresolved;
    std::string legacy_unknown;
    std::string legacy_suffix;
    std::string list_separator;

    friend bool operator==(const SpeakerConsumerLabels&, const SpeakerConsumerLabels&) = default;
};

// The attribution of one turn for consumers.
struct ConsumerTextAttribution {
    struct Definite {
        std::string display_key;  // the label, or the speaker id when no label is known
        std::string name;
        bool manual = false;  // from the user's manual override
        friend bool operator==(const Definite&, const Definite&) = default;
    };
    struct Multiple {
        std::vector<std::string> speaker_ids;
        friend bool operator==(const Multiple&, const Multiple&) = default;
    };
    struct Overlap {
        std::vector<std::string> speaker_ids;
        friend bool operator==(const Overlap&, const Overlap&) = default;
    };
    struct BoundaryPending {
        std::vector<std::string> speaker_ids;
        friend bool operator==(const BoundaryPending&, const BoundaryPending&) = default;
    };
    struct Unresolved {
        friend bool operator==(const Unresolved&, const Unresolved&) = default;
    };
    struct Legacy {
        std::optional<std::string> label;
        std::optional<std::string> name;
        friend bool operator==(const Legacy&, const Legacy&) = default;
    };

    std::variant<Definite, Multiple, Overlap, BoundaryPending, Unresolved, Legacy> value;

    // The name, the localized text of the situation, or the legacy name with the legacy suffix.
    std::string speaker_label(const SpeakerConsumerLabels& labels) const;

    friend bool operator==(const ConsumerTextAttribution&, const ConsumerTextAttribution&) = default;
};

// Whether words quoted as evidence for naming a speaker were spoken by that speaker.
struct NameEvidenceVerdict {
    enum class Kind { HeardFromTarget, OverlapsOther, NoOtherSpeaker, Unaligned, NoEvidence, Undecided, HeardFrom };
    Kind kind = Kind::Undecided;
    std::string name;  // HeardFrom: whose words they are

    friend bool operator==(const NameEvidenceVerdict&, const NameEvidenceVerdict&) = default;
};

class SpeakerConsumerProjection {
public:
    using LabelMap = std::map<std::string, std::string, std::less<>>;

    // A saved meeting. Never fails: a snapshot that does not validate gives no timeline or an empty override
    // layer; refused outputs are logged and fall back to empty outputs under `fallback_authority`.
    static SpeakerConsumerProjection from_persisted(bool legacy, SessionSpeakerAuthorityKind fallback_authority,
                                                    std::optional<SpeakerTimelineSnapshot> timeline,
                                                    std::optional<SpeakerOverrideSnapshot> overrides,
                                                    TranscriptSegmentation segmentation, LabelMap sid_labels,
                                                    LabelMap label_names, SpeakerConsumerLabels labels);

    // The live meeting, from the window's timeline (none before the first delta) and override layer.
    static SpeakerConsumerProjection from_live(SessionSpeakerAuthorityKind authority, const SpeakerTimeline* timeline,
                                               const SpeakerOverrideLayer& overrides,
                                               TranscriptSegmentation segmentation, LabelMap sid_labels,
                                               LabelMap label_names, SpeakerConsumerLabels labels);

    // `Definite` with `key` and its name from `label_names` (the key itself when missing).
    static ConsumerTextAttribution definite_from_display_key(const LabelMap& label_names, std::string_view key,
                                                             bool manual);

    // Who spoke the turn, as the window names it: the user's own turn (key "我") is the user's; a manual correction
    // wins; then the final timeline's attribution; a turn it does not settle (no final timeline yet, none at all,
    // not covered) takes the window's speaker: the timeline heard so far, the automatic attribution, the turn's key.
    // Legacy-compatible meetings keep their stored keys. `fallback_label` is the turn's own speaker key.
    ConsumerTextAttribution text_attribution(std::uint32_t seq, std::string_view fallback_label) const;
    // The speaker as the window shows it, in the UI language ("Me", a name, "Speaker A", ranked names joined for
    // an unclear turn): the label of text and SRT exports and of search hits.
    std::string export_speaker_label(std::uint32_t seq, std::string_view fallback_label) const;
    // The speaker of a citation chip: the self key "我" for the user's own turns (the chip shows the user's side),
    // else the export label.
    std::string citation_speaker_label(std::uint32_t seq, std::string_view fallback_label) const;
    // The label of language-model prompts, and whether it spells the turn out over several speakers.
    std::pair<std::string, bool> prompt_speaker_label_detailed(std::uint32_t seq,
                                                               std::string_view fallback_label) const;
    // The turn's speakers' names in display rank; none when any ranked id has no label.
    std::optional<std::vector<std::string>> ranked_turn_speaker_names(std::uint32_t seq) const;
    std::optional<TurnTextAttribution> turn_text_attribution(std::uint32_t seq, std::string_view text,
                                                             const TurnTimingAnchors& anchors) const;
    NameEvidenceVerdict name_evidence_verdict(std::uint32_t seq, std::string_view text,
                                              const TurnTimingAnchors& anchors, std::string_view evidence,
                                              std::string_view target_label) const;

    const SpeakerOutputs& outputs() const { return m_outputs; }
    const SpeakerOverrideLayer& overrides() const { return m_overrides; }
    const SpeakerConsumerLabels& labels() const { return m_labels; }
    const std::optional<SpeakerTimeline>& timeline() const { return m_timeline; }
    const LabelMap& sid_labels() const { return m_sid_labels; }
    const LabelMap& label_names() const { return m_label_names; }
    TranscriptSegmentation segmentation() const { return m_segmentation; }

private:
    SpeakerConsumerProjection() = default;

    // Stored names, as prompts read them; a blank name counts as none.
    std::string name_of_label(std::string_view label) const;
    std::optional<std::string> name_of_speaker(std::string_view speaker_id) const;
    std::string label_of_speaker(std::string_view speaker_id) const;
    // The window's name of a label, in the UI language.
    std::string shown_name_of_label(std::string_view label) const;
    std::string shown_label(std::uint32_t seq, const ConsumerTextAttribution& attribution) const;
    std::optional<std::vector<std::string>> ranked_turn_speaker_labels(std::uint32_t seq) const;

    SpeakerOutputs m_outputs;
    SpeakerOverrideLayer m_overrides;
    SpeakerConsumerLabels m_labels;
    std::optional<SpeakerTimeline> m_timeline;
    LabelMap m_sid_labels;
    LabelMap m_label_names;
    TranscriptSegmentation m_segmentation = TranscriptSegmentation::Source;
};

// The seven texts of the current UI locale.
SpeakerConsumerLabels localized_speaker_consumer_labels();

TranscriptSegmentation transcript_segmentation(SegmentationMode mode);

// Presenter and FaceToFace record one microphone; their speaker attribution is the legacy-compatible one.
bool single_microphone(SessionMode mode);

// A stored meeting's projection: speaker id -> label from speakers with an id, label -> name from all of them (a
// later speaker wins in both). `single_microphone`: the meeting was recorded in Presenter or FaceToFace mode.
SpeakerConsumerProjection persisted_speaker_consumer_projection(bool legacy, bool single_microphone,
                                                                std::optional<SpeakerTimelineSnapshot> timeline,
                                                                std::optional<SpeakerOverrideSnapshot> overrides,
                                                                const std::vector<PersistedSpeaker>& speakers,
                                                                SegmentationMode segmentation,
                                                                SpeakerConsumerLabels labels);

// The live meeting's projection: every map entry as id -> label, and label -> name ("发言人 {label}" without one).
SpeakerConsumerProjection live_speaker_consumer_projection(const SpeakerMap& map, SessionMode mode,
                                                           const SpeakerTimeline* timeline,
                                                           const SpeakerOverrideLayer& overrides,
                                                           SegmentationMode segmentation);

// The projection of the meeting shown in the detail view. A meeting found among `stored` brings its own authority
// and mode; otherwise (live or just resumed) the window's mode applies, and the meeting counts as legacy only
// without a timeline and with `viewed_legacy` set.
SpeakerConsumerProjection detail_speaker_consumer_projection(const std::vector<PersistedSession>& stored,
                                                             const Session& viewed, bool viewed_legacy,
                                                             SessionMode window_mode, const SpeakerTimeline* timeline,
                                                             const SpeakerOverrideLayer& overrides,
                                                             SegmentationMode segmentation);

}  // namespace halvet::speakers
