/*
 * Tests the probe that follows the default output device, and the install and removal of the
 * virtual microphone, first on a fake audio system and then on a real test sound server. The
 * routing tests change the device list, trigger a refresh by clock or by request, and wait until
 * its result has come through the Qt event queue before checking. The probe also writes
 * process-wide flags that outlive it, so these tests end by setting OUTPUT_NOT_HEADPHONES to
 * false. The microphone tests on the fake run on simulated time that moves only when the poll
 * sleeps.
 */
#include "app/core/audio/audio_globals.h"
#include "app/core/audio/output_devices.h"
#include "app/core/audio/pcm.h"
#include "app/core/audio/routing_probe.h"
#include "app/core/audio/virtual_mic.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/tests/audio/audio_signals.h"
#include "app/core/tests/audio/device_support.h"
#include "base/child_process.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

namespace halvet {
namespace {

using platform::AudioDevice;

// Several passes, so that work posted by a handler in one pass still runs in a later one. It does
// not wait for work that has yet to be posted.
void deliver_events() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

AudioDevice output(std::string description, std::string bus, bool is_default, bool muted = false) {
    AudioDevice d;
    // Copied before the next line moves the string away; in the other order the name would be read
    // from a moved-from string.
    d.name = description;
    d.description = std::move(description);
    d.bus = std::move(bus);
    d.is_default = is_default;
    d.muted = muted;
    return d;
}

// Lets the refreshes started so far post their results.
void await_refreshes(const RoutingProbe& probe, std::uint64_t count) {
    // `count` is the total since the probe was created, not a number of further refreshes. A
    // failed assertion here leaves only this helper, and the calling test runs on.
    ASSERT_TRUE(test::eventually([&] {
        // Results posted to this thread are handled only while it pumps its events, so each poll
        // has to do so.
        QCoreApplication::processEvents();
        return probe.refreshes() >= count;
    }));
    deliver_events();
}

TEST(RoutingProbe, EmitsOnClassOrVirtualMicChangesAndTracksMuteWithoutAnEvent) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    fake->set_sinks({output("Speakers", "pci", true)});
    entity::ManualUiClock clock;
    std::unique_ptr<RoutingProbe> probe(RoutingProbe::create(fake, clock));
    EXPECT_EQ(probe->output_class(), OutputDeviceClass::Speaker);
    EXPECT_TRUE(audio::OUTPUT_NOT_HEADPHONES.load());
    int events = 0;
    QObject context;
    entity::subscribe(probe.get(), &context, [&](const RoutingEvent&) { ++events; });

    // Only the mute state differs, so the device class stays Speaker: the flag must follow while
    // the event count stays at 0.
    fake->set_sinks({output("Speakers", "pci", true, /*muted=*/true)});
    clock.advance(RoutingProbe::kRefreshMs);
    await_refreshes(*probe, 1);
    EXPECT_TRUE(audio::OUTPUT_MUTED.load());
    EXPECT_EQ(events, 0);

    // Headphones plugged in: one event within one period, none for the unchanged refreshes after it.
    fake->set_sinks({output("Speakers", "pci", false), output("USB Headphones", "usb", true)});
    clock.advance(RoutingProbe::kRefreshMs);
    await_refreshes(*probe, 2);
    clock.advance(RoutingProbe::kRefreshMs);
    await_refreshes(*probe, 3);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(probe->output_class(), OutputDeviceClass::Headphones);
    EXPECT_FALSE(audio::OUTPUT_NOT_HEADPHONES.load());
    EXPECT_FALSE(audio::OUTPUT_MUTED.load());

    // The default output is still the headphones, so the second event can come only from the
    // virtual microphone appearing.
    fake->set_sinks(
        {output("Speakers", "pci", false), output("USB Headphones", "usb", true), output("BlackHole 2ch", "", false)});
    probe->refresh_now();
    await_refreshes(*probe, 4);
    EXPECT_EQ(events, 2);
    EXPECT_TRUE(probe->virtual_mic_present());

    probe.reset();
    EXPECT_EQ(clock.pending(), 0u);  // the refresh ends with the entity
    audio::OUTPUT_NOT_HEADPHONES.store(false);
}

// A sound server that is connected but hangs: the refreshes wait off the UI thread, no more than one at a time, and
// the answer is taken when it comes.
TEST(RoutingProbe, AHungServerLeavesTheUiThreadFree) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    fake->set_sinks({output("Speakers", "pci", true)});
    entity::ManualUiClock clock;
    std::unique_ptr<RoutingProbe> probe(RoutingProbe::create(fake, clock));
    int events = 0;
    QObject context;
    entity::subscribe(probe.get(), &context, [&](const RoutingEvent&) { ++events; });

