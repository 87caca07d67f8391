// The capture health report of one channel run: did the audio arrive on time and in step with its sample clock,
// and which paths that could carry audio or identity data off the machine were active.
//
//   ProductPathHealthReport report{.channel = "system", .capture = health.snapshot(), ...};
//   std::string text = json::write_pretty(report);   // keys in field order, absent values as null
//
// Plain values.
#pragma once

#include "base/json/json.h"
#include "diarization/queue_health.h"

#include <cstdint>
#include <optional>
#include <string>

namespace halvet {

// A signed statistic: how far capture stamps ran ahead of (positive) or behind (negative) the sample count.
struct SignedMagnitudeSummary {
    // With no sample taken, the defaults are a count of 0 and four empty optionals, so a drift
    // that was not measured stays distinct from a measured drift of 0 ms.
    std::uint64_t samples = 0;
    std::optional<std::int64_t> min_ms;
    // Rounds as signed integer division does: a sum of -7 over 2 samples gives -3, not -4.
    std::optional<std::int64_t> mean_ms;  // truncated toward zero
    std::optional<std::int64_t> max_ms;
    // Unsigned, because the magnitude of the lowest int64 value is one more than a signed 64-bit
    // field can hold. A min of -40 with a max of 25 corresponds to 40 here.
    std::optional<std::uint64_t> max_absolute_ms;

    friend bool operator==(const SignedMagnitudeSummary&, const SignedMagnitudeSummary&) = default;
};

// Numbers copied out at one moment, with no link back to whatever counted them. Counters start at
// zero and stamps start empty, so a channel that received nothing is described by the defaults
// alone.
struct CaptureTimingHealthSnapshot {
    std::uint32_t sample_rate = 0;
    std::uint64_t capture_received_frames = 0;
    std::uint64_t capture_received_samples = 0;
    // Optional so that a stamp of 0 ms, a possible first value, is not confused with having no
    // stamp.
    std::optional<std::uint64_t> first_capture_pts_ms;
    std::optional<std::uint64_t> last_capture_pts_ms;
    std::optional<std::uint64_t> first_processed_at_ms;
    std::optional<std::uint64_t> last_processed_at_ms;
    std::uint64_t provider_processed_frames = 0;
    std::uint64_t provider_bypassed_frames = 0;
    std::uint64_t provider_failed_frames = 0;
    std::uint64_t policy_dropped_output_muted = 0;
    std::uint64_t policy_dropped_aec_warming = 0;
    std::uint64_t policy_dropped_echo_gate = 0;
    LatencySummary capture_to_processing_lag_ms;
    SignedMagnitudeSummary sample_clock_drift_ms;

    friend bool operator==(const CaptureTimingHealthSnapshot&, const CaptureTimingHealthSnapshot&) = default;
};

// What the report itself holds: metadata only.
struct PrivacyReport {
    // Fixed defaults, not derived from the flags of the report that contains them. A field added
    // to the report that holds audio or a voiceprint would need these values to change with it.
    bool local_only = true;
    bool contains_audio = false;
    bool contains_voiceprints = false;

    friend bool operator==(const PrivacyReport&, const PrivacyReport&) = default;
};

// Must stay an aggregate: the designated initializers in the example above do not compile once a
// constructor is declared. They also require names in declaration order, and a flag that is not
// named keeps its default of false.
struct ProductPathHealthReport {
    std::uint32_t schema_version = 1;
    std::string channel;
    bool app_lock_suppressed_for_fixture = false;
    bool voiceprint_read = false;
    bool voiceprint_write = false;
    bool identity_suggestions_exposed = false;
    bool remote_provider_configured = false;
    bool remote_audio_uploads_performed = false;
    bool microphone_capture_enabled = false;
    bool regular_meeting_recording_enabled = false;
    bool remote_content_generation_enabled = false;
    bool reply_audio_output_enabled = false;
    bool debug_audio_dump_enabled = false;
    bool analytics_enabled = false;
    CaptureTimingHealthSnapshot capture;
    // When empty, the key is still written with null, so the set of keys does not depend on
    // whether a queue was measured.
    std::optional<DiarizerQueueHealthSnapshot> diarizer_queue;
    PrivacyReport privacy;

