/*
 * Ranks the speakers heard during a turn from the timeline spans that overlap it, then chooses
 * between that ranking, the override layer's attribution and the turn's stored key. The evidence
 * class is worked out from the spans before any ranking, so it is still reported when no span
 * names a resolved speaker. A projection without a primary leads straight to the stored key, while
 * a missing projection lets the automatic attribution through. Rankings hold views into the
 * timeline's ids and are copied into strings before returning.
 */
#include "diarization/display.h"

#include "diarization/speaker_text.h"

#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <tuple>

namespace halvet::display {

namespace {

// Times are in milliseconds and count only the parts of spans inside the turn. Dominant grows only
// together with total, so it is at most total.
struct SpeakerRanking {
    uint64_t total = 0;
    uint64_t dominant = 0;
    uint64_t first_start = 0;
};

// Scans all spans before deciding, because an overlap in a later span outranks a pending one seen
// earlier. An empty list gives Single.
SpeakerEvidence evidence_of(std::span<const SpeakerSpan> spans) {
    bool overlap = false;
    bool pending = false;
    std::set<std::string_view> ids;
    for (const auto& span : spans) {
        const size_t count = span.speaker_ids.size();
        const auto quality = span.evidence_quality;
        // Mixed quality is read by the number of ids: with none it means overlap, with exactly one
        // it only means pending.
        overlap = overlap || count >= 2 || (count == 0 && quality == EvidenceQuality::Mixed);
        pending = pending || count == 0 || quality == EvidenceQuality::Uncertain ||
                  (count == 1 && quality == EvidenceQuality::Mixed);
        ids.insert(span.speaker_ids.begin(), span.speaker_ids.end());
    }
    if (overlap) {
        return SpeakerEvidence::Overlap;
    }
    if (pending) {
        return SpeakerEvidence::Pending;
    }
    // The set counts each speaker once, so spans A, B, A give Multiple and A, A gives Single.
    return ids.size() >= 2 ? SpeakerEvidence::Multiple : SpeakerEvidence::Single;
}

Settledness settledness_for(TurnState state) {
    return state == TurnState::Settled ? Settledness::Settled : Settledness::Provisional;
}

}  // namespace

std::optional<AcousticProjection> acoustic_projection(const SpeakerTimeline* timeline, const TranscriptTurnRef& turn) {
    if (timeline == nullptr) {
        return std::nullopt;
    }
    const auto association = timeline->association_for_turn(turn);
    if (!association) {
        return std::nullopt;
    }
    const AudioRange range = association->audio_range;
    // In place: the live view projects every row on every UI tick.
    const std::span<const SpeakerSpan> spans = timeline->current_spans_in_range(range.start_ms, range.end_ms);

    AcousticProjection projection;
    projection.evidence = evidence_of(spans);

    std::map<std::string_view, SpeakerRanking> rankings;  // byte order of ids; views into the timeline
    for (const auto& span : spans) {
        // Cuts the span to the turn: a span of 900 to 1500 in a turn of 1000 to 2000 adds 500 ms,
        // starting at 1000.
        const uint64_t cut_start = std::max(span.range.start_ms, range.start_ms);
        const uint64_t cut_end = std::min(span.range.end_ms, range.end_ms);
        if (cut_end <= cut_start || span.speaker_ids.empty()) {
            continue;
        }
        const uint64_t duration = cut_end - cut_start;
        for (const auto& id : span.speaker_ids) {
            // Unresolved ids are left out of the ranking although evidence_of counted them, so
            // Multiple evidence can come with a single listed speaker.
            if (!speaker_text::is_resolved_speaker_id(id)) {
                continue;
            }
            // The first start is seeded with this cut, since a default of 0 would win every later
            // minimum.
            auto [it, fresh] = rankings.try_emplace(id, SpeakerRanking{0, 0, cut_start});
            SpeakerRanking& ranking = it->second;
            ranking.total += duration;
            if (span.dominant_speaker_id == id) {
                ranking.dominant += duration;
            }
            ranking.first_start = std::min(ranking.first_start, cut_start);
        }
    }
    if (rankings.empty()) {
        return projection;
    }

    // Ids are visited in ascending order, so a strict comparison keeps the smallest id on a full tie.
    const std::pair<const std::string_view, SpeakerRanking>* best = nullptr;
    for (const auto& entry : rankings) {
        if (best == nullptr) {
            best = &entry;
            continue;
        }
        const SpeakerRanking& r = entry.second;
        const SpeakerRanking& b = best->second;
        // The start times are swapped between the two sides so that the earlier one wins. With
        // equal totals and dominant times, r starting at 1000 against b at 2000 compares 2000 >
        // 1000, and r becomes best.
        if (std::make_tuple(r.total, r.dominant, b.first_start) > std::make_tuple(b.total, b.dominant, r.first_start)) {
            best = &entry;
        }
    }
    projection.primary = std::string(best->first);

    std::vector<std::pair<uint64_t, std::string_view>> order;
    order.reserve(rankings.size());
    for (const auto& [id, ranking] : rankings) {
        order.emplace_back(ranking.first_start, id);
    }
    std::sort(order.begin(), order.end());
    for (const auto& [start, id] : order) {
        projection.speakers.emplace_back(id);
    }
    return projection;
}

// Stays provisional whatever the turn's state is, and passes the evidence through so the caller's
// finding is not lost.
SpeakerDisplayProjection fallback_projection(const std::optional<std::string>& turn_key, SpeakerEvidence evidence) {
    if (turn_key) {
        return {{*turn_key}, *turn_key, Settledness::Provisional, evidence, DisplaySource::TurnKey};
    }
    return {{}, std::nullopt, Settledness::None, evidence, DisplaySource::None};
}

SpeakerDisplayProjection project_speaker_display(const SpeakerTimeline* timeline, const SpeakerOverrideLayer& layer,
                                                 const TranscriptTurnRef& turn, TurnState state,
                                                 const std::optional<std::string>& turn_key) {
    const auto displayed = layer.display_for(turn);
    const auto acoustic = acoustic_projection(timeline, turn);
    // A manual choice is settled even for a partial turn, but the evidence still comes from the
    // audio when there is any.
    if (displayed && displayed->manual) {
        return {{displayed->speaker_id},
                displayed->speaker_id,
                Settledness::Settled,
                acoustic ? acoustic->evidence : SpeakerEvidence::Single,
                DisplaySource::Manual};
    }
    if (acoustic) {
        if (!acoustic->primary) {
            return fallback_projection(turn_key, acoustic->evidence);
        }
        return {acoustic->speakers, acoustic->primary, settledness_for(state), acoustic->evidence,
                DisplaySource::Acoustic};
    }
    // A partial turn skips the automatic attribution below and shows its key as provisional.
    if (state == TurnState::Partial) {
        return fallback_projection(turn_key, SpeakerEvidence::Single);
    }
    if (displayed) {
        return {{displayed->speaker_id},
                displayed->speaker_id,
                settledness_for(state),
                SpeakerEvidence::Single,
                DisplaySource::Automatic};
    }
    // Reached without acoustic evidence or an attribution; unlike the fallback, this answer can be
    // settled.
    if (turn_key) {
        return {{*turn_key}, *turn_key, settledness_for(state), SpeakerEvidence::Single, DisplaySource::TurnKey};
    }
    return {{}, std::nullopt, Settledness::None, SpeakerEvidence::Single, DisplaySource::None};
}

}  // namespace halvet::display
