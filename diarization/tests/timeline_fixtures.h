// Small builders for timeline values in tests.
#pragma once

#include "diarization/timeline.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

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

// A valid revision over a random part of [0, length_ms): ordered spans of zero to two speakers, some of them
// placeholders, with random confidences.
inline SpeakerTimelineRevision random_revision(std::mt19937_64& rng, uint64_t number, uint64_t length_ms) {
    const uint64_t rs = rng() % (length_ms - 1);
    const uint64_t re = std::min(length_ms, rs + 1 + rng() % (length_ms - rs));
    std::vector<SpeakerSpanSpec> spans;
    uint64_t cursor = rs;
    while (cursor < re && rng() % 4 != 0) {
        const uint64_t start = cursor + rng() % 20;
        if (start >= re) {
            break;
        }
        const uint64_t end = std::min(re, start + 1 + rng() % 60);
        static const char* kIds[] = {"A", "B", "C", "unresolved-1"};
        std::vector<std::string> ids;
        const int count = static_cast<int>(rng() % 3);
        for (int i = 0; i < count; ++i) {
            ids.push_back(kIds[(rng() % 4 + static_cast<uint64_t>(i)) % 4]);
        }
        if (count == 2 && ids[0] == ids[1]) {
            ids.pop_back();
        }
        const auto quality = ids.size() == 1 && rng() % 2 ? EvidenceQuality::Uncertain : EvidenceQuality::Clean;
        spans.push_back(span(start, end, ids, std::nullopt, static_cast<float>(rng() % 101) / 100.0f, quality));
        cursor = end;
    }
    return revision(number, rs, re, std::move(spans), "source-" + std::to_string(number));
}

// A long meeting as the live diarizer writes it: one revision every 1.44 s (7,500 are three hours), each re-stating
// the last 10 s in spans of speakers that take turns every 5 s.
inline SpeakerTimelineSnapshot rolling_live_timeline(uint64_t revisions, uint64_t speakers) {
    SpeakerTimelineSnapshot snapshot;
    for (uint64_t n = 1; n <= revisions; ++n) {
        const uint64_t now = n * 1440;
        const uint64_t start = now > 10000 ? now - 10000 : 0;
        SpeakerTimelineRevision revision{n, {start, now}, "live-diarizer", {}};
        for (uint64_t t = start; t + 1500 <= now; t += 1600) {
            const std::string speaker = "speaker-" + std::to_string((t / 5000) % speakers);
            revision.spans.push_back({{t, t + 1500}, {speaker}, speaker, 0.9f, EvidenceQuality::Clean});
        }
        snapshot.revisions.push_back(std::move(revision));
    }
    return snapshot;
}

}  // namespace halvet::test
