/*
 * Works out who spoke each transcript turn and words the answer for exports, citations and
 * prompts, and judges whether a quoted piece of a turn was spoken by a given speaker. A projection
 * is built once by from_persisted() or from_live() and then answers const queries by turn number.
 * text_attribution() settles the speaker; the label methods word its result, and turns without one
 * clear speaker go back to the timeline for a list of names. Names take two steps: m_sid_labels
 * leads from speaker id to label, m_label_names from label to name. The free functions at the end
 * gather these maps and the authority from stored or live data.
 */
#include "app/core/speakers/speaker_consumers.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/speaker_names.h"
#include "app/core/speakers/speaker_models.h"
#include "app/core/store/persisted_session.h"
#include "app/core/view_model/speaker_map.h"
#include "base/log_sink.h"
#include "base/text.h"
#include "diarization/display.h"

#include <fmt/format.h>

#include <algorithm>
#include <type_traits>

namespace halvet::speakers {

namespace {

constexpr std::string_view kLogTarget = "speakers";
// The prompt wording is fixed Chinese text and does not go through i18n, unlike the words in
// SpeakerConsumerLabels.
constexpr std::string_view kSingleSpeakerNote = "〔本段仅一人发言〕";
// Also serves as a marker: prompt_speaker_label_detailed() compares slice texts with it to find
// stretches without a known speaker.
constexpr std::string_view kUnidentified = "未识别";
constexpr std::string_view kOpenMark = "⟪";
constexpr std::string_view kCloseMark = "⟫";
constexpr std::string_view kMicSpeakerPrefix = "mic-";

// The single-microphone modes' attribution comes from the microphone track, every other mode's from the system one.
SpeakerOutputs empty_outputs(std::optional<SessionSpeakerAuthorityKind> authority) {
    SpeakerOutputs outputs;
    // Without an authority the source stays unset; from_persisted() asks for that when the session
    // is legacy.
    if (authority) {
        outputs.authoritative_source = ReconciliationSource{*authority == SessionSpeakerAuthorityKind::LegacyCompatible
                                                                ? ReconciliationTrack::Mic
                                                                : ReconciliationTrack::System,
                                                            ReconciliationClockBasis::SourceAudio};
    }
    return outputs;
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += separator;
        }
        out += parts[i];
    }
    return out;
}

// round(part × 100 / total), halves away from zero; 0 for an empty total.
std::uint64_t whole_percent(std::uint64_t part, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    // Adding total before dividing by twice the total adds one half: 1 of 8 gives (200 + 8) / 16 =
    // 13, from 12.5. Each share is rounded by itself, so three equal parts give 33 each and sum to
    // 99.
    return (part * 200 + total) / (total * 2);
}

// The evidence with every "⟪…⟫" span removed; an unclosed "⟪" stays with the rest.
std::string without_marked_spans(std::string_view evidence) {
    std::string out;
    std::size_t at = 0;
    while (at < evidence.size()) {
        const std::size_t open = evidence.find(kOpenMark, at);
        if (open == std::string_view::npos) {
            break;
        }
        // The search starts behind the opening mark, and the first closing mark ends the span, so
        // marks do not nest. "ab⟪cd⟫ef" becomes "abef". The marks are several bytes long in UTF-8,
        // hence size() rather than 1.
        const std::size_t close = evidence.find(kCloseMark, open + kOpenMark.size());
        if (close == std::string_view::npos) {
            break;
        }
        out.append(evidence.substr(at, open - at));
        at = close + kCloseMark.size();
    }
    out.append(evidence.substr(at));
    return out;
}

// Several speakers, overlapping ones, or a pending boundary: a turn that no one name covers.
bool unclear(const ConsumerTextAttribution& attribution) {
    return std::holds_alternative<ConsumerTextAttribution::Multiple>(attribution.value) ||
           std::holds_alternative<ConsumerTextAttribution::Overlap>(attribution.value) ||
           std::holds_alternative<ConsumerTextAttribution::BoundaryPending>(attribution.value);
}

