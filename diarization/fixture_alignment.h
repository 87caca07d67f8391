// The exact arithmetic of the consented capture fixture: strict source WAV and RTTM reading, the probe seed and
// its two low-amplitude probes, locating the probes in captured audio, the linear mapping from playback samples to
// captured samples, re-timing the RTTM, and the window-by-window proof that the capture is the source.
//
//   auto wav = parse_fixture_wav(path, bytes);                          // "... is not a RIFF/WAVE source"
//   auto playback = derive_fixture_playback(path, bytes, seed, 12000);  // lead probe, source, tail probe
//   auto resolved = resolve_alignment(playback->samples, captured, origin, request.alignment);
//   auto mapping = FixtureSampleMapping::create(0, resolved->capture_anchor, ...);
//   auto evidence = analyze_fixture_content(playback->samples, captured, *mapping, 12000);
//
// Positions count 24 kHz mono samples. Every function is pure; every failure is returned as its own text, and
// every overflow of the integer arithmetic has one. Only correlations use doubles.
#pragma once

#include "base/json/json.h"
#include "base/result.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

__extension__ using FixtureI128 = __int128;
__extension__ using FixtureU128 = unsigned __int128;

inline constexpr std::uint32_t kFixtureSampleRate = 24000;

// Both constants are shared with the tool that writes fixture requests: they never change once requests exist.
inline constexpr std::string_view kFixtureProbeSeedLabel = "halvet.consented-system-audio-fixture.probe-seed.v2";
static_assert(kFixtureProbeSeedLabel.size() == 51);
inline constexpr std::uint64_t kFixtureTailProbeStateXor = 0x9E3779B97F4A7C15ULL;
inline constexpr std::string_view kFixtureProbeSchema = "deterministic-low-amplitude-v2";

struct ParsedFixtureWav {
    std::vector<std::int16_t> samples;
    std::uint64_t frames = 0;
};

