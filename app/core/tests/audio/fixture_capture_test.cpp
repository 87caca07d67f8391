/*
 * Drives the consented system-audio capture fixture through complete one-shot runs on disk and
 * checks what each leaves behind. A run writes a request, arms the fixture, lets a simulated
 * player read the armed record and publish a marker, offers PCM frames with their queue outcomes,
 * then finishes with a health report whose counts match those frames. Success must yield a
 * manifest whose hashes match the neighbouring files, and the refused runs a reason and usually a
 * diagnostic beside the partial capture. The tests share the request most recently written, so
 * files of one run have to be read before the next run starts.
 */
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/tests/audio/fixture_test_support.h"
#include "app/core/tests/support/shell_test_support.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// Five frames of 1200 samples put 6000 accepted samples ahead of the marker, or 250 ms at 24 kHz.
constexpr std::size_t kLeadFrames = 5;

// The defaults describe a clean run that publishes; a case changes just the field it is about.
// Frame indices count from 0, separately for the lead and for the capture after the marker.
struct RunOptions {
    test::PlaybackOptions playback;
    std::set<std::size_t> dropped_lead;     // lead frames the diarizer queue refused
    std::set<std::size_t> dropped_capture;  // frames after the marker the diarizer queue refused
    bool marker = true;
    // Applied to the marker after its valid fields are filled in and before it is written, so one
    // field can be spoiled while the rest still match.
    std::function<void(json::Value&)> marker_edit;
    // Use an index above 0: at 0 the second marker would be renamed over the first before any
    // capture frame had been offered.
    std::optional<std::size_t> second_marker_at;  // a second marker before this capture frame
    std::optional<std::size_t> wrong_rate_at;     // a 48 kHz frame instead of this capture frame
    // Runs after the counters are filled from the offered frames, so an edit makes the report
    // disagree with an otherwise good run.
    std::function<void(ProductPathHealthReport&)> report_edit;
};

class FixtureCaptureTest : public ::testing::Test {
protected:
    // Locals of the test body are already destroyed here, so a scope that is still active has
    // outlived its run and would leak into the next test.
    void TearDown() override { EXPECT_FALSE(SystemAudioFixtureScope::active()); }

    // Request writer -> arm -> player -> outcomes -> finish.
    FixtureCompletion run(const RunOptions& options, const fs::path& folder) {
        // Replaces the shared record of the last request, which incomplete() and the tests read
        // afterwards.
        written = test::write_fixture_request(folder);
        auto fixture =
            ConsentedSystemAudioFixture::from_config_path_with_privacy(written.request, test::fixture_posture());
        // A fatal ASSERT needs a function returning void, and this one returns the completion,
        // hence EXPECT.
        EXPECT_TRUE(fixture && fixture->armed());
        // The player's constructor parses armed.json, so it can only be built once the fixture is
        // armed.
        test::SimulatedExternalPlayer player(written.run_folder);
        std::uint64_t offered = 0;
        std::uint64_t full = 0;
        // Counts every frame as it is offered, so the health report built at the end agrees with
        // the outcomes the fixture was given: accepted is offered minus full.
        const auto offer = [&](const PcmFrame& frame, bool dropped) {
            ++offered;
            full += dropped ? 1 : 0;
            fixture->record_diarizer_queue_outcome(
                frame, dropped ? DiarizerQueueOutcome::DroppedFull : DiarizerQueueOutcome::Accepted);
        };
        const std::vector<PcmFrame> lead = test::frames_of(std::vector<std::int16_t>(kLeadFrames * 1200, 0));
        for (std::size_t i = 0; i < lead.size(); ++i) {
            offer(lead[i], options.dropped_lead.contains(i));
        }
        if (options.marker) {
            player.publish_marker(options.marker_edit);
        }
        const std::vector<PcmFrame> frames = test::frames_of(player.captured(options.playback));
        for (std::size_t i = 0; i < frames.size(); ++i) {
            // An empty optional never equals an index, so without the option this branch is not
            // taken.
            if (options.second_marker_at == i) {
                player.publish_marker();
            }
            // A copy, so that the changed rate touches this one frame; its 2400 bytes of data stay
            // as they were.
            PcmFrame frame = frames[i];
            if (options.wrong_rate_at == i) {
                frame.sample_rate = 48000;
            }
            offer(frame, options.dropped_capture.contains(i));
        }
        ProductPathHealthReport report = test::fixture_health(offered, full);
        if (options.report_edit) {
            options.report_edit(report);
        }
        // Finishing consumes the handle. A disarmed fixture gives no completion, and value() would
        // then throw instead of letting the test go on.
        return std::move(*fixture).finish(report).value();
    }

