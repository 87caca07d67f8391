/*
 * Applies late news about turns that are already committed, and keeps track of which speakers lose
 * their turns by it. A new speaker decision changes the attribution layer first, and the turn then
 * copies what the layer shows. The caller notes the move in a ledger, from which merges of whole
 * speakers are later worked out. Changed turns are marked in their set's revisions, and sequence
 * numbers have meaning only together with a segmentation.
 */
#include "app/core/live/live_turn_updates.h"

#include "app/core/channel/channel_speaker_state.h"

#include <algorithm>
#include <iterator>

namespace halvet {

namespace {

// The layer knows a turn by segmentation and sequence number, not by its place in the vector.
TranscriptTurnRef ref_of(const Turn& turn, SegmentationMode segmentation) {
    return {transcript_segmentation(segmentation), turn.seq};
}

void add_moved(MovedTurnSeqs& moved, const RelabelledTurn& move) {
    (move.segmentation == SegmentationMode::Source ? moved.source : moved.translation).push_back(move.seq);
}

}  // namespace

void attribute_final(SpeakerOverrideLayer& layer, const Turn& turn, SegmentationMode segmentation,
                     std::uint64_t epoch_ms) {
    const TranscriptTurnRef ref = ref_of(turn, segmentation);
    // An attribution already recorded for the turn wins, so a relabel is not overwritten by the
    // provider's speaker.
    if (layer.automatic_for(ref) == nullptr) {
        layer.record_automatic(ref, turn.speaker, epoch_ms, std::string(kProviderFinalSource));
    }
}

void note_tts_start(TtsStarts& starts, LiveSets& sets, std::string_view segment_key, std::uint32_t second) {
    starts.try_emplace(std::string(segment_key), second);
    LiveSet& set = live_set(sets, SegmentationMode::Translation);
    // Turns and segment keys are parallel vectors; the shorter length bounds the loop so that
    // neither is read past its end.
    const std::size_t count = std::min(set.turns.size(), set.segment_keys.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (set.segment_keys[i] == segment_key) {
            // Zero means not yet set. If starts at seconds 12 and 15 arrive for a turn already in
            // the set, it keeps 12.
            if (set.turns[i].tts_sec == 0) {
                set.turns[i].tts_sec = second;
                set.revisions.changed(i);
            }
            return;
        }
    }
}

std::optional<RelabelOutcome> apply_relabel(LiveSets& sets, SpeakerOverrideLayer& layer, SegmentationMode segmentation,
                                            std::string_view segment_key, const std::optional<std::string>& label,
                                            std::uint64_t epoch_ms, std::int64_t monotonic_ms) {
    LiveSet& set = live_set(sets, segmentation);
    const auto index = find_segment(set, segment_key);
    if (!index) {
        return std::nullopt;
    }
    Turn& turn = set.turns[*index];
    const TranscriptTurnRef ref = ref_of(turn, segmentation);
    if (label) {
        layer.record_automatic(ref, *label, epoch_ms, std::string(kRelabelSource));
        turn.unattributed = false;
        // The first deadline stands. A relabel at 1000 ms sets it to 21000, and another at 5000
        // leaves it there, so repeated relabels cannot keep a turn settling for ever.
        if (!turn.provisional_until_ms) {
            turn.provisional_until_ms = monotonic_ms + kRelabelSettle.count();
        }
    } else {
        turn.unattributed = true;
        turn.provisional_until_ms.reset();
    }
    // The old speaker is copied before the turn is changed below. The outcome points into the
    // set's vector, so use it before turns are added or removed.
    RelabelOutcome outcome{.turn = &turn, .newest = *index + 1 == set.turns.size(), .old_speaker = turn.speaker};
    // The shown speaker comes from the layer and not straight from `label`, so the two may differ.
    // If the layer has nothing to show, the turn keeps its speaker.
    if (auto shown = layer.display_for(ref)) {
        turn.speaker = std::move(shown->speaker_id);
    }
    outcome.speaker_changed = turn.speaker != outcome.old_speaker;
    // Marked even when the speaker stays the same, because the unattributed and settling marks may
    // have changed.
    set.revisions.changed(*index);
    return outcome;
}

bool speaker_in_use(const LiveSets& sets, const PendingTurns& pending, std::string_view speaker) {
    for (const LiveSet& set : sets) {
        if (std::any_of(set.turns.begin(), set.turns.end(), [&](const Turn& t) { return t.speaker == speaker; })) {
            return true;
        }
    }
    for (ChannelKind kind : {ChannelKind::Mic, ChannelKind::System}) {
        for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
            const auto& slot = pending.slot(kind, segmentation);
            if (slot && slot->speaker == speaker) {
                return true;
            }
        }
    }
    return false;
}

