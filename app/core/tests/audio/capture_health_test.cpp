/*
 * Checks how capture timing is summed up and how the resulting report reaches disk. Frames with
 * chosen stamps go through observe(), snapshot() turns them into counts, lag and drift, and the
 * tests compare these with hand-worked numbers. A report is then serialised to JSON, compared with
 * a fixed text, and written below a data folder that a fake environment places inside a temporary
 * directory, with a manual clock naming the file. Health objects are not shared between cases,
 * since the first frame observed sets the origin for drift.
 */
#include "app/core/audio/capture_health.h"

#include "app/core/tests/audio/fixture_test_support.h"
#include "app/core/tests/support/shell_test_support.h"
#include "base/json/json.h"
#include "testing/allocation_count/allocation_count.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

namespace fs = std::filesystem;

// The default payload is 2400 bytes / 2 bytes per sample / 1 channel = 1200 samples, which is 50
// ms at the 24 kHz used here. Only sizes and stamps matter to these tests, so the data is all
// zeros.
PcmFrame frame(std::uint64_t stamp, std::size_t bytes = 2400, std::uint8_t channels = 1, std::uint8_t bits = 16) {
    PcmFrame out;
    out.data = SharedBytes::copy_of(std::vector<std::uint8_t>(bytes, 0));
    out.channels = channels;
    out.bits_per_sample = bits;
    out.timestamp_ms = stamp;
    return out;
}

// The comparison is on the exact text, so key order, two-space indentation and the absence of a
// final newline all count. Counters start at 0, while times and summaries with nothing observed
// are null, which keeps "no data" apart from a measured 0 ms.
constexpr std::string_view kEmptyReport = R"({
  "schema_version": 1,
  "channel": "mic",
  "app_lock_suppressed_for_fixture": false,
  "voiceprint_read": false,
  "voiceprint_write": false,
  "identity_suggestions_exposed": false,
  "remote_provider_configured": true,
  "remote_audio_uploads_performed": false,
  "microphone_capture_enabled": true,
  "regular_meeting_recording_enabled": false,
  "remote_content_generation_enabled": false,
  "reply_audio_output_enabled": false,
  "debug_audio_dump_enabled": false,
  "analytics_enabled": false,
  "capture": {
    "sample_rate": 24000,
    "capture_received_frames": 0,
    "capture_received_samples": 0,
    "first_capture_pts_ms": null,
    "last_capture_pts_ms": null,
    "first_processed_at_ms": null,
    "last_processed_at_ms": null,
    "provider_processed_frames": 0,
    "provider_bypassed_frames": 0,
    "provider_failed_frames": 0,
    "policy_dropped_output_muted": 0,
    "policy_dropped_aec_warming": 0,
    "policy_dropped_echo_gate": 0,
    "capture_to_processing_lag_ms": {
      "samples": 0,
      "min_ms": null,
      "mean_ms": null,
      "max_ms": null
    },
    "sample_clock_drift_ms": {
      "samples": 0,
      "min_ms": null,
      "mean_ms": null,
      "max_ms": null,
      "max_absolute_ms": null
    }
  },
  "diarizer_queue": null,
  "privacy": {
    "local_only": true,
    "contains_audio": false,
    "contains_voiceprints": false
  }
})";

TEST(CaptureHealth, AnEmptyRunReportsNulls) {
    const CaptureTimingHealth health(24000);
    ProductPathHealthReport report;
    report.channel = "mic";
    report.remote_provider_configured = true;
    report.microphone_capture_enabled = true;
    report.capture = health.snapshot();
    EXPECT_EQ(json::write_pretty(report), kEmptyReport);
}

