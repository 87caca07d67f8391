/*
 * Decides from voice labels and second-voice shares where two voices sound at once. Changes of
 * voice come first as chunk indices, which the share test can then thin out. The usual shares it
 * compares against are means over a voice's own windows.
 */
#include "diarization/sidecar/voice_overlaps.h"

#include <algorithm>
#include <numeric>

namespace halvet::sidecar {

bool holds_second_voice(double share, double typical_share) {
    // Below a typical share of 0.0625 the excess decides, above it the ratio: 0.02 needs 0.07, not
    // 0.036, while 0.10 needs 0.18.
    return share >= kSecondVoiceRatio * typical_share && share >= typical_share + kSecondVoiceExcess;
}

std::vector<std::size_t> changes_heard_over(std::vector<std::size_t> changes, std::span<const double> shares,
                                            std::span<const std::optional<double>> usual) {
    auto heard_over = [&](std::size_t i) {
        // An index past either span counts as heard, so missing data keeps a change.
        return i >= shares.size() || i >= usual.size() || !usual[i] || shares[i] >= *usual[i];
    };
    std::erase_if(changes, [&](std::size_t i) { return !heard_over(i) && !heard_over(i + 1); });
    return changes;
}

std::optional<double> usual_second_voice_share(std::span<const double> settled, std::span<const double> all) {
    const std::span<const double> shares = settled.size() >= kFewestUsualShareWindows ? settled : all;
    if (shares.size() < kFewestUsualShareWindows) {
        return std::nullopt;
    }
    return std::accumulate(shares.begin(), shares.end(), 0.0) / static_cast<double>(shares.size());
}

std::vector<std::size_t> overlapping_changes(std::span<const ChunkPlace> chunks, std::span<const std::uint32_t> voices,
                                             bool settled_only) {
    // How many chunks of the same voice in the same stretch run up to each chunk, and on from it.
    const std::size_t n = std::min(chunks.size(), voices.size());
    auto same_run = [&](std::size_t i) {
        return chunks[i].stretch == chunks[i - 1].stretch && voices[i] == voices[i - 1];
    };
    std::vector<std::size_t> run_before(n, 1);
    std::vector<std::size_t> run_after(n, 1);
    for (std::size_t i = 1; i < n; ++i) {
        if (same_run(i)) {
            run_before[i] = run_before[i - 1] + 1;
        }
    }
    // Runs from n - 1 down to 1, and not at all when n is 0.
    for (std::size_t i = n; i-- > 1;) {
        if (same_run(i)) {
            run_after[i - 1] = run_after[i] + 1;
        }
    }
    std::vector<std::size_t> changes;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // With settled_only, voices 1 1 2 2 in one stretch without long pauses give change 1 (runs
        // of 2 and 2); 1 1 2 1 gives none, as the lone 2 is too short a run.
        if (chunks[i].stretch != chunks[i + 1].stretch || voices[i] == voices[i + 1] ||
            std::max(chunks[i].longest_pause_frames, chunks[i + 1].longest_pause_frames) >= kTurnPauseFrames ||
            (settled_only && (run_before[i] < kSettledVoiceChunks || run_after[i + 1] < kSettledVoiceChunks))) {
            continue;
        }
        changes.push_back(i);
    }
    return changes;
}

}  // namespace halvet::sidecar
