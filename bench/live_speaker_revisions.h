// The diarizer's live timeline revisions over a 3-hour meeting: one every 2 s re-stating the last 10 s of audio in
// spans of alternating speakers. Shared by the benchmarks of the live speaker path.
#pragma once

#include "diarization/timeline.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvet::bench {

inline constexpr uint64_t kMeetingMs = 3 * 60 * 60 * 1000;
inline constexpr uint64_t kStepMs = 2000;
inline constexpr uint64_t kWindowMs = 10000;
inline constexpr uint64_t kSpanMs = 1500;

// The revision the diarizer would send at `now_ms`: spans of alternating speakers over the last window.
inline SpeakerTimelineRevision live_revision(uint64_t number, uint64_t now_ms) {
    const uint64_t start = now_ms > kWindowMs ? now_ms - kWindowMs : 0;
    SpeakerTimelineRevision revision{number, {start, now_ms}, "live-diarizer", {}};
    for (uint64_t t = start; t + kSpanMs <= now_ms; t += kSpanMs + 100) {
        const std::string speaker = "speaker-" + std::to_string((t / 7000) % 4);
        revision.spans.push_back(SpeakerSpanSpec{{t, t + kSpanMs}, {speaker}, speaker, 0.9f, EvidenceQuality::Clean});
    }
    return revision;
}

inline std::vector<SpeakerTimelineRevision> meeting_revisions() {
    std::vector<SpeakerTimelineRevision> revisions;
    uint64_t number = 0;
    for (uint64_t now = kStepMs; now <= kMeetingMs; now += kStepMs) {
        revisions.push_back(live_revision(++number, now));
    }
    return revisions;
}

}  // namespace halvet::bench
