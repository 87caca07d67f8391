// Overlap and length of half-open audio ranges, for the rules that compare spans.
//
//   if (range_overlaps(a, b)) covered += range_length(b);
//
// Thread rule: pure functions.
#pragma once

#include "diarization/timeline.h"

#include <cstdint>

namespace halvet {

// Each starts before the other ends (a zero-length range overlaps the span that strictly contains it).
inline bool range_overlaps(const AudioRange& a, const AudioRange& b) {
    return a.start_ms < b.end_ms && b.start_ms < a.end_ms;
}

// Zero for a range that ends before it starts.
inline std::uint64_t range_length(const AudioRange& range) {
    return range.end_ms > range.start_ms ? range.end_ms - range.start_ms : 0;
}

}  // namespace halvet
