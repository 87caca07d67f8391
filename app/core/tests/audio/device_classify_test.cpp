/*
 * Checks how audio devices are sorted into output routes, muted states, process lists and
 * microphone choices, using hand-built device records and a fake audio system, so no sound server
 * is involved. One builder makes a default device on a fixed card, and the tests overwrite the
 * fields that matter to them. Setting a device list on the fake again replaces the earlier one,
 * and a set failure makes the queries after it fail, so the order of those calls is the scenario.
 */
#include "app/core/audio/coreaudio.h"
#include "app/core/testing/fake_audio_system.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

using platform::AudioDevice;

// Also used for sources, despite its name. The result is marked as the default device, so a test
// that lists several devices has to clear that flag on the others.
AudioDevice sink(std::string description, std::string bus, std::string port = "", std::string port_type = "",
                 std::string form_factor = "") {
    AudioDevice d;
    // Has to run before the next line, which moves the description out.
    d.name = "sink." + description;
    d.description = std::move(description);
    d.bus = std::move(bus);
    d.active_port = std::move(port);
    d.active_port_type = std::move(port_type);
    d.form_factor = std::move(form_factor);
    d.is_default = true;
    // The microphone in the once-per-route test carries the same card number, which is what gives
    // these sinks an input there.
    d.card = 7;
    return d;
}

// The input flag is given per row rather than worked out from the device's card, so one sink can
// be tried with and without a microphone.
struct RouteCase {
    const char* what;
    AudioDevice device;
    bool has_input;
    OutputDeviceClass expected;
};

// The rows pin which fact decides. The same neutral bluetooth sink is Speaker without an input and
// Headphones with one, while a telling name or a headset form factor gives Headphones with no
// input at all.
TEST(OutputClassification, ServerPropertiesMapToTheRouteClass) {
    // These three sinks have no bus, so the driver has to tell them apart: the network sink counts
    // as a speaker, while the null and combined sinks stay Unknown because their real destination
    // can't be seen.
    AudioDevice null_sink = sink("Null Output", "");
    null_sink.driver = "module-null-sink.c";
    null_sink.device_class = "abstract";
    AudioDevice airplay = sink("Living room", "");
    airplay.driver = "module-raop-sink.c";
    AudioDevice combined = sink("Simultaneous output", "");
    combined.driver = "module-combine-sink.c";
    const RouteCase cases[] = {
        {"jack headphones", sink("Built-in Audio", "pci", "analog-output-headphones", "headphones"), false,
         OutputDeviceClass::Headphones},
        {"internal speaker", sink("Built-in Audio", "pci", "analog-output-speaker", "speaker"), false,
         OutputDeviceClass::Speaker},
        {"built-in, no port", sink("Built-in Audio", "pci"), false, OutputDeviceClass::Speaker},
        {"hdmi port on the pci card", sink("Built-in Audio", "pci", "hdmi-output-0", "hdmi"), false,
         OutputDeviceClass::Speaker},
        {"bluetooth speaker, neutral name", sink("Party Box", "bluetooth"), false, OutputDeviceClass::Speaker},
        {"bluetooth earbuds by name", sink("Galaxy Buds", "bluetooth"), false, OutputDeviceClass::Headphones},
        {"bluetooth with a microphone", sink("Party Box", "bluetooth"), true, OutputDeviceClass::Headphones},
        {"usb interface with input", sink("Scarlett 2i2", "usb"), true, OutputDeviceClass::Headphones},
        {"usb headset by form factor", sink("USB Audio", "usb", "", "", "headset"), false,
         OutputDeviceClass::Headphones},
        {"usb speakers", sink("USB Audio", "usb", "", "", "speaker"), false, OutputDeviceClass::Speaker},
        {"airplay", airplay, false, OutputDeviceClass::Speaker},
        {"null sink", null_sink, false, OutputDeviceClass::Unknown},
        {"combined sink", combined, false, OutputDeviceClass::Unknown},
        {"nothing known", sink("Mystery", ""), false, OutputDeviceClass::Unknown},
    };
    for (const auto& c : cases) {
        // EXPECT_EQ carries on after a mismatch, so the trace is what tells which row failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(coreaudio::classify_output(coreaudio::transport_of(c.device), coreaudio::data_source_of(c.device),
                                             coreaudio::headphone_hint(c.device), c.has_input),
                  c.expected);
    }
}

