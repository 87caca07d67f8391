/*
 * Turns the shared state of a channel's diarizer runs into one snapshot once the session is over.
 * The wait comes first, so that the timeline, learning decisions and cannot-link data are read
 * after the runs have exited or the limit has passed. A late or failed run does not abort the
 * snapshot: it leaves diarizer_finished false and withholds the alias proposal.
 */
#include "app/core/channel/final_reconciliation_capture.h"

#include "app/core/channel/combined_snapshots.h"
#include "base/clock.h"

#include <map>
#include <utility>

namespace halvet {

namespace {

// Every run's decisions once, in the order they were first reported.
std::vector<LearningDecision> collected_learning_decisions(const std::vector<SpeakerTimelineCapture>& captures) {
    std::vector<LearningDecision> collected;
    // Buckets by start and end time, so that a decision is compared in full only with those of the
    // same range. The values are indexes into `collected`, which stay right when that vector
    // reallocates.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::size_t>> by_range;
    for (const auto& capture : captures) {
        if (!capture.learning_decisions) {
            continue;
        }
        capture.learning_decisions->read([&](const std::vector<LearningDecision>& decisions) {
            for (const auto& decision : decisions) {
                auto& same_range = by_range[{decision.range.start_ms, decision.range.end_ms}];
                bool seen = false;
                for (std::size_t index : same_range) {
                    if (collected[index] == decision) {
                        seen = true;
                        break;
                    }
                }
                if (!seen) {
                    same_range.push_back(collected.size());
                    collected.push_back(decision);
                }
            }
        });
    }
    return collected;
}

}  // namespace

bool FinalSessionReconciliationCapture::wait_for_diarizers(std::chrono::milliseconds limit) const {
    const std::uint64_t start = clock::monotonic_ms();
    const std::uint64_t limit_ms = limit.count() > 0 ? static_cast<std::uint64_t>(limit.count()) : 0;
    // Stays true when no capture has a completion to wait for.
    bool finished = true;
    for (const auto& capture : captures) {
        if (!capture.diarizer_completion) {
            continue;
        }
        const std::uint64_t now = clock::monotonic_ms();
        const std::uint64_t spent = now > start ? now - start : 0;
        // All runs share one deadline: with a limit of 12000 ms and 5000 spent, the next run gets
        // 7000. Once the limit is used up, later runs are still asked, with a wait of 0.
        const std::uint64_t left = spent < limit_ms ? limit_ms - spent : 0;
        const DiarizerExit exit =
            capture.diarizer_completion->wait(std::chrono::milliseconds(static_cast<std::int64_t>(left)));
        finished = finished && exit.success;
    }
    return finished;
}

std::optional<FinalSessionSnapshot> FinalSessionReconciliationCapture::wait_and_snapshot(
    std::chrono::milliseconds limit) const {
    const bool finished = wait_for_diarizers(limit);
    auto timeline = channel::combined_timeline_snapshot(kind, captures, bindings);
    if (!timeline) {
        return std::nullopt;
    }
    FinalSessionSnapshot snapshot;
    snapshot.timeline = std::move(*timeline);
    snapshot.learning_decisions = collected_learning_decisions(captures);
    snapshot.cannot_link =
        channel::combined_cannot_link_snapshot(kind, cannot_link_graphs).value_or(CannotLinkSnapshot{});
    // A proposal is passed on only from a single system-audio run that finished in time; with two
    // captures there is none.
    if (finished && kind == ChannelKind::System && captures.size() == 1 && captures[0].alias_proposal) {
        snapshot.alias_proposal = captures[0].alias_proposal->copy();
    }
    snapshot.audio_fingerprint = audio_fingerprint ? audio_fingerprint->digest() : DiarizerAudioFingerprint{}.digest();
    snapshot.kind = kind;
    snapshot.diarizer_finished = finished;
    return snapshot;
}

}  // namespace halvet
