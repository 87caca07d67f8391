// The speaker-state reads of ChannelManager: captures, delta pulls, combined snapshots, seeds and restores.
#include "app/core/channel/channel_manager.h"
#include "app/core/channel/combined_snapshots.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace halvet {

namespace {

// Whether the cursor can go on from where it stopped: same channel, its captures still the first ones, and no
// timeline holds fewer revisions than it delivered.
bool cursor_continues(const SpeakerTimelineCursor& cursor, ChannelKind kind,
                      const std::vector<SpeakerTimelineCapture>& captures) {
    // A fresh cursor has no channel, so it fails here and the pull starts over. The size checks
    // must come first, because both loops below index `captures` and `revision_counts` by the
    // cursor's positions: a cursor with two ids against one capture is refused before
    // `captures[1]` is read.
    if (cursor.channel != kind || cursor.capture_ids.size() > captures.size() ||
        cursor.revision_counts.size() != cursor.capture_ids.size()) {
        return false;
    }
    // Ids are compared place by place, so a capture that moved, or one inserted before it, ends
    // the match. New captures may only follow those already seen.
    for (std::size_t i = 0; i < cursor.capture_ids.size(); ++i) {
        if (captures[i].timeline->id() != cursor.capture_ids[i]) {
            return false;
        }
    }
    // The delivered count later serves as an offset into the revisions. With 5 delivered and only
    // 3 held, that offset would lie past the end.
    for (std::size_t i = 0; i < cursor.capture_ids.size(); ++i) {
        const auto count = captures[i].timeline->read([](const SpeakerTimeline& t) { return t.revisions().size(); });
        if (cursor.revision_counts[i] > count) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Archived runs come first and the live run last. The delta cursor remembers captures by this
// position, and revisions are numbered in this order, so changing it would force a reset.
std::vector<SpeakerTimelineCapture> ChannelManager::timeline_captures() const {
    std::vector<SpeakerTimelineCapture> captures = m_timeline_captures;
    if (m_speaker_timeline) {
        captures.push_back(SpeakerTimelineCapture{m_speaker_timeline, m_segment_audio_ranges, m_learning_decisions,
                                                  m_alias_proposal, m_diarizer_completion});
    }
    return captures;
}

// Works on `next` and assigns it to `cursor` only at the end, so an early empty answer leaves the
// caller's position as it was. The exceptions are the two failures that set `invalid`.
std::optional<SpeakerTimelineDelta> ChannelManager::speaker_timeline_delta(
    const std::vector<TranscriptTurnBinding>& bindings, SpeakerTimelineCursor& cursor) const {
    if (cursor.invalid) {
        return std::nullopt;
    }
    const std::vector<SpeakerTimelineCapture> captures = timeline_captures();
    SpeakerTimelineDelta delta;
    SpeakerTimelineCursor next;
    next.channel = m_kind;
    if (cursor_continues(cursor, m_kind, captures)) {
        next.capture_ids = cursor.capture_ids;
        next.revision_counts = cursor.revision_counts;
        next.last_revision = cursor.last_revision;
        next.delivered = cursor.delivered;
    } else {
        // `next` stays at zero here, so every capture counts as unseen and its revisions are sent
        // again, numbered from 1.
        delta.reset = true;
    }
    const bool mic = m_kind == ChannelKind::Mic;
    bool copied = false;
    for (std::size_t i = 0; i < captures.size(); ++i) {
        const LiveTimeline& timeline = *captures[i].timeline;
        // Captures are visited in order, so an index equal to the number of known ids means a
        // capture not met before. Its stored associations are sent this once. The entry is pushed
        // before the reference to its count is taken below, as growing the vector could invalidate
        // that reference.
        if (i == next.capture_ids.size()) {
            next.capture_ids.push_back(timeline.id());
            next.revision_counts.push_back(0);
            timeline.read([&](const SpeakerTimeline& t) {
                const auto& stored = t.transcript_associations();
                delta.associations.insert(delta.associations.end(), stored.begin(), stored.end());
            });
        }
        std::uint64_t& count = next.revision_counts[i];
        // Copies only the undelivered tail, so the mapping and renumbering run after the read has
        // ended. With a count of 3 and 5 revisions held, the last 2 are copied.
        std::vector<SpeakerTimelineRevision> fresh = timeline.read([&](const SpeakerTimeline& t) {
            const auto& all = t.revisions();
            return std::vector<SpeakerTimelineRevision>(all.begin() + static_cast<std::ptrdiff_t>(count), all.end());
        });
        count += fresh.size();
        for (auto& revision : fresh) {
            if (mic) {
                // Fails when a span names speakers but no dominant one. The same revision would
                // come up at the next pull, so the cursor is given up instead of skipping it.
                auto spans = channel::namespace_mic_revision_spans(revision.spans);
                if (!spans) {
                    cursor.invalid = true;
                    return std::nullopt;
                }
                revision.spans = std::move(*spans);
            }
            // One more increment would wrap to 0 and break the rising numbers.
            if (next.last_revision == std::numeric_limits<std::uint64_t>::max()) {
                cursor.invalid = true;
                return std::nullopt;
            }
            // Runs number their revisions independently, so the stored numbers could collide. If
            // the first run delivered 1 to 3, the first revision of the next run becomes 4, also
            // when it arrives in a later pull.
            revision.revision = ++next.last_revision;
            delta.revisions.push_back(std::move(revision));
            copied = true;
        }
    }
    // Before the first delivery there is nothing to bind turns to. Afterwards a pull answers even
    // without new revisions, because the bindings may have gained audio ranges. A reset that finds
    // no revisions also ends here, and the untouched cursor raises it again next time.
    if (!copied && !next.delivered) {
        return std::nullopt;
    }
    // Captures may share one range map, and reading it twice would repeat its associations.
    // Addresses can identify the maps here because `captures` keeps them alive during the loop.
    std::vector<const Locked<SegmentAudioRanges>*> seen_maps;
    for (const auto& capture : captures) {
        const Locked<SegmentAudioRanges>* map = capture.segment_audio_ranges.get();
        if (std::ranges::find(seen_maps, map) != seen_maps.end()) {
            continue;
        }
        seen_maps.push_back(map);
        auto bound =
            map->read([&](const SegmentAudioRanges& ranges) { return channel::bound_ranges(ranges, bindings); });
        delta.associations.insert(delta.associations.end(), bound.begin(), bound.end());
    }
    next.delivered = true;
    cursor = std::move(next);
    return delta;
}

std::optional<SpeakerTimelineSnapshot> ChannelManager::speaker_timeline_snapshot(
    const std::vector<TranscriptTurnBinding>& bindings) const {
    // `false` leaves out revisions whose source is kFinalPassSource.
    return channel::combined_timeline_snapshot(m_kind, timeline_captures(), bindings, false);
}

std::optional<TurnTimingAnchors> ChannelManager::transcript_timing_anchors(TranscriptSegmentation segmentation,
                                                                           const std::string& segment_key) const {
    return m_timing_anchors->read([&](const TimingAnchorMap& anchors) -> std::optional<TurnTimingAnchors> {
        const auto found = anchors.find(SegmentKey{segmentation, segment_key});
        if (found == anchors.end()) {
            return std::nullopt;
        }
        return found->second;
    });
}

std::vector<SharedCannotLinkGraph> ChannelManager::cannot_link_graphs() const {
    std::vector<SharedCannotLinkGraph> graphs = m_cannot_link_history;
    if (m_cannot_link_graph) {
        graphs.push_back(m_cannot_link_graph);
    }
    return graphs;
}

std::optional<CannotLinkSnapshot> ChannelManager::speaker_cannot_link_snapshot() const {
    return channel::combined_cannot_link_snapshot(m_kind, cannot_link_graphs());
}

std::optional<IdentitySuggestionRevision> ChannelManager::speaker_identity_suggestions() const {
    if (!m_identity_suggestions) {
        return std::nullopt;
    }
    std::optional<IdentitySuggestionRevision> revision = m_identity_suggestions->copy();
    if (!revision) {
        return std::nullopt;
    }
    if (m_kind == ChannelKind::Mic) {
        auto mapped = revision->map_speaker_ids(&channel::namespaced_mic_timeline_id);
        if (!mapped) {
            return std::nullopt;
        }
        revision = std::move(*mapped);
    }
    // Checked after the mapping, so the ids judged are the ones returned.
    if (!revision->validate()) {
        return std::nullopt;
    }
    return revision;
}

// Starts from the combined snapshot, whose microphone ids are namespaced, and turns it back into
// the ids the channel's diarizer uses.
std::optional<CannotLinkSnapshot> ChannelManager::speaker_cannot_link_sidecar_seed() const {
    const auto combined = speaker_cannot_link_snapshot();
    if (!combined) {
        return std::nullopt;
    }
    return channel::cannot_link_sidecar_seed(m_kind, *combined);
}

std::optional<FinalSessionReconciliationCapture> ChannelManager::final_session_reconciliation_capture(
    const std::vector<TranscriptTurnBinding>& bindings) const {
    std::vector<SpeakerTimelineCapture> captures = timeline_captures();
    // Without a timeline there is nothing to reconcile, even if cannot-link graphs exist.
    if (captures.empty()) {
        return std::nullopt;
    }
    return FinalSessionReconciliationCapture{
        .captures = std::move(captures),
        .cannot_link_graphs = cannot_link_graphs(),
        .bindings = bindings,
        .audio_fingerprint = m_audio_fingerprint,
        .kind = m_kind,
    };
}

void ChannelManager::reset_speaker_timeline_session() {
    m_timeline_captures.clear();
    m_cannot_link_history.clear();
    m_speaker_timeline.reset();
    m_learning_decisions.reset();
    m_alias_proposal.reset();
    m_diarizer_completion.reset();
    m_cannot_link_graph.reset();
    m_identity_suggestions.reset();
    // These three are replaced, not emptied: a capture handed out earlier shares the old range map
    // and must keep its content.
    m_audio_fingerprint = std::make_shared<DiarizerAudioFingerprint>();
    m_segment_audio_ranges = std::make_shared<Locked<SegmentAudioRanges>>();
    m_timing_anchors = std::make_shared<Locked<TimingAnchorMap>>();
}

// Resets first, so a refused snapshot leaves an empty session and not the previous one.
void ChannelManager::restore_speaker_timeline_session(SpeakerTimelineSnapshot snapshot) {
    reset_speaker_timeline_session();
    auto timeline = SpeakerTimeline::from_snapshot(std::move(snapshot));
    if (!timeline) {
        return;
    }
    // Stored as an archived run, which places it before a later live one. The range map is empty
    // but must exist, since the readers dereference it unchecked.
    m_timeline_captures.push_back(SpeakerTimelineCapture{
        .timeline = std::make_shared<LiveTimeline>(std::move(*timeline)),
        .segment_audio_ranges = std::make_shared<Locked<SegmentAudioRanges>>(),
        .learning_decisions = nullptr,
        .alias_proposal = nullptr,
        .diarizer_completion = std::nullopt,
    });
}

// Call it after restore_speaker_timeline_session, whose reset also clears the graphs and would
// discard the one restored here. A refused snapshot leaves no graph at all.
void ChannelManager::restore_speaker_cannot_link_session(CannotLinkSnapshot snapshot) {
    m_cannot_link_history.clear();
    m_cannot_link_graph.reset();
    auto graph = CannotLinkGraph::from_snapshot(std::move(snapshot));
    if (graph) {
        m_cannot_link_history.push_back(std::make_shared<Locked<CannotLinkGraph>>(std::move(*graph)));
    }
}

}  // namespace halvet
