/*
 * Brings a meeting's save job up to date with what the diarizers know at its end, then works out
 * which speakers disappeared by it. It waits for the diarizers within one time limit, refreshes
 * the timeline, the cannot-link evidence and the reconciliation input, and moves turns to the
 * speaker that the whole timeline gives their audio. Speakers left without turns come back as a
 * list, which is matched against the stored rows to build merge records, and these in turn correct
 * the shown speakers and their count. The save job is changed in place, while the live sets are
 * worked on as a copy.
 */
#include "app/core/live/final_speakers.h"

#include "app/core/channel/combined_snapshots.h"
#include "app/core/live/live_turn_updates.h"
#include "app/core/live/meeting_end.h"
#include "base/clock.h"

#include <algorithm>
#include <utility>

namespace halvet {

namespace {

std::optional<AudioRange> audio_range_of(const FinalSessionReconciliationCapture& capture,
                                         SegmentationMode segmentation, const std::string& key) {
    const SegmentKey wanted{transcript_segmentation(segmentation), key};
    for (const auto& run : capture.captures) {
        // The range is copied out inside the callback, so no reference into the shared map leaves
        // it. The first run that knows the segment answers, and later runs are not asked.
        auto range = run.segment_audio_ranges->read([&](const SegmentAudioRanges& ranges) -> std::optional<AudioRange> {
            const auto found = ranges.find(wanted);
            return found != ranges.end() ? std::optional<AudioRange>(found->second) : std::nullopt;
        });
        if (range) {
            return range;
        }
    }
    return std::nullopt;
}

// Takes an optional because the other channel may have no capture; no capture then reads the same
// as no evidence.
std::optional<CannotLinkSnapshot> evidence_of(const std::optional<FinalSessionReconciliationCapture>& capture) {
    if (!capture) {
        return std::nullopt;
    }
    return channel::combined_cannot_link_snapshot(capture->kind, capture->cannot_link_graphs);
}

// Each turn of the channel takes the speaker that the whole timeline gives its audio, when that one has a label.
std::vector<EmptiedSpeaker> relabel_turns(MeetingSaveJob& job, const FinalSpeakers& settle,
                                          const SpeakerTimeline& timeline, std::uint64_t epoch_ms) {
    // Overrides that cannot be read back leave the job's turns and overrides as they were, and no
    // speaker counts as emptied.
    auto layer = SpeakerOverrideLayer::from_snapshot(job.overrides);
    if (!layer) {
        return {};
    }
    LiveSets sets = settle.sets;
    RelabelLedger moved;
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        const LiveSet& set = live_set(sets, segmentation);
        // Turns and keys are parallel lists; the shorter one bounds the loop, so a turn without a
        // key is never looked up.
        const std::size_t count = std::min(set.turns.size(), set.segment_keys.size());
        for (std::size_t i = 0; i < count; ++i) {
            const Turn& turn = set.turns[i];
            // Copied, because apply_relabel below gets the same sets to change while it still
            // needs the key.
            const std::string key = set.segment_keys[i];
            if (turn.role != Role::Peer || turn.self || key.empty()) {
                continue;
            }
            const auto range = audio_range_of(settle.capture, segmentation, key);
            // Each step may come up empty: no audio range, no speaker for it, or no label for that
            // speaker. The turn then keeps the speaker it has, as it does when the label is
            // already right.
            const auto speaker = range ? timeline.compatibility_speaker(range->start_ms, range->end_ms) : std::nullopt;
            const auto label = speaker ? settle.labels.find(*speaker) : settle.labels.end();
            if (label == settle.labels.end() || label->second == turn.speaker) {
                continue;
            }
            auto relabel = apply_relabel(sets, *layer, segmentation, key, label->second, epoch_ms, 0);
            if (relabel && relabel->speaker_changed) {
                note_relabel(moved, relabel->old_speaker, relabel->turn->speaker, segmentation, relabel->turn->seq);
            }
        }
    }
    settle_provisional_turns(sets);
    // Has to read the sets before the two moves below take their turns away.
    std::vector<EmptiedSpeaker> emptied = emptied_speakers(moved, sets);
    job.translation_turns = std::move(live_set(sets, SegmentationMode::Translation).turns);
    job.source_turns = std::move(live_set(sets, SegmentationMode::Source).turns);
    job.overrides = layer->snapshot();
    return emptied;
}

}  // namespace

