// What the diarizer says about speaker identity besides who spoke when, and how each line is written: learning
// decisions, cannot-link judgments, identity suggestions and the final pipeline's checkpoint, each one JSON object
// after its tag, compact, keys in the records' own order. Times in the values are ms from the first sample; the
// writer adds the timeline's origin.
//
//   std::string line = format_line(LearningLine{...}, origin_ms);   // "[speaker_learning] {...}"
//
// Thread rule: plain values and pure functions.
#pragma once

#include "base/json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::sidecar {

// The source the program's lines name: "halvet-diarizer" while it listens, "halvet-diarizer/final" for its final pass.
inline constexpr std::string_view kLiveSource = "halvet-diarizer";
inline constexpr std::string_view kFinalSource = "halvet-diarizer/final";

// What the audio of a range holds, as far as the engine can tell.
enum class Evidence : std::uint8_t { clean_single, speaker_change, two_speaker_overlap, boundary_uncertain };

// A stretch of one speaker's clean speech, the evidence behind its voice.
struct Observation {
    std::string observation_id;
    std::string speaker_id;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    friend bool operator==(const Observation&, const Observation&) = default;
};

// One range learned from or withheld: clean single-speaker speech is learned (an embedding kept for the session's
// speakers and their regrouping); the rest is withheld from what it concerns, for the reason its evidence gives.
struct LearningLine {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    Evidence evidence = Evidence::clean_single;
    std::string speaker_id;
    std::string heard_with;  // the other voice of two heard at once
    friend bool operator==(const LearningLine&, const LearningLine&) = default;
};

// Two speakers judged different voices with `confidence` (how far apart their voices are). Heard one after the other
// the judgment is only recorded; heard at once, they are two people, established when their voices also differ by
// the least confidence a judgment needs.
struct CannotLinkLine {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string first_id;
    std::string second_id;
    float confidence = 0.0f;
    bool heard_at_once = false;
    friend bool operator==(const CannotLinkLine&, const CannotLinkLine&) = default;
};

// Whether the line proves its two speakers different people.
bool establishes(const CannotLinkLine& line);

struct IdentitySuggestion {
    std::int64_t person_id = 0;
    std::string speaker_id;
    float similarity = 0.0f;
    std::vector<Observation> evidence;
    friend bool operator==(const IdentitySuggestion&, const IdentitySuggestion&) = default;
};

// The whole current set of suggestions that speakers are known persons.
struct IdentitySuggestionsLine {
    std::uint64_t revision = 0;
    std::vector<IdentitySuggestion> suggestions;
    friend bool operator==(const IdentitySuggestionsLine&, const IdentitySuggestionsLine&) = default;
};

struct TimelineSpan {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string speaker_id;
    Evidence evidence = Evidence::clean_single;
    std::string heard_with;  // the other voice of two heard at once
    friend bool operator==(const TimelineSpan&, const TimelineSpan&) = default;
};

// The final grouping's timeline at the end of the input, `observed_samples` fed.
struct CheckpointLine {
    std::uint64_t end_ms = 0;
    std::uint64_t observed_samples = 0;
    std::vector<TimelineSpan> spans;
    friend bool operator==(const CheckpointLine&, const CheckpointLine&) = default;
};

std::string_view evidence_name(Evidence evidence);

// An audio range, {"start_ms","end_ms"}, the origin added to both.
void write_range(json::Writer& w, std::uint64_t start_ms, std::uint64_t end_ms, std::uint64_t origin_ms);

// The observation list of a voice, as its JSON array ("evidence" of a suggestion, of an exported speaker).
void append_observations(std::string& out, const std::vector<Observation>& observations, std::string_view model_space,
                         std::uint64_t origin_ms);

std::string format_learning(const LearningLine& line, std::uint64_t origin_ms);
std::string format_cannot_link(const CannotLinkLine& line, std::uint64_t origin_ms);
std::string format_identity_suggestions(const IdentitySuggestionsLine& line, std::string_view model_space,
                                        std::uint64_t origin_ms);
std::string format_checkpoint(const CheckpointLine& line, std::uint64_t origin_ms);

}  // namespace halvet::sidecar