    // Set after creation, because the probe already knows its output class when create returns.
    fake->set_hung(true);
    // Five periods and the explicit request below ask six times, yet the test waits for just two
    // refreshes: the one that hangs, and one standing for all those asked meanwhile.
    for (int period = 0; period < 5; ++period) {
        clock.advance(RoutingProbe::kRefreshMs);
        deliver_events();
    }
    probe->refresh_now();
    EXPECT_EQ(fake->hung_calls_on_own_thread(), 0u) << "the UI thread asked the hung server";
    EXPECT_EQ(probe->refreshes(), 0u);

    // Changed before the server is released, so that the follow-up refresh cannot miss the
    // headphones. Whichever of the two refreshes sees them first, the class changes once and gives
    // one event.
    fake->set_sinks({output("USB Headphones", "usb", true)});
    fake->set_hung(false);
    // The hung refresh, then the one asked meanwhile, which sees the headphones.
    await_refreshes(*probe, 2);
    EXPECT_EQ(probe->output_class(), OutputDeviceClass::Headphones);
    EXPECT_EQ(events, 1);
    probe.reset();
    audio::OUTPUT_NOT_HEADPHONES.store(false);
}

// Runs pactl on the test server.
void pactl(std::vector<std::string> args) {
    args.insert(args.begin(), "pactl");
    auto run = process::run_process(args);
    // Tells apart a pactl that could not be run from one that ran and refused; the second shows
    // its stderr.
    ASSERT_TRUE(run) << run.error();
    ASSERT_EQ(run->exit_code, 0) << run->stderr_text;
}

TEST(RoutingProbe, RealServerMuteSetsTheFlagAndAnOutputChangeEmitsOneEvent) {
    // Skips the test without the server; otherwise it declares a lock that lasts until the test
    // returns, so it has to precede any use of the server.
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    entity::ManualUiClock clock;
    std::unique_ptr<RoutingProbe> probe(RoutingProbe::create(system, clock));
    EXPECT_EQ(probe->output_class(), OutputDeviceClass::Speaker);
    int events = 0;
    QObject context;
    entity::subscribe(probe.get(), &context, [&](const RoutingEvent&) { ++events; });

    // Counting goes on from the value found here, and each `++refreshes` below waits for exactly
    // one more.
    std::uint64_t refreshes = probe->refreshes();
    pactl({"set-sink-mute", "halvet_test_speakers", "1"});
    probe->refresh_now();
    await_refreshes(*probe, ++refreshes);
    EXPECT_TRUE(audio::OUTPUT_MUTED.load());
    pactl({"set-sink-mute", "halvet_test_speakers", "0"});
    probe->refresh_now();
    await_refreshes(*probe, ++refreshes);
    EXPECT_FALSE(audio::OUTPUT_MUTED.load());

    pactl({"set-default-sink", "halvet_test_headphones"});
    probe->refresh_now();
    await_refreshes(*probe, ++refreshes);
    // A second refresh with the same default output must add no event.
    probe->refresh_now();
    await_refreshes(*probe, ++refreshes);
    // Gives the shared server a speaker as its default again, which this test expects at its
    // start. No refresh is asked for afterwards, so the probe still reports headphones below.
    pactl({"set-default-sink", "halvet_test_speakers"});
    deliver_events();
    EXPECT_EQ(events, 1);
    EXPECT_EQ(probe->output_class(), OutputDeviceClass::Headphones);
    EXPECT_FALSE(audio::OUTPUT_NOT_HEADPHONES.load());
    audio::OUTPUT_NOT_HEADPHONES.store(false);
}

// A driver whose device appears (or disappears) on the fake server after a number of polls.
class SlowDriver final : public platform::VirtualMicDriver {
public:
    // Both references must outlive the driver; `now` is the same variable that the poll's sleep
    // advances.
    SlowDriver(platform::FakeAudioSystem& fake, std::int64_t& now) : m_fake(fake), m_now(now) {}
    bool installed() override { return m_installed; }
    Result<Ok> install() override {
        // Failed attempts count too, so `runs == 0` proves that the driver was not asked at all.
        ++runs;
        if (failure) {
            return err(*failure);
        }
        // Changes only what the driver reports; the fake server lists the device from a later
        // tick.
        m_installed = true;
        return Ok{};
    }
    Result<Ok> uninstall() override {
        ++runs;
        m_installed = false;
        return Ok{};
    }
    // Called by the poll's sleep: the server shows the change once `appears_at_ms` has passed.
    void tick() {
        // Until the time is reached the server's list stays as it was; from then on each tick
        // replaces the whole list.
        if (m_now >= appears_at_ms) {
            m_fake.set_sinks(m_installed ? std::vector<AudioDevice>{output("BlackHole 2ch", "", false)}
                                         : std::vector<AudioDevice>{});
        }
    }
    int runs = 0;
    // A point on the simulated clock, not a delay, hence the `now + ...` in the later steps.
    std::int64_t appears_at_ms = 0;
    std::optional<std::string> failure;

private:
    platform::FakeAudioSystem& m_fake;
    std::int64_t& m_now;
    bool m_installed = false;
};