// The ranges are half-open, so neighbours do not overlap: for [0, 5) and [5, 8) the second test is
// 5 < 5.
bool overlaps(std::size_t a_start, std::size_t a_end, std::size_t b_start, std::size_t b_end) {
    return a_start < b_end && b_start < a_end;
}

}  // namespace

std::string ConsumerTextAttribution::speaker_label(const SpeakerConsumerLabels& labels) const {
    return std::visit(
        [&](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Definite>) {
                return a.name;
            } else if constexpr (std::is_same_v<A, Multiple>) {
                return labels.multiple;
            } else if constexpr (std::is_same_v<A, Overlap>) {
                return labels.overlap;
            } else if constexpr (std::is_same_v<A, BoundaryPending>) {
                return labels.boundary_pending;
            } else if constexpr (std::is_same_v<A, Unresolved>) {
                return labels.unresolved;
            } else {
                // Legacy is the alternative left for this branch. With a name it gets the suffix
                // that marks it as legacy; without one the general word for an unknown speaker is
                // used.
                return a.name ? *a.name + labels.legacy_suffix : labels.legacy_unknown;
            }
        },
        value);
}

SpeakerConsumerProjection SpeakerConsumerProjection::from_persisted(
    bool legacy, SessionSpeakerAuthorityKind fallback_authority, std::optional<SpeakerTimelineSnapshot> timeline,
    std::optional<SpeakerOverrideSnapshot> overrides, TranscriptSegmentation segmentation, LabelMap sid_labels,
    LabelMap label_names, SpeakerConsumerLabels labels) {
    SpeakerConsumerProjection p;
    if (!timeline) {
        p.m_outputs = legacy ? empty_outputs(std::nullopt) : empty_outputs(fallback_authority);
    } else {
        // The outputs' own entry point would rebuild the timeline a second time and fingerprint its whole stored
        // form; the two halves give the same attributions from the one rebuilt timeline.
        auto source = SpeakerOutputs::persisted_final_source(timeline->revisions);
        auto rebuilt = SpeakerTimeline::from_snapshot(std::move(*timeline));
        // A usable source needs a usable timeline, so a failed rebuild turns a good source into an
        // error. The branch below that calls attributions_of() relies on this when it dereferences
        // m_timeline.
        if (source && !rebuilt) {
            SpeakerOutputsError invalid;
            invalid.kind = SpeakerOutputsErrorKind::Timeline;
            invalid.timeline = rebuilt.error();
            source = std::unexpected(std::move(invalid));
        }
        if (rebuilt) {
            p.m_timeline = std::move(*rebuilt);
        }
        // A legacy session gets no authoritative source, but a timeline that was rebuilt stays in
        // m_timeline, so turn_text_attribution() can still use it.
        if (legacy) {
            p.m_outputs = empty_outputs(std::nullopt);
        } else if (source) {
            p.m_outputs = SpeakerOutputs::attributions_of(*source, *p.m_timeline);
        } else {
            log::warn(kLogTarget, "persisted speaker authority rejected: {}", source.error().to_string());
            // Rejecting the source costs just the final attributions. The turns can still be named
            // through the display projection in text_attribution(), from the timeline if it was
            // rebuilt.
            p.m_outputs = empty_outputs(fallback_authority);
        }
    }
    if (overrides) {
        // Overrides that cannot be rebuilt are left out and m_overrides keeps its default value;
        // the projection is built all the same.
        if (auto layer = SpeakerOverrideLayer::from_snapshot(std::move(*overrides))) {
            p.m_overrides = std::move(*layer);
        }
    }
    p.m_labels = std::move(labels);
    p.m_sid_labels = std::move(sid_labels);
    p.m_label_names = std::move(label_names);
    p.m_segmentation = segmentation;
    return p;
}

