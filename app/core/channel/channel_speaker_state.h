// The speaker-state records a channel keeps per run: the audio range and timing anchors of each transcript segment
// (keyed by its stream and segment key), and the archived state of an earlier diarizer run.
//
//   auto ranges = std::make_shared<Locked<SegmentAudioRanges>>();
//   ranges->with([&](auto& map) { map[{TranscriptSegmentation::Source, key}] = AudioRange{100, 900}; });
//   captures.push_back(SpeakerTimelineCapture{timeline, ranges, decisions, proposal, completion});
//
// Thread-safe through the shared handles; each lock is taken alone.
#pragma once

#include "app/core/channel/start_request.h"
#include "base/locked.h"
#include "diarization/supervisor.h"
#include "diarization/text_range.h"
#include "diarization/timeline.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Ties one live transcript turn to its provider segment.
struct TranscriptTurnBinding {
    std::string segment_key;
    std::uint32_t seq = 0;
    SegmentationMode segmentation = SegmentationMode::Translation;
};

// The main window's position in a channel's timeline revisions, kept between delta pulls. A capture is known by
// its timeline's process-unique id, never by an address that a later timeline could reuse.
struct SpeakerTimelineCursor {
    std::vector<std::uint64_t> capture_ids;
    std::vector<std::uint64_t> revision_counts;  // delivered revisions per seen capture
    std::uint64_t last_revision = 0;             // the number given to the last delivered revision
    bool delivered = false;
    bool invalid = false;                // for good: every later pull answers nothing
    std::optional<ChannelKind> channel;  // none for a fresh cursor
};

struct SpeakerTimelineDelta {
    std::vector<SpeakerTimelineRevision> revisions;  // renumbered consecutively
    std::vector<TranscriptAssociation> associations;
    bool reset = false;  // discard the live timeline before applying `revisions`
};

// The stream of the same name.
constexpr TranscriptSegmentation transcript_segmentation(SegmentationMode mode) {
    return mode == SegmentationMode::Source ? TranscriptSegmentation::Source : TranscriptSegmentation::Translation;
}

}  // namespace halvet