    // Reads the folder of the latest run, so call it before another run replaces the request.
    json::Value incomplete() const { return json::parse(read_text(written.run_folder / "incomplete.json")).value(); }

    testing_shell::TempDir temp;
    test::WrittenFixtureRequest written;
};

TEST_F(FixtureCaptureTest, APlayedRunPublishesItsBundle) {
    const FixtureCompletion done = run({}, temp.path());
    ASSERT_TRUE(done.published()) << done.reason;
    const fs::path run_folder = written.run_folder;
    EXPECT_EQ(*done.manifest, run_folder / "manifest.json");
    const json::Value manifest = json::parse(read_text(*done.manifest)).value();
    const json::Value& audit = manifest["audit"];

    // The audit must describe the bytes on disk, so each hash is recomputed from the file itself,
    // not taken from another field.
    const std::string capture = read_text(run_folder / "accepted-system.s16le");
    EXPECT_EQ(capture.size(), audit["accepted_bytes"].get<std::uint64_t>());
    EXPECT_EQ(audit["accepted_pcm_sha256"], sha256_hex(capture));
    EXPECT_EQ(audit["shifted_rttm_sha256"], sha256_hex(read_text(run_folder / "reference.rttm")));
    EXPECT_EQ(audit["health_sha256"], sha256_hex(read_text(run_folder / "health.json")));
    EXPECT_EQ(audit["request_sha256"], sha256_hex(read_text(run_folder / "request.claimed.json")));
    EXPECT_EQ(audit["reference_marker_observed_sha256"],
              sha256_hex(read_text(run_folder / "reference-origin.observed.json")));
    // The capture bears the .partial name in a run that fails; a published run must leave only the
    // final name.
    EXPECT_FALSE(fs::exists(run_folder / "accepted-system.s16le.partial"));
    EXPECT_FALSE(fs::exists(run_folder / "reference-origin.marker.json"));  // consumed
    EXPECT_FALSE(fs::exists(run_folder / "incomplete.json"));

    // The marker came after five 1200-sample frames; the playback reached the capture 1234 samples later.
    const json::Value& alignment = audit["alignment"];
    EXPECT_EQ(alignment["coarse_marker_accepted_sample"], 6000);
    EXPECT_EQ(alignment["resolved_origin_sample"], 7234);
    // Without drift the player's scale is exactly 1, so the tail probe lands where the playback
    // puts it and both values can be compared exactly.
    EXPECT_EQ(alignment["clock_scale"], 1.0);
    EXPECT_EQ(alignment["end_drift_samples"], 0);
    const json::Value& probes = manifest["recordings"][0]["alignment_probes"];
    EXPECT_EQ(probes["start_probe"]["start_sample"], 7234);
    EXPECT_EQ(probes["start_probe"]["end_sample"], 7234 + 6000);
    // Whatever follows the end probe counts as trailing: the 12000 silent samples plus the zeros
    // that pad the last frame to 1200.
    EXPECT_EQ(probes["end_probe"]["end_sample"],
              audit["accepted_samples"].get<std::uint64_t>() - alignment["trailing_samples"].get<std::uint64_t>());
    // The source has 48000 samples, and a 100 ms window holds 2400 at 24 kHz: 48000 / 2400 = 20.
    EXPECT_EQ(audit["content_alignment"]["informative_windows"], 20);
    EXPECT_EQ(manifest["recordings"][0]["capture"]["meeting_app"], "browser");
    EXPECT_TRUE(manifest["recordings"][0]["capture"]["codec"].is_null());

    // RTTM times count from the source, which follows the lead probe: 7234 + 6000 + 0.5 s.
    const std::string rttm = read_text(run_folder / "reference.rttm");
    // 13234 / 24000 is 0.551417 s, and the first turn starts 0.5 s into the source. The recording
    // name changes from the source's "src" to the run id.
    EXPECT_EQ(rttm.substr(0, rttm.find('\n')), "SPEAKER run-1 1 1.051417 1.000000 <NA> <NA> alice <NA> <NA>");
}

