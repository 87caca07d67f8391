// Device helpers over the sound server: which programs record or play, the default input's volume, the default
// output's mute state and class (headphones or loudspeaker), the microphones a user can pick, and the removal of
// our own leftover devices.
//
//   auto cls = coreaudio::classify_default_output(system);     // logs once per route change
//   bool muted = coreaudio::default_output_muted(system);
//   auto mics = coreaudio::list_input_capture_devices(system);
//   coreaudio::destroy_aggregate(system, "halvet_aggregate");   // start-up, on a thread of its own
//
// Thread-safe: stateless apart from the classification's log memory (its own mutex). A failed server read counts as
// "not available"; only destroy_aggregate reports an error.
#pragma once

#include "app/core/platform/audio_system.h"
#include "base/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace halvet {

enum class OutputDeviceClass { Headphones, Speaker, Unknown };

std::string_view output_device_class_name(OutputDeviceClass value);

struct DeviceListing {
    std::string name;  // "<unknown>" when the device has no readable name
    std::string uid;   // the server's persistent identifier
    bool is_default = false;

    friend bool operator==(const DeviceListing&, const DeviceListing&) = default;
};

namespace coreaudio {

// Four-character transport codes of the route rules.
inline constexpr std::string_view kTransportBuiltIn = "bltn";
inline constexpr std::string_view kTransportBluetooth = "blue";
inline constexpr std::string_view kTransportBluetoothLe = "blea";
inline constexpr std::string_view kTransportUsb = "usb ";
inline constexpr std::string_view kTransportThunderbolt = "thun";
inline constexpr std::string_view kTransportFireWire = "1394";
inline constexpr std::string_view kTransportPci = "pci ";
inline constexpr std::string_view kTransportAirPlay = "airp";
inline constexpr std::string_view kTransportDisplayPort = "dprt";
inline constexpr std::string_view kTransportHdmi = "hdmi";
inline constexpr std::string_view kTransportVirtual = "virt";
inline constexpr std::string_view kTransportAggregate = "grup";
inline constexpr std::string_view kDataSourceHeadphones = "hdpn";
inline constexpr std::string_view kDataSourceSpeaker = "ispk";

// The transport of a device from what the server says about it (port type, module, bus, class); nullopt when
// nothing tells.
std::optional<std::string> transport_of(const platform::AudioDevice& device);
// The output data source: "hdpn" for a headphone jack port, "ispk" for a loudspeaker port; nullopt otherwise.
std::optional<std::string> data_source_of(const platform::AudioDevice& device);
// The name or form factor says headphones ("airpods", "buds", "headphone", "headset", "beats").
bool headphone_hint(const platform::AudioDevice& device);

// The class rule by transport.
OutputDeviceClass classify_output(const std::optional<std::string>& transport,
                                  const std::optional<std::string>& data_source, bool name_hint, bool has_input);

enum class ProcessActivity { Input, Output };

// Process ids with a recording (Input) or playback (Output) stream, in server order, each once.
std::vector<pid_t> list_pids_running(platform::AudioSystem& system, ProcessActivity activity);
std::optional<float> default_input_volume(platform::AudioSystem& system);
bool default_output_muted(platform::AudioSystem& system);
OutputDeviceClass classify_default_output(platform::AudioSystem& system);
std::vector<DeviceListing> list_input_capture_devices(platform::AudioSystem& system);
// (built-in microphone name, reason) when the default input is not a local microphone and a built-in one exists.
std::optional<std::pair<std::string, std::string>> builtin_mic_name_if_default_input_unsafe(
    platform::AudioSystem& system);
// Unloads the server modules that created a device named `uid`; success when there is none.
Result<Ok> destroy_aggregate(platform::AudioSystem& system, std::string_view uid);

// ASCII lower-casing of device names (other bytes unchanged).
std::string ascii_lower(std::string_view text);

// Forgets the last logged route (tests).
void reset_classification_log();

}  // namespace coreaudio
}  // namespace halvet