SpeakerConsumerProjection SpeakerConsumerProjection::from_live(SessionSpeakerAuthorityKind authority,
                                                               const SpeakerTimeline* timeline,
                                                               const SpeakerOverrideLayer& overrides,
                                                               TranscriptSegmentation segmentation, LabelMap sid_labels,
                                                               LabelMap label_names, SpeakerConsumerLabels labels) {
    SpeakerConsumerProjection p;
    p.m_outputs = empty_outputs(authority);
    // A live timeline without any revision yet has nothing to attribute: every turn stays unresolved. The live
    // timeline was validated as it was built, so it is attributed as it is, without a rebuild or a fingerprint.
    if (timeline != nullptr && !timeline->revisions().empty()) {
        // The dereference holds because empty_outputs() fills in the source whenever it is given
        // an authority, and from_live() passes one on every call.
        const ReconciliationSource declared = *p.m_outputs.authoritative_source;
        if (auto checked = SpeakerOutputs::check_declared_source(declared, timeline->revisions())) {
            p.m_outputs = SpeakerOutputs::attributions_of(declared, *timeline);
        } else {
            log::error(kLogTarget, "validated live speaker timeline must retain its declared source: {}",
                       checked.error().to_string());
        }
        // The timeline is copied, so the projection does not depend on the caller's object
        // afterwards. This also happens when the source check failed, which leaves the outputs
        // empty but the spans available.
        p.m_timeline = *timeline;
    }
    p.m_overrides = overrides;
    p.m_labels = std::move(labels);
    p.m_sid_labels = std::move(sid_labels);
    p.m_label_names = std::move(label_names);
    p.m_segmentation = segmentation;
    return p;
}

ConsumerTextAttribution SpeakerConsumerProjection::definite_from_display_key(const LabelMap& label_names,
                                                                             std::string_view key, bool manual) {
    const auto found = label_names.find(key);
    // A blank name counts as no name, and the key itself is shown. The key is kept beside the name
    // because shown_label() and citation_speaker_label() look at it again.
    const bool named = found != label_names.end() && !text::is_blank(found->second);
    return {ConsumerTextAttribution::Definite{std::string(key), named ? found->second : std::string(key), manual}};
}

std::string SpeakerConsumerProjection::name_of_label(std::string_view label) const {
    const auto found = m_label_names.find(label);
    return found == m_label_names.end() || text::is_blank(found->second) ? std::string(label) : found->second;
}

// Unlike label_of_speaker(), which falls back to the id, this reports an id without a label as
// absent. prompt_speaker_label_detailed() uses that to drop its breakdown rather than put a raw id
// in the prompt.
std::optional<std::string> SpeakerConsumerProjection::name_of_speaker(std::string_view speaker_id) const {
    const auto found = m_sid_labels.find(speaker_id);
    if (found == m_sid_labels.end()) {
        return std::nullopt;
    }
    return name_of_label(found->second);
}

std::string SpeakerConsumerProjection::label_of_speaker(std::string_view speaker_id) const {
    const auto found = m_sid_labels.find(speaker_id);
    return found == m_sid_labels.end() ? std::string(speaker_id) : found->second;
}

// Gives the name in the form meant for readers, through the display functions of model::, whereas
// name_of_label() returns the stored name or the bare label.
std::string SpeakerConsumerProjection::shown_name_of_label(std::string_view label) const {
    const auto found = m_label_names.find(label);
    if (found == m_label_names.end()) {
        return model::speaker_display_name({}, label);
    }
    // A speaker heard on the user's microphone reads as on-site, as in the window.
    const bool onsite = std::any_of(m_sid_labels.begin(), m_sid_labels.end(), [&](const auto& entry) {
        return entry.second == label && entry.first.starts_with(kMicSpeakerPrefix);
    });
    return model::resolved_speaker_display_name(label, found->second, onsite);
}