TEST_F(FixtureCaptureTest, IncompleteRuns) {
    const std::string lifecycle = "fixture lifecycle is not a continuous, fully-drained system diarizer input";
    struct Case {
        const char* name;
        RunOptions options;
        std::string reason;  // empty: published
    };
    std::vector<Case> cases;
    cases.push_back(
        {"no marker", {.marker = false}, "reference origin marker was never observed; captured PCM cannot be aligned"});
    cases.push_back({"marker of another run",
                     {.marker_edit = [](json::Value& m) { m["run_id"] = "other"; }},
                     "external reference-origin marker does not match the armed run and source WAV"});
    // Three capture frames pass between the two markers, so the first is consumed before the
    // second appears under the same name.
    cases.push_back({"second marker",
                     {.second_marker_at = 3},
                     "reference origin was already marked for this one-shot run; a second external marker appeared"});
    cases.push_back({"48 kHz frame", {.wrong_rate_at = 4}, "fixture input must be 24 kHz mono PCM16"});
    // The position counts accepted samples: 6000 from the lead plus 3 x 1200 makes 9600, which is
    // past the playback's start at 7234.
    cases.push_back({"queue full inside the window",
                     {.dropped_capture = {3}},
                     "diarizer queue drop crossed reference playback window at accepted sample 9600 (DroppedFull)"});
    // The four lead frames that remain give 4800 accepted samples before the marker, so the lost
    // frame lies wholly ahead of the playback.
    cases.push_back({"queue full before the marker", {.dropped_lead = {2}}, ""});
    cases.push_back({"queue full after the window", {.dropped_capture = {70}}, ""});
    cases.push_back(
        {"policy drop", {.report_edit = [](auto& r) { r.capture.policy_dropped_echo_gate = 1; }}, lifecycle});
    // One frame moves from bypassed to processed, which keeps their sum equal to the frames
    // offered; only the processing itself is out of order.
    cases.push_back({"processed frame",
                     {.report_edit =
                          [](auto& r) {
                              r.capture.provider_processed_frames = 1;
                              r.capture.provider_bypassed_frames -= 1;
                          }},
                     lifecycle});
    cases.push_back(
        {"pending frame", {.report_edit = [](auto& r) { r.diarizer_queue->pending_frames = 1; }}, lifecycle});
    cases.push_back({"no queue telemetry",
                     {.report_edit = [](auto& r) { r.diarizer_queue.reset(); }},
                     "fixture health is missing diarizer queue telemetry"});
    cases.push_back({"audio in the report",
                     {.report_edit = [](auto& r) { r.privacy.contains_audio = true; }},
                     "invalid product-path health: product health JSON must be local-only metadata without audio or "
                     "voiceprints"});
    // The player stretches the stretch between the probes by 1.0015, which moves the tail probe
    // later than an undrifted clock would.
    cases.push_back({"drift 1500 ppm",
                     {.playback = {.drift_ppm = 1500}},
                     "resolved sample-clock drift 1500.0 ppm exceeds the 1000.0 ppm evaluation limit"});
    // Exactly on the limit still publishes; only a larger drift is refused.
    cases.push_back({"drift 1000 ppm", {.playback = {.drift_ppm = 1000}}, ""});
    // Half the amplitude must not matter: alignment may not depend on the capture being as loud as
    // the source.
    cases.push_back({"half gain", {.playback = {.gain = 0.5}}, ""});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder because they all use the run id "run-1" and would
        // otherwise share one run folder.
        const FixtureCompletion done = run(c.options, temp.path() / c.name);
        if (c.reason.empty()) {
            EXPECT_TRUE(done.published()) << done.reason;
            continue;
        }
        ASSERT_FALSE(done.published());
        EXPECT_EQ(done.reason, c.reason);
        const json::Value diagnostic = incomplete();
        EXPECT_EQ(diagnostic["reason"], c.reason);
        EXPECT_EQ(diagnostic["manifest_published"], false);
        EXPECT_FALSE(fs::exists(written.run_folder / "manifest.json"));
        EXPECT_TRUE(fs::exists(written.run_folder / "accepted-system.s16le.partial"));
        // Even a failed run accounts for the audio it kept: size and hash in the diagnostic must
        // match the partial file.
        const std::string partial = read_text(written.run_folder / "accepted-system.s16le.partial");
        EXPECT_EQ(diagnostic["accepted_bytes"].get<std::uint64_t>(), partial.size());
        EXPECT_EQ(diagnostic["accepted_partial_sha256"], sha256_hex(partial));
        // The string_view compares text, where two char pointers would compare addresses. Renaming
        // the case above without this line would silently skip the check.
        if (std::string_view(c.name) == "marker of another run") {
            EXPECT_TRUE(fs::exists(written.run_folder / "reference-origin.marker.json"));  // left in place
        }
    }
}

