/*
 * Merges the timelines and cannot-link graphs of a channel's diarizer runs into one snapshot of
 * each kind, and cuts a combined graph back to a seed for one channel. Microphone speaker ids get
 * a prefix before the runs are appended, which keeps them apart from system ids, and the seed
 * removes it again. Data is rebuilt through the timeline and graph classes, and a refused
 * snapshot, revision, decision or pair makes the whole result empty, never partial. The shared
 * timelines and graphs are only read; changes are made to copies.
 */
#include "app/core/channel/combined_snapshots.h"

#include "diarization/speaker_text.h"

#include <cmath>
#include <utility>

namespace halvet::channel {

namespace {

bool is_mic_id(std::string_view id) {
    return id.starts_with(kMicIdPrefix);
}

// Takes off one prefix at most and leaves an id without it unchanged.
std::string strip_mic_prefix(std::string_view id) {
    return std::string(is_mic_id(id) ? id.substr(kMicIdPrefix.size()) : id);
}

// Candidate ids that are blank or unresolved placeholders never get or lose the namespace.
CannotLinkCandidate map_candidate_ids(CannotLinkCandidate candidate, std::string (*map)(std::string_view)) {
    for (auto& id : candidate.speaker_ids) {
        if (speaker_text::is_resolved_speaker_id(id)) {
            id = map(id);
        }
    }
    return candidate;
}

// The graph with every decision and evidence pair passed through `map`; decisions are judged again and equal
// evidence is kept once.
std::optional<CannotLinkGraph> map_graph_ids(const std::vector<CannotLinkDecision>& decisions,
                                             const std::vector<CannotLinkEvidence>& evidence,
                                             std::string (*map)(std::string_view)) {
    CannotLinkGraph mapped;
    for (const auto& decision : decisions) {
        CannotLinkDecision next = decision;
        next.candidate = map_candidate_ids(decision.candidate, map);
        // Derived from the mapped candidate instead of mapping the old pair, so the pair and its
        // candidate cannot disagree.
        next.pair = cannot_link::candidate_pair(next.candidate);
        if (!mapped.apply_decision(std::move(next))) {
            return std::nullopt;
        }
    }
    CannotLinkSnapshot items;
    items.evidence.reserve(evidence.size());
    for (const auto& item : evidence) {
        // Two different ids can become the same one under `map`, and if no pair can be made the
        // whole graph is refused.
        auto pair = SpeakerPair::make(map(item.pair.first), map(item.pair.second));
        if (!pair) {
            return std::nullopt;
        }
        items.evidence.push_back(CannotLinkEvidence{std::move(*pair), item.source_range, item.source, item.confidence});
    }
    if (!mapped.append_snapshot(std::move(items))) {
        return std::nullopt;
    }
    // Mapping can make separate items equal: evidence on a plain id and on its prefixed form both
    // end up on the prefixed form.
    mapped.canonicalize_evidence();
    return mapped;
}

std::string namespaced_mic_id(std::string_view id) {
    return namespaced_mic_timeline_id(id);
}

// Swaps the track prefix instead of stacking a second one: a source with the system prefix, taken
// for the microphone, leaves with the microphone prefix alone. A source with neither prefix gains
// the channel's.
std::string retracked_source(std::string_view source, ChannelKind kind) {
    if (source.starts_with(kMicTrackPrefix)) {
        source.remove_prefix(kMicTrackPrefix.size());
    } else if (source.starts_with(kSystemTrackPrefix)) {
        source.remove_prefix(kSystemTrackPrefix.size());
    }
    return std::string(kind == ChannelKind::Mic ? kMicTrackPrefix : kSystemTrackPrefix) + std::string(source);
}

// Pair-less decisions are observed again under the channel's track; everything else travels unchanged.
std::optional<CannotLinkSnapshot> prepared_for_channel(const CannotLinkGraph& graph, ChannelKind kind) {
    CannotLinkSnapshot kept{.version = kCannotLinkSnapshotVersion, .evidence = graph.evidence(), .decisions = {}};
    // These point into the graph's own decisions, so `graph` must stay unchanged until the second
    // loop is done.
    std::vector<const CannotLinkDecision*> unpaired;
    for (const auto& decision : graph.decisions()) {
        if (decision.pair) {
            kept.decisions.push_back(decision);
        } else {
            unpaired.push_back(&decision);
        }
    }
    auto prepared = CannotLinkGraph::from_snapshot(std::move(kept));
    if (!prepared) {
        return std::nullopt;
    }
    // Pair-less decisions are replayed after all the paired ones, in their own order, each with
    // the threshold it was first judged by.
    for (const auto* decision : unpaired) {
        const float minimum = decision->minimum_confidence;
        // The finite check is needed for NaN, which passes both comparisons. 0 and 1 are accepted,
        // 1.2 is refused.
        if (!std::isfinite(minimum) || minimum < 0.0f || minimum > 1.0f) {
            return std::nullopt;
        }
        CannotLinkCandidate candidate = decision->candidate;
        candidate.source = retracked_source(candidate.source, kind);
        if (!prepared->observe(std::move(candidate), minimum)) {
            return std::nullopt;
        }
    }
    return prepared->snapshot();
}

// Whether a pair belongs to this channel's diarizer: both ids namespaced on the microphone, neither on the system.
bool pair_of_channel(const SpeakerPair& pair, ChannelKind kind) {
    // A pair with one prefixed and one plain id belongs to neither channel.
    if (kind == ChannelKind::Mic) {
        return is_mic_id(pair.first) && is_mic_id(pair.second);
    }
    return !is_mic_id(pair.first) && !is_mic_id(pair.second);
}

}  // namespace

// An id that already has the prefix is returned as it is, so mapping the same data twice does no
// harm.
std::string namespaced_mic_timeline_id(std::string_view id) {
    if (is_mic_id(id)) {
        return std::string(id);
    }
    return std::string(kMicIdPrefix) + std::string(id);
}

std::optional<std::string> namespaced_speaker_id(bool mic, std::optional<std::string> id) {
    if (mic && id) {
        return namespaced_mic_timeline_id(*id);
    }
    return id;
}

// Either every span is mapped or the result is empty. The dominant id and the speaker list go
// through the same function, so a dominant speaker found in the list before is still found there.
std::optional<std::vector<SpeakerSpanSpec>> namespace_mic_revision_spans(const std::vector<SpeakerSpanSpec>& spans) {
    std::vector<SpeakerSpanSpec> out;
    out.reserve(spans.size());
    for (const auto& span : spans) {
        // A span without speakers keeps its range and confidence, but loses any dominant id and is
        // marked Uncertain.
        if (span.speaker_ids.empty()) {
            out.push_back(SpeakerSpanSpec{span.range, {}, std::nullopt, span.confidence, EvidenceQuality::Uncertain});
            continue;
        }
        if (!span.dominant_speaker_id) {
            return std::nullopt;
        }
        SpeakerSpanSpec mapped = span;
        mapped.dominant_speaker_id = namespaced_mic_timeline_id(*span.dominant_speaker_id);
        for (auto& id : mapped.speaker_ids) {
            id = namespaced_mic_timeline_id(id);
        }
        out.push_back(std::move(mapped));
    }
    return out;
}

namespace {

// The microphone form of one run's snapshot: every revision replayed with namespaced spans.
std::optional<SpeakerTimelineSnapshot> namespaced_mic_snapshot(SpeakerTimelineSnapshot snapshot) {
    auto rebuilt = SpeakerTimeline::from_snapshot(std::move(snapshot));
    if (!rebuilt) {
        return std::nullopt;
    }
    SpeakerTimeline namespaced;
    // Replayed in stored order with the original numbers and ranges, because a later revision
    // replaces part of what earlier ones set.
    for (const auto& revision : rebuilt->revisions()) {
        auto spans = namespace_mic_revision_spans(revision.spans);
        if (!spans) {
            return std::nullopt;
        }
        if (!namespaced.replace_range(SpeakerTimelineRevision{revision.revision, revision.replace_range,
                                                              revision.source, std::move(*spans)})) {
            return std::nullopt;
        }
    }
    for (const auto& association : rebuilt->transcript_associations()) {
        // Copied from a timeline that accepted them, so none is refused.
        (void)namespaced.associate_transcript_turn(association.turn, association.audio_range);
    }
    return namespaced.snapshot();
}

}  // namespace

// The result follows the order of the bindings and leaves out turns without a range. The stream is
// part of the key: a range stored for Source under some segment key is not found by a Translation
// binding with the same key.
std::vector<TranscriptAssociation> bound_ranges(const SegmentAudioRanges& ranges,
                                                const std::vector<TranscriptTurnBinding>& bindings) {
    std::vector<TranscriptAssociation> bound;
    for (const auto& binding : bindings) {
        const auto segmentation = transcript_segmentation(binding.segmentation);
        const auto found = ranges.find(SegmentKey{segmentation, binding.segment_key});
        if (found != ranges.end()) {
            bound.push_back({TranscriptTurnRef{segmentation, binding.seq}, found->second});
        }
    }
    return bound;
}

std::optional<SpeakerTimelineSnapshot> combined_timeline_snapshot(ChannelKind kind,
                                                                  const std::vector<SpeakerTimelineCapture>& captures,
                                                                  const std::vector<TranscriptTurnBinding>& bindings,
                                                                  bool final_pass) {
    SpeakerTimeline combined;
    bool any_revision = false;
    for (const auto& capture : captures) {
        // Turns are bound on a copy, so building a snapshot never alters the shared timeline. The
        // copy is complete before the range map is read, so the two locks are not held together.
        SpeakerTimeline copy = capture.timeline->copy();
        capture.segment_audio_ranges->read([&](const SegmentAudioRanges& ranges) {
            for (const auto& bound : bound_ranges(ranges, bindings)) {
                // A turn whose range the copy refuses (empty, reversed) simply stays unbound.
                (void)copy.associate_transcript_turn(bound.turn, bound.audio_range);
            }
        });
        auto snapshot = copy.snapshot();
        // Removed before the microphone replay and before revisions are counted, so a run holding
        // only final-pass revisions counts as having none.
        if (!final_pass) {
            std::erase_if(snapshot.revisions,
                          [](const SpeakerTimelineRevision& revision) { return revision.source == kFinalPassSource; });
        }
        if (kind == ChannelKind::Mic) {
            auto namespaced = namespaced_mic_snapshot(std::move(snapshot));
            if (!namespaced) {
                return std::nullopt;
            }
            snapshot = std::move(*namespaced);
        }
        // Must come before the append, which moves the snapshot away.
        any_revision = any_revision || !snapshot.revisions.empty();
        if (!combined.append_snapshot(std::move(snapshot))) {
            return std::nullopt;
        }
    }
    // Associations alone do not make a snapshot.
    if (!any_revision) {
        return std::nullopt;
    }
    return combined.snapshot();
}

std::optional<CannotLinkSnapshot> combined_cannot_link_snapshot(ChannelKind kind,
                                                                const std::vector<SharedCannotLinkGraph>& graphs) {
    // No graphs gives no answer, whereas graphs that hold nothing still give a snapshot, only
    // without entries.
    if (graphs.empty()) {
        return std::nullopt;
    }
    CannotLinkGraph combined;
    for (const auto& shared : graphs) {
        // The read only takes a snapshot; rebuilding and mapping work on a private graph.
        auto graph =
            CannotLinkGraph::from_snapshot(shared->read([](const CannotLinkGraph& g) { return g.snapshot(); }));
        if (!graph) {
            return std::nullopt;
        }
        if (kind == ChannelKind::Mic) {
            // Ids are namespaced before prepared_for_channel runs, so pair-less decisions are
            // observed again with the prefixed ids.
            auto namespaced = map_graph_ids(graph->decisions(), graph->evidence(), &namespaced_mic_id);
            if (!namespaced) {
                return std::nullopt;
            }
            *graph = std::move(*namespaced);
        }
        auto prepared = prepared_for_channel(*graph, kind);
        if (!prepared || !combined.append_snapshot(std::move(*prepared))) {
            return std::nullopt;
        }
    }
    // Done once after the last run, since different runs may hold the same evidence.
    combined.canonicalize_evidence();
    return combined.snapshot();
}

std::optional<CannotLinkSnapshot> cannot_link_sidecar_seed(ChannelKind kind, const CannotLinkSnapshot& combined) {
    auto graph = CannotLinkGraph::from_snapshot(combined);
    if (!graph) {
        return std::nullopt;
    }
    const auto ours = [kind](const SpeakerPair& pair) { return pair_of_channel(pair, kind); };
    std::vector<CannotLinkDecision> decisions;
    for (const auto& decision : graph->decisions()) {
        // A decision without a pair cannot be assigned to a channel by its ids, so it is kept. One
        // whose pair belongs to the other channel is dropped.
        if (!decision.pair || ours(*decision.pair)) {
            decisions.push_back(decision);
        }
    }
    // Copied into a vector of its own because the filtered graph is a temporary that ends with
    // this statement.
    const std::vector<CannotLinkEvidence> evidence = graph->filter_pairs(ours).evidence();
    // Every pair left here has the prefix on both ids, so stripping treats both sides alike.
    // System ids have no prefix and only need the rebuild below.
    if (kind == ChannelKind::Mic) {
        auto stripped = map_graph_ids(decisions, evidence, &strip_mic_prefix);
        if (!stripped) {
            return std::nullopt;
        }
        return stripped->snapshot();
    }
    auto kept = CannotLinkGraph::from_snapshot(
        CannotLinkSnapshot{.version = kCannotLinkSnapshotVersion, .evidence = evidence, .decisions = decisions});
    if (!kept) {
        return std::nullopt;
    }
    return kept->snapshot();
}

}  // namespace halvet::channel