// The first rule that applies wins: the user's own key, a manual correction, the authoritative
// attribution, then what the window would show. The order matters: with the attribution ahead of
// the correction, a turn the user has fixed would go back to the diarizer's speaker.
ConsumerTextAttribution SpeakerConsumerProjection::text_attribution(std::uint32_t seq,
                                                                    std::string_view fallback_label) const {
    const TranscriptTurnRef turn{m_segmentation, seq};
    // The user's own turns come from the user's microphone, which the other track's speakers never cover.
    if (fallback_label == model::kSelfSpeakerKey) {
        return definite_from_display_key(m_label_names, fallback_label, false);
    }
    // The user's correction is the turn's speaker whatever the diarizer heard, as the window shows it.
    if (const ManualSpeakerOverride* manual = m_overrides.manual_for(turn)) {
        return definite_from_display_key(m_label_names, manual->speaker_id, true);
    }
    const auto answer = m_outputs.authoritative_attribution_for(turn);
    // No answer differs from an Unresolved answer. Here the fallback label is the best there is,
    // and it is returned as Legacy so that the wording can mark it; an Unresolved answer goes on
    // to the display projection below.
    if (!answer) {
        return {ConsumerTextAttribution::Legacy{std::string(fallback_label), name_of_label(fallback_label)}};
    }
    switch (answer->kind) {
        case TranscriptAttributionKind::Single: {
            // front() on an empty list would be undefined behaviour, so a Single answer without
            // ids is carried on as an empty id.
            const std::string id = answer->speaker_ids.empty() ? std::string() : answer->speaker_ids.front();
            return definite_from_display_key(m_label_names, label_of_speaker(id), false);
        }
        case TranscriptAttributionKind::Multiple:
            return {ConsumerTextAttribution::Multiple{answer->speaker_ids}};
        case TranscriptAttributionKind::Overlap:
            return {ConsumerTextAttribution::Overlap{answer->speaker_ids}};
        case TranscriptAttributionKind::BoundaryPending:
            return {ConsumerTextAttribution::BoundaryPending{answer->speaker_ids}};
        case TranscriptAttributionKind::Unresolved:
            break;
    }
    // No final timeline settles the turn (none yet, none at all, or it does not cover the turn): the speaker the
    // window shows, from the timeline heard so far, the automatic attribution or the turn's own key.
    const std::optional<std::string> key =
        fallback_label.empty() ? std::nullopt : std::optional<std::string>(fallback_label);
    const display::SpeakerDisplayProjection shown = display::project_speaker_display(
        m_timeline ? &*m_timeline : nullptr, m_overrides, turn, display::TurnState::Settled, key);
    if (!shown.primary) {
        return {ConsumerTextAttribution::Unresolved{}};
    }
    // A primary speaker taken from the turn's key is already a label, since it is the fallback
    // label passed in above. Other sources give speaker ids, which m_sid_labels has to translate
    // first.
    const std::string label =
        shown.source == display::DisplaySource::TurnKey ? *shown.primary : label_of_speaker(*shown.primary);
    return definite_from_display_key(m_label_names, label, false);
}

std::optional<std::vector<std::string>> SpeakerConsumerProjection::ranked_turn_speaker_labels(std::uint32_t seq) const {
    // The turn's own key is withheld here, so the ranking rests on the timeline and the overrides
    // alone.
    const display::SpeakerDisplayProjection shown =
        display::project_speaker_display(m_timeline ? &*m_timeline : nullptr, m_overrides, {m_segmentation, seq},
                                         display::TurnState::Settled, std::nullopt);
    if (shown.speakers.empty()) {
        return std::nullopt;
    }
    std::vector<std::string> labels;
    labels.reserve(shown.speakers.size());
    for (const std::string& id : shown.speakers) {
        const auto label = m_sid_labels.find(id);
        if (label == m_sid_labels.end()) {
            // One id without a label voids the whole list. Leaving it out would give a list that
            // names too few speakers, and callers use the size as the number of people who spoke.
            return std::nullopt;
        }
        labels.push_back(label->second);
    }
    return labels;
}

std::optional<std::vector<std::string>> SpeakerConsumerProjection::ranked_turn_speaker_names(std::uint32_t seq) const {
    auto names = ranked_turn_speaker_labels(seq);
    if (names) {
        // The labels are replaced in place, so the names keep the ranking.
        for (std::string& label : *names) {
            label = name_of_label(label);
        }
    }
    return names;
}

std::string SpeakerConsumerProjection::export_speaker_label(std::uint32_t seq, std::string_view fallback_label) const {
    return shown_label(seq, text_attribution(seq, fallback_label));
}