    // Defaulted comparison needs an equality operator on each nested type. If a nested type loses
    // its own, this one is deleted and comparing two reports stops compiling.
    friend bool operator==(const ProductPathHealthReport&, const ProductPathHealthReport&) = default;
};

// The parameter is a tag that selects the overload by type. Keep the function in the namespace of
// the struct, since argument-dependent lookup finds it through the template argument.
constexpr auto json_description(json::For<SignedMagnitudeSummary>) {
    using S = SignedMagnitudeSummary;
    // Binds each key text to a member pointer. The order of this list is the order of keys in the
    // output, and a member added to the struct needs an entry here to appear there.
    return json::record<S>("SignedMagnitudeSummary", json::field("samples", &S::samples),
                           json::field("min_ms", &S::min_ms), json::field("mean_ms", &S::mean_ms),
                           json::field("max_ms", &S::max_ms), json::field("max_absolute_ms", &S::max_absolute_ms));
}

constexpr auto json_description(json::For<CaptureTimingHealthSnapshot>) {
    using S = CaptureTimingHealthSnapshot;
    // The key texts are separate from the member names, so renaming a member leaves the JSON as it
    // was while changing a text breaks its readers. The last two entries are nested objects that
    // rely on descriptions of their own types.
    return json::record<S>("CaptureTimingHealthSnapshot", json::field("sample_rate", &S::sample_rate),
                           json::field("capture_received_frames", &S::capture_received_frames),
                           json::field("capture_received_samples", &S::capture_received_samples),
                           json::field("first_capture_pts_ms", &S::first_capture_pts_ms),
                           json::field("last_capture_pts_ms", &S::last_capture_pts_ms),
                           json::field("first_processed_at_ms", &S::first_processed_at_ms),
                           json::field("last_processed_at_ms", &S::last_processed_at_ms),
                           json::field("provider_processed_frames", &S::provider_processed_frames),
                           json::field("provider_bypassed_frames", &S::provider_bypassed_frames),
                           json::field("provider_failed_frames", &S::provider_failed_frames),
                           json::field("policy_dropped_output_muted", &S::policy_dropped_output_muted),
                           json::field("policy_dropped_aec_warming", &S::policy_dropped_aec_warming),
                           json::field("policy_dropped_echo_gate", &S::policy_dropped_echo_gate),
                           json::field("capture_to_processing_lag_ms", &S::capture_to_processing_lag_ms),
                           json::field("sample_clock_drift_ms", &S::sample_clock_drift_ms));
}

constexpr auto json_description(json::For<PrivacyReport>) {
    using S = PrivacyReport;
    return json::record<S>("PrivacyReport", json::field("local_only", &S::local_only),
                           json::field("contains_audio", &S::contains_audio),
                           json::field("contains_voiceprints", &S::contains_voiceprints));
}

constexpr auto json_description(json::For<ProductPathHealthReport>) {
    using S = ProductPathHealthReport;
    // The version is listed first so that a reader meets it before the fields it applies to. The
    // nested capture and privacy objects take their keys from the overloads above.
    return json::record<S>("ProductPathHealthReport", json::field("schema_version", &S::schema_version),
                           json::field("channel", &S::channel),
                           json::field("app_lock_suppressed_for_fixture", &S::app_lock_suppressed_for_fixture),
                           json::field("voiceprint_read", &S::voiceprint_read),
                           json::field("voiceprint_write", &S::voiceprint_write),
                           json::field("identity_suggestions_exposed", &S::identity_suggestions_exposed),
                           json::field("remote_provider_configured", &S::remote_provider_configured),
                           json::field("remote_audio_uploads_performed", &S::remote_audio_uploads_performed),
                           json::field("microphone_capture_enabled", &S::microphone_capture_enabled),
                           json::field("regular_meeting_recording_enabled", &S::regular_meeting_recording_enabled),
                           json::field("remote_content_generation_enabled", &S::remote_content_generation_enabled),
                           json::field("reply_audio_output_enabled", &S::reply_audio_output_enabled),
                           json::field("debug_audio_dump_enabled", &S::debug_audio_dump_enabled),
                           json::field("analytics_enabled", &S::analytics_enabled), json::field("capture", &S::capture),
                           json::field("diarizer_queue", &S::diarizer_queue), json::field("privacy", &S::privacy));
}

}  // namespace halvet
