// Small builders for timeline values in tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "diarization/timeline.h"

namespace halvet::test {

inline SpeakerSpanSpec span(uint64_t start, uint64_t end, std::vector<std::string> ids,
                            std::optional<std::string> dominant = std::nullopt, float confidence = 0.9f,
                            EvidenceQuality quality = EvidenceQuality::Clean) {
    if (!dominant && !ids.empty()) {
        dominant = ids.front();
    }
    if (ids.size() >= 2 && quality == EvidenceQuality::Clean) {
        quality = EvidenceQuality::Mixed;
    }
    return SpeakerSpanSpec{{start, end}, std::move(ids), std::move(dominant), confidence, quality};
}

// A span exactly as given, without the conveniences of span().
inline SpeakerSpanSpec raw_span(uint64_t start, uint64_t end, std::vector<std::string> ids,
                                std::optional<std::string> dominant, float confidence, EvidenceQuality quality) {
    return SpeakerSpanSpec{{start, end}, std::move(ids), std::move(dominant), confidence, quality};
}

inline SpeakerTimelineRevision revision(uint64_t number, uint64_t start, uint64_t end,
                                        std::vector<SpeakerSpanSpec> spans, std::string source = "live-diarizer") {
    return SpeakerTimelineRevision{number, {start, end}, std::move(source), std::move(spans)};
}

inline TranscriptTurnRef source_turn(uint32_t sequence) {
    return {TranscriptSegmentation::Source, sequence};
}

inline TranscriptTurnRef translation_turn(uint32_t sequence) {
    return {TranscriptSegmentation::Translation, sequence};
}

}  // namespace halvet::test