std::string SpeakerConsumerProjection::citation_speaker_label(std::uint32_t seq,
                                                              std::string_view fallback_label) const {
    const ConsumerTextAttribution attribution = text_attribution(seq, fallback_label);
    const auto* definite = std::get_if<ConsumerTextAttribution::Definite>(&attribution.value);
    // The user's own turns are cited by their key instead of a shown name. Other turns are worded
    // exactly as in an export.
    if (definite != nullptr && definite->display_key == model::kSelfSpeakerKey) {
        return definite->display_key;
    }
    return shown_label(seq, attribution);
}

std::string SpeakerConsumerProjection::shown_label(std::uint32_t seq,
                                                   const ConsumerTextAttribution& attribution) const {
    const auto& value = attribution.value;
    if (const auto* definite = std::get_if<ConsumerTextAttribution::Definite>(&value)) {
        return shown_name_of_label(definite->display_key);
    }
    if (const auto* legacy = std::get_if<ConsumerTextAttribution::Legacy>(&value); legacy && legacy->label) {
        return shown_name_of_label(*legacy->label) + m_labels.legacy_suffix;
    }
    // A turn without one clear speaker lists its names when at least two are known: labels A and B
    // give both shown names with the localized separator between them. With fewer, or with an id
    // that has no label, the general word for its kind is returned at the end.
    if (unclear(attribution)) {
        if (auto labels = ranked_turn_speaker_labels(seq); labels && labels->size() >= 2) {
            for (std::string& label : *labels) {
                label = shown_name_of_label(label);
            }
            return join(*labels, m_labels.list_separator);
        }
    }
    return attribution.speaker_label(m_labels);
}

// The flag in the result is true just for the full breakdown with times and shares. When a piece
// of it is lacking, such as the ranking, the timeline, the turn's association, a speaker's label
// or a span inside the turn, the general label comes back with false.
std::pair<std::string, bool> SpeakerConsumerProjection::prompt_speaker_label_detailed(
    std::uint32_t seq, std::string_view fallback_label) const {
    const ConsumerTextAttribution attribution = text_attribution(seq, fallback_label);
    std::string label = attribution.speaker_label(m_labels);
    if (!unclear(attribution)) {
        return {label + std::string(kSingleSpeakerNote), false};
    }
    const TranscriptTurnRef turn{m_segmentation, seq};
    const auto ranked = ranked_turn_speaker_names(seq);
    if (!ranked || !m_timeline) {
        return {std::move(label), false};
    }
    const auto association = m_timeline->association_for_turn(turn);
    if (!association) {
        return {std::move(label), false};
    }

    struct Slice {
        std::string text;
        std::uint64_t start_ms = 0;
        std::uint64_t end_ms = 0;
    };
    std::vector<Slice> slices;
    const AudioRange range = association->audio_range;
    for (const SpeakerSpan& span : m_timeline->speaker_spans_for_turn(turn)) {
        // Each span is cut to the turn's own audio. For a turn from 10000 to 16000 ms, a span from
        // 8000 to 12000 counts from 10000 to 12000. One that ends at 10000 has nothing left and is
        // skipped, which also keeps the unsigned lengths below from wrapping around.
        const std::uint64_t start = std::max(range.start_ms, span.range.start_ms);
        const std::uint64_t end = std::min(range.end_ms, span.range.end_ms);
        if (end <= start) {
            continue;
        }
        std::string text;
        if (span.speaker_ids.empty()) {
            text = kUnidentified;
        } else {
            std::vector<std::string> names;
            names.reserve(span.speaker_ids.size());
            for (const std::string& id : span.speaker_ids) {
                auto name = name_of_speaker(id);
                if (!name) {
                    return {std::move(label), false};
                }
                names.push_back(std::move(*name));
            }
            text = join(names, "、");
        }
        // Spans that touch and name the same speakers become one slice: 0 to 2000 and 2000 to 5000
        // give 0 to 5000. A gap between them keeps them apart, so silence is not counted as
        // speech.
        if (!slices.empty() && slices.back().end_ms == start && slices.back().text == text) {
            slices.back().end_ms = end;
        } else {
            slices.push_back({std::move(text), start, end});
        }
    }
    if (slices.empty()) {
        return {std::move(label), false};
    }
    const bool unidentified =
        std::any_of(slices.begin(), slices.end(), [](const Slice& s) { return s.text == kUnidentified; });
    // Once the spans are cut to the turn, a turn marked unclear can turn out to have one speaker,
    // and it is then labelled like any single-speaker turn. An unidentified slice rules this out,
    // since someone else may have spoken there.
    if (!unidentified && ranked->size() == 1) {
        return {ranked->front() + std::string(kSingleSpeakerNote), false};
    }
    // The total is the sum of the slices and not the length of the turn, so the shares relate to
    // attributed time and gaps are left out.
    std::uint64_t total_ms = 0;
    for (const Slice& slice : slices) {
        total_ms += slice.end_ms - slice.start_ms;
    }
    std::vector<std::string> parts;
    parts.reserve(slices.size());
    for (const Slice& slice : slices) {
        const std::uint64_t ms = slice.end_ms - slice.start_ms;
        // With 4000 ms for A and 2000 ms for B the total is 6000, and the parts read "A 4.0 秒≈67%"
        // and "B 2.0 秒≈33%".
        parts.push_back(
            fmt::format("{} {:.1f} 秒≈{}%", slice.text, static_cast<double>(ms) / 1000.0, whole_percent(ms, total_ms)));
    }
    return {fmt::format("{}〔本段 {:.1f} 秒、{} 人发言，未按人切分，按先后：{}〕", join(*ranked, "、"),
                        static_cast<double>(total_ms) / 1000.0, ranked->size(), join(parts, "，")),
            true};
}

