// A microphone channel on the private test sound server: the speakers' monitor stands in for the microphone, a tone
// is played into the speakers, and the frames travel capture thread -> capture queue -> audio-push task -> session.
#include "app/core/audio/audio_capture.h"
#include "app/core/channel/audio_push.h"
#include "app/core/channel/channel_manager.h"
#include "app/core/entity/runtime_await.h"
#include "app/core/shell/live_channel_seams.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/tests/audio/audio_signals.h"
#include "app/core/tests/audio/device_support.h"
#include "testing/temp_dir.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>

namespace halvet {
namespace {

// The part of a session task this test needs: once the session is open, the audio-push task feeds it.
entity::Task push_into_session(SessionTaskArgs args) {
    rt::Runtime& runtime = *args.runtime;
    auto opened = co_await entity::join(std::move(args.opening), runtime);
    if (!opened || !*opened) {
        co_return;
    }
    SessionSlot slot(std::move(**opened));
    spawn_audio_push_task(runtime, AudioPushSetup{.channel = args.label,
                                                  .target = AudioPushTarget::provider_session(std::move(slot)),
                                                  .frames = std::move(args.frames),
                                                  .usage = args.usage,
                                                  .events = args.events_tx,
                                                  .flags = args.flags});
}

TEST(ChannelOnTheTestServer, MicChannelDeliversAPlayedToneToItsSession) {
    HALVET_REQUIRE_TEST_PULSE();
    test::MicLive live(true);
    audio_capture::set_input_device("halvet_test_speakers.monitor");
    test::ChannelRig rig;
    testing::RecordingLogSink process;
    const auto captured = process.capture_process_log();

    ChannelSeams seams = live_channel_seams(
        {.audio_system = platform::make_audio_system(), .account = nullptr, .hosts = built_in_service_hosts()});
    seams.providers = rig.providers();
    seams.capture_health = {};  // no health report in the user's data folder
    seams.start_session_task = push_into_session;
    seams.runtime = &rig.rt.runtime();
    seams.log = &rig.log;
    auto manager = std::make_unique<ChannelManager>(ChannelKind::Mic, std::move(seams));
    ASSERT_TRUE(manager->start_listen(StartSpec{.kind = ChannelKind::Mic, .target_lang = "ja-JP"}));

    const testing::TempDir temp;
    const auto wav = temp.path() / "tone.wav";
    test::write_wav_mono16(wav, test::sine(48000 * 2, 440.0F, 0.1F, 48000.0F), 48000);
    test::Child player({"paplay", "--device=halvet_test_speakers", wav.string()});
    ASSERT_GT(player.pid(), 0);
    std::size_t delivered = 0;
    EXPECT_TRUE(test::eventually([&] {
        QCoreApplication::processEvents();
        rig.rt.settle();
        if (!rig.peers.empty()) {
            delivered += testing::take_audio(rig.peers[0]).size();
        }
        return delivered >= 10;
    })) << delivered
        << " frames reached the session";

    manager->close();
    const auto exited = [&] {
        const auto lines = rig.log.lines();
        return std::ranges::find(lines, "mic thread exited (stream dropped)") != lines.end();
    };
    EXPECT_TRUE(test::eventually(exited));
    manager.reset();
    rig.rt.settle();
    audio_capture::set_input_device(std::nullopt);
}

}  // namespace
}  // namespace halvet