// Exactly one 16-byte PCM fmt chunk and one data chunk (either order, other chunks skipped), 24 kHz mono 16-bit.
Result<ParsedFixtureWav> parse_fixture_wav(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The 44-byte canonical header and the samples; "derived playback WAV is too large" past the 32-bit sizes.
Result<std::vector<std::uint8_t>> canonical_wav_bytes(std::span<const std::int16_t> samples);

struct FixtureSampleMapping;

struct FixtureReferenceRttmRow {
    std::vector<std::string> fields;  // at least 8; [0] "SPEAKER", [3] start, [4] duration in seconds
    std::uint64_t start_sample = 0;
    std::uint64_t duration_samples = 0;
};

struct FixtureReferenceRttm {
    std::vector<FixtureReferenceRttmRow> rows;
    std::uint64_t end_sample = 0;  // the largest start + duration

    static Result<FixtureReferenceRttm> parse(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
    // The rows on captured time: field 2 is the file identifier, fields 4 and 5 seconds with six decimals.
    Result<std::string> render_shifted(std::string_view file_id, const FixtureSampleMapping& mapping,
                                       std::uint64_t source_offset) const;
};

// SHA-256 over the label, then the version and each field framed by 8-byte big-endian lengths; never 0.
std::uint64_t derive_fixture_probe_seed(std::uint32_t version, const std::array<std::string_view, 6>& fields);

// Marsaglia's xorshift64 (13, 7, 17) from `state`, top 16 bits less 32768, divided by 16.
std::vector<std::int16_t> fixture_probe(std::uint64_t state, std::uint64_t length);

struct DerivedPlayback {
    std::vector<std::int16_t> samples;  // lead probe, source, tail probe
    std::vector<std::uint8_t> wav_bytes;
    std::uint64_t source_samples = 0;
    std::uint64_t probe_samples = 0;
};

Result<DerivedPlayback> derive_fixture_playback(const std::filesystem::path& source_path,
                                                std::span<const std::uint8_t> source_bytes, std::uint64_t seed,
                                                std::uint64_t probe_length);

// Pearson correlation of the probe (every `stride`-th sample) with the capture from `start`; -1 when undefined.
double normalized_correlation(std::span<const std::int16_t> probe, std::span<const std::int16_t> captured,
                              std::uint64_t start, std::uint64_t stride);

struct ProbePeak {
    std::uint64_t position = 0;
    double correlation = -1.0;
};

// The best stride-1 position within 7 samples of `coarse`, kept inside [low, high]; the later one on a tie.
ProbePeak refine_peak(std::span<const std::int16_t> probe, std::span<const std::int16_t> captured, std::uint64_t coarse,
                      std::uint64_t low, std::uint64_t high);

struct ProbeLocation {
    std::uint64_t capture_start = 0;
    double peak = 0.0;
    double second = -1.0;
};

// Candidate starts in [start, end]; accepted with a peak of at least 0.75 and a margin of at least 0.08.
Result<ProbeLocation> locate_probe(std::span<const std::int16_t> probe, std::span<const std::int16_t> captured,
                                   std::uint64_t start, std::uint64_t end);

// Playback sample s lands on capture_anchor + (s - source_anchor) * capture_span / source_span, rounded half away.
struct FixtureSampleMapping {
    std::uint64_t source_anchor = 0;
    std::uint64_t capture_anchor = 0;
    std::uint64_t source_span = 1;
    std::uint64_t capture_span = 1;

    static Result<FixtureSampleMapping> create(std::uint64_t source_anchor, std::uint64_t capture_anchor,
                                               std::uint64_t source_span, std::uint64_t capture_span);
    Result<std::uint64_t> map_source_sample(std::uint64_t sample) const;
};

struct AlignmentRequest {
    std::string probe_schema;
    std::uint64_t probe_seed = 0;
    std::uint64_t probe_length_samples = 0;
    std::uint64_t search_before_marker_samples = 0;
    std::uint64_t search_after_marker_samples = 0;
};

// How the coarse origin of the playback was fixed.
struct ReferenceOriginEvidence {
    std::optional<std::string> marker_sha256;
    std::string mechanism;
};

inline constexpr std::string_view kExternalMarkerMechanism = "external_marker_file";

struct ProbeAlignmentAudit {
    std::uint64_t source_start_sample = 0;
    std::uint64_t source_end_sample = 0;
    std::uint64_t search_capture_start_sample = 0;
    std::uint64_t search_capture_end_sample = 0;
    std::uint64_t resolved_capture_start_sample = 0;
    double peak_correlation = 0.0;
    double second_peak_correlation = 0.0;
    double peak_to_second_margin = 0.0;
};

struct AlignmentAudit {
    std::string algorithm = "normalized-cross-correlation-v1";
    std::string coarse_marker_mechanism;
    std::optional<std::string> coarse_marker_sha256;
    std::uint64_t coarse_marker_accepted_sample = 0;
    std::uint64_t resolved_origin_sample = 0;
    std::uint64_t playback_duration_samples = 0;
    std::uint64_t leading_samples = 0;
    std::uint64_t trailing_samples = 0;
    double clock_scale = 1.0;
    double clock_drift_parts_per_million = 0.0;
    std::int64_t end_drift_samples = 0;
    double peak_correlation = 0.0;
    double second_peak_correlation = 0.0;
    double peak_to_second_margin = 0.0;
    std::string confidence = "high";
    std::uint64_t search_before_marker_samples = 0;
    std::uint64_t search_after_marker_samples = 0;
    std::vector<ProbeAlignmentAudit> probes;
};

struct ResolvedProbe {
    std::uint64_t source_start = 0;
    std::uint64_t source_end = 0;
    std::uint64_t search_capture_start = 0;
    std::uint64_t search_capture_end = 0;
    std::uint64_t resolved_capture_start = 0;
    double peak = 0.0;
    double second = -1.0;
};

struct ResolvedAlignment {
    std::array<ResolvedProbe, 2> probes;  // lead, tail
    std::uint64_t source_anchor = 0;
    std::uint64_t capture_anchor = 0;
    std::uint64_t source_span = 0;
    std::uint64_t capture_span = 0;

    Result<std::uint64_t> map_source_sample(std::uint64_t sample) const;
    AlignmentAudit audit(std::uint64_t coarse_origin, const ReferenceOriginEvidence& evidence,
                         std::uint64_t resolved_origin, std::uint64_t trailing_samples, std::uint64_t playback_duration,
                         std::uint64_t search_before, std::uint64_t search_after) const;
};

// Finds the lead and the tail probe of the playback around their expected places after the coarse origin.
Result<ResolvedAlignment> resolve_alignment(std::span<const std::int16_t> playback,
                                            std::span<const std::int16_t> accepted, std::uint64_t origin,
                                            const AlignmentRequest& request);

// ---- Content check

inline constexpr std::uint64_t kContentWindowSamples = 2400;
inline constexpr std::uint32_t kContentPartitions = 8;

struct FixtureContentEvidence {
    std::string algorithm = "partitioned-window-content-correlation-v2";
    std::uint64_t window_samples = kContentWindowSamples;
    std::uint32_t partition_count = kContentPartitions;
    std::uint64_t source_samples = 0;
    std::uint64_t informative_samples = 0;
    std::uint16_t informative_coverage_milli = 0;
    std::uint32_t informative_windows = 0;
    std::uint32_t anomalous_windows = 0;
    std::uint16_t anomalous_window_ratio_milli = 0;
    std::int16_t minimum_correlation_milli = 0;
    std::uint16_t maximum_gain_invariant_error_milli = 0;
    std::vector<std::uint32_t> informative_windows_per_partition;

    friend bool operator==(const FixtureContentEvidence&, const FixtureContentEvidence&) = default;
};

struct WindowMetrics {
    std::int16_t correlation_milli = 0;
    std::uint16_t error_milli = 0;
    bool covariance_positive = false;

    friend bool operator==(const WindowMetrics&, const WindowMetrics&) = default;
};

inline constexpr std::string_view kContentMismatchPrefix = "accepted PCM does not match playback: ";

Result<FixtureContentEvidence> analyze_fixture_content(std::span<const std::int16_t> playback,
                                                       std::span<const std::int16_t> captured,
                                                       const FixtureSampleMapping& mapping, std::uint64_t probe_length);

// The partition (0..7) of the window [start, end) of a body of `body` samples, by its midpoint.
Result<std::uint32_t> content_window_partition(std::uint64_t start, std::uint64_t end, std::uint64_t body);

// The capture linearly interpolated at each playback sample of [first, end), scaled by the source span.
Result<std::vector<FixtureI128>> interpolate_capture_window(std::span<const std::int16_t> captured,
                                                            const FixtureSampleMapping& mapping, std::uint64_t first,
                                                            std::uint64_t end, std::uint64_t body_capture_start,
                                                            std::uint64_t body_capture_end);

Result<WindowMetrics> content_window_metrics(std::span<const std::int16_t> playback,
                                             std::span<const FixtureI128> captured);

// Below 850 thousandths, an error above 250 thousandths or a covariance that is not positive.
bool content_window_anomalous(const WindowMetrics& metrics);

// numerator * 1000 / denominator, rounded half up.
Result<std::uint16_t> ratio_milli(std::uint64_t numerator, std::uint64_t denominator);

// ---- JSON

constexpr auto json_description(json::For<AlignmentRequest>) {
    using S = AlignmentRequest;
    return json::record<S>("AlignmentRequest", json::field("probe_schema", &S::probe_schema),
                           json::field("probe_seed", &S::probe_seed),
                           json::field("probe_length_samples", &S::probe_length_samples),
                           json::field("search_before_marker_samples", &S::search_before_marker_samples),
                           json::field("search_after_marker_samples", &S::search_after_marker_samples));
}

constexpr auto json_description(json::For<ProbeAlignmentAudit>) {
    using S = ProbeAlignmentAudit;
    return json::record<S>("ProbeAlignmentAudit", json::field("source_start_sample", &S::source_start_sample),
                           json::field("source_end_sample", &S::source_end_sample),
                           json::field("search_capture_start_sample", &S::search_capture_start_sample),
                           json::field("search_capture_end_sample", &S::search_capture_end_sample),
                           json::field("resolved_capture_start_sample", &S::resolved_capture_start_sample),
                           json::field("peak_correlation", &S::peak_correlation),
                           json::field("second_peak_correlation", &S::second_peak_correlation),
                           json::field("peak_to_second_margin", &S::peak_to_second_margin));
}

constexpr auto json_description(json::For<AlignmentAudit>) {
    using S = AlignmentAudit;
    return json::record<S>(
        "AlignmentAudit", json::field("algorithm", &S::algorithm),
        json::field("coarse_marker_mechanism", &S::coarse_marker_mechanism),
        json::field("coarse_marker_sha256", &S::coarse_marker_sha256),
        json::field("coarse_marker_accepted_sample", &S::coarse_marker_accepted_sample),
        json::field("resolved_origin_sample", &S::resolved_origin_sample),
        json::field("playback_duration_samples", &S::playback_duration_samples),
        json::field("leading_samples", &S::leading_samples), json::field("trailing_samples", &S::trailing_samples),
        json::field("clock_scale", &S::clock_scale),
        json::field("clock_drift_parts_per_million", &S::clock_drift_parts_per_million),
        json::field("end_drift_samples", &S::end_drift_samples), json::field("peak_correlation", &S::peak_correlation),
        json::field("second_peak_correlation", &S::second_peak_correlation),
        json::field("peak_to_second_margin", &S::peak_to_second_margin), json::field("confidence", &S::confidence),
        json::field("search_before_marker_samples", &S::search_before_marker_samples),
        json::field("search_after_marker_samples", &S::search_after_marker_samples), json::field("probes", &S::probes));
}

constexpr auto json_description(json::For<FixtureContentEvidence>) {
    using S = FixtureContentEvidence;
    return json::record<S>(
        "FixtureContentEvidence", json::field("algorithm", &S::algorithm),
        json::field("window_samples", &S::window_samples), json::field("partition_count", &S::partition_count),
        json::field("source_samples", &S::source_samples), json::field("informative_samples", &S::informative_samples),
        json::field("informative_coverage_milli", &S::informative_coverage_milli),
        json::field("informative_windows", &S::informative_windows),
        json::field("anomalous_windows", &S::anomalous_windows),
        json::field("anomalous_window_ratio_milli", &S::anomalous_window_ratio_milli),
        json::field("minimum_correlation_milli", &S::minimum_correlation_milli),
        json::field("maximum_gain_invariant_error_milli", &S::maximum_gain_invariant_error_milli),
        json::field("informative_windows_per_partition", &S::informative_windows_per_partition));
}

}  // namespace halvet