std::optional<TurnTextAttribution> SpeakerConsumerProjection::turn_text_attribution(
    std::uint32_t seq, std::string_view text, const TurnTimingAnchors& anchors) const {
    if (!m_timeline) {
        return std::nullopt;
    }
    const TranscriptTurnRef turn{m_segmentation, seq};
    const auto association = m_timeline->association_for_turn(turn);
    if (!association) {
        return std::nullopt;
    }
    // The spans go in uncut, with the bounds of the turn's audio beside them. A turn whose spans
    // are empty still gets an answer; nullopt means that there is no timeline or no association
    // for the turn.
    std::vector<SpeakerStretch> stretches;
    for (const SpeakerSpan& span : m_timeline->speaker_spans_for_turn(turn)) {
        stretches.push_back(SpeakerStretch::from_span(span));
    }
    return text_range::attribute_turn_text(text, association->audio_range.start_ms, association->audio_range.end_ms,
                                           stretches, anchors);
}

// Checks run from the quote to the speakers: the quote must have one place in the turn, the label
// must have ids, and the text must be divided among speakers. After that the target is looked for
// before anyone else.
NameEvidenceVerdict SpeakerConsumerProjection::name_evidence_verdict(std::uint32_t seq, std::string_view text,
                                                                     const TurnTimingAnchors& anchors,
                                                                     std::string_view evidence,
                                                                     std::string_view target_label) const {
    using Kind = NameEvidenceVerdict::Kind;
    const std::string cleaned_text = without_marked_spans(evidence);
    const std::string_view cleaned = text::trim(cleaned_text);
    if (cleaned.empty()) {
        return {Kind::NoEvidence, {}};
    }
    const std::size_t first = text.find(cleaned);
    // The quote has to occur once. If it is found again behind the first match, there is no
    // telling which place was meant, so it counts as no evidence.
    if (first == std::string_view::npos || text.find(cleaned, first + cleaned.size()) != std::string_view::npos) {
        return {Kind::NoEvidence, {}};
    }
    // find() works in bytes while the speaker ranges are compared in code points. With two Chinese
    // characters (6 bytes) before a quote of three, s is 2 and e is 5.
    const std::size_t s = text::code_point_count(text.substr(0, first));
    const std::size_t e = s + text::code_point_count(cleaned);

    std::vector<std::string_view> targets;
    // Several speaker ids can share a label, and each of them counts as the target. The views
    // point into the keys of m_sid_labels, which does not change during this call.
    for (const auto& [id, label] : m_sid_labels) {
        if (label == target_label) {
            targets.push_back(id);
        }
    }
    if (targets.empty()) {
        return {Kind::Undecided, {}};
    }
    const auto attribution = turn_text_attribution(seq, text, anchors);
    if (!attribution) {
        return {Kind::Undecided, {}};
    }
    if (!attribution->divided) {
        return {Kind::Unaligned, {}};
    }
    const auto is_target = [&](std::string_view id) {
        return std::find(targets.begin(), targets.end(), id) != targets.end();
    };
    // This pass must finish before the next one starts: any overlap with the target outweighs
    // other speakers, even if their stretches come earlier in the list.
    for (const SpeakerTextRange& stretch : attribution->speaker_ranges) {
        if (is_target(stretch.speaker_id) && overlaps(stretch.start, stretch.end, s, e)) {
            return {Kind::HeardFromTarget, {}};
        }
    }
    // The verdict starts as NoOtherSpeaker and becomes OverlapsOther at the first other speaker
    // the quote touches. The loop then goes on, because a later stretch may still hold the quote
    // in its middle and settle it as HeardFrom.
    NameEvidenceVerdict verdict{Kind::NoOtherSpeaker, {}};
    for (const SpeakerTextRange& stretch : attribution->speaker_ranges) {
        if (is_target(stretch.speaker_id) || !overlaps(stretch.start, stretch.end, s, e)) {
            continue;
        }
        verdict = {Kind::OverlapsOther, {}};
        // The middle 60% of the stretch: a margin of a fifth of its length (halves away from zero) on each side.
        const std::size_t margin = ((stretch.end - stretch.start) * 2 + 5) / 10;
        // For a stretch [0, 20) the margin is (40 + 5) / 10 = 4, so the quote must lie within 4 to
        // 16: [5, 9) is HeardFrom, [2, 6) stays OverlapsOther. A stretch of length 2 has margin 0.
        if (stretch.start + margin <= s && e + margin <= stretch.end) {
            return {Kind::HeardFrom, name_of_speaker(stretch.speaker_id).value_or(stretch.speaker_id)};
        }
    }
    return verdict;
}

