// A meeting's transcript as the text a language model reads, and the cuts that keep it within the sizes of the
// extraction: one line per turn, a compacted form (head, tail and samples between), chunks for the map step and a
// character-based truncation.
//
//   std::string transcript = summaries::transcript_from_turns(turns, speakers);   // "[62:05] A: 你好 → Hello"
//   std::string input = summaries::compact_extract_input(rolling_gist, transcript);
//   for (const std::string& chunk : summaries::transcript_chunks(transcript)) { ... }
//
// Budgets are UTF-8 bytes, limits on texts are characters (Unicode scalar values).
//
// Thread rule: pure functions; any thread.
#pragma once

#include "app/core/view_model/session.h"
#include "diarization/text_range.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::summaries {

// ---- Speaker labels of prompt lines

// A turn's speaker label for model prompts; `multi_speaker` when it carries the time shares of several speakers.
struct PromptSpeakerLabel {
    std::string text;
    bool multi_speaker = false;
};

// One speaker's stretch of a turn's text, in characters, half-open.
struct PromptTextSpan {
    std::string speaker_id;
    std::size_t start = 0;
    std::size_t end = 0;
};

struct PromptTextAttribution {
    std::vector<PromptTextSpan> spans;
    bool several_speakers = false;
};

// What prompts read of a meeting's speaker attribution (the meeting's consumer projection).
class PromptSpeakers {
public:
    virtual ~PromptSpeakers() = default;
    virtual PromptSpeakerLabel prompt_speaker_label_detailed(std::uint32_t seq, std::string_view speaker_key) const = 0;
    virtual std::optional<PromptTextAttribution> turn_text_attribution(std::uint32_t seq, std::string_view text,
                                                                       const TurnTimingAnchors& anchors) const = 0;
    // The speaker's display name, else its label; none for an id the attribution does not know.
    virtual std::optional<std::string> marker_name(std::string_view speaker_id) const = 0;
};

// ---- Transcript text

// "{source} → {target}" when the target is not empty, else the source.
std::string turn_prompt_text(const Turn& turn);
// "{head}: {text}" per turn, joined by line breaks; `write_head` appends a turn's head ("[12] Ana") to the text.
std::string turn_lines(const std::vector<Turn>& turns,
                       const std::function<void(std::string& out, const Turn& turn)>& write_head);
// "[mm:ss] {label}: {text}" per turn (minutes not wrapped into hours), joined by line breaks.
std::string transcript_from_turns(const std::vector<Turn>& turns, const PromptSpeakers& speakers);

// Trimmed; when longer than `max_chars` characters, the first max_chars - 1 and "…".
std::string truncate_text(std::string_view text, std::size_t max_chars);
// The trimmed text when it fits `budget` bytes; else its first and last lines (a third of the budget each) with
// evenly spaced sample lines between, under two omission markers.
std::string compact_lines(std::string_view text, std::size_t budget);
// The rolling gist compacted to 40,000 bytes and the transcript to 30,000, under their headings.
std::string compact_extract_input(std::string_view rolling_gist, std::string_view transcript);
// Chunks of whole lines of at most 70,000 bytes, each starting with the last (up to) six lines of the one before.
std::vector<std::string> transcript_chunks(std::string_view text);

inline constexpr std::size_t kChunkBudget = 70'000;
inline constexpr std::size_t kChunkLongLineChars = 23'333;
inline constexpr std::size_t kChunkOverlapLines = 6;
inline constexpr std::size_t kCompactGistBudget = 40'000;
inline constexpr std::size_t kCompactTranscriptBudget = 30'000;

}  // namespace halvet::summaries
