// The diarizer's speaker timeline as the application keeps it, written as "[speaker_timeline]" revisions.
//
// While audio comes in, the speaker, relabel and overlap lines of each batch become one revision over the stretch
// they touched (speech heard over another voice is "mixed", naming both voices where both are known; the rest
// "clean"). At the end of the input one final
// revision restates the whole timeline with the final grouping's speaker wherever that grouping found clean speech
// of one voice, and keeps what was reported everywhere else: the application accepts a final speaker only where
// clean, learned speech backs it, and its own timeline ends before the final revision.
//
//   TimelineLines timeline;
//   if (auto line = timeline.live_revision(lines, origin_ms)) { ... }    // after every batch
//   if (auto line = timeline.final_revision(checkpoint, origin_ms)) { ... }  // once, at the end of the input
//
// Times are ms from the first sample; the writer adds the origin. Not thread-safe: one owner.
#pragma once

#include "diarization/sidecar/identity_lines.h"
#include "diarization/sidecar/live_diarizer.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::sidecar {

class TimelineLines {
public:
    // The revision over what the speaker lines (and, unless `relabels` is false, the relabel lines) changed.
    std::optional<std::string> live_revision(const std::vector<DiarizerLine>& lines, std::uint64_t origin_ms,
                                             bool relabels = true);
    // The whole timeline with the clean runs of `checkpoint` given their final speaker.
    std::optional<std::string> final_revision(const CheckpointLine& checkpoint, std::uint64_t origin_ms);
    // After the final revision: whether it gives clean speech that the live timeline held as `a` and clean speech it
    // held as `b` to one speaker. Two speakers proven different may not be, or the final pass is refused.
    bool joins(std::string_view a, std::string_view b) const;

private:
    struct Span {
        std::uint64_t end_ms = 0;
        std::string speaker_id;
        bool clean = true;
        std::string heard_with;  // the other voice of two heard at once
    };

    // Cuts the span holding `at` in two there.
    void split_at(std::uint64_t at);

    std::map<std::uint64_t, Span> m_spans;                                       // by start, disjoint
    std::map<std::string, std::set<std::string>, std::less<>> m_final_speakers;  // of each live clean speaker
    std::uint64_t m_revision = 0;
};

}  // namespace halvet::sidecar
