/*
 * Answers the live beats from the running session, reading its state afresh on each call, and
 * passes a beat's split to the speaker corrections.
 */
#include "app/core/windows/live_beat_seam.h"

#include "app/core/live/live_turns.h"
#include "app/core/windows/main/speaker_roster.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace halvet {

std::uint32_t LiveBeatSeam::elapsed_sec() {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(m_live.elapsed()).count();
    // Clamped as a 64-bit value before narrowing, so a negative time becomes 0 and a huge one the
    // maximum instead of wrapping.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
}

const std::vector<Turn>& LiveBeatSeam::committed_turns(SegmentationMode segmentation) {
    return live_set(m_live.state().live_sets, segmentation).turns;
}

speakers::SpeakerConsumerProjection LiveBeatSeam::live_speaker_consumer_projection(SegmentationMode segmentation) {
    const LiveSessionState& state = m_live.state();
    // A missing timeline goes in as null; otherwise the pointer refers into the live state.
    return speakers::live_speaker_consumer_projection(m_speakers->speaker_map(), m_live.config().mode,
                                                      state.timeline ? &*state.timeline : nullptr, state.overrides,
                                                      segmentation);
}

std::map<std::string, std::string> LiveBeatSeam::speaker_name_map() {
    auto speakers = m_speakers->real_speakers();
    // The qualifier is needed: inside the class the member of the same name hides the free
    // function.
    return speakers ? halvet::speaker_name_map(*speakers) : std::map<std::string, std::string>{};
}

std::optional<std::string> LiveBeatSeam::reassign_run_live(const std::string& key, std::uint32_t start_seq,
                                                           SegmentationMode segmentation,
                                                           const summaries::NewSplit& target, bool manual) {
    // The split carries automatic provenance with its evidence and origin whatever manual says;
    // that flag is passed on separately.
    return m_corrections.reassign_run_live(
        key, start_seq, segmentation,
        RunTarget::new_split(target.name, Provenance::automatic(target.evidence, target.origin_id)), manual);
}

}  // namespace halvet