// Four classifications give three log lines, because the second call finds the route unchanged.
TEST(OutputClassification, DefaultOutputLogsOncePerRouteAndSeesInputOnTheSameCard) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    // What was already logged is kept outside the fake, so without this reset an earlier test
    // could swallow the first expected line.
    coreaudio::reset_classification_log();
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    AudioDevice source;
    source.name = "usb.mic";
    source.description = "Scarlett 2i2 Mic";
    source.card = 7;
    fake->set_sources({source});
    fake->set_sinks({sink("Scarlett 2i2", "usb")});
    EXPECT_EQ(coreaudio::classify_default_output(*fake), OutputDeviceClass::Headphones);
    EXPECT_EQ(coreaudio::classify_default_output(*fake), OutputDeviceClass::Headphones);
    // The microphone stays listed on card 7, so has_input remains true, yet the internal speaker
    // port still wins over it.
    fake->set_sinks({sink("Built-in Audio", "pci", "analog-output-speaker", "speaker")});
    EXPECT_EQ(coreaudio::classify_default_output(*fake), OutputDeviceClass::Speaker);
    // A failed query gives Unknown instead of an error, and the log below shows that Unknown
    // counts as an echo risk, just as Speaker does.
    fake->set_failure("connection refused");
    EXPECT_EQ(coreaudio::classify_default_output(*fake), OutputDeviceClass::Unknown);
    EXPECT_EQ(log.formatted(), (std::vector<std::string>{
                                   "INFO audio: default output classified Headphones (transport='usb ' data_source='?' "
                                   "has_input=true) — echo_risk=false",
                                   "INFO audio: default output classified Speaker (transport='bltn' data_source='ispk' "
                                   "has_input=true) — echo_risk=true",
                                   "INFO audio: default output classified Unknown (transport='?' data_source='?' "
                                   "has_input=false) — echo_risk=true",
                               }));
}

TEST(DeviceHelpers, MuteVolumeAndProcessLists) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    EXPECT_FALSE(coreaudio::default_output_muted(*fake));  // no default output
    AudioDevice out = sink("Speakers", "pci");
    out.volume = 0.5f;
    fake->set_sinks({out});
    EXPECT_FALSE(coreaudio::default_output_muted(*fake));
    out.muted = true;
    fake->set_sinks({out});
    EXPECT_TRUE(coreaudio::default_output_muted(*fake));
    out.muted = false;
    // A volume of zero counts as muted even with the mute flag cleared.
    out.volume = 0.0f;
    fake->set_sinks({out});
    EXPECT_TRUE(coreaudio::default_output_muted(*fake));

    AudioDevice in = sink("Mic", "pci");
    in.volume = 1.5f;  // boosted above nominal: not a 0..1 value
    fake->set_sources({in});
    EXPECT_EQ(coreaudio::default_input_volume(*fake), std::nullopt);
    in.volume = 0.25f;
    fake->set_sources({in});
    EXPECT_EQ(coreaudio::default_input_volume(*fake), 0.25f);

    // The third value is the process id. From 300, 0, 300, 200 the list keeps 300 and 200: the
    // stream without a process is dropped, the repeat is merged, and first-seen order is kept
    // rather than sorted.
    fake->set_sink_inputs({{1, 0, 300, "a"}, {2, 0, 0, "anon"}, {3, 0, 300, "a"}, {4, 0, 200, "b"}});
    fake->set_source_outputs({{9, 0, 200, "b"}});
    // The server's terms run crosswise: a sink input is a program playing, so it counts as Output,
    // and a source output is a program recording, so it counts as Input.
    EXPECT_EQ(coreaudio::list_pids_running(*fake, coreaudio::ProcessActivity::Output), (std::vector<pid_t>{300, 200}));
    EXPECT_EQ(coreaudio::list_pids_running(*fake, coreaudio::ProcessActivity::Input), (std::vector<pid_t>{200}));
    fake->set_failure("gone");
    // Failure looks the same as nobody playing: callers get an empty list, not an error.
    EXPECT_TRUE(coreaudio::list_pids_running(*fake, coreaudio::ProcessActivity::Output).empty());
}

