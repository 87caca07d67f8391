// The diarizer's command line: each option followed by its value. The program's own name decides the length of
// its speaker embeddings (what the voiceprint store expects of each engine) and, with "--embedding-model", the
// model space its voiceprints belong to.
//
// Thread rule: pure functions.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace halvet::sidecar {

// The similarity a chunk needs to join a speaker when "--speaker-threshold" is not given: tuned on conversations of
// one to four voices, and the same for every backend ("lseend", the microphone's one or two voices, included).
inline constexpr double kDefaultSpeakerThreshold = 0.6;

// "--speaker-threshold" carries the speaker setting: the higher, the more conservative ("avoid splitting one person
// into several", 0.8), the lower, the more sensitive (0.45). The similarity a chunk needs to join a speaker moves
// the other way, half as far, around the tuned default: with the whole distance, "Conservative" merged distinct
// voices (7 of 12 conversations with the right count, against 10 of 12 at half).
double join_similarity(double speaker_threshold);

struct DiarizerOptions {
    std::uint32_t sample_rate = 24000;
    double speaker_threshold = kDefaultSpeakerThreshold;
    std::size_t embedding_dims = 256;
    std::string model_space = "wespeaker-256";
    std::optional<std::filesystem::path> known_speakers;    // voiceprints of known persons
    std::optional<std::filesystem::path> cannot_links;      // speakers proven distinct
    std::optional<std::filesystem::path> session_clusters;  // the speakers of a resumed meeting
    std::optional<std::filesystem::path> profiles_out;
    std::optional<std::filesystem::path> session_clusters_out;
};

// 192 for "halvet-diarizer-onnx" (with or without a target suffix), 256 for every other name.
std::size_t embedding_dims_of_program(std::string_view program_path);

// "wespeaker-256" for every name but "halvet-diarizer-onnx", whose space follows the embedding model:
// "campplus-zh-en" "campplus-zhen-192", "eres2netv2" "eres2netv2-zh-192", anything else "campplus-zh-192".
std::string model_space_of(std::string_view program_path, std::string_view embedding_model);

// `args` without the program name.
Result<DiarizerOptions> parse_command_line(std::string_view program_path, std::span<const std::string_view> args);

}  // namespace halvet::sidecar