// The keys of `record` from `first` to `last`, both included; empty when either is missing.
std::vector<std::string> keys_between(const json::Value& record, std::string_view first, std::string_view last) {
    std::vector<std::string> keys;
    bool inside = false;
    for (const auto& [key, value] : record.items()) {
        // Once set, this stays true. Setting it before the push includes the first key, and
        // returning after the push includes the last.
        inside = inside || key == first;
        if (inside) {
            keys.push_back(key);
        }
        if (inside && key == last) {
            return keys;
        }
    }
    // The last key never came after the first. Returning nothing, not a partial list, makes the
    // caller's comparison fail.
    return {};
}

TEST_F(FixtureCaptureTest, EachRecordListsThePrivacyFlagsInItsOwnOrderAllOff) {
    const FixtureCompletion played = run({}, temp.path() / "played");
    ASSERT_TRUE(played.published()) << played.reason;
    // Must be read before the unplayed run below, which points the shared request at another
    // folder.
    const json::Value armed = json::parse(read_text(written.run_folder / "armed.json")).value();
    const json::Value audit = json::parse(read_text(*played.manifest)).value()["audit"];
    // Kept as the last run so that incomplete() in the table reads this run's diagnostic.
    ASSERT_FALSE(run({.marker = false}, temp.path() / "unplayed").published());

    // The flags are split where the audit inserts its upload flag, so the three expected lists can
    // be joined from the same pieces.
    const std::vector<std::string> capabilities_before_uploads = {
        "voiceprint_read", "voiceprint_write", "identity_suggestions_exposed", "remote_provider_configured"};
    const std::vector<std::string> capabilities_after_uploads = {
        "microphone_capture_enabled", "regular_meeting_recording_enabled", "remote_content_generation_enabled",
        "reply_audio_output_enabled", "debug_audio_dump_enabled",          "analytics_enabled"};
    const auto joined = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (const auto& part : parts) {
            out.insert(out.end(), part.begin(), part.end());
        }
        return out;
    };
    struct Case {
        const char* name;
        json::Value record;
        std::vector<std::string> flags;  // after "fixture_privacy_mode"
        const char* next;                // the key after them
    };
    // The records differ on purpose: incomplete.json has no remote_provider_configured, and only
    // the audit adds remote_audio_uploads_performed.
    const std::vector<Case> cases = {
        {"armed.json", armed, joined({capabilities_before_uploads, capabilities_after_uploads}),
         "capture_scope_settle_ms"},
        {"incomplete.json", incomplete(),
         joined({{"voiceprint_read", "voiceprint_write", "identity_suggestions_exposed"}, capabilities_after_uploads}),
         "manifest_published"},
        {"the manifest's audit", audit,
         joined({capabilities_before_uploads, {"remote_audio_uploads_performed"}, capabilities_after_uploads}),
         "provider_bypassed_frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.record["fixture_privacy_mode"], "local_fixture_no_voiceprints");
        // The key that follows is part of the expected list, so an extra flag slipped in before it
        // fails too. For armed.json that is 1 + 4 + 6 + 1 = 12 keys in exact order.
        std::vector<std::string> expected = joined({{"fixture_privacy_mode"}, c.flags, {c.next}});
        EXPECT_EQ(keys_between(c.record, "fixture_privacy_mode", c.next), expected);
        for (const std::string& flag : c.flags) {
            EXPECT_EQ(c.record[flag], false) << flag;
        }
    }
}

