// The consented system-audio fixture: one local-only run that records a known recording played through the system
// output, aligns it sample-exactly to its reference speaker timeline and publishes an evaluation bundle.
//
//   if (consented_system_audio_fixture::requested()) return err("... forbids ...");  // the variable is present
//
//   auto fixture = ConsentedSystemAudioFixture::from_process_environment(privacy);   // system channel only
//   if (!fixture) log(fixture.error());   // the run goes on with a disarmed handle
//   fixture->record_diarizer_queue_outcome(frame, DiarizerQueueOutcome::Accepted);   // after every offer
//   std::optional<FixtureCompletion> done = std::move(*fixture).finish(std::move(health_report));
//
// Every file of a run is written as "<name>.partial" (created new, synced), then hard-linked to its final name,
// which is never replaced, and the partial name removed.
//
// Thread rule: a handle belongs to the one audio-push task that owns it; `requested()` and the scope flag are
// thread-safe.
#pragma once

#include "app/core/audio/product_path_flags.h"
#include "app/core/support/app_paths.h"
#include "base/fd.h"
#include "base/json/json.h"
#include "base/result.h"
#include "base/sha256.h"
#include "diarization/fixture_alignment.h"
#include "diarization/health.h"
#include "types/pcm_frame.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

namespace consented_system_audio_fixture {

inline constexpr std::string_view kRequestVariable = "HALVET_CONSENTED_SYSTEM_AUDIO_FIXTURE_REQUEST";

bool requested(const app_paths::Environment& env = app_paths::Environment::process());

}  // namespace consented_system_audio_fixture

enum class DiarizerQueueOutcome : std::uint8_t { Accepted, DroppedFull, DroppedDisconnected };

std::string_view diarizer_queue_outcome_name(DiarizerQueueOutcome outcome);

struct ReferenceTruth {
    std::string authority;
    std::string evidence_id;
};

struct FixtureRequest {
    std::uint32_t schema_version = 0;
    bool consent = false;
    bool local_only = false;
    bool one_shot = false;
    std::string run_id;
    std::string output_directory;
    std::string source_wav;
    std::string source_rttm;
    std::string source_wav_sha256;
    std::string source_rttm_sha256;
    ReferenceTruth reference_truth;
    AlignmentRequest alignment;
    std::optional<std::string> meeting_app;
    std::optional<std::string> codec;
};

// The process-wide flag that a fixture is armed; system capture then takes the whole mix. Move-only; the value
// that holds the claim clears the flag when it goes.
class SystemAudioFixtureScope {
public:
    static Result<SystemAudioFixtureScope> claim();
    static bool active();

    SystemAudioFixtureScope(SystemAudioFixtureScope&& other) noexcept : m_held(std::exchange(other.m_held, false)) {}
    SystemAudioFixtureScope& operator=(SystemAudioFixtureScope&& other) noexcept;
    SystemAudioFixtureScope(const SystemAudioFixtureScope&) = delete;
    SystemAudioFixtureScope& operator=(const SystemAudioFixtureScope&) = delete;
    ~SystemAudioFixtureScope();

private:
    SystemAudioFixtureScope() = default;
    bool m_held = false;
};

// Either the published manifest or the reason the run is incomplete.
struct FixtureCompletion {
    std::optional<std::filesystem::path> manifest;
    std::string reason;

    bool published() const { return manifest.has_value(); }
};

// The state of one armed run; owned by its handle.
struct ArmedFixture {
    std::optional<std::uint64_t> reference_origin;
    FixtureRequest request;
    std::filesystem::path request_path;
    std::filesystem::path claimed_request_path;
    std::string request_sha256;
    std::filesystem::path run_folder;
    std::filesystem::path capture_partial_path;
    std::string source_wav_sha256;
    std::string source_rttm_sha256;
    std::filesystem::path playback_path;
    std::string playback_sha256;
    std::vector<std::int16_t> playback_samples;
    std::uint64_t playback_duration = 0;
    FixtureReferenceRttm reference_rttm;
    std::vector<std::pair<std::uint64_t, DiarizerQueueOutcome>> queue_drops;
    std::optional<std::string> failure;
    std::optional<ReferenceOriginEvidence> origin_evidence;
    std::uint64_t accepted_frames = 0;
    std::uint64_t accepted_samples = 0;
    std::uint64_t accepted_bytes = 0;
    std::uint64_t offered_frames = 0;
    std::uint64_t offered_samples = 0;
    Sha256 hasher;
    std::uint64_t probe_length = 0;
    fd::UniqueFd capture_file;
    ProductPathFlags privacy;
    std::optional<SystemAudioFixtureScope> scope;