TEST(DeviceHelpers, PickableMicrophonesAndTheUnsafeDefaultInput) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    AudioDevice builtin = sink("Built-in Microphone", "pci");
    builtin.name = "alsa_input.pci";
    builtin.is_default = false;
    AudioDevice monitor = sink("Monitor of Speakers", "pci");
    monitor.name = "alsa_output.pci.monitor";
    monitor.is_monitor = true;
    monitor.is_default = false;
    // Keeps the default flag from the builder, which makes this remapped source the default input
    // for the first half of the test.
    AudioDevice loopback = sink("Loopback", "");
    loopback.name = "remap";
    loopback.driver = "module-remap-source.c";
    AudioDevice usb = sink("USB Mic", "usb");
    usb.name = "alsa_input.usb";
    usb.is_default = false;
    fake->set_sources({builtin, monitor, loopback, usb});

    // The monitor and the remapped source are left out, since neither is a real microphone; the
    // rest keep the order of the source list.
    EXPECT_EQ(coreaudio::list_input_capture_devices(*fake),
              (std::vector<DeviceListing>{{"Built-in Microphone", "alsa_input.pci", false},
                                          {"USB Mic", "alsa_input.usb", false}}));
    auto unsafe = coreaudio::builtin_mic_name_if_default_input_unsafe(*fake);
    ASSERT_TRUE(unsafe);
    EXPECT_EQ(unsafe->first, "Built-in Microphone");
    EXPECT_EQ(unsafe->second, "loopback/aggregate device (would feed our own injection back as speech)");

    // A desktop without a built-in microphone: nothing to switch to.
    fake->set_sources({loopback, usb});
    EXPECT_EQ(coreaudio::builtin_mic_name_if_default_input_unsafe(*fake), std::nullopt);
    // A local default input is safe.
    usb.is_default = true;
    loopback.is_default = false;
    // The loopback is still present but no longer the default, which shows that only the default
    // input is judged.
    fake->set_sources({builtin, loopback, usb});
    EXPECT_EQ(coreaudio::builtin_mic_name_if_default_input_unsafe(*fake), std::nullopt);
}

// A module matches when one of its arguments is exactly sink_name or source_name with the device's
// full name. A longer name, or the same text inside another argument's value, must not match, or a
// stranger's module would be unloaded.
TEST(DeviceHelpers, DestroyAggregateUnloadsOnlyTheModulesThatMadeThatDevice) {
    EXPECT_TRUE(platform::module_creates("sink_name=halvet_agg sink_properties=x", "halvet_agg"));
    EXPECT_TRUE(platform::module_creates("master=a source_name=halvet_agg", "halvet_agg"));
    EXPECT_FALSE(platform::module_creates("sink_name=halvet_agg2", "halvet_agg"));
    EXPECT_FALSE(platform::module_creates("device.description=sink_name=halvet_agg", "halvet_agg"));

    auto fake = std::make_shared<platform::FakeAudioSystem>();
    // Module 5 also names the device's monitor as its master, but it is its source_name that makes
    // it a match.
    fake->set_modules({{3, "module-null-sink", "sink_name=halvet_agg"},
                       {4, "module-null-sink", "sink_name=other"},
                       {5, "module-remap-source", "master=halvet_agg.monitor source_name=halvet_agg"}});
    EXPECT_TRUE(coreaudio::destroy_aggregate(*fake, "halvet_agg"));
    EXPECT_EQ(fake->unloaded_modules(), (std::vector<std::uint32_t>{3, 5}));
    // Destroying a device that doesn't exist succeeds and unloads nothing, so the count below
    // stays at 2.
    EXPECT_TRUE(coreaudio::destroy_aggregate(*fake, "no_such_device"));
    EXPECT_EQ(fake->unloaded_modules().size(), 2u);
}

}  // namespace
}  // namespace halvet