std::vector<EmptiedSpeaker> settle_final_speakers(MeetingSaveJob& job, const FinalSpeakers& settle,
                                                  std::chrono::milliseconds limit, std::uint64_t epoch_ms) {
    const FinalSessionReconciliationCapture& capture = settle.capture;
    // Both channels share one limit. With 1000 ms, a first wait of 700 leaves 300 for the other
    // channel, and a first wait that overruns leaves 0 rather than a negative time.
    const std::uint64_t start = clock::monotonic_ms();
    // Bounded wait: a diarizer that has not finished by then is saved as it stands.
    (void)capture.wait_for_diarizers(limit);
    if (settle.other) {
        // Whatever is left of the same bound.
        const auto spent = std::chrono::milliseconds(clock::monotonic_ms() - start);
        // Bounded wait, as above.
        (void)settle.other->wait_for_diarizers(spent < limit ? limit - spent : std::chrono::milliseconds(0));
    }
    const auto bindings = live_transcript_bindings(settle.sets);
    // Without a snapshot the job keeps the timeline it came with.
    if (auto live = channel::combined_timeline_snapshot(capture.kind, capture.captures, bindings, false)) {
        job.timeline = std::move(live);
    }
    // The evidence as it stands now; what the meeting's end saw when the graphs give none.
    auto own = evidence_of(settle.capture);
    auto other = evidence_of(settle.other);
    // The own evidence goes first for the system channel and second otherwise. The merge comes
    // before the fallback below, so older evidence reaches only the reconciliation input and not
    // the saved links.
    if (auto merged =
            capture.kind == ChannelKind::System ? merged_cannot_links(own, other) : merged_cannot_links(other, own)) {
        job.cannot_links = std::move(merged);
    }
    if (!own) {
        own = settle.evidence;
    }
    // Cleared first, so that an input built from an earlier timeline is not saved beside the new
    // one. It stays empty when there is no key or no timeline.
    job.input.reset();
    if (settle.key && job.timeline) {
        job.input = reconciliation_input(*settle.key, *job.timeline, std::move(own));
    }
    if (auto whole = channel::combined_timeline_snapshot(capture.kind, capture.captures, bindings)) {
        if (auto timeline = SpeakerTimeline::from_snapshot(std::move(*whole))) {
            return relabel_turns(job, settle, *timeline, epoch_ms);
        }
    }
    // Without a usable whole timeline the turns stay as they are, though the timeline, evidence
    // and input set above remain in the job.
    return {};
}

// Joins the merges with and without a record, since both kinds of speaker have to leave the list
// and the count.
std::vector<std::string> FinalPassMerges::keys() const {
    std::vector<std::string> keys = unseen_keys;
    for (const HistoryMergeRecord& record : records) {
        keys.push_back(record.merged.key);
    }
    return keys;
}

FinalPassMerges final_pass_merges(const std::string& session_id, const std::vector<EmptiedSpeaker>& emptied,
                                  const std::vector<PersistedSpeaker>& rows, const std::set<std::string>& shown) {
    FinalPassMerges merges;
    for (const EmptiedSpeaker& speaker : emptied) {
        const auto merged = std::ranges::find(rows, speaker.merged_label, &PersistedSpeaker::key);
        const auto target = std::ranges::find(rows, speaker.target_label, &PersistedSpeaker::key);
        // The banner and its undo know a merged speaker by its id; a named one is a person, not a stray voice.
        if (merged == rows.end() || target == rows.end() || merged->sid.empty() || merged->display_name_user_set ||
            merged->person_id) {
            continue;
        }
        // A speaker that was not on display gets no record and so nothing to undo; its key is kept
        // only so that the row can be removed.
        if (!shown.contains(merged->key)) {
            merges.unseen_keys.push_back(merged->key);
            continue;
        }
        merges.records.push_back(HistoryMergeRecord{.session_id = session_id,
                                                    .merged = *merged,
                                                    .target_key = target->key,
                                                    .target_name = target->name,
                                                    .moved = speaker.moved,
                                                    .voiceprints = {},
                                                    .rejected_person = std::nullopt});
    }
    return merges;
}

std::vector<Speaker> settled_speakers(std::vector<Speaker> shown, const std::vector<PersistedSpeaker>& stored,
                                      const FinalPassMerges& merges) {
    const std::vector<std::string> merged = merges.keys();
    std::erase_if(shown,
                  [&](const Speaker& speaker) { return std::ranges::find(merged, speaker.label) != merged.end(); });
    for (Speaker& speaker : shown) {
        // A speaker without a stored row keeps the figures it was shown with.
        if (auto row = std::ranges::find(stored, speaker.label, &PersistedSpeaker::key); row != stored.end()) {
            speaker.turns = row->turns;
            speaker.talk_pct = row->talk_pct;
        }
    }
    return shown;
}

std::uint32_t settled_speaker_count(std::uint32_t counted, const std::vector<PersistedSpeaker>& rows,
                                    const FinalPassMerges& merges) {
    const std::vector<std::string> merged = merges.keys();
    // Counts rows rather than keys, so a key that appears twice among the merges does not take its
    // row off twice.
    const auto gone = static_cast<std::uint32_t>(std::ranges::count_if(
        rows, [&](const PersistedSpeaker& row) { return std::ranges::find(merged, row.key) != merged.end(); }));
    // The subtraction is capped because the count is unsigned: 2 counted and 3 gone gives 0
    // instead of wrapping to a huge number.
    return counted - std::min(counted, gone);
}

}  // namespace halvet