TEST(VirtualMic, InstallAndRemovalPollUntilTheServerShowsTheChange) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    std::int64_t now = 0;
    SlowDriver driver(*fake, now);
    // Sleeping adds to `now` instead of waiting, then lets the driver update the server, so the
    // next probe sees the state at the new time.
    virtual_mic::PollClock clock{[&] { return now; },
                                 [&](std::int64_t ms) {
                                     now += ms;
                                     driver.tick();
                                 }};
    // Nothing installed: removal does nothing.
    EXPECT_TRUE(virtual_mic::uninstall_blackhole(*fake, driver, clock));
    EXPECT_EQ(driver.runs, 0);

    driver.failure = "Connection failure: Connection refused";
    EXPECT_EQ(virtual_mic::install_blackhole(*fake, driver, clock).error(),
              "installer failed: Connection failure: Connection refused");
    driver.failure.reset();

    driver.appears_at_ms = 1200;  // visible at the probe after 1.5 s
    ASSERT_TRUE(virtual_mic::install_blackhole(*fake, driver, clock));
    EXPECT_EQ(log.formatted().back(), "INFO audio: BlackHole detected after 1500ms");

    // The driver reports success at once, but ticks leave the device listed because the time lies
    // far beyond the 15 s limit.
    driver.appears_at_ms = now + 100'000;  // never goes away
    const std::int64_t removal_start = now;
    auto removal = virtual_mic::uninstall_blackhole(*fake, driver, clock);
    ASSERT_FALSE(removal);
    EXPECT_EQ(now - removal_start, 15'000);
    EXPECT_EQ(log.formatted().back(),
              "WARN audio: BlackHole removal reported success but device still visible after 15s");

    // Clears the device left listed by the failed removal, so the next install starts without it.
    fake->set_sinks({});
    driver.appears_at_ms = 0;
    ASSERT_TRUE(virtual_mic::install_blackhole(*fake, driver, clock));
    driver.appears_at_ms = now + 100'000;
    // The driver still reports itself installed, so removal goes ahead. The 0 ms in the log shows
    // that the first probe comes before any sleep.
    fake->set_sinks({});  // gone by the first poll
    ASSERT_TRUE(virtual_mic::uninstall_blackhole(*fake, driver, clock));
    EXPECT_EQ(log.formatted().back(), "INFO audio: BlackHole removed after 0ms");
}

TEST(VirtualMic, RealServerDeviceIsASourceAndCarriesOurSpeech) {
    HALVET_REQUIRE_TEST_PULSE();
    auto system = platform::make_audio_system();
    auto driver = platform::make_virtual_mic_driver(system);
    ASSERT_TRUE(virtual_mic::install_blackhole(*system, *driver));
    auto sources = system->sources();
    ASSERT_TRUE(sources);
    // A sink's monitor is listed as a source too; the device has to appear as a microphone proper.
    const auto mic = std::find_if(sources->begin(), sources->end(), [](const AudioDevice& d) {
        return d.name == platform::kVirtualMicSourceName && !d.is_monitor;
    });
    ASSERT_NE(mic, sources->end());
    EXPECT_EQ(mic->description, "BlackHole 2ch");

    // What a meeting program hears on that microphone.
    std::mutex mutex;
    // Written by the capture callback and read by the test, hence the mutex. Both are declared
    // before the listener, so they outlive it even when an assertion returns early.
    double peak = 0.0;
    auto listener = system->open_capture(
        {.device = std::string(platform::kVirtualMicSourceName), .format = {platform::SampleFormat::F32, 24000, 1}},
        [&](std::span<const std::uint8_t> bytes) {
            std::lock_guard lock(mutex);
            // Takes whole 4-byte samples only; memcpy avoids assuming that the bytes are aligned
            // for a float.
            for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
                float x = 0.0f;
                std::memcpy(&x, bytes.data() + i, 4);
                peak = std::max(peak, static_cast<double>(std::fabs(x)));
            }
        },
        nullptr);
    ASSERT_TRUE(listener) << listener.error();
    {
        // The inner scope closes our playback before the device is removed.
        auto sink = VirtualMicSink::open(*system, "BlackHole 2ch", true);
        ASSERT_TRUE(sink) << sink.error();
        std::vector<std::uint8_t> speech;
        pcm::append_pcm16_from_f32(test::sine(24000, 440.0f, 0.3f), speech);
        ASSERT_TRUE((*sink)->push(SharedBytes::from(speech)));
        EXPECT_TRUE(test::eventually([&] {
            std::lock_guard lock(mutex);
            // The tone is generated at 0.3, so 0.1 tells it from silence while leaving room for
            // level changes on the way.
            return peak > 0.1;
        }));
    }
    // Closes the capture stream while its device still exists.
    listener->reset();
    ASSERT_TRUE(virtual_mic::uninstall_blackhole(*system, *driver));
    EXPECT_FALSE(driver->installed());
    EXPECT_FALSE(audio_output::find_output_device(*system, "BlackHole 2ch"));
}

}  // namespace
}  // namespace halvet
