// Echo-cancellation arming over the audio seam, and the seam's process implementation.
#include "app/core/live/aec_arming.h"

#include "app/core/audio/aec.h"
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/record_tap.h"
#include "app/core/audio/tts_record_tap.h"
#include "app/core/testing/fake_audio_control.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <vector>

namespace halvet {
namespace {

// Compared with the logged text byte for byte, so a change of wording in the arming code must be
// repeated here.
constexpr std::string_view kArmed = "[aec] armed — 仅记录 on a loudspeaker (echo cancellation on)";
constexpr std::string_view kReArmed = "[aec] re-armed — mic device switched, filter reset";
constexpr std::string_view kDisarmed = "[aec] disarmed — headphones / not 仅记录 / stopped";

// One row of the arming table. The flags up to device_switched describe the state before the call;
// calls and line are what sync_aec_arming must do and log.
struct ArmCase {
    const char* name;
    SessionMode mode;
    bool loudspeaker;
    bool fixture;
    bool live;
    bool armed;
    bool device_switched;
    std::vector<std::string> calls;
    std::string_view line;  // empty: nothing logged
};

TEST(AecArming, Table) {
    using enum SessionMode;
    const std::vector<std::string> on{"aec_enable"};
    const std::vector<std::string> off{"aec_disable"};
    const std::vector<std::string> none;
    // Cancellation is wanted only in a live, non-fixture RecordOnly session on a loudspeaker.
    // Wanted but not armed enables it, and armed but no longer wanted disables it. A device switch
    // matters only when it is wanted and already armed: the enable call is then repeated to get a
    // fresh filter. While disarmed, a switch logs the ordinary armed line.
    const std::vector<ArmCase> cases{
        {"record-only start on a loudspeaker", RecordOnly, true, false, true, false, false, on, kArmed},
        {"armed stays armed", RecordOnly, true, false, true, true, false, none, ""},
        {"new microphone: fresh filter", RecordOnly, true, false, true, true, true, on, kReArmed},
        {"new microphone while disarmed arms", RecordOnly, true, false, true, false, true, on, kArmed},
        {"headphones plugged in", RecordOnly, false, false, true, true, false, off, kDisarmed},
        {"headphones, never armed", RecordOnly, false, false, true, false, true, none, ""},
        {"translate on a loudspeaker", Translate, true, false, true, false, false, none, ""},
        {"presenter on a loudspeaker", Presenter, true, false, true, false, true, none, ""},
        {"face to face on a loudspeaker, armed", FaceToFace, true, false, true, true, false, off, kDisarmed},
        {"fixture disarms", RecordOnly, true, true, true, true, false, off, kDisarmed},
        {"fixture never arms", RecordOnly, true, true, true, false, true, none, ""},
        {"meeting ended", RecordOnly, true, false, false, true, false, off, kDisarmed},
        {"meeting ended, device switch", RecordOnly, true, false, false, false, true, none, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioControl audio;
        // The fake must hold the starting state before the call, since echo risk and the armed
        // flag are not among the arguments passed to sync_aec_arming.
        audio.echo_risk = c.loudspeaker;
        audio.armed = c.armed;
        testing::RecordingLogSink log;
        sync_aec_arming(audio, {.live = c.live, .fixture = c.fixture, .mode = c.mode}, c.device_switched, log);
        EXPECT_EQ(audio.calls, c.calls);
        // Whole lists are compared, so a row with an empty line also proves that nothing was
        // logged.
        const std::vector<std::string> lines =
            c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(c.line)};
        EXPECT_EQ(log.lines(), lines);
        for (const auto& entry : log.entries()) {
            EXPECT_EQ(entry.level, LogLevel::Warn);
        }
        // The final state follows from the calls: an enable leaves it armed, a disable leaves it
        // disarmed, and no call keeps the starting value. For "armed stays armed" the calls are
        // empty and c.armed is true, so true is expected.
        EXPECT_EQ(audio.armed, c.calls == on || (c.armed && c.calls.empty()));
    }
}

TEST(AecArming, FailedEnableIsLogged) {
    FakeAudioControl audio;
    audio.echo_risk = true;
    audio.aec_fails = true;
    testing::RecordingLogSink log;
    sync_aec_arming(audio, {.live = true, .mode = SessionMode::RecordOnly}, false, log);
    // The armed line is written before the failure line, so the log alone does not show that
    // cancellation is on; the flag checked below stays false.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{std::string(kArmed), "[aec] enable failed: echo canceller unavailable"}));
    EXPECT_FALSE(audio.armed);
}

TEST(ProcessAudioControl, ReachesTheProcessWideState) {
    // With null for both arguments there is no virtual microphone and no input volume to report,
    // yet the taps, gain and flags below still work because they live in process-wide state.
    ProcessAudioControl audio(nullptr, nullptr);
    EXPECT_FALSE(audio.virtual_mic_present());
    EXPECT_EQ(audio.default_input_volume(), std::nullopt);

    // Each route lands in its own slot: installed there alone, fed by that capture path.
    struct Slot {
        Route route;
        std::function<bool()> installed;
        std::function<void()> push;
    };
    // The push functions below capture these by reference, so both must outlive tap_slots.
    const std::int16_t sample = 1000;
    const float level = 0.5f;
    // Each capture path delivers its own format: the microphone raw bytes, the system capture
    // 16-bit samples and the two speech outputs floats. The two bytes pushed to the microphone tap
    // are therefore one sample.
    const std::vector<Slot> tap_slots{
        {Route::SelfMic, [] { return audio_capture::mic_record_tap_slot().installed(); },
         [&] { audio_capture::push_to_mic_tap(std::span(reinterpret_cast<const std::uint8_t*>(&sample), 2), 5); }},
        {Route::Peer, [] { return scstream_capture::system_record_tap_slot().installed(); },
         [&] { scstream_capture::push_to_system_tap(std::span(&sample, 1), 5); }},
        {Route::SelfTts, [] { return audio_output::tts_record_taps().installed(true); },
         [&] { audio_output::forward_to_tts_tap(true, std::span(&level, 1)); }},
        {Route::PeerTts, [] { return audio_output::tts_record_taps().installed(false); },
         [&] { audio_output::forward_to_tts_tap(false, std::span(&level, 1)); }},
    };
    for (const auto& slot : tap_slots) {
        SCOPED_TRACE(route_log_name(slot.route));
        int calls = 0;
        audio.set_record_tap(
            slot.route, [&](std::span<const std::int16_t>, std::uint64_t) { ++calls; }, 0);
        // Looks at all four slots each time, so a tap installed in the wrong slot, or in a second
        // one, is noticed.
        for (const auto& other : tap_slots) {
            EXPECT_EQ(other.installed(), other.route == slot.route) << route_log_name(other.route);
        }
        // All four paths are fed but only one tap is installed, so a count of 1 shows that the
        // other three do not reach it.
        for (const auto& other : tap_slots) {
            other.push();
        }
        EXPECT_EQ(calls, 1);
        // The tap holds a reference to calls, which ends with this pass of the loop, so it has to
        // be removed here. It also leaves the slot empty for the next route's check.
        audio.set_record_tap(slot.route, std::nullopt, 0);
        EXPECT_FALSE(slot.installed());
    }

    // tts_gain_for limits the factor at both ends: 25 comes out as 10 and 0.05 as 0.1.
    audio.set_tts_gain(tts_gain_for(25.0f));
    EXPECT_EQ(audio::TTS_GAIN.load(), 10.0f);
    audio.set_tts_gain(tts_gain_for(0.05f));
    EXPECT_EQ(audio::TTS_GAIN.load(), 0.1f);
    audio.set_tts_gain(0.0f);

    audio.set_mic_live(true);
    EXPECT_TRUE(audio::MIC_LIVE.load());
    // The flag is shared by the whole process, so it is switched off again for tests that run
    // later.
    audio.set_mic_live(false);

    audio::OUTPUT_NOT_HEADPHONES.store(true);
    EXPECT_TRUE(audio.output_echo_risk());
    audio::OUTPUT_NOT_HEADPHONES.store(false);

    // An assertion that ends the test, since the checks after it make sense only once the
    // canceller has been created.
    ASSERT_TRUE(audio.aec_enable().has_value());
    EXPECT_TRUE(audio.aec_armed());
    EXPECT_TRUE(aec::created_at_ms().has_value());
    // Disarms again, both to check the way back and to leave no armed canceller in the shared
    // state.
    audio.aec_disable();
    EXPECT_FALSE(audio.aec_armed());
}

}  // namespace
}  // namespace halvet