// A default-constructed handle must accept the calls of a normal run, give no completion and write
// no file.
TEST_F(FixtureCaptureTest, ADisarmedHandleDoesNothing) {
    ConsentedSystemAudioFixture disarmed;
    disarmed.record_diarizer_queue_outcome(test::frames_of(std::vector<std::int16_t>(1200, 1)).front(),
                                           DiarizerQueueOutcome::Accepted);
    EXPECT_FALSE(std::move(disarmed).finish(test::fixture_health(1)).has_value());
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(FixtureCaptureTest, AManifestAlreadyInTheRunFolderIsNeverReplaced) {
    written = test::write_fixture_request(temp.path());
    auto fixture = ConsentedSystemAudioFixture::from_config_path_with_privacy(written.request, test::fixture_posture());
    ASSERT_TRUE(fixture && fixture->armed());
    // Placed after arming, so the conflict is met only when finish tries to publish.
    test::write_file(written.run_folder / "manifest.json", "someone else's");
    test::SimulatedExternalPlayer player(written.run_folder);
    player.publish_marker();
    std::uint64_t offered = 0;
    for (const PcmFrame& frame : test::frames_of(player.captured({}))) {
        fixture->record_diarizer_queue_outcome(frame, DiarizerQueueOutcome::Accepted);
        ++offered;
    }
    const FixtureCompletion done = std::move(*fixture).finish(test::fixture_health(offered)).value();
    ASSERT_FALSE(done.published());
    const std::string manifest = (written.run_folder / "manifest.json").string();
    EXPECT_EQ(done.reason, "publish " + manifest + " without overwriting an existing artifact: File exists");
    EXPECT_EQ(read_text(written.run_folder / "manifest.json"), "someone else's");
    // True although this run did not publish: done.published() tells whose manifest it is, this
    // key does not.
    EXPECT_EQ(incomplete()["manifest_published"], true);
    // The reference is already in place when the manifest is refused, so the manifest comes after
    // it in the publishing order.
    EXPECT_TRUE(fs::exists(written.run_folder / "reference.rttm"));
}

TEST_F(FixtureCaptureTest, ADiagnosticThatCannotBeWrittenIsLoggedAndTheFailureStillReported) {
    written = test::write_fixture_request(temp.path());
    auto fixture = ConsentedSystemAudioFixture::from_config_path_with_privacy(written.request, test::fixture_posture());
    ASSERT_TRUE(fixture && fixture->armed());
    // A folder in the diagnostic's place: the replacing rename fails, whoever runs the test.
    const fs::path diagnostic = written.run_folder / "incomplete.json";
    fs::create_directories(diagnostic);
    // Something inside keeps the folder from being removed as an empty one to make way for the
    // file.
    test::write_file(diagnostic / "kept", "x");
    testing::RecordingLogSink log;
    // Starts after arming and stays alive through finish, so the single line expected below can
    // only come from finishing. The sink is declared first and therefore outlives the capture.
    auto capture = log.capture_process_log();

    // No frames and no marker: the missing marker is the failure that must survive the
    // diagnostic's own write error.
    const FixtureCompletion done = std::move(*fixture).finish(test::fixture_health(0)).value();
    ASSERT_FALSE(done.published());
    EXPECT_EQ(done.reason, "reference origin marker was never observed; captured PCM cannot be aligned");
    const std::vector<std::string> lines = log.formatted();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    // Only the prefix is compared, because the error text after the path is left open.
    EXPECT_TRUE(lines[0].starts_with("WARN audio: capture fixture: write " + diagnostic.string() + ": ")) << lines[0];
}

}  // namespace
}  // namespace halvet
