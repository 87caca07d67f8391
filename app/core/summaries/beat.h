// The text side of a live beat: the transcript lines it sends (new lines with in-text speaker markers, context
// lines), the turn that holds a quoted piece of evidence, and the reading of the model's answer.
//
//   BeatLines lines = summaries::build_beat_lines(turns, segmentation, window_start, speakers, anchors);
//   std::string instructions = summaries::summary_instructions(lang, lines.multi_speaker_seen);   // prompts.h
//   SummaryOutcome outcome = summaries::parse_summary_outcome(answer, log);   // never fails
//
// Thread rule: pure functions apart from the warning that parse_summary_outcome may log; any thread.
#pragma once

#include "app/core/summaries/transcript_input.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "diarization/text_range.h"
#include "types/segmentation_mode.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::summaries {

// Timing anchors of the window's turns, by (segmentation, seq).
using TurnAnchorTable = std::map<std::pair<SegmentationMode, std::uint32_t>, TurnTimingAnchors>;

struct BeatLines {
    std::string new_lines;
    std::string context_lines;
    bool multi_speaker_seen = false;        // some line's label carries the time shares of several speakers
    std::size_t tagged_turns = 0;           // new lines whose text got "⟪name⟫" markers
    std::size_t shared_untagged_turns = 0;  // new lines with time shares in the label but no markers
};

inline constexpr std::size_t kBeatContextTurns = 8;

// New lines: the turns from `window_start` on; context lines: the last 8 turns before it. `turns` are the committed
// turns of `segmentation`, in order.
BeatLines build_beat_lines(const std::vector<Turn>& turns, SegmentationMode segmentation, std::uint32_t window_start,
                           const PromptSpeakers& speakers, const TurnAnchorTable& anchors);

struct QuotedTurn {
    std::uint32_t seq = 0;
    std::string source_text;
    friend bool operator==(const QuotedTurn&, const QuotedTurn&) = default;
};

// The one turn whose source text contains `quote` (exact bytes); none when no turn or several do.
std::optional<QuotedTurn> sole_turn_quoting(const std::vector<Turn>& turns, std::string_view quote);

// ---- The answer

struct SplitProposal {
    std::string label;
    std::string evidence;
    std::optional<std::string> name;
    std::int64_t start_seq = 1;  // at least 1
    friend bool operator==(const SplitProposal&, const SplitProposal&) = default;
};

struct SummaryOutcome {
    bool same_topic = false;
    std::string gist;                                           // trimmed; empty when the answer held nothing usable
    std::vector<std::pair<std::string, std::string>> speakers;  // (label, name), in answer order
    std::map<std::string, std::string> speaker_evidence;        // label -> evidence; the later entry wins
    std::vector<SplitProposal> splits;
    std::vector<std::string> mentioned_names;
    friend bool operator==(const SummaryOutcome&, const SummaryOutcome&) = default;
};

inline constexpr std::string_view kCalibLogTarget = "calib";

// Reads the object when it can; otherwise salvages the gist and same_topic of a cut-off object (logging a warning)
// or takes a prose answer as the gist.
SummaryOutcome parse_summary_outcome(std::string_view answer, LogSink* log = nullptr);

}  // namespace halvet::summaries
