#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/audio/system_audio_capture.h"
#include "app/core/channel/audio_push.h"
#include "app/core/platform/audio_system.h"
#include "app/core/tests/audio/device_support.h"
#include "app/core/tests/audio/fixture_test_support.h"
#include "app/core/tests/support/shell_test_support.h"
#include "base/rt/test_runtime.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace halvet {
namespace {

using namespace std::chrono_literals;

// One consented run on the test sound server: the playback goes through `paplay` to the null sink and comes back
// through system capture, the push task and the fixture to a published bundle.
TEST(FixtureOnTheTestServer, APlaybackThroughTheSoundServerIsPublished) {
    HALVET_REQUIRE_TEST_PULSE();
    testing_shell::TempDir home;
    test::FixtureRequestOptions options;
    options.search_before = 48000;
    options.search_after = 48000;
    const test::WrittenFixtureRequest request = test::write_fixture_request(home.path() / "eval", options);
    testing_shell::FakeEnv env;
    env.variables["HOME"] = home.path().string();
    env.variables[std::string(consented_system_audio_fixture::kRequestVariable)] = request.request.string();
    testing::RecordingLogSink log;
    testing::RecordingLogSink::ProcessCapture capture_log{log};

    rt::TestRuntime runtime;
    auto queue = make_diarizer_pcm_queue();
    const auto counters = queue.sender.counters();
    // The diarizer's side; left running if the test fails before the push task ends.
    struct Reader {
        std::thread thread;
        ~Reader() {
            if (thread.joinable()) {
                thread.detach();
            }
        }
    } reader{std::thread([receiver = std::move(queue.receiver)]() mutable {
        while (receiver.recv()) {
        }
    })};
    auto [frames_tx, frames_rx] = rt::channel<PcmFrame>();
    auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
    auto task = runtime.spawn(run_audio_push_task(AudioPushSetup{
        .channel = "system",
        .target = AudioPushTarget::bypass(),
        .frames = std::move(frames_rx),
        .diarizer = std::move(queue.sender),
        .usage = std::make_shared<UsageCounter>(),
        .events = std::move(events_tx),
        .flags = ProductPathFlags{.fixture_privacy_mode = true},
        .capture_health = product_capture_health(env.environment()),
    }));
    ASSERT_TRUE(SystemAudioFixtureScope::active());

    auto opened = system_audio_capture::open_system_audio(platform::make_audio_system(), std::move(frames_tx), {});
    ASSERT_TRUE(opened) << opened.error();
    const auto accepted_samples = [&] {
        runtime.settle();
        while (events_rx.try_recv()) {
        }
        return counters->accepted_frames.load() * 1200;
    };
    // System capture hears only other programs' streams: nothing arrives before the player starts.
    test::SimulatedExternalPlayer player(request.run_folder);
    player.publish_marker();
    const std::uint64_t marked = accepted_samples();
    {
        // One stream: half a second of silence (system capture starts monitoring a stream only once it sees it),
        // the playback's samples, then 1.5 s of silence so the capture runs past the tail probe.
        test::Child players({"sh", "-c",
                             "{ head -c 24000 /dev/zero; tail -c +45 \"$0\"; head -c 72000 /dev/zero; } | "
                             "pacat --playback --device=halvet_test_speakers --rate=24000 --channels=1 --format=s16le",
                             player.armed()["playback_wav"].get<std::string>()});
        ASSERT_GT(players.pid(), 0);
        const std::uint64_t enough = marked + 12000 + player.playback().size() + 12000;
        ASSERT_TRUE(test::eventually([&] { return accepted_samples() >= enough; }, 30s))
            << accepted_samples() << " of " << enough;
    }
    opened->capture.reset();
    ASSERT_TRUE(test::eventually([&] {
        runtime.advance(25ms);
        return task.is_finished();
    }));
    reader.thread.join();

    const std::string manifest = (request.run_folder / "manifest.json").string();
    const std::vector<std::string> lines = log.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[system] consented system-audio fixture completed: " + manifest),
              lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_FALSE(SystemAudioFixtureScope::active());
}

}  // namespace
}  // namespace halvet