// Moves are filed under the label they left. If turn 7 goes from A to B, back to A and then to C,
// A's list holds it once, with C, and B's list holds its move to A.
void note_relabel(RelabelLedger& ledger, std::string_view from, std::string_view to, SegmentationMode segmentation,
                  std::uint32_t seq) {
    if (from == to) {
        return;
    }
    auto moves = ledger.find(from);
    if (moves == ledger.end()) {
        moves = ledger.emplace(std::string(from), std::vector<RelabelledTurn>{}).first;
    }
    // A turn moved twice counts where it went last.
    std::erase_if(moves->second,
                  [&](const RelabelledTurn& t) { return t.segmentation == segmentation && t.seq == seq; });
    moves->second.push_back({.segmentation = segmentation, .seq = seq, .to = std::string(to)});
}

MergeRecord automatic_merge_record(RelabelLedger& ledger, const SpeakerMapEntry& merged,
                                   const SpeakerMapEntry& target) {
    MergeRecord record{.merged_id = merged.id,
                       .merged_label = merged.info.label,
                       .merged_info = merged.info,
                       .target_id = target.id,
                       .target_label = target.info.label,
                       .moved_redirects = {},
                       .moved = {},
                       .voiceprints = {},
                       .rejected_person = std::nullopt};
    if (auto moves = ledger.find(merged.info.label); moves != ledger.end()) {
        for (const RelabelledTurn& move : moves->second) {
            // Turns that went to some other speaker are left out of the record, yet the erase
            // below drops them too, with the whole list.
            if (move.to == target.info.label) {
                add_moved(record.moved, move);
            }
        }
        ledger.erase(moves);
    }
    return record;
}

bool speaks_besides(const LiveSets& sets, std::string_view label, const MovedTurnSeqs& moved) {
    for (SegmentationMode segmentation : {SegmentationMode::Translation, SegmentationMode::Source}) {
        const std::vector<std::uint32_t>& seqs =
            segmentation == SegmentationMode::Source ? moved.source : moved.translation;
        for (const Turn& turn : live_set(sets, segmentation).turns) {
            // Turns are matched within one segmentation: a moved Source turn 4 does not excuse a
            // Translation turn 4.
            if (turn.speaker == label && std::ranges::find(seqs, turn.seq) == seqs.end()) {
                return true;
            }
        }
    }
    return false;
}

std::vector<EmptiedSpeaker> emptied_speakers(const RelabelLedger& ledger, const LiveSets& sets) {
    std::vector<EmptiedSpeaker> emptied;
    for (const auto& [from, moves] : ledger) {
        // The empty check also protects `front()` below. Pending turns are passed as none, so only
        // committed turns keep a speaker in use.
        if (moves.empty() || speaker_in_use(sets, PendingTurns{}, from)) {
            continue;
        }
        const std::string& to = moves.front().to;
        if (!std::ranges::all_of(moves, [&](const RelabelledTurn& move) { return move.to == to; })) {
            continue;
        }
        EmptiedSpeaker merge{.merged_label = from, .target_label = to, .moved = {}};
        for (const RelabelledTurn& move : moves) {
            add_moved(merge.moved, move);
        }
        // If A's turns 3 and 5 went to B and B also has turn 8, A was merged into B. If B has only
        // 3 and 5, the voice merely changed its label, and nothing is reported.
        if (speaks_besides(sets, to, merge.moved)) {
            emptied.push_back(std::move(merge));
        }
    }
    return emptied;
}

}  // namespace halvet
