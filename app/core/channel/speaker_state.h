// The speaker-state records a channel keeps per run: the audio range and timing anchors of each transcript segment
// (keyed by its stream and segment key), and the archived state of an earlier diarizer run.
//
//   auto ranges = std::make_shared<Locked<SegmentAudioRanges>>();
//   ranges->with([&](auto& map) { map[{TranscriptSegmentation::Source, key}] = AudioRange{100, 900}; });
//   captures.push_back(SpeakerTimelineCapture{timeline, ranges, decisions, proposal, completion});
//
// Thread-safe through the shared handles; each lock is taken alone.
#pragma once

#include "base/locked.h"
#include "diarization/supervisor.h"
#include "diarization/text_range.h"
#include "diarization/timeline.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace halvet {

// (stream, segment key: the SegmentId's lowercase hyphenated text).
using SegmentKey = std::pair<TranscriptSegmentation, std::string>;
using SegmentAudioRanges = std::map<SegmentKey, AudioRange>;
using TimingAnchorMap = std::map<SegmentKey, TurnTimingAnchors>;
using SharedSegmentAudioRanges = std::shared_ptr<Locked<SegmentAudioRanges>>;
using SharedTimingAnchors = std::shared_ptr<Locked<TimingAnchorMap>>;

// The shared state of one earlier diarizer run. Copies share the state behind the handles.
struct SpeakerTimelineCapture {
    SharedTimeline timeline;                        // always set
    SharedSegmentAudioRanges segment_audio_ranges;  // always set
    SharedLearningDecisions learning_decisions;
    SharedAliasProposal alias_proposal;
    std::optional<DiarizerCompletion> diarizer_completion;
};

}  // namespace halvet