SpeakerConsumerLabels localized_speaker_consumer_labels() {
    // The values are matched to the fields by position, so their order must follow the declaration
    // of SpeakerConsumerLabels. The texts are fetched at the time of the call and stored in the
    // projection.
    return SpeakerConsumerLabels{
        i18n::tr("detail.speaker_attribution_multiple"),
        i18n::tr("detail.speaker_attribution_overlap"),
        i18n::tr("detail.speaker_attribution_boundary_pending"),
        i18n::tr("detail.speaker_attribution_unresolved"),
        i18n::tr("detail.speaker_attribution_legacy_unknown"),
        i18n::tr("detail.speaker_attribution_legacy_suffix"),
        i18n::tr("detail.speaker_list_separator"),
    };
}

TranscriptSegmentation transcript_segmentation(SegmentationMode mode) {
    return mode == SegmentationMode::Translation ? TranscriptSegmentation::Translation : TranscriptSegmentation::Source;
}

// The result selects the track: true leads to LegacyCompatible, for which empty_outputs() names
// the microphone track, and false to SpeakerSpans with the system track.
bool single_microphone(SessionMode mode) {
    return mode == SessionMode::Presenter || mode == SessionMode::FaceToFace;
}

SpeakerConsumerProjection persisted_speaker_consumer_projection(bool legacy, bool single_microphone,
                                                                std::optional<SpeakerTimelineSnapshot> timeline,
                                                                std::optional<SpeakerOverrideSnapshot> overrides,
                                                                const std::vector<PersistedSpeaker>& speakers,
                                                                SegmentationMode segmentation,
                                                                SpeakerConsumerLabels labels) {
    SpeakerConsumerProjection::LabelMap sid_labels;
    SpeakerConsumerProjection::LabelMap label_names;
    for (const PersistedSpeaker& speaker : speakers) {
        // A speaker without an id still gets a name for its label, but no timeline span can lead
        // to it. When a key or id occurs twice, the later entry replaces the earlier one.
        if (!speaker.sid.empty()) {
            sid_labels.insert_or_assign(speaker.sid, speaker.key);
        }
        label_names.insert_or_assign(speaker.key, speaker.name);
    }
    // LegacyCompatible is chosen here for single-microphone sessions and is independent of the
    // legacy flag, which is passed beside it and decides whether an authoritative source is used
    // at all.
    return SpeakerConsumerProjection::from_persisted(
        legacy,
        single_microphone ? SessionSpeakerAuthorityKind::LegacyCompatible : SessionSpeakerAuthorityKind::SpeakerSpans,
        std::move(timeline), std::move(overrides), speakers::transcript_segmentation(segmentation),
        std::move(sid_labels), std::move(label_names), std::move(labels));
}