TEST(CaptureHealth, TimingEdgeCases) {
    struct Observed {
        std::uint64_t stamp;
        std::uint64_t processed;
        std::size_t bytes = 2400;
        std::uint8_t channels = 1;
    };
    struct Case {
        const char* name;
        std::vector<Observed> frames;
        std::uint64_t samples;
        // The positional order is samples, min, mean, max; drift adds the largest magnitude at the
        // end.
        LatencySummary lag;
        SignedMagnitudeSummary drift;
    };
    // Drift is the time since the first stamp minus the duration of the samples received before
    // this frame. With 1000 then 1043 that is 43 - 50 = -7; the first frame counts as 0, so the
    // mean is -7 / 2, cut toward zero to -3. A stamp earlier than the first counts as 0 elapsed,
    // so 900 gives 0 - 50 = -50 and not -150. Lag is processed minus captured and also stops at 0,
    // as 990 - 1000 shows.
    const std::vector<Case> cases = {
        {"50 ms steps", {{1000, 1000}, {1050, 1050}, {1100, 1100}}, 3600, {3, 0, 0, 0}, {3, 0, 0, 0, 0}},
        {"stamp before the first", {{1000, 1000}, {900, 1000}}, 2400, {2, 0, 50, 100}, {2, -50, -25, 0, 50}},
        {"mean drift -7 over 2 truncates to -3, lag 7 over 2 to 3",
         {{1000, 1000}, {1043, 1050}},
         2400,
         {2, 0, 3, 7},
         {2, -7, -3, 0, 7}},
        {"3 ms late", {{1000, 1000}, {1053, 1053}}, 2400, {2, 0, 0, 0}, {2, 0, 1, 3, 3}},
        {"processed before captured", {{1000, 990}}, 1200, {1, 0, 0, 0}, {1, 0, 0, 0, 0}},
        {"0 channels", {{1000, 1000, 2400, 0}, {1000, 1000}}, 1200, {2, 0, 0, 0}, {2, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CaptureTimingHealth health(24000);
        for (const Observed& o : c.frames) {
            health.observe(frame(o.stamp, o.bytes, o.channels), o.processed);
        }
        const CaptureTimingHealthSnapshot snap = health.snapshot();
        // Frames without usable samples count too: the 0-channel case receives 2 frames but only
        // 1200 samples, and its second frame is still expected 0 ms after the first.
        EXPECT_EQ(snap.capture_received_frames, c.frames.size());
        EXPECT_EQ(snap.capture_received_samples, c.samples);
        EXPECT_EQ(snap.capture_to_processing_lag_ms, c.lag);
        EXPECT_EQ(snap.sample_clock_drift_ms, c.drift);
        EXPECT_EQ(snap.first_capture_pts_ms, c.frames.front().stamp);
        // Last means last observed, not latest: the case with stamps 1000 and 900 ends on 900.
        EXPECT_EQ(snap.last_capture_pts_ms, c.frames.back().stamp);
        EXPECT_EQ(snap.last_processed_at_ms, c.frames.back().processed);
    }
    // Fewer than 8 bits per sample also gives no samples.
    const CaptureTimingHealth narrow(24000);
    narrow.observe(frame(0, 2400, 1, 4), 0);
    EXPECT_EQ(narrow.snapshot().capture_received_samples, 0U);
}

TEST(CaptureHealth, ObservingAllocatesNothing) {
    const CaptureTimingHealth health(24000);
    // Built before the count is taken, because making the payload allocates.
    const PcmFrame f = frame(1000);
    health.observe(f, 1000);  // the first frame takes the same paths
    // The counter covers this thread alone and keeps running, so only the difference across the
    // loop matters.
    const std::size_t before = testing::allocations_on_this_thread();
    for (std::uint64_t i = 1; i < 100; ++i) {
        health.observe(f, 1000 + i);
    }
    EXPECT_EQ(testing::allocations_on_this_thread() - before, 0U);
}

TEST(CaptureHealth, TheReportIsWrittenOwnerOnlyUnderTheDataFolder) {
    testing_shell::TempDir temp;
    testing_shell::FakeEnv env;
    env.variables["HOME"] = temp.path().string();
    clock::ManualClock clock;
    // The non-zero last three digits show that the file name carries milliseconds, not whole
    // seconds.
    clock.set_unix_ms(1'700'000'000'123);
    ProductPathHealthReport report;
    report.channel = "system";
    auto written = capture_health::write_local_report(report, env.environment(), clock);
    ASSERT_TRUE(written) << written.error();
    const fs::path folder = *app_paths::app_data_dir(env.environment()) / "speaker-evaluation" / "health";
    EXPECT_EQ(*written, folder / "system-1700000000123.json");
    EXPECT_EQ(test::read_text(*written), json::write_pretty(report));
    // The mask keeps the set-id and sticky bits as well, so the file must be exactly 0600 and the
    // folder exactly 0700.
    EXPECT_EQ(fs::status(*written).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

    // A clock set before 1970 gives 0 in the name instead of a negative number.
    clock.set_unix_ms(-5);
    auto before_epoch = capture_health::write_local_report(report, env.environment(), clock);
    ASSERT_TRUE(before_epoch) << before_epoch.error();
    EXPECT_EQ(before_epoch->filename(), "system-0.json");

    auto no_home = capture_health::write_local_report(report, testing_shell::FakeEnv{}.environment(), clock);
    ASSERT_FALSE(no_home);
    EXPECT_EQ(no_home.error(), "could not resolve user data directory");

    // The data folder's place is taken by a file.
    testing_shell::TempDir blocked;
    testing_shell::FakeEnv blocked_env;
    // XDG_DATA_HOME is enough to resolve the folder without HOME, so this call gets past the
    // lookup and fails at creating the directories.
    blocked_env.variables["XDG_DATA_HOME"] = (blocked.path() / "data").string();
    test::write_file(blocked.path() / "data", "not a folder");
    auto refused = capture_health::write_local_report(report, blocked_env.environment(), clock);
    ASSERT_FALSE(refused);
    const fs::path blocked_folder =
        *app_paths::app_data_dir(blocked_env.environment()) / "speaker-evaluation" / "health";
    // The message names the full folder asked for, though the obstacle is its ancestor "data".
    EXPECT_EQ(refused.error(), "create " + blocked_folder.string() + ": Not a directory");
}

}  // namespace
}  // namespace halvet
