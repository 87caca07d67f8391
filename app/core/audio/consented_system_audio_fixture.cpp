/*
 * Runs a one-shot measurement of the system audio path: a request file names a source WAV and its
 * reference, a run folder is armed, the PCM accepted by the diarizer queue is stored, and finally
 * the known playback is located in it and a manifest is published. Arming checks the request and
 * its sources before claiming it, because a claim uses the request up. Frame outcomes then feed
 * one ArmedFixture, whose counters, hash, drops, origin and failure text are judged by finish.
 * Artifacts get their final names by linking a synced partial, and the manifest comes last. A run
 * that fails after arming tries to leave incomplete.json.
 */
#include "app/core/audio/consented_system_audio_fixture.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <limits>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet {
namespace consented_system_audio_fixture {

// Tests only that the variable is present, not what it holds; from_process_environment judges the
// value. A missing lookup function counts as no request.
bool requested(const app_paths::Environment& env) {
    return env.variable && env.variable(kRequestVariable).has_value();
}

}  // namespace consented_system_audio_fixture

namespace {

namespace fs = std::filesystem;

// read_capture fills int16_t samples with raw file bytes, and publish_run_files hashes those
// samples as bytes again, so host order must equal file order: the bytes 0x34 0x12 have to be the
// sample 0x1234.
static_assert(std::endian::native == std::endian::little, "the capture file is read in place as PCM16 LE");

// Besides being compared with the request, this goes into derive_fixture_probe_seed, so whoever
// generates requests has to derive seeds with the same number.
constexpr std::uint32_t kRequestSchema = 2;
// Probe lengths are in samples at the fixture's 24 kHz: 6000 / 24000 = 0.25 s and 48000 / 24000 =
// 2 s, both ends allowed. The refusal text in request_refusal spells out these seconds and has to
// change along with them.
constexpr std::uint64_t kMinProbeLength = 6000;
constexpr std::uint64_t kMaxProbeLength = 48000;
// At 24 kHz this is 120000 / 24000 = 5 s, and it limits each side of the marker separately.
constexpr std::uint64_t kMaxSearchWindow = 120000;
// The id becomes a file name with a suffix: with 96 bytes, `<run_id>.claim-incomplete.json` takes
// 96 + 22 = 118 bytes, well below the usual limit of 255 for one name.
constexpr std::size_t kMaxRunIdBytes = 96;
constexpr double kDriftLimitPpm = 1000.0;
// Told to the outside player through armed.json; arming itself does not wait this long.
constexpr std::uint64_t kCaptureScopeSettleMs = 2500;
// Owner-only access, because the run folder holds recorded audio and copies of the sources. The
// umask applies to both modes and can only take bits away.
constexpr mode_t kRunFileMode = 0600;
constexpr mode_t kRunFolderMode = 0700;
// The capture grows under the partial name during the whole run. It gets the final name in
// publish_run_files, after its size, alignment and hash have been checked.
constexpr std::string_view kCapturePartial = "accepted-system.s16le.partial";
constexpr std::string_view kCaptureFinal = "accepted-system.s16le";
// The external player creates the marker file; observe_external_reference_marker answers by
// writing the observed file and then deleting the marker.
constexpr std::string_view kMarkerName = "reference-origin.marker.json";
constexpr std::string_view kObservedName = "reference-origin.observed.json";
constexpr std::string_view kPostureError =
    "fixture channel did not prove voiceprints, identity suggestions, remote providers, microphone capture, and "
    "regular recording were disabled";

std::string shown(const fs::path& path) {
    return path.string();
}

// Reads errno as it is at this moment, so it has to run before another call that may change it.
std::string errno_now() {
    return fd::errno_text(errno);
}

// Goes through the member pointers in kPathCapabilities, so a capability added to that table is
// covered here without a change. Both arming and lifecycle_holds rest on this test.
bool any_capability(const ProductPathFlags& p) {
    return std::ranges::any_of(kPathCapabilities, [&p](const PathCapability& c) { return p.*c.flag; });
}

// Like as_text below, this is a view of the same memory without a copy, so the source has to
// outlive the result.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Reads a whole file of any size (the capture of an hour is far above base's read limit).
Result<std::vector<std::uint8_t>> read_whole(const fs::path& path) {
    auto file = fd::open_cloexec(path, O_RDONLY);
    if (!file) {
        return err(errno_now());
    }
    struct stat info {};
    if (::fstat(file->get(), &info) != 0) {
        return err(errno_now());
    }
    std::vector<std::uint8_t> out;
    // The size is only a reservation hint: the loop below reads until the end of the file, even if
    // the file changed length after fstat. The clamp keeps a negative size from turning into a
    // huge unsigned one.
    out.reserve(static_cast<std::size_t>(std::max<off_t>(info.st_size, 0)));
    std::array<std::uint8_t, 65536> chunk{};
    while (true) {
        const ssize_t got = ::read(file->get(), chunk.data(), chunk.size());
        if (got < 0) {
            // A signal interrupted the call before it delivered a byte, so reading again loses
            // nothing.
            if (errno == EINTR) {
                continue;
            }
            return err(errno_now());
        }
        if (got == 0) {
            break;
        }
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return out;
}

// fsync of the folder, so a link or an unlink in it survives a crash. The link or unlink stands either way, so a
// failed sync is logged, not returned.
void sync_folder(const fs::path& folder) {
    // The parent path of a bare name such as request.json is empty, and opening an empty path
    // fails, so the current folder stands in for it.
    auto dir = fd::open_cloexec(folder.empty() ? fs::path(".") : folder, O_RDONLY | O_DIRECTORY);
    if (!dir || ::fsync(dir->get()) != 0) {
        const std::string cause = errno_now();
        audio_log::warn("capture fixture: sync folder {}: {}", shown(folder), cause);
    }
}

// The fsync comes before the callers link or unlink a name, so that a name which survives a crash
// also has its content on disk.
Result<Ok> write_and_sync(int fd, std::span<const std::uint8_t> bytes) {
    if (auto written = fd::write_all(fd, as_text(bytes)); !written) {
        return err(std::move(written.error()));
    }
    if (::fsync(fd) != 0) {
        return err(errno_now());
    }
    return Ok{};
}

// Appends ".partial" while keeping the target's extension: health.json becomes
// health.json.partial. The fallback is used only when there is no extension or just a dot, so a
// target named notes with the fallback "artifact" becomes notes.artifact.partial. The partial
// lands in the target's folder, and hence on the same file system, which link needs.
fs::path partial_path_for(const fs::path& target, std::string_view fallback) {
    const std::string ext = target.extension().string();
    fs::path out = target;
    if (ext.size() <= 1) {
        return out.replace_extension(fmt::format("{}.partial", fallback));
    }
    return out.replace_extension(fmt::format("{}.partial", ext.substr(1)));
}

// Hashes are compared as plain text in read_fixture_sources and in the marker check, so one
// spelling is required: 64 characters, with A to F refused.
bool is_lower_hex64(std::string_view s) {
    return s.size() == 64 &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The id is joined to the output directory as a folder name and built into file names. Leaving out
// '/' and refusing "." and ".." keeps it to one new path component; dots inside a name, as in
// run.1, are fine.
bool valid_run_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxRunIdBytes || id == "." || id == "..") {
        return false;
    }
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

// Cuts a fixed set of ASCII whitespace from both ends, independent of the locale. Text of blanks
// only, such as " \n", becomes empty, which is how request_refusal detects a blank evidence_id.
std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && space(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// ---- Records written by a run

struct InitializationDiagnostic {
    // Describes a run that failed between the claim of its request and the creation of its
    // ArmedFixture, so it has no counters or privacy flags to report. The caller fills in reason,
    // id and hashes; manifest_published stays false because no manifest is written before arming
    // has succeeded.
    std::uint32_t schema_version = 1;
    std::string status = "incomplete";
    std::string reason;
    std::string run_id;
    std::string request_sha256;
    std::string source_wav_sha256;
    std::string source_rttm_sha256;
    bool manifest_published = false;
};

constexpr auto json_description(json::For<InitializationDiagnostic>) {
    using S = InitializationDiagnostic;
    return json::record<S>("InitializationDiagnostic", json::field("schema_version", &S::schema_version),
                           json::field("status", &S::status), json::field("reason", &S::reason),
                           json::field("run_id", &S::run_id), json::field("request_sha256", &S::request_sha256),
                           json::field("source_wav_sha256", &S::source_wav_sha256),
                           json::field("source_rttm_sha256", &S::source_rttm_sha256),
                           json::field("manifest_published", &S::manifest_published));
}

// The run's records below carry its ProductPathFlags and write them among their own keys: the privacy mode by its
// name, then the capabilities each record lists, in kPathCapabilities' order.
struct PrivacyModeName {
    // The flag is a bool in memory and one of these two names in JSON. A value that is not a
    // string, or is another name, fails the read and leaves the output bool unchanged.
    static constexpr std::string_view kFixture = "local_fixture_no_voiceprints";
    static constexpr std::string_view kProduct = "product_default";
    static bool read(json::ValueRef v, bool& fixture) {
        std::string name;
        if (!json::Codec<std::string>::read(v, name)) {
            return false;
        }
        if (name != kFixture && name != kProduct) {
            return v.fail_value(fmt::format("`{}` or `{}`", kFixture, kProduct));
        }
        fixture = name == kFixture;
        return true;
    }
    static void write(json::Writer& w, bool fixture) { w.string(fixture ? kFixture : kProduct); }
};

// The member belongs to the base ProductPathFlags, so its pointer has the base's type. Naming S
// and bool explicitly lets it convert to a member pointer of the derived record.
template <typename S>
constexpr auto privacy_mode_field() {
    return json::field_with<PrivacyModeName, S, bool>("fixture_privacy_mode", &S::fixture_privacy_mode);
}

// Gives a capability's position in the table at compile time, so the split points follow when the
// table is reordered. A key that is not found yields kPathCapabilities.size(), not an error.
constexpr std::size_t capability_index(std::string_view key) {
    return static_cast<std::size_t>(std::ranges::find(kPathCapabilities, key, &PathCapability::key) -
                                    kPathCapabilities.begin());
}

// The fields of record S for the capabilities [first, last).
template <typename S, std::size_t First, std::size_t Last = kPathCapabilities.size()>
constexpr std::array<json::Field<S, bool>, Last - First> capability_fields() {
    // The array is indexed from zero while the table is indexed from First: with First = 2 and
    // Last = 5 it has three slots, and table entry 2 goes into slot 0. If First equals Last, the
    // run of fields is empty.
    std::array<json::Field<S, bool>, Last - First> fields{};
    for (std::size_t i = First; i < Last; ++i) {
        fields[i - First] = json::field<S, bool>(kPathCapabilities[i].key, kPathCapabilities[i].flag);
    }
    return fields;
}

// A record of S from runs of fields (tuples or arrays), written in the order given.
template <typename S, typename... Runs>
constexpr auto record_of(std::string_view name, const Runs&... runs) {
    // tuple_cat flattens the runs into one tuple, taking arrays as well as tuples, and apply
    // spreads that tuple into the separate arguments json::record expects.
    return std::apply([name](const auto&... fields) { return json::record<S>(name, fields...); },
                      std::tuple_cat(runs...));
}

// Overwrites the record's ProductPathFlags base with the run's flags and leaves its own fields
// alone. The records are built with designated initializers, which cannot name members of a base,
// so the flags have to be added in this second step.
template <typename Record>
Record carrying(const ProductPathFlags& flags, Record record) {
    static_cast<ProductPathFlags&>(record) = flags;
    return record;
}

// Split points for the two records that break up the capability list: IncompleteDiagnostic leaves
// the remote provider out, and FixtureAudit puts a key of its own before the microphone.
constexpr std::size_t kRemoteProvider = capability_index("remote_provider_configured");
constexpr std::size_t kMicrophone = capability_index("microphone_capture_enabled");

// Describes a run that failed after its ArmedFixture existed. The counters and the partial's hash
// tell how much audio had been accepted by then, so the partial capture left in the folder can be
// matched with this record.
struct IncompleteDiagnostic : ProductPathFlags {
    std::uint32_t schema_version = 1;
    std::string status = "incomplete";
    std::string reason;
    std::string run_id;
    std::uint64_t accepted_frames = 0;
    std::uint64_t accepted_samples = 0;
    std::uint64_t accepted_bytes = 0;
    std::string request_sha256;
    std::string source_wav_sha256;
    std::string source_rttm_sha256;
    std::string accepted_partial_sha256;
    bool manifest_published = false;
};

// Two capability ranges leave a gap of one entry: if the remote provider had index 3, they would
// be [0, 3) and [4, size). A capability added elsewhere in the table shows up here by itself.
constexpr auto json_description(json::For<IncompleteDiagnostic>) {
    using S = IncompleteDiagnostic;
    // This record has never listed the remote provider.
    return record_of<S>(
        "IncompleteDiagnostic",
        std::tuple{json::field("schema_version", &S::schema_version), json::field("status", &S::status),
                   json::field("reason", &S::reason), json::field("run_id", &S::run_id),
                   json::field("accepted_frames", &S::accepted_frames),
                   json::field("accepted_samples", &S::accepted_samples),
                   json::field("accepted_bytes", &S::accepted_bytes), json::field("request_sha256", &S::request_sha256),
                   json::field("source_wav_sha256", &S::source_wav_sha256),
                   json::field("source_rttm_sha256", &S::source_rttm_sha256),
                   json::field("accepted_partial_sha256", &S::accepted_partial_sha256), privacy_mode_field<S>()},
        capability_fields<S, 0, kRemoteProvider>(), capability_fields<S, kRemoteProvider + 1>(),
        std::tuple{json::field("manifest_published", &S::manifest_published)});
}

// Tells the outside player that the run is ready: which WAV to play, which seed and hashes to
// repeat, and where to put the marker. publish_armed_status writes it once, after the capture file
// is open and the process-wide scope is held.
struct ArmedStatus : ProductPathFlags {
    std::uint32_t schema_version = 1;
    std::string status = "armed";
    std::string run_id;
    bool local_only = true;
    bool request_claimed = true;
    std::string source_wav_sha256;
    std::string source_rttm_sha256;
    std::string playback_wav;
    std::string playback_wav_sha256;
    std::string playback_probe_schema;
    std::uint64_t playback_probe_seed = 0;
    bool app_lock_suppressed_for_fixture = true;
    std::uint64_t capture_scope_settle_ms = kCaptureScopeSettleMs;
    std::string reference_origin_marker;
    // The marker is read as soon as a regular file with its name exists. One written in place
    // could be seen half finished and fail the run at parsing, hence the demand for an atomic
    // publication.
    std::string marker_contract = "publish marker atomically immediately before starting the external player";
};

constexpr auto json_description(json::For<ArmedStatus>) {
    using S = ArmedStatus;
    return record_of<S>("ArmedStatus",
                        std::tuple{json::field("schema_version", &S::schema_version), json::field("status", &S::status),
                                   json::field("run_id", &S::run_id), json::field("local_only", &S::local_only),
                                   json::field("request_claimed", &S::request_claimed),
                                   json::field("source_wav_sha256", &S::source_wav_sha256),
                                   json::field("source_rttm_sha256", &S::source_rttm_sha256),
                                   json::field("playback_wav", &S::playback_wav),
                                   json::field("playback_wav_sha256", &S::playback_wav_sha256),
                                   json::field("playback_probe_schema", &S::playback_probe_schema),
                                   json::field("playback_probe_seed", &S::playback_probe_seed),
                                   json::field("app_lock_suppressed_for_fixture", &S::app_lock_suppressed_for_fixture),
                                   privacy_mode_field<S>()},
                        capability_fields<S, 0>(),
                        std::tuple{json::field("capture_scope_settle_ms", &S::capture_scope_settle_ms),
                                   json::field("reference_origin_marker", &S::reference_origin_marker),
                                   json::field("marker_contract", &S::marker_contract)});
}

// Read from the external player. The run id, source hash and seed have to repeat those of the
// armed request, so a marker meant for another run is refused; the default version 0 is refused as
// well, since only 1 is accepted.
struct ExternalReferenceMarker {
    std::uint32_t schema_version = 0;
    std::string run_id;
    std::string source_wav_sha256;
    std::uint64_t playback_probe_seed = 0;
    std::string intent;
};

constexpr auto json_description(json::For<ExternalReferenceMarker>) {
    using S = ExternalReferenceMarker;
    return json::record<S>("ExternalReferenceMarker", json::field("schema_version", &S::schema_version),
                           json::field("run_id", &S::run_id), json::field("source_wav_sha256", &S::source_wav_sha256),
                           json::field("playback_probe_seed", &S::playback_probe_seed),
                           json::field("intent", &S::intent));
}

// Kept as evidence after the marker itself is deleted; its hash goes into the audit later. The
// sample position is coarse because the marker is looked for only when a frame outcome arrives or
// the run finishes.
struct ExternalMarkerObserved {
    std::uint32_t schema_version = 1;
    std::string status = "observed";
    std::string run_id;
    std::string marker_sha256;
    std::uint64_t playback_probe_seed = 0;
    std::uint64_t coarse_marker_accepted_sample = 0;
};

constexpr auto json_description(json::For<ExternalMarkerObserved>) {
    using S = ExternalMarkerObserved;
    return json::record<S>("ExternalMarkerObserved", json::field("schema_version", &S::schema_version),
                           json::field("status", &S::status), json::field("run_id", &S::run_id),
                           json::field("marker_sha256", &S::marker_sha256),
                           json::field("playback_probe_seed", &S::playback_probe_seed),
                           json::field("coarse_marker_accepted_sample", &S::coarse_marker_accepted_sample));
}

// ---- The evaluation manifest

struct ManifestScoring {
    // completed_manifest leaves these defaults as they are: the whole accepted PCM is in scope, so
    // the two probes are part of the scored audio.
    std::string scope = "entire_accepted_pcm";
    bool alignment_probes_included = true;
    bool uem_applied = false;
};

constexpr auto json_description(json::For<ManifestScoring>) {
    using S = ManifestScoring;
    return json::record<S>("ManifestScoring", json::field("scope", &S::scope),
                           json::field("alignment_probes_included", &S::alignment_probes_included),
                           json::field("uem_applied", &S::uem_applied));
}

// These constants are not filled in per run. They rest on two earlier gates: arming refuses a run
// with a capability switched on, and lifecycle_holds refuses a health report that shows remote
// uploads or voiceprint use.
struct ManifestPrivacy {
    bool local_only = true;
    bool uploads_performed = false;
    bool contains_audio = true;
    bool contains_voiceprints = false;
};

constexpr auto json_description(json::For<ManifestPrivacy>) {
    using S = ManifestPrivacy;
    return json::record<S>("ManifestPrivacy", json::field("local_only", &S::local_only),
                           json::field("uploads_performed", &S::uploads_performed),
                           json::field("contains_audio", &S::contains_audio),
                           json::field("contains_voiceprints", &S::contains_voiceprints));
}

// Half-open range of samples in the accepted PCM: end_sample is the first sample after the range.
struct EvaluatableSampleRange {
    std::uint64_t start_sample = 0;
    std::uint64_t end_sample = 0;
};

constexpr auto json_description(json::For<EvaluatableSampleRange>) {
    using S = EvaluatableSampleRange;
    return json::record<S>("EvaluatableSampleRange", json::field("start_sample", &S::start_sample),
                           json::field("end_sample", &S::end_sample));
}

// Where the two probes lie on captured time, not in the playback WAV. completed_manifest maps
// their playback positions through the resolved alignment.
struct AlignmentProbeRanges {
    std::string scoring_policy = "included_as_non_speech_false_alarm";
    std::string calculation_basis = "final_hypothesis_intersection";
    EvaluatableSampleRange start_probe;
    EvaluatableSampleRange end_probe;
};

constexpr auto json_description(json::For<AlignmentProbeRanges>) {
    using S = AlignmentProbeRanges;
    return json::record<S>("AlignmentProbeRanges", json::field("scoring_policy", &S::scoring_policy),
                           json::field("calculation_basis", &S::calculation_basis),
                           json::field("start_probe", &S::start_probe), json::field("end_probe", &S::end_probe));
}

// The format is constant because record_diarizer_queue_outcome fails the run on a frame that is
// not mono 16-bit PCM at this rate, and the route because lifecycle_holds demands the system
// channel. Only meeting_app and codec are taken from the request.
struct EvaluatableCapture {
    std::string route = "system";
    std::uint32_t sample_rate = kFixtureSampleRate;
    std::uint8_t channels = 1;
    std::uint8_t bits_per_sample = 16;
    std::optional<std::string> meeting_app;
    std::optional<std::string> codec;
};

constexpr auto json_description(json::For<EvaluatableCapture>) {
    using S = EvaluatableCapture;
    return json::record<S>("EvaluatableCapture", json::field("route", &S::route),
                           json::field("sample_rate", &S::sample_rate), json::field("channels", &S::channels),
                           json::field("bits_per_sample", &S::bits_per_sample),
                           json::field("meeting_app", &S::meeting_app), json::field("codec", &S::codec));
}

// The default names are relative to the run folder and repeat the literals used by
// persist_run_copies and publish_run_files. Renaming a file there means renaming it here too, or
// the manifest points to nothing.
struct EvaluatableRecording {
    std::string id;
    bool consent = true;
    std::string audio{kCaptureFinal};
    std::string reference_rttm = "reference.rttm";
    std::string source_wav = "source.wav";
    std::string source_rttm = "source.rttm";
    std::string health_json = "health.json";
    std::string claimed_request = "request.claimed.json";
    std::string playback_wav = "playback-with-probes.wav";
    // Set only when the origin came from an external marker, which is when the observed file takes
    // part in the evidence.
    std::optional<std::string> reference_marker_observed;
    EvaluatableCapture capture;
    AlignmentProbeRanges alignment_probes;
};

constexpr auto json_description(json::For<EvaluatableRecording>) {
    using S = EvaluatableRecording;
    return json::record<S>("EvaluatableRecording", json::field("id", &S::id), json::field("consent", &S::consent),
                           json::field("audio", &S::audio), json::field("reference_rttm", &S::reference_rttm),
                           json::field("source_wav", &S::source_wav), json::field("source_rttm", &S::source_rttm),
                           json::field("health_json", &S::health_json),
                           json::field("claimed_request", &S::claimed_request),
                           json::field("playback_wav", &S::playback_wav),
                           json::field("reference_marker_observed", &S::reference_marker_observed),
                           json::field("capture", &S::capture), json::field("alignment_probes", &S::alignment_probes));
}

// Ties the manifest to its inputs and outputs through their hashes, and puts the run's own
// counters next to the drops from the health report. In a completed run accepted_bytes is twice
// accepted_samples, as each sample has two bytes.
struct FixtureAudit : ProductPathFlags {
    std::string run_id;
    bool one_shot = true;
    std::string lifecycle_scope = "channel_audio_push_task";
    bool app_lock_suppressed_for_fixture = true;
    bool remote_audio_uploads_performed = false;
    std::uint64_t provider_bypassed_frames = 0;
    std::string request_path;
    std::string claimed_request_path;
    std::string request_sha256;
    std::string source_wav_sha256;
    std::string source_rttm_sha256;
    ReferenceTruth reference_truth;
    std::optional<std::string> reference_marker_observed_sha256;
    std::string playback_probe_schema;
    std::uint64_t playback_probe_seed = 0;
    std::string playback_wav_sha256;
    std::uint64_t original_source_duration_samples = 0;
    std::uint64_t derived_playback_duration_samples = 0;
    std::string accepted_pcm_sha256;
    std::string shifted_rttm_sha256;
    std::string health_sha256;
    std::uint64_t accepted_frames = 0;
    std::uint64_t accepted_samples = 0;
    std::uint64_t accepted_bytes = 0;
    std::uint64_t queue_dropped_full = 0;
    std::uint64_t queue_dropped_disconnected = 0;
    FixtureContentEvidence content_alignment;
    AlignmentAudit alignment;
};

// The capability list is cut at the microphone so that remote_audio_uploads_performed stands
// between the two parts. Together [0, kMicrophone) and [kMicrophone, size) cover the table once,
// without a gap or a repeat.
constexpr auto json_description(json::For<FixtureAudit>) {
    using S = FixtureAudit;
    return record_of<S>(
        "FixtureAudit",
        std::tuple{json::field("run_id", &S::run_id), json::field("one_shot", &S::one_shot),
                   json::field("lifecycle_scope", &S::lifecycle_scope),
                   json::field("app_lock_suppressed_for_fixture", &S::app_lock_suppressed_for_fixture),
                   privacy_mode_field<S>()},
        capability_fields<S, 0, kMicrophone>(),
        std::tuple{json::field("remote_audio_uploads_performed", &S::remote_audio_uploads_performed)},
        capability_fields<S, kMicrophone>(),
        std::tuple{json::field("provider_bypassed_frames", &S::provider_bypassed_frames),
                   json::field("request_path", &S::request_path),
                   json::field("claimed_request_path", &S::claimed_request_path),
                   json::field("request_sha256", &S::request_sha256),
                   json::field("source_wav_sha256", &S::source_wav_sha256),
                   json::field("source_rttm_sha256", &S::source_rttm_sha256),
                   json::field("reference_truth", &S::reference_truth),
                   json::field("reference_marker_observed_sha256", &S::reference_marker_observed_sha256),
                   json::field("playback_probe_schema", &S::playback_probe_schema),
                   json::field("playback_probe_seed", &S::playback_probe_seed),
                   json::field("playback_wav_sha256", &S::playback_wav_sha256),
                   json::field("original_source_duration_samples", &S::original_source_duration_samples),
                   json::field("derived_playback_duration_samples", &S::derived_playback_duration_samples),
                   json::field("accepted_pcm_sha256", &S::accepted_pcm_sha256),
                   json::field("shifted_rttm_sha256", &S::shifted_rttm_sha256),
                   json::field("health_sha256", &S::health_sha256),
                   json::field("accepted_frames", &S::accepted_frames),
                   json::field("accepted_samples", &S::accepted_samples),
                   json::field("accepted_bytes", &S::accepted_bytes),
                   json::field("queue_dropped_full", &S::queue_dropped_full),
                   json::field("queue_dropped_disconnected", &S::queue_dropped_disconnected),
                   json::field("content_alignment", &S::content_alignment),
                   json::field("alignment", &S::alignment)});
}

// completed_manifest adds one recording, because an armed fixture covers exactly one run; the list
// form belongs to the file format.
struct EvaluatableManifest {
    std::uint32_t schema_version = 2;
    bool local_only = true;
    ManifestScoring scoring;
    ManifestPrivacy privacy;
    std::vector<EvaluatableRecording> recordings;
    FixtureAudit audit;
};

constexpr auto json_description(json::For<EvaluatableManifest>) {
    using S = EvaluatableManifest;
    return json::record<S>("EvaluatableManifest", json::field("schema_version", &S::schema_version),
                           json::field("local_only", &S::local_only), json::field("scoring", &S::scoring),
                           json::field("privacy", &S::privacy), json::field("recordings", &S::recordings),
                           json::field("audit", &S::audit));
}

// Takes a snapshot of the run at the moment of failure. Whether a manifest exists is asked of the
// disk, because publish_without_overwrite can report an error after the target already has its
// final name. A failed lookup ends up in ec and counts as not published.
IncompleteDiagnostic incomplete_diagnostic(const ArmedFixture& run, std::string reason) {
    std::error_code ec;
    return carrying(run.privacy, IncompleteDiagnostic{
                                     .reason = std::move(reason),
                                     .run_id = run.request.run_id,
                                     .accepted_frames = run.accepted_frames,
                                     .accepted_samples = run.accepted_samples,
                                     .accepted_bytes = run.accepted_bytes,
                                     .request_sha256 = run.request_sha256,
                                     .source_wav_sha256 = run.source_wav_sha256,
                                     .source_rttm_sha256 = run.source_rttm_sha256,
                                     .accepted_partial_sha256 = run.hasher.hex_digest(),
                                     .manifest_published = fs::is_regular_file(run.run_folder / "manifest.json", ec),
                                 });
}

// The run has failed already: its diagnostic is written when it can be, and a write that fails is logged.
void write_incomplete(const ArmedFixture& run, std::string reason) {
    const fs::path path = run.run_folder / "incomplete.json";
    if (auto written = write_json_atomically(path, incomplete_diagnostic(run, std::move(reason))); !written) {
        audio_log::warn("capture fixture: write {}: {}", shown(path), written.error());
    }
}

// The request's rules after reading, in order; the first broken one.
std::optional<std::string> request_refusal(const FixtureRequest& r) {
    // The next check would refuse schema 1 too, but without telling the caller that the request
    // has to be regenerated.
    if (r.schema_version == 1) {
        return "fixture request schema 1 is obsolete; regenerate a schema 2 request with source_wav_sha256 and "
               "source_rttm_sha256";
    }
    if (r.schema_version != kRequestSchema || !r.consent || !r.local_only || !r.one_shot) {
        return "fixture request requires schema_version=2, consent=true, local_only=true, and one_shot=true";
    }
    if (!valid_run_id(r.run_id)) {
        return "fixture run_id must contain only ASCII letters, digits, '.', '-', or '_'";
    }
    // A relative path would depend on the folder the process was started in. An empty string fails
    // this test as well.
    if (!r.output_directory.starts_with('/')) {
        return "fixture output_directory must be an explicit absolute path";
    }
    if (!r.source_wav.starts_with('/') || !r.source_rttm.starts_with('/')) {
        return "fixture source_wav and source_rttm must be explicit absolute paths";
    }
    if (!is_lower_hex64(r.source_wav_sha256) || !is_lower_hex64(r.source_rttm_sha256)) {
        return "fixture schema 2 request requires lowercase source WAV and RTTM SHA-256 hashes";
    }
    const std::string& authority = r.reference_truth.authority;
    // Trimming serves only this emptiness test. The seed below is derived from evidence_id exactly
    // as the request spells it.
    if (trimmed(r.reference_truth.evidence_id).empty() ||
        (authority != "human_verified" && authority != "truth_v2" && authority != "truth_v3")) {
        return "fixture source RTTM requires reference_truth authority human_verified, truth_v2, or truth_v3 and a "
               "non-empty evidence_id";
    }
    const AlignmentRequest& a = r.alignment;
    if (a.probe_schema != kFixtureProbeSchema || a.probe_length_samples < kMinProbeLength ||
        a.probe_length_samples > kMaxProbeLength) {
        return "fixture alignment requires deterministic-low-amplitude-v2 and 0.25-2 second probes";
    }
    // The seed is recomputed from the request's own identity, so a request edited after its
    // generation, for example with another run_id or evidence_id, no longer matches its
    // probe_seed. The order of the strings is part of the derivation and must agree with the
    // generator's.
    const std::uint64_t seed =
        derive_fixture_probe_seed(kRequestSchema, {a.probe_schema, r.run_id, r.source_wav_sha256, r.source_rttm_sha256,
                                                   r.reference_truth.authority, r.reference_truth.evidence_id});
    if (a.probe_seed != seed) {
        return "fixture probe seed does not commit the request source and truth identity";
    }
    // Each side needs at least one sample and may have at most 120000, which is five seconds.
    const auto window_ok = [](std::uint64_t w) { return w >= 1 && w <= kMaxSearchWindow; };
    if (!window_ok(a.search_before_marker_samples) || !window_ok(a.search_after_marker_samples)) {
        return "fixture alignment search window must be positive and at most five seconds in each direction";
    }
    return std::nullopt;
}

// The lifecycle rules of a fixture run's health report against what the run itself counted.
bool lifecycle_holds(const ArmedFixture& run, const ProductPathHealthReport& r) {
    const CaptureTimingHealthSnapshot& c = r.capture;
    // The telemetry is optional in the report. completion_refusal checks that it is present before
    // calling this function, and that order has to stay.
    const DiarizerQueueHealthSnapshot& q = *r.diarizer_queue;
    std::uint64_t full = 0;
    std::uint64_t disconnected = 0;
    // Recounts the drops per kind from the run's own list, so the queue's telemetry is checked
    // against an independent count. Accepted outcomes do not get into this list.
    for (const auto& [position, outcome] : run.queue_drops) {
        (outcome == DiarizerQueueOutcome::DroppedFull ? full : disconnected) += 1;
    }
    const bool report_paths_off = !r.voiceprint_read && !r.voiceprint_write && !r.identity_suggestions_exposed &&
                                  !r.remote_provider_configured && !r.remote_audio_uploads_performed &&
                                  !r.microphone_capture_enabled && !r.regular_meeting_recording_enabled &&
                                  !r.remote_content_generation_enabled && !r.reply_audio_output_enabled &&
                                  !r.debug_audio_dump_enabled && !r.analytics_enabled;
    // Saturates on overflow. A wrapped total could otherwise come out as zero or as the expected
    // frame count and pass the comparisons below.
    const auto sum3 = [](std::uint64_t a, std::uint64_t b, std::uint64_t d) {
        std::uint64_t out = 0;
        if (__builtin_add_overflow(a, b, &out) || __builtin_add_overflow(out, d, &out)) {
            return std::numeric_limits<std::uint64_t>::max();
        }
        return out;
    };
    // Every captured frame has to be accounted for. With 1000 frames offered, 2 of them dropped on
    // a full queue, the report must show 1000 received, bypassed and sent, 998 accepted and
    // dequeued, dropped_full 2, and nothing pending or abandoned. Drops alone do not fail this
    // test; drop_in_window refuses those that touch the playback.
    return r.channel == "system" && r.app_lock_suppressed_for_fixture && report_paths_off &&
           !any_capability(run.privacy) && c.capture_received_frames == run.offered_frames &&
           c.capture_received_samples == run.offered_samples && c.provider_processed_frames == 0 &&
           c.provider_failed_frames == 0 && c.provider_bypassed_frames == c.capture_received_frames &&
           sum3(c.policy_dropped_output_muted, c.policy_dropped_aec_warming, c.policy_dropped_echo_gate) == 0 &&
           q.send_attempts == c.capture_received_frames && q.accepted_frames == run.accepted_frames &&
           q.dropped_full == full && q.dropped_disconnected == disconnected &&
           sum3(q.accepted_frames, q.dropped_full, q.dropped_disconnected) == c.capture_received_frames &&
           q.pending_frames == 0 && q.abandoned_frames == 0 && q.dequeued_frames == q.accepted_frames;
}

// A drop is stored with the number of samples accepted before it, so its gap lies just in front of
// that sample. The window is half-open: for 48000 to 408000, a drop at 48000 counts and one at
// 408000 does not. The first match in order of arrival is reported.
std::optional<std::string> drop_in_window(const ArmedFixture& run, std::uint64_t from, std::uint64_t to) {
    for (const auto& [position, outcome] : run.queue_drops) {
        if (position >= from && position < to) {
            return fmt::format("diarizer queue drop crossed reference playback window at accepted sample {} ({})",
                               position, diarizer_queue_outcome_name(outcome));
        }
    }
    return std::nullopt;
}

}  // namespace

// These names end up in the failure text that drop_in_window builds.
std::string_view diarizer_queue_outcome_name(DiarizerQueueOutcome outcome) {
    switch (outcome) {
        case DiarizerQueueOutcome::Accepted:
            return "Accepted";
        case DiarizerQueueOutcome::DroppedFull:
            return "DroppedFull";
        case DiarizerQueueOutcome::DroppedDisconnected:
            return "DroppedDisconnected";
    }
    return "Accepted";
}

// ---- Scope

Result<SystemAudioFixtureScope> SystemAudioFixtureScope::claim() {
    // One flag serves the whole process, and the compare-exchange lets a single caller turn it
    // from false to true. The loser gets an error at once instead of waiting.
    bool expected = false;
    if (!audio::FIXTURE_SCOPE_ACTIVE.compare_exchange_strong(expected, true, std::memory_order_acq_rel,
                                                             std::memory_order_acquire)) {
        return err("another consented system-audio fixture is already armed in this process");
    }
    SystemAudioFixtureScope scope;
    // Set only after the exchange succeeded, so a scope that did not win never clears the flag in
    // its destructor.
    scope.m_held = true;
    return scope;
}

bool SystemAudioFixtureScope::active() {
    return audio::FIXTURE_SCOPE_ACTIVE.load(std::memory_order_acquire);
}

// A scope already held is released before the other's is taken over. The exchange leaves the
// source not held, so its destructor does not clear the flag while this object owns it; the
// self-assignment test keeps a scope from giving up its own claim.
SystemAudioFixtureScope& SystemAudioFixtureScope::operator=(SystemAudioFixtureScope&& other) noexcept {
    if (this != &other) {
        if (m_held) {
            audio::FIXTURE_SCOPE_ACTIVE.store(false, std::memory_order_release);
        }
        m_held = std::exchange(other.m_held, false);
    }
    return *this;
}

SystemAudioFixtureScope::~SystemAudioFixtureScope() {
    if (m_held) {
        audio::FIXTURE_SCOPE_ACTIVE.store(false, std::memory_order_release);
    }
}

// ---- Files

fs::path claimed_request_path(const fs::path& request_path, std::string_view run_id) {
    // Replaces the request's extension and stays in its folder: /tmp/request.json with run id
    // run-1 becomes /tmp/request.claimed.run-1.json.
    fs::path out = request_path;
    return out.replace_extension(fmt::format("claimed.{}.json", run_id));
}

// Turns the request into a claimed copy, which is what makes it one-shot: the next start finds no
// file at the request path and stays unarmed. O_EXCL makes the claim fail if this run id was
// claimed from the same request path before.
Result<Ok> claim_request(const fs::path& request_path, const fs::path& claimed_path,
                         std::span<const std::uint8_t> bytes) {
    auto file = fd::open_cloexec(claimed_path, O_WRONLY | O_CREAT | O_EXCL, kRunFileMode);
    if (!file) {
        return err(fmt::format("claim one-shot fixture request {} as {}: {}", shown(request_path), shown(claimed_path),
                               errno_now()));
    }
    Result<Ok> done = write_and_sync(file->get(), bytes);
    // The original is removed only once its copy is written and synced, so a crash between the two
    // steps leaves at least one complete request.
    if (done && ::unlink(request_path.c_str()) != 0) {
        done = err(errno_now());
    }
    if (done) {
        sync_folder(request_path.parent_path());
    }
    if (!done) {
        // Undoes the claim: the copy was created by this call, and the original is still there
        // because either the write or the unlink failed. Removing the copy lets the same request
        // be tried again.
        file->reset();
        ::unlink(claimed_path.c_str());
        return err(fmt::format("complete one-shot fixture request claim {}: {}", shown(claimed_path), done.error()));
    }
    // The original is already gone by now, so the claimed copy stays even when closing it reports
    // an error.
    if (auto closed = file->close(); !closed) {
        return err(fmt::format("complete one-shot fixture request claim {}: {}", shown(claimed_path), closed.error()));
    }
    return Ok{};
}

// link fails when the target exists, whereas rename would silently replace it; that is how a
// published artifact is kept from being overwritten. Both names have to be on one file system.
Result<Ok> publish_without_overwrite(const fs::path& partial, const fs::path& target) {
    if (::link(partial.c_str(), target.c_str()) != 0) {
        return err(fmt::format("publish {} without overwriting an existing artifact: {}", shown(target), errno_now()));
    }
    sync_folder(target.parent_path());
    // By now the target has its final name, so an error from here on means a leftover partial and
    // not a missing artifact. The folder was synced first, so the new name is asked to disk before
    // the old one goes.
    if (::unlink(partial.c_str()) != 0) {
        return err(fmt::format("remove published partial {}: {}", shown(partial), errno_now()));
    }
    sync_folder(partial.parent_path());
    return Ok{};
}

namespace {

// O_EXCL also refuses a partial left over from an earlier attempt, so two writers cannot mix their
// bytes. If writing fails, the partial stays in the folder and the target is never created.
Result<Ok> write_partial_then_publish(const fs::path& target, const fs::path& partial,
                                      std::span<const std::uint8_t> bytes) {
    auto file = fd::open_cloexec(partial, O_WRONLY | O_CREAT | O_EXCL, kRunFileMode);
    if (!file) {
        return err(fmt::format("create {}: {}", shown(partial), errno_now()));
    }
    if (auto synced = write_and_sync(file->get(), bytes); !synced) {
        return err(fmt::format("write {}: {}", shown(partial), synced.error()));
    }
    return publish_without_overwrite(partial, target);
}

}  // namespace

Result<Ok> write_bytes_atomically(const fs::path& target, std::span<const std::uint8_t> bytes) {
    return write_partial_then_publish(target, partial_path_for(target, "artifact"), bytes);
}

// The json switch only picks the fallback extension for the partial's name. For health.json it
// makes no difference, as the target has an extension of its own.
Result<Ok> write_text_atomically(const fs::path& target, std::string_view text, bool json) {
    return write_partial_then_publish(target, partial_path_for(target, json ? "json" : "artifact"), as_bytes(text));
}

Result<Ok> write_initialization_failure(const fs::path& path, std::string_view reason, std::string_view run_id,
                                        std::string_view request_sha256, std::string_view source_wav_sha256,
                                        std::string_view source_rttm_sha256) {
    // The folder has to exist already; it is not created here, so a mistaken path does not leave
    // new directories behind.
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        return err(fmt::format("cannot write initialization diagnostic because {} is not a directory", shown(folder)));
    }
    return write_json_atomically(path, InitializationDiagnostic{
                                           .reason = std::string(reason),
                                           .run_id = std::string(run_id),
                                           .request_sha256 = std::string(request_sha256),
                                           .source_wav_sha256 = std::string(source_wav_sha256),
                                           .source_rttm_sha256 = std::string(source_rttm_sha256),
                                       });
}

// ---- Arming

Result<ConsentedSystemAudioFixture> ConsentedSystemAudioFixture::from_process_environment(
    const ProductPathFlags& privacy, const app_paths::Environment& env) {
    // An unset variable is the normal case and gives an unarmed fixture, whose calls do nothing. A
    // relative path is an error instead, since its meaning would depend on the working directory.
    const std::optional<std::string> value =
        env.variable ? env.variable(consented_system_audio_fixture::kRequestVariable) : std::nullopt;
    if (!value) {
        return ConsentedSystemAudioFixture{};
    }
    if (!value->starts_with('/')) {
        return err(fmt::format("{} must be an explicit absolute request-file path",
                               consented_system_audio_fixture::kRequestVariable));
    }
    return from_config_path_with_privacy(*value, privacy);
}

namespace {

// The request's source files, read, hashed and checked against what the request committed to.
struct FixtureSources {
    // Owns the bytes that were hashed. persist_run_copies writes these same buffers, so a source
    // file changed on disk afterwards cannot get into the run.
    std::vector<std::uint8_t> wav_bytes;
    std::vector<std::uint8_t> rttm_bytes;
    std::string wav_sha256;
    std::string rttm_sha256;
    DerivedPlayback playback;
    FixtureReferenceRttm rttm;
};

Result<FixtureSources> read_fixture_sources(const FixtureRequest& request) {
    const AlignmentRequest& alignment = request.alignment;
    const fs::path wav_path = request.source_wav;
    auto wav_bytes = read_whole(wav_path);
    if (!wav_bytes) {
        return err(fmt::format("read source WAV {}: {}", shown(wav_path), wav_bytes.error()));
    }
    auto playback = derive_fixture_playback(wav_path, *wav_bytes, alignment.probe_seed, alignment.probe_length_samples);
    if (!playback) {
        return err(std::move(playback.error()));
    }
    const fs::path rttm_path = request.source_rttm;
    auto rttm_bytes = read_whole(rttm_path);
    if (!rttm_bytes) {
        return err(fmt::format("read source RTTM {}: {}", shown(rttm_path), rttm_bytes.error()));
    }
    std::string wav_sha = sha256_hex(*wav_bytes);
    std::string rttm_sha = sha256_hex(*rttm_bytes);
    // Checked on the very bytes that were read above. The playback derived from the WAV before
    // this point is thrown away when either hash differs.
    if (wav_sha != request.source_wav_sha256 || rttm_sha != request.source_rttm_sha256) {
        return err("fixture source bytes do not match the hashes committed by the schema 2 request");
    }
    auto rttm = FixtureReferenceRttm::parse(rttm_path, *rttm_bytes);
    if (!rttm) {
        return err(std::move(rttm.error()));
    }
    // The reference may end exactly with the audio: for a ten-second WAV of 240000 samples, an end
    // at 240000 passes and 240001 is refused.
    if (rttm->end_sample > playback->source_samples) {
        return err(fmt::format("source RTTM ends at sample {} beyond source WAV duration {} samples", rttm->end_sample,
                               playback->source_samples));
    }
    // The buffers are moved only here, because the hashing, parsing and length checks above still
    // read them. The initializers follow the declaration order of FixtureSources.
    return FixtureSources{std::move(*wav_bytes), std::move(*rttm_bytes), std::move(wav_sha),
                          std::move(rttm_sha),   std::move(*playback),   std::move(*rttm)};
}

// Copies the claimed request, the sources and the derived playback into the run's folder; the failure text else.
std::optional<std::string> persist_run_copies(const fs::path& run_folder, std::span<const std::uint8_t> request_bytes,
                                              const FixtureSources& sources) {
    // Each entry carries its own failure text, which needs exactly two placeholders, one for the
    // folder and one for the error. Writing stops at the first failure, and copies already made
    // stay in the folder.
    const std::array<std::tuple<std::string_view, std::span<const std::uint8_t>, std::string_view>, 4> copies{{
        {"request.claimed.json", request_bytes, "persist run-local claimed request {}: {}"},
        {"source.wav", sources.wav_bytes, "persist run-local source WAV {}: {}"},
        {"source.rttm", sources.rttm_bytes, "persist run-local source RTTM {}: {}"},
        {"playback-with-probes.wav", sources.playback.wav_bytes, "create derived fixture playback {}: {}"},
    }};
    for (const auto& [name, bytes, reason] : copies) {
        if (auto written = write_bytes_atomically(run_folder / name, bytes); !written) {
            // fmt checks literal format strings at compile time, but this one comes out of the
            // table, so it has to be marked as a runtime string.
            return fmt::format(fmt::runtime(reason), shown(run_folder), written.error());
        }
    }
    return std::nullopt;
}

}  // namespace

// Arms a run in an order that matters: posture, request rules and sources first, as a refusal
// there leaves the request in place for another try; then the claim, which uses it up; then the
// run folder, the capture file and the process-wide scope. After the claim, setup failures try to
// leave a diagnostic file. A request path that is not a regular file gives an unarmed fixture, not
// an error.
Result<ConsentedSystemAudioFixture> ConsentedSystemAudioFixture::from_config_path_with_privacy(
    const fs::path& request_path, const ProductPathFlags& privacy) {
    std::error_code ec;
    if (!fs::is_regular_file(request_path, ec)) {
        return ConsentedSystemAudioFixture{};
    }
    // The fixture mode has to be on and every capability in the table off. This is tested before
    // the request is read, so a wrongly configured process does not consume it.
    if (!privacy.fixture_privacy_mode || any_capability(privacy)) {
        return err(std::string(kPostureError));
    }
    auto request_bytes = read_whole(request_path);
    if (!request_bytes) {
        return err(fmt::format("read fixture request {}: {}", shown(request_path), request_bytes.error()));
    }
    auto request = json::read<FixtureRequest>(as_text(*request_bytes));
    if (!request) {
        return err(fmt::format("parse fixture request {}: {}", shown(request_path), request.error()));
    }
    if (auto refused = request_refusal(*request)) {
        return err(std::move(*refused));
    }
    auto sources = read_fixture_sources(*request);
    if (!sources) {
        return err(std::move(sources.error()));
    }
    const fs::path output = request->output_directory;
    // An existing output directory is fine here, unlike the run folder below, which has to be new.
    fs::create_directories(output, ec);
    if (ec) {
        return err(fmt::format("create explicit fixture output directory {}: {}", shown(output), ec.message()));
    }
    const fs::path run_folder = output / request->run_id;
    const fs::path claimed = claimed_request_path(request_path, request->run_id);
    if (auto claim = claim_request(request_path, claimed, *request_bytes); !claim) {
        return err(std::move(claim.error()));
    }
    const std::string request_sha = sha256_hex(*request_bytes);
    // Meant for the steps between the claim and the filling of ArmedFixture. It reads request and
    // sources by reference, and both are moved from further down, so it must not be called after
    // that.
    const auto diagnose = [&](const fs::path& path, std::string reason) -> Result<ConsentedSystemAudioFixture> {
        // The refusal itself is returned below; its diagnostic file is a courtesy that may fail too.
        (void)write_initialization_failure(path, reason, request->run_id, request_sha, sources->wav_sha256,
                                           sources->rttm_sha256);
        return err(std::move(reason));
    };
    // mkdir fails on an existing folder, which is how a repeated run_id is caught. That folder
    // would belong to another run, so the diagnostic goes next to it, as
    // <run_id>.claim-incomplete.json in the output directory.
    if (::mkdir(run_folder.c_str(), kRunFolderMode) != 0) {
        return diagnose(output / fmt::format("{}.claim-incomplete.json", request->run_id),
                        fmt::format("initialize unique fixture run directory {}: {}", shown(run_folder), errno_now()));
    }
    // From here on the folder was created by this run, so diagnostics can go inside it.
    const fs::path in_run = run_folder / "incomplete.json";
    if (auto failed = persist_run_copies(run_folder, *request_bytes, *sources)) {
        return diagnose(in_run, std::move(*failed));
    }
    const fs::path capture_partial = run_folder / kCapturePartial;
    // Opened once and kept open for the whole run, so that storing a frame is a plain write.
    auto capture = fd::open_cloexec(capture_partial, O_WRONLY | O_CREAT | O_EXCL, kRunFileMode);
    if (!capture) {
        return diagnose(in_run, fmt::format("create fixture PCM partial {}: {}", shown(capture_partial), errno_now()));
    }
    // Taken as the last resource, so the failures above have nothing to release. The request is
    // already claimed here: a second fixture in the same process is turned away with a diagnostic,
    // and its request stays claimed.
    auto scope = SystemAudioFixtureScope::claim();
    if (!scope) {
        capture->reset();
        return diagnose(in_run, std::move(scope.error()));
    }
    auto armed = std::make_unique<ArmedFixture>();
    armed->request = std::move(*request);
    armed->request_path = request_path;
    armed->claimed_request_path = claimed;
    armed->request_sha256 = request_sha;
    armed->run_folder = run_folder;
    armed->capture_partial_path = capture_partial;
    armed->source_wav_sha256 = sources->wav_sha256;
    armed->source_rttm_sha256 = sources->rttm_sha256;
    armed->playback_path = run_folder / "playback-with-probes.wav";
    armed->playback_sha256 = sha256_hex(sources->playback.wav_bytes);
    // Has to be read before the samples are moved out on the next line. The count includes both
    // probes, not just the source audio.
    armed->playback_duration = sources->playback.samples.size();
    armed->playback_samples = std::move(sources->playback.samples);
    armed->reference_rttm = std::move(sources->rttm);
    armed->probe_length = sources->playback.probe_samples;
    armed->capture_file = std::move(*capture);
    armed->privacy = privacy;
    // From here the ArmedFixture owns the scope, which stays claimed until the run is destroyed.
    armed->scope.emplace(std::move(*scope));
    // The player may start as soon as armed.json exists, so it is written after everything a run
    // needs is in place. On an error the ArmedFixture is destroyed on return, which closes the
    // capture and gives the scope back.
    if (auto published = publish_armed_status(*armed); !published) {
        return err(std::move(published.error()));
    }
    return ConsentedSystemAudioFixture(std::move(armed));
}

// On failure it writes the run's incomplete record itself, since the diagnose helper of arming can
// no longer be used once the request has been moved.
Result<Ok> ConsentedSystemAudioFixture::publish_armed_status(ArmedFixture& armed) {
    const ArmedStatus status =
        carrying(armed.privacy, ArmedStatus{
                                    .run_id = armed.request.run_id,
                                    .source_wav_sha256 = armed.request.source_wav_sha256,
                                    .source_rttm_sha256 = armed.request.source_rttm_sha256,
                                    .playback_wav = shown(armed.playback_path),
                                    .playback_wav_sha256 = armed.playback_sha256,
                                    .playback_probe_schema = armed.request.alignment.probe_schema,
                                    .playback_probe_seed = armed.request.alignment.probe_seed,
                                    .reference_origin_marker = shown(armed.marker_path()),
                                });
    auto written = write_json_atomically(armed.run_folder / "armed.json", status);
    if (!written) {
        write_incomplete(armed, written.error());
        return err(std::move(written.error()));
    }
    return Ok{};
}

// ---- Capture

fs::path ArmedFixture::marker_path() const {
    return run_folder / kMarkerName;
}

// Takes in the queue's verdict on one frame. An accepted frame is appended to the capture file,
// hashed and counted; a dropped one only leaves its position. Nothing is returned to the audio
// path: the first problem is kept in failure, later frames are then ignored, and finish reports
// it. On an unarmed fixture the call does nothing.
void ConsentedSystemAudioFixture::record_diarizer_queue_outcome(const PcmFrame& frame, DiarizerQueueOutcome outcome) {
    if (!m_armed) {
        return;
    }
    ArmedFixture& run = *m_armed;
    // The marker is looked for before the current frame is counted, so the origin is the frame's
    // first sample: after 100 accepted frames of 480 samples, a marker seen with the next frame
    // gives an origin of 48000.
    run.observe_external_reference_marker();
    if (run.failure) {
        return;
    }
    // An odd byte count would cut a sample in half and shift all the samples after it in the file.
    if (frame.sample_rate != kFixtureSampleRate || frame.channels != 1 || frame.bits_per_sample != 16 ||
        frame.data.size() % 2 != 0) {
        run.failure = "fixture input must be 24 kHz mono PCM16";
        return;
    }
    const std::uint64_t samples = frame.data.size() / 2;
    // Counts accepted and dropped frames alike, because lifecycle_holds compares these totals with
    // what the capture side says it received. For example, 960 bytes add 480 samples.
    run.offered_frames += 1;
    run.offered_samples += samples;
    if (outcome != DiarizerQueueOutcome::Accepted) {
        // Stores the capture position at which the frame is missing. Several drops in a row share
        // one position, as accepted_samples does not move in between.
        run.queue_drops.emplace_back(run.accepted_samples, outcome);
        return;
    }
    if (!run.capture_file) {
        run.failure = "fixture PCM writer is closed";
        return;
    }
    // Write, hash and counters advance in this order, so the hash and the counts cover only frames
    // written in full. publish_run_files later compares the hash with the file as read back.
    if (auto written = fd::write_all(run.capture_file.get(), as_text(frame.data.span())); !written) {
        run.failure = fmt::format("write accepted fixture PCM: {}", written.error());
        return;
    }
    run.hasher.update(frame.data.span());
    run.accepted_frames += 1;
    run.accepted_samples += samples;
    run.accepted_bytes += frame.data.size();
}

// Polls for the player's marker, on each frame outcome and once more in finish. A valid marker
// fixes the origin at the current number of accepted samples, is recorded in the observed file and
// is then deleted. Every other result goes into failure; a missing marker is no failure here, and
// completion_refusal decides about it at the end.
void ArmedFixture::observe_external_reference_marker() {
    const fs::path marker = marker_path();
    std::error_code ec;
    if (!fs::is_regular_file(marker, ec)) {
        return;
    }
    // The first marker is deleted once it has been recorded, so a file found after the origin is
    // set is treated as a second start, and one capture cannot have two origins.
    if (reference_origin) {
        failure = "reference origin was already marked for this one-shot run; a second external marker appeared";
        return;
    }
    auto bytes = read_whole(marker);
    if (!bytes) {
        failure = fmt::format("read external reference-origin marker {}: {}", shown(marker), bytes.error());
        return;
    }
    auto parsed = json::read<ExternalReferenceMarker>(as_text(*bytes));
    if (!parsed) {
        failure = fmt::format("parse external reference-origin marker {}: {}", shown(marker), parsed.error());
        return;
    }
    // Ties the marker to this run, this source and this seed, so a stale file from another run
    // cannot set the origin.
    if (parsed->schema_version != 1 || parsed->run_id != request.run_id ||
        parsed->source_wav_sha256 != request.source_wav_sha256 ||
        parsed->playback_probe_seed != request.alignment.probe_seed || parsed->intent != "external_player_spawn") {
        failure = "external reference-origin marker does not match the armed run and source WAV";
        return;
    }
    const std::string marker_sha = sha256_hex(*bytes);
    // mark_reference_origin has already put its reason into failure, so there is nothing to add
    // here.
    if (auto marked = mark_reference_origin({marker_sha, std::string(kExternalMarkerMechanism)}); !marked) {
        return;
    }
    const ExternalMarkerObserved observed{
        .run_id = request.run_id,
        .marker_sha256 = marker_sha,
        .playback_probe_seed = request.alignment.probe_seed,
        .coarse_marker_accepted_sample = *reference_origin,
    };
    // The observation is written before the marker is removed, so the evidence of the start is on
    // disk before its source disappears.
    if (auto written = write_json_atomically(run_folder / kObservedName, observed); !written) {
        failure = written.error();
        return;
    }
    if (::unlink(marker.c_str()) != 0) {
        failure = fmt::format("consume external reference-origin marker {}: {}", shown(marker), errno_now());
    }
}

// The origin can be set only once. It is a position in the accepted PCM and not a time, and
// dropped frames do not advance it.
Result<Ok> ArmedFixture::mark_reference_origin(ReferenceOriginEvidence evidence) {
    if (reference_origin) {
        failure = "reference origin was already marked for this one-shot run";
        return err(*failure);
    }
    reference_origin = accepted_samples;
    origin_evidence = std::move(evidence);
    return Ok{};
}

// ---- Completion

std::optional<FixtureCompletion> ConsentedSystemAudioFixture::finish(ProductPathHealthReport report) && {
    if (!m_armed) {
        return std::nullopt;
    }
    // Takes the run out of the fixture, so a second call finds nothing armed and returns no
    // completion.
    std::unique_ptr<ArmedFixture> run = std::move(m_armed);
    // Catches a marker that arrived after the last frame outcome; its failure, if there is one, is
    // seen by the test below.
    run->observe_external_reference_marker();
    FixtureCompletion completion;
    if (run->failure) {
        completion = run->fail(*run->failure);
    } else if (auto manifest = run->try_complete(report)) {
        completion.manifest = std::move(*manifest);
    } else {
        completion = run->fail(std::move(manifest.error()));
    }
    run.reset();  // closes the capture file, releases the scope
    return completion;
}

// The reason is copied into the diagnostic and then moved into the result, so the file and the
// caller get the same text. If the file cannot be written, the caller still gets the reason.
FixtureCompletion ArmedFixture::fail(std::string reason) {
    write_incomplete(*this, reason);
    return FixtureCompletion{std::nullopt, std::move(reason)};
}

namespace {

// Why the health report or the run's own record does not allow a completion; none when both do.
std::optional<std::string> completion_refusal(const ArmedFixture& run, const ProductPathHealthReport& report) {
    // The order of these tests is part of the contract: lifecycle_holds dereferences the queue
    // telemetry, and after a pass try_complete and its helpers dereference the origin and its
    // evidence without testing them again.
    if (report.schema_version != 1) {
        return fmt::format("invalid product-path health: unsupported product health schema version {}",
                           report.schema_version);
    }
    if (!report.privacy.local_only || report.privacy.contains_audio || report.privacy.contains_voiceprints) {
        return "invalid product-path health: product health JSON must be local-only metadata without audio or "
               "voiceprints";
    }
    if (!run.reference_origin) {
        return "reference origin marker was never observed; captured PCM cannot be aligned";
    }
    if (!report.diarizer_queue) {
        return "fixture health is missing diarizer queue telemetry";
    }
    if (!lifecycle_holds(run, report)) {
        return "fixture lifecycle is not a continuous, fully-drained system diarizer input";
    }
    if (!run.origin_evidence) {
        return "reference origin marker has no audit evidence";
    }
    return std::nullopt;
}

// The last accepted sample the alignment may search: the origin, the playback and the search margin, saturated.
std::uint64_t alignment_search_end(std::uint64_t origin, std::uint64_t playback_duration,
                                   std::uint64_t search_after_marker) {
    // Example: origin 48000, a playback of 240000 samples and a margin of 120000 give 408000.
    // Saturating keeps an overflow from wrapping to a small end, which would hide drops from the
    // window test.
    std::uint64_t end = 0;
    if (__builtin_add_overflow(origin, playback_duration, &end) ||
        __builtin_add_overflow(end, search_after_marker, &end)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return end;
}

// Syncs the capture before it is read back and published. Closing also ends the recording: a frame
// accepted after this would fail with a closed writer.
Result<Ok> close_capture(ArmedFixture& run) {
    if (!run.capture_file) {
        return err("fixture PCM writer is closed");
    }
    if (::fsync(run.capture_file.get()) != 0) {
        return err(fmt::format("flush fixture PCM {}: {}", shown(run.capture_partial_path), errno_now()));
    }
    if (auto closed = run.capture_file.close(); !closed) {
        return err(fmt::format("flush fixture PCM {}: {}", shown(run.capture_partial_path), closed.error()));
    }
    return Ok{};
}

// Reads the capture straight into samples, so that it is held once; its size must be what the queue accepted.
Result<std::vector<std::int16_t>> read_capture(const fs::path& path, std::uint64_t accepted_bytes) {
    auto file = fd::open_cloexec(path, O_RDONLY);
    struct stat info {};
    if (!file || ::fstat(file->get(), &info) != 0) {
        return err(fmt::format("read fixture PCM {}: {}", shown(path), errno_now()));
    }
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(info.st_size, 0));
    // An odd size would leave half a sample. Comparing with the count kept during the run also
    // catches a file that was cut short or appended to by something else.
    if (size % 2 != 0 || size != accepted_bytes) {
        return err("fixture PCM byte count does not match accepted queue observations");
    }
    // size / 2 samples take exactly size bytes, so the loop can fill the vector through a byte
    // pointer. read may deliver less than asked, hence the running offset.
    std::vector<std::int16_t> accepted(size / 2);
    auto* out = reinterpret_cast<std::uint8_t*>(accepted.data());
    std::uint64_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(file->get(), out + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 before size bytes means that the file shrank after fstat. errno says
        // nothing in that case, so the text is given by hand.
        if (n <= 0) {
            return err(fmt::format("read fixture PCM {}: {}", shown(path),
                                   n == 0 ? std::string("unexpected end of file") : errno_now()));
        }
        got += static_cast<std::uint64_t>(n);
    }
    return accepted;
}

// The playback found in the capture: its probes, where it ends on captured time, and the sample mapping.
struct AlignedCapture {
    // Produced by align_capture only after the drift, the end and the drops have been checked, so
    // its users can take aligned_end as lying within the accepted PCM.
    ResolvedAlignment resolved;
    std::uint64_t aligned_end = 0;
    FixtureSampleMapping mapping;
};

// Starts from the coarse origin, lets resolve_alignment find the playback within the request's
// search windows, and then accepts the result only if the clock drift is small, the playback ends
// inside the capture and no drop lies in it.
Result<AlignedCapture> align_capture(const ArmedFixture& run, std::span<const std::int16_t> accepted,
                                     std::uint64_t origin) {
    auto resolved = resolve_alignment(run.playback_samples, accepted, origin, run.request.alignment);
    if (!resolved) {
        return err(std::move(resolved.error()));
    }
    // Compares the length of the same stretch on both clocks: a source span of 2400000 against a
    // capture span of 2401200 gives a ratio of 1.0005, or 500 ppm, which passes. A span of 2403000
    // gives 1250 ppm and is refused. abs treats a faster and a slower clock alike.
    const double drift_ppm =
        std::abs(static_cast<double>(resolved->capture_span) / static_cast<double>(resolved->source_span) - 1.0) *
        1'000'000.0;
    if (drift_ppm > kDriftLimitPpm) {
        return err(fmt::format("resolved sample-clock drift {:.1f} ppm exceeds the {:.1f} ppm evaluation limit",
                               drift_ppm, kDriftLimitPpm));
    }
    // playback_duration is one past the last playback sample, so the mapped value is an exclusive
    // end and may equal the length of the capture.
    auto aligned_end = resolved->map_source_sample(run.playback_duration);
    if (!aligned_end) {
        return err(std::move(aligned_end.error()));
    }
    if (*aligned_end > accepted.size()) {
        return err(fmt::format("aligned source ends at sample {} beyond accepted PCM length {}", *aligned_end,
                               accepted.size()));
    }
    // try_complete has already tested an estimated window; this repeats the test with the end that
    // was actually found.
    if (auto crossed = drop_in_window(run, origin, *aligned_end)) {
        return err(std::move(*crossed));
    }
    auto mapping = FixtureSampleMapping::create(resolved->source_anchor, resolved->capture_anchor,
                                                resolved->source_span, resolved->capture_span);
    if (!mapping) {
        return err(std::move(mapping.error()));
    }
    return AlignedCapture{std::move(*resolved), *aligned_end, std::move(*mapping)};
}

// The digests the audit records of the run's published files.
struct PublishedDigests {
    // publish_run_files computes these from the bytes it writes or has read, and the audit takes
    // them over unchanged.
    std::optional<std::string> observed_marker;  // only for an external marker
    std::string accepted_pcm;
    std::string shifted_rttm;
    std::string health;
};

// Writes the shifted reference and the health report and publishes the capture under its final name.
Result<PublishedDigests> publish_run_files(const ArmedFixture& run, std::span<const std::int16_t> accepted,
                                           const std::string& shifted_rttm, const std::string& health_json) {
    PublishedDigests digests;
    // Only an external marker leaves an observed file. For another mechanism the digest stays
    // empty, and the manifest then names no observation.
    if (run.origin_evidence->mechanism == kExternalMarkerMechanism) {
        const fs::path observed_path = run.run_folder / kObservedName;
        auto observed = read_whole(observed_path);
        if (!observed) {
            return err(fmt::format("read external marker observation {}: {}", shown(observed_path), observed.error()));
        }
        digests.observed_marker = sha256_hex(*observed);
    }
    const std::span<const std::uint8_t> accepted_bytes(reinterpret_cast<const std::uint8_t*>(accepted.data()),
                                                       accepted.size() * 2);
    digests.accepted_pcm = sha256_hex(accepted_bytes);
    // The streaming hash was fed frame by frame during capture, this one from the file read back.
    // The size check in read_capture cannot notice changed content, while this comparison does,
    // before any of the files below are published.
    if (digests.accepted_pcm != run.hasher.hex_digest()) {
        return err("accepted PCM hash disagrees with the streaming product-path hash");
    }
    digests.shifted_rttm = sha256_hex(shifted_rttm);
    digests.health = sha256_hex(health_json);
    // These files are written before the manifest that lists them, so a manifest never names a
    // reference or health file that was not published first.
    if (auto written = write_text_atomically(run.run_folder / "reference.rttm", shifted_rttm, false); !written) {
        return err(std::move(written.error()));
    }
    if (auto written = write_text_atomically(run.run_folder / "health.json", health_json, false); !written) {
        return err(std::move(written.error()));
    }
    // Links the finished partial to its final name rather than copying it, so the published
    // capture is the same file that was synced and read back.
    if (auto published = publish_without_overwrite(run.capture_partial_path, run.run_folder / kCaptureFinal);
        !published) {
        return err(std::move(published.error()));
    }
    return digests;
}

// Only gathers results that were checked before, and has no way to fail. It expects a run that
// passed completion_refusal and an alignment from align_capture, since it dereferences the origin,
// its evidence and the queue telemetry.
EvaluatableManifest completed_manifest(const ArmedFixture& run, const ProductPathHealthReport& report,
                                       const AlignedCapture& aligned, std::uint64_t accepted_samples,
                                       FixtureContentEvidence evidence, const PublishedDigests& digests) {
    const std::uint64_t origin = *run.reference_origin;
    const AlignmentRequest& alignment = run.request.alignment;
    const std::uint64_t length = run.probe_length;
    const std::uint64_t playback_duration = run.playback_duration;
    // The probe ranges and the ends of the playback on captured time; every value was mapped before or maps the
    // same way.
    const auto map = [&](std::uint64_t s) { return aligned.resolved.map_source_sample(s).value_or(0); };
    // The playback's first sample on captured time. It refines the coarse origin taken from the
    // marker, and the audit receives both.
    const std::uint64_t origin_sample = map(0);
    EvaluatableManifest manifest;
    // The playback is probe, source, probe. With a playback of 252000 samples and probes of 6000,
    // the start probe is playback range 0 to 6000, the end probe is 246000 to 252000, and the
    // source keeps 252000 - 2 * 6000 = 240000. The probe positions are mapped to captured time;
    // the audit's durations stay on the playback clock. Its tail length, accepted_samples -
    // aligned_end, cannot wrap, because align_capture refuses an end beyond the capture.
    manifest.recordings.push_back(EvaluatableRecording{
        .id = run.request.run_id,
        .reference_marker_observed =
            digests.observed_marker ? std::optional<std::string>(std::string(kObservedName)) : std::nullopt,
        .capture = EvaluatableCapture{.meeting_app = run.request.meeting_app, .codec = run.request.codec},
        .alignment_probes =
            AlignmentProbeRanges{
                .start_probe = {origin_sample, map(length)},
                .end_probe = {map(playback_duration - length), aligned.aligned_end},
            },
    });
    // The run's flags: arming refused any run with a capability on.
    manifest.audit = carrying(
        run.privacy,
        FixtureAudit{
            .run_id = run.request.run_id,
            .provider_bypassed_frames = report.capture.capture_received_frames,
            .request_path = shown(run.request_path),
            .claimed_request_path = shown(run.claimed_request_path),
            .request_sha256 = run.request_sha256,
            .source_wav_sha256 = run.source_wav_sha256,
            .source_rttm_sha256 = run.source_rttm_sha256,
            .reference_truth = run.request.reference_truth,
            .reference_marker_observed_sha256 = digests.observed_marker,
            .playback_probe_schema = alignment.probe_schema,
            .playback_probe_seed = alignment.probe_seed,
            .playback_wav_sha256 = run.playback_sha256,
            .original_source_duration_samples = playback_duration - 2 * length,
            .derived_playback_duration_samples = playback_duration,
            .accepted_pcm_sha256 = digests.accepted_pcm,
            .shifted_rttm_sha256 = digests.shifted_rttm,
            .health_sha256 = digests.health,
            .accepted_frames = run.accepted_frames,
            .accepted_samples = run.accepted_samples,
            .accepted_bytes = run.accepted_bytes,
            .queue_dropped_full = report.diarizer_queue->dropped_full,
            .queue_dropped_disconnected = report.diarizer_queue->dropped_disconnected,
            .content_alignment = std::move(evidence),
            .alignment = aligned.resolved.audit(
                origin, *run.origin_evidence, origin_sample, accepted_samples - aligned.aligned_end, playback_duration,
                alignment.search_before_marker_samples, alignment.search_after_marker_samples),
        });
    return manifest;
}

}  // namespace

// Turns a finished capture into a published run, with the checks first and the manifest last. Each
// step returns its error without cleaning up, so files published before a later failure stay in
// the folder, and finish then has fail write the diagnostic.
Result<fs::path> ArmedFixture::try_complete(const ProductPathHealthReport& report) {
    if (auto refused = completion_refusal(*this, report)) {
        return err(std::move(*refused));
    }
    const std::uint64_t origin = *reference_origin;
    const std::uint64_t search_end =
        alignment_search_end(origin, playback_duration, request.alignment.search_after_marker_samples);
    // A dropped frame is missing from the capture while the player went on, which shifts
    // everything after it. The whole range the playback could take up is tested here, before the
    // capture is closed and read.
    if (auto crossed = drop_in_window(*this, origin, search_end)) {
        return err(std::move(*crossed));
    }
    // The capture has to be closed before it is read back, so that the size and content checked
    // below are final.
    if (auto closed = close_capture(*this); !closed) {
        return err(std::move(closed.error()));
    }
    auto accepted = read_capture(capture_partial_path, accepted_bytes);
    if (!accepted) {
        return err(std::move(accepted.error()));
    }
    auto aligned = align_capture(*this, *accepted, origin);
    if (!aligned) {
        return err(std::move(aligned.error()));
    }
    // Compares the known playback with the capture through the mapping; the evidence goes into the
    // audit.
    auto evidence = analyze_fixture_content(playback_samples, *accepted, aligned->mapping, probe_length);
    if (!evidence) {
        return err(std::move(evidence.error()));
    }
    // Moves the reference's times onto the capture through the same mapping, with the probe length
    // passed along because the source audio starts only after the first probe.
    auto shifted = reference_rttm.render_shifted(request.run_id, aligned->mapping, probe_length);
    if (!shifted) {
        return err(std::move(shifted.error()));
    }
    // The report is turned into text once, and that text is both hashed and written, so the digest
    // in the audit belongs to the exact bytes of health.json.
    auto digests = publish_run_files(*this, *accepted, *shifted, json::write_pretty(report));
    if (!digests) {
        return err(std::move(digests.error()));
    }
    const EvaluatableManifest manifest =
        completed_manifest(*this, report, *aligned, accepted->size(), std::move(*evidence), *digests);
    // Its presence tells a reader that the run completed, so it is written after all the files it
    // names.
    const fs::path manifest_path = run_folder / "manifest.json";
    if (auto written = write_json_atomically(manifest_path, manifest); !written) {
        return err(std::move(written.error()));
    }
    return manifest_path;
}

}  // namespace halvet
