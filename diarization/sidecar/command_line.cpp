/*
 * Reads the option and value pairs into DiarizerOptions, starting from the struct's defaults and
 * stopping at the first error. The program's file name picks the engine, which sets the embedding
 * length at once; the model space waits until the loop has seen the options. join_similarity is
 * separate: the parser stores the raw threshold and does not convert it.
 */
#include "diarization/sidecar/command_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace halvet::sidecar {

namespace {

constexpr std::string_view kOnnxProgram = "halvet-diarizer-onnx";

bool is_onnx_program(std::string_view program_path) {
    const auto slash = program_path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
    // The dash is required before a suffix: "halvet-diarizer-onnx-arm64" matches,
    // "halvet-diarizer-onnx2" does not.
    return name == kOnnxProgram || name.starts_with(std::string(kOnnxProgram) + "-");
}

}  // namespace

std::size_t embedding_dims_of_program(std::string_view program_path) {
    // These lengths must agree with the number that ends the names in model_space_of.
    return is_onnx_program(program_path) ? 192 : 256;
}

std::string model_space_of(std::string_view program_path, std::string_view embedding_model) {
    if (!is_onnx_program(program_path)) {
        return "wespeaker-256";
    }
    if (embedding_model == "campplus-zh-en") {
        return "campplus-zhen-192";
    }
    if (embedding_model == "eres2netv2") {
        return "eres2netv2-zh-192";
    }
    return "campplus-zh-192";
}

double join_similarity(double speaker_threshold) {
    // A setting of 0.8 gives 0.5 and 0.45 gives 0.675. Thresholds the parser accepts land between
    // 0.4 and 0.9, so the clamp matters for other callers.
    return std::clamp(kDefaultSpeakerThreshold - (speaker_threshold - kDefaultSpeakerThreshold) / 2.0, 0.05, 0.95);
}

Result<DiarizerOptions> parse_command_line(std::string_view program_path, std::span<const std::string_view> args) {
    // One engine serves every backend.
    constexpr std::array<std::string_view, 1> kAccepted = {"--backend"};
    DiarizerOptions options;
    options.embedding_dims = embedding_dims_of_program(program_path);
    std::string_view embedding_model;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string_view name = args[i];
        if (i + 1 >= args.size()) {
            return err(fmt::format("{} needs a value", name));
        }
        const std::string_view value = args[i + 1];
        if (name == "--sample-rate") {
            std::uint32_t rate = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), rate);
            // Checking end refuses trailing characters such as "24000x"; ec covers text that is no
            // number and values too large for 32 bits.
            if (ec != std::errc() || end != value.data() + value.size() || rate < 8000) {
                return err(fmt::format("bad --sample-rate {}", value));
            }
            options.sample_rate = rate;
        } else if (name == "--speaker-threshold") {
            double threshold = 0.0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), threshold);
            // from_chars also reads "nan", which would pass both range comparisons, hence the
            // isfinite test.
            if (ec != std::errc() || end != value.data() + value.size() || !std::isfinite(threshold) ||
                threshold <= 0.0 || threshold >= 1.0) {
                return err(fmt::format("bad --speaker-threshold {}", value));
            }
            options.speaker_threshold = threshold;
        } else if (name == "--embedding-model") {
            embedding_model = value;
        } else if (name == "--known-speakers") {
            options.known_speakers = std::filesystem::path(value);
        } else if (name == "--cannot-links") {
            options.cannot_links = std::filesystem::path(value);
        } else if (name == "--session-clusters") {
            options.session_clusters = std::filesystem::path(value);
        } else if (name == "--profiles-out") {
            options.profiles_out = std::filesystem::path(value);
        } else if (name == "--session-clusters-out") {
            options.session_clusters_out = std::filesystem::path(value);
        } else if (std::find(kAccepted.begin(), kAccepted.end(), name) == kAccepted.end()) {
            return err(fmt::format("unknown option {}", name));
        }
    }
    // Done after the loop so that "--embedding-model" may stand anywhere; if it is repeated, the
    // last one counts.
    options.model_space = model_space_of(program_path, embedding_model);
    return options;
}

}  // namespace halvet::sidecar
