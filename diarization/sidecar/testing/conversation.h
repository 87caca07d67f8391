// Conversations of several voices for the diarizer's tests and benchmarks, spoken by flite at run time (each of its
// voices was made from a different person's recordings), and the scoring of a diarizer's lines against them.
//
//   auto talk = testing::make_conversation({{"awb", "Shall we start?"}, {"slt", "Yes, please."}}, dir);
//   auto lines = testing::run_program(halvet::testing::diarizer_path(), talk->samples);   // or a LiveDiarizer in
//   process auto score = testing::score(*talk, *lines);                              // score.der,
//   score.hypothesis_speakers
//
// Thread rule: functions of their arguments; flite runs as a child of the calling thread.
#pragma once

#include "base/result.h"
#include "diarization/sidecar/live_diarizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::sidecar::testing {

inline constexpr std::uint32_t kSampleRate = 24000;

// Sentences of a meeting, for turns of any voice.
std::span<const std::string_view> meeting_sentences();

struct ReferenceTurn {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::string speaker;
};

struct Conversation {
    std::vector<std::int16_t> samples;  // 24 kHz mono
    std::vector<ReferenceTurn> turns;
};

struct TurnSpec {
    std::string voice;  // a flite voice: "awb", "rms", "slt", "kal16"
    std::string text;
    double gain = 1.0;           // on speech peaking at -3 dBFS
    double pause_after_s = 0.6;  // below 0: the next turn starts that long before this one ends, over it
};

// flite's `voice` saying `text`, at 24 kHz, peaking at -3 dBFS. Each utterance is kept in `cache_dir`.
Result<std::vector<std::int16_t>> speak(const std::string& voice, std::string_view text,
                                        const std::filesystem::path& cache_dir);

// The turns one after another, after `lead_s` of quiet room noise, with that noise in every pause.
Result<Conversation> make_conversation(const std::vector<TurnSpec>& turns, const std::filesystem::path& cache_dir,
                                       double lead_s = 0.5);

// Where two turns sound at once, in time order, each named after both voices ("awb+slt").
std::vector<ReferenceTurn> overlapped_ranges(const Conversation& conversation);

// The program's standard error for the samples fed on its standard input in 100 ms writes, as the application
// feeds it, with `args` after "--sample-rate 24000".
Result<std::string> run_program(const std::filesystem::path& program, std::span<const std::int16_t> samples,
                                const std::vector<std::string>& args = {});

// The "[speaker]" and "[relabel]" lines of a standard error, in order, with times made relative to its
// "[timeline_origin]".
std::vector<DiarizerLine> lines_of(std::string_view standard_error);

// The label of each 10 ms frame once the lines are applied in order (a relabel gives a range already labelled to its
// speaker); none where no line reached.
std::vector<std::optional<std::string>> labels_per_frame(std::size_t frames, const std::vector<DiarizerLine>& lines);

struct Score {
    double der = 0.0;  // (missed + false alarm + confusion) / reference speech
    double missed = 0.0;
    double false_alarm = 0.0;
    double confusion = 0.0;
    std::size_t reference_speakers = 0;
    std::size_t hypothesis_speakers = 0;
};

// The lines applied in order (a relabel gives a range already labelled to its speaker), scored on 10 ms frames with
// 250 ms around every reference boundary left out and a one-to-one speaker mapping that maximises agreement.
Score score(const Conversation& conversation, const std::vector<DiarizerLine>& lines);

}  // namespace halvet::sidecar::testing