    std::filesystem::path marker_path() const;
    void observe_external_reference_marker();
    Result<Ok> mark_reference_origin(ReferenceOriginEvidence evidence);
    Result<std::filesystem::path> try_complete(const ProductPathHealthReport& report);
    FixtureCompletion fail(std::string reason);
};

class ConsentedSystemAudioFixture {
public:
    ConsentedSystemAudioFixture() = default;  // disarmed

    // Disarmed when the variable is unset or names no regular file; an error for a value that is not absolute
    // or a request that cannot be armed.
    static Result<ConsentedSystemAudioFixture> from_process_environment(
        const ProductPathFlags& privacy, const app_paths::Environment& env = app_paths::Environment::process());
    static Result<ConsentedSystemAudioFixture> from_config_path_with_privacy(const std::filesystem::path& request_path,
                                                                             const ProductPathFlags& privacy);

    bool armed() const { return m_armed != nullptr; }
    const ArmedFixture* armed_run() const { return m_armed.get(); }

    void record_diarizer_queue_outcome(const PcmFrame& frame, DiarizerQueueOutcome outcome);
    // Publishes the bundle or writes "incomplete.json", then releases the run. None for a disarmed handle.
    std::optional<FixtureCompletion> finish(ProductPathHealthReport report) &&;

    static Result<Ok> publish_armed_status(ArmedFixture& armed);

private:
    explicit ConsentedSystemAudioFixture(std::unique_ptr<ArmedFixture> armed) : m_armed(std::move(armed)) {}
    std::unique_ptr<ArmedFixture> m_armed;
};

// The request path with its extension replaced by (or, without one, given) "claimed.<run_id>.json".
std::filesystem::path claimed_request_path(const std::filesystem::path& request_path, std::string_view run_id);
// Copies the request to the claimed path (created new, synced), then removes the request.
Result<Ok> claim_request(const std::filesystem::path& request_path, const std::filesystem::path& claimed_path,
                         std::span<const std::uint8_t> bytes);

Result<Ok> write_bytes_atomically(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);
Result<Ok> write_text_atomically(const std::filesystem::path& target, std::string_view text, bool json);
template <typename T>
Result<Ok> write_json_atomically(const std::filesystem::path& target, const T& record) {
    return write_text_atomically(target, json::write_pretty(record), true);
}
// Hard-links the partial to the target (never replacing it) and removes the partial name.
Result<Ok> publish_without_overwrite(const std::filesystem::path& partial, const std::filesystem::path& target);
Result<Ok> write_initialization_failure(const std::filesystem::path& path, std::string_view reason,
                                        std::string_view run_id, std::string_view request_sha256,
                                        std::string_view source_wav_sha256, std::string_view source_rttm_sha256);

// ---- JSON

constexpr auto json_description(json::For<ReferenceTruth>) {
    return json::record<ReferenceTruth>("ReferenceTruth", json::field("authority", &ReferenceTruth::authority),
                                        json::field("evidence_id", &ReferenceTruth::evidence_id));
}

constexpr auto json_description(json::For<FixtureRequest>) {
    using S = FixtureRequest;
    return json::record<S>(
        "FixtureRequest", json::field("schema_version", &S::schema_version), json::field("consent", &S::consent),
        json::field("local_only", &S::local_only), json::field("one_shot", &S::one_shot),
        json::field("run_id", &S::run_id), json::field("output_directory", &S::output_directory),
        json::field("source_wav", &S::source_wav), json::field("source_rttm", &S::source_rttm),
        json::field("source_wav_sha256", &S::source_wav_sha256, json::optional),
        json::field("source_rttm_sha256", &S::source_rttm_sha256, json::optional),
        json::field("reference_truth", &S::reference_truth), json::field("alignment", &S::alignment),
        json::field("meeting_app", &S::meeting_app, json::optional), json::field("codec", &S::codec, json::optional));
}

}  // namespace halvet