SpeakerConsumerProjection live_speaker_consumer_projection(const SpeakerMap& map, SessionMode mode,
                                                           const SpeakerTimeline* timeline,
                                                           const SpeakerOverrideLayer& overrides,
                                                           SegmentationMode segmentation) {
    SpeakerConsumerProjection::LabelMap sid_labels;
    SpeakerConsumerProjection::LabelMap label_names;
    for (SpeakerMapEntry& entry : map.entries_sorted()) {
        label_names.insert_or_assign(entry.info.label, entry.info.display_name
                                                           ? std::move(*entry.info.display_name)
                                                           : model::automatic_speaker_name(entry.info.label));
        // The label is moved last, since both arguments of the call above still read it. Moving it
        // earlier could file the name under an empty label.
        sid_labels.insert_or_assign(std::move(entry.id), std::move(entry.info.label));
    }
    return SpeakerConsumerProjection::from_live(
        speakers::single_microphone(mode) ? SessionSpeakerAuthorityKind::LegacyCompatible
                                          : SessionSpeakerAuthorityKind::SpeakerSpans,
        timeline, overrides, speakers::transcript_segmentation(segmentation), std::move(sid_labels),
        std::move(label_names), speakers::localized_speaker_consumer_labels());
}

SpeakerConsumerProjection detail_speaker_consumer_projection(const std::vector<PersistedSession>& stored,
                                                             const Session& viewed, bool viewed_legacy,
                                                             SessionMode window_mode, const SpeakerTimeline* timeline,
                                                             const SpeakerOverrideLayer& overrides,
                                                             SegmentationMode segmentation) {
    // This first guess serves a session without a stored record: a timeline at hand rules legacy
    // out, whatever viewed_legacy says.
    bool legacy = timeline == nullptr && viewed_legacy;
    SessionMode mode = window_mode;
    const auto record =
        std::find_if(stored.begin(), stored.end(), [&](const PersistedSession& s) { return s.id == viewed.id; });
    // A stored record replaces both guesses, so a session is attributed by the mode it was
    // recorded in even when the window is in another one.
    if (record != stored.end()) {
        legacy = record->speaker_authority == SessionSpeakerAuthorityKind::LegacyCompatible;
        mode = record->mode;
    }
    std::vector<PersistedSpeaker> speakers;
    speakers.reserve(viewed.speakers.size());
    // The speakers come from the viewed session and not from the stored record, so the names are
    // those the view holds at this moment.
    for (const Speaker& speaker : viewed.speakers) {
        speakers.push_back(db::speaker_from_model(speaker));
    }
    // Live objects are turned into snapshots to go through the same path as stored ones, so the
    // timeline is rebuilt and its source determined anew. A null timeline becomes nullopt and
    // leads to empty outputs.
    return persisted_speaker_consumer_projection(
        legacy, speakers::single_microphone(mode),
        timeline ? std::optional<SpeakerTimelineSnapshot>(timeline->snapshot()) : std::nullopt, overrides.snapshot(),
        speakers, segmentation, speakers::localized_speaker_consumer_labels());
}

}  // namespace halvet::speakers
