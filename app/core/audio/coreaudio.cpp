/*
 * Turns the sound server's reports on sinks, sources, streams and modules into answers about
 * routes and microphones. A device's port, driver, bus and class are reduced to a transport code.
 * The output class, the microphone list and the check of the default input all build on that code.
 * Every call reads the server afresh, and a failed read is folded into an empty or negative
 * answer. The only state kept between calls is the last logged route, under a mutex, so that
 * repeated classification of an unchanged route logs once.
 */
#include "app/core/audio/coreaudio.h"

#include "app/core/audio/audio_log.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <tuple>

namespace halvet {

std::string_view output_device_class_name(OutputDeviceClass value) {
    switch (value) {
        case OutputDeviceClass::Headphones:
            return "Headphones";
        case OutputDeviceClass::Speaker:
            return "Speaker";
        case OutputDeviceClass::Unknown:
            break;
    }
    return "Unknown";
}

namespace coreaudio {
namespace {

bool contains(std::string_view haystack, std::string_view needle) {
    return haystack.find(needle) != std::string_view::npos;
}

// An allow-list: a missing transport, HDMI, AirPlay, virtual and aggregate devices all fail it.
// Codes are compared whole, so the trailing space in "usb " counts.
bool local_mic_transport(const std::optional<std::string>& transport) {
    if (!transport) {
        return false;
    }
    for (std::string_view safe : {kTransportBuiltIn, kTransportBluetooth, kTransportBluetoothLe, kTransportUsb,
                                  kTransportThunderbolt, kTransportFireWire, kTransportPci}) {
        if (*transport == safe) {
            return true;
        }
    }
    return false;
}

std::string display_name(const platform::AudioDevice& device) {
    return device.description.empty() ? std::string("<unknown>") : device.description;
}

// Returns a copy because callers pass a temporary result, which is gone once the call ends. A
// failed read and a list without a default look the same to the caller; with several flagged, the
// first wins.
std::optional<platform::AudioDevice> default_of(const Result<std::vector<platform::AudioDevice>>& devices) {
    if (!devices) {
        return std::nullopt;
    }
    for (const auto& device : *devices) {
        if (device.is_default) {
            return device;
        }
    }
    return std::nullopt;
}

using RouteKey = std::tuple<std::optional<std::string>, std::optional<std::string>, bool>;

std::mutex g_log_mutex;
// Guarded by g_log_mutex. Empty differs from every key, so the first classification is always
// logged.
std::optional<RouteKey> g_last_logged;

}  // namespace

std::optional<std::string> transport_of(const platform::AudioDevice& device) {
    // A monitor carries its sink's bus (a USB headset's monitor says "usb") but records what the sink plays.
    if (device.is_monitor) {
        return std::string(kTransportVirtual);
    }
    const std::string port_type = ascii_lower(device.active_port_type);
    const std::string port = ascii_lower(device.active_port);
    // The port comes before the bus because one card can carry several kinds of output: an HDMI
    // port on a "pci" card must give "hdmi", not "bltn", or classify_output would apply the
    // built-in rule to it.
    if (port_type == "hdmi" || contains(port, "hdmi")) {
        return std::string(kTransportHdmi);
    }
    if (port_type == "displayport" || contains(port, "displayport")) {
        return std::string(kTransportDisplayPort);
    }
    // The module that made the device outranks the bus, so a network or combined sink is never
    // taken for the hardware beneath it.
    const std::string driver = ascii_lower(device.driver);
    if (contains(driver, "raop")) {
        return std::string(kTransportAirPlay);
    }
    if (contains(driver, "combine")) {
        return std::string(kTransportAggregate);
    }
    const std::string bus = ascii_lower(device.bus);
    // Any card on these buses counts as built-in, including a plug-in PCI one; kTransportPci is
    // not produced here.
    if (bus == "pci" || bus == "isa" || bus == "platform") {
        return std::string(kTransportBuiltIn);
    }
    if (bus == "usb") {
        return std::string(kTransportUsb);
    }
    if (bus == "bluetooth") {
        return std::string(kTransportBluetooth);
    }
    if (bus == "firewire" || bus == "ieee1394") {
        return std::string(kTransportFireWire);
    }
    if (bus == "thunderbolt") {
        return std::string(kTransportThunderbolt);
    }
    // Reached only when no known bus was reported, so a USB device whose class is "abstract" has
    // already been returned as "usb ".
    const std::string device_class = ascii_lower(device.device_class);
    if (device_class == "monitor" || device_class == "abstract" || contains(driver, "null") ||
        contains(driver, "remap") || contains(driver, "loopback")) {
        return std::string(kTransportVirtual);
    }
    return std::nullopt;
}

std::optional<std::string> data_source_of(const platform::AudioDevice& device) {
    const std::string port_type = ascii_lower(device.active_port_type);
    const std::string port = ascii_lower(device.active_port);
    // The port type must match exactly, while the port name need only contain the word, as
    // "analog-output-headphones" does. Headphones are tested first, so a port naming both counts
    // as headphones.
    if (port_type == "headphones" || port_type == "headset" || contains(port, "headphone")) {
        return std::string(kDataSourceHeadphones);
    }
    if (port_type == "speaker" || contains(port, "speaker")) {
        return std::string(kDataSourceSpeaker);
    }
    return std::nullopt;
}

// Matches words anywhere in the lower-cased description, so "Earbuds" hits "buds"; the form factor
// must match whole. The hint only matters for the Bluetooth, USB and Thunderbolt transports in
// classify_output.
bool headphone_hint(const platform::AudioDevice& device) {
    const std::string name = ascii_lower(device.description);
    for (std::string_view word : {"airpods", "buds", "headphone", "headset", "beats"}) {
        if (contains(name, word)) {
            return true;
        }
    }
    const std::string form = ascii_lower(device.form_factor);
    return form == "headphone" || form == "headset" || form == "hands-free";
}

OutputDeviceClass classify_output(const std::optional<std::string>& transport,
                                  const std::optional<std::string>& data_source, bool name_hint, bool has_input) {
    if (!transport) {
        return OutputDeviceClass::Unknown;
    }
    const std::string& t = *transport;
    if (t == kTransportBuiltIn) {
        // The hint and has_input are ignored here: a laptop's microphone usually sits on the same
        // card as its speaker and would make every built-in output look like a headset. Without a
        // data source the answer is Speaker.
        return data_source && *data_source == kDataSourceHeadphones ? OutputDeviceClass::Headphones
                                                                    : OutputDeviceClass::Speaker;
    }
    if (t == kTransportBluetooth || t == kTransportBluetoothLe || t == kTransportUsb || t == kTransportThunderbolt) {
        // A microphone on the same device suggests a headset: "usb " with has_input gives
        // Headphones even without a hint, and Speaker when both are false.
        return name_hint || has_input ? OutputDeviceClass::Headphones : OutputDeviceClass::Speaker;
    }
    if (t == kTransportAirPlay || t == kTransportDisplayPort || t == kTransportHdmi) {
        return OutputDeviceClass::Speaker;
    }
    // FireWire, PCI, virtual and aggregate outputs end here, since their transport says nothing
    // about what the listener hears through.
    return OutputDeviceClass::Unknown;
}

std::vector<pid_t> list_pids_running(platform::AudioSystem& system, ProcessActivity activity) {
    auto streams = activity == ProcessActivity::Input ? system.source_outputs() : system.sink_inputs();
    std::vector<pid_t> pids;
    if (!streams) {
        return pids;
    }
    for (const auto& stream : *streams) {
        // A pid of zero or below means no usable process. The linear search drops repeats, as one
        // program may hold several streams, and keeps server order.
        if (stream.pid > 0 && std::find(pids.begin(), pids.end(), stream.pid) == pids.end()) {
            pids.push_back(stream.pid);
        }
    }
    return pids;
}

std::optional<float> default_input_volume(platform::AudioSystem& system) {
    auto device = default_of(system.sources());
    // The range test is written negated so that NaN fails it too. A volume of 1.2 gives nullopt
    // and is not clamped to 1.0.
    if (!device || !device->volume || !(*device->volume >= 0.0f && *device->volume <= 1.0f)) {
        return std::nullopt;
    }
    return device->volume;
}

bool default_output_muted(platform::AudioSystem& system) {
    auto device = default_of(system.sinks());
    if (!device) {
        return false;
    }
    if (device->muted) {
        return true;
    }
    // A volume turned down to practically nothing counts as muted even without the mute flag. A
    // missing or non-finite volume does not.
    return device->volume && std::isfinite(*device->volume) && *device->volume <= 0.0001f;
}

OutputDeviceClass classify_default_output(platform::AudioSystem& system) {
    auto device = default_of(system.sinks());
    std::optional<std::string> transport;
    std::optional<std::string> data_source;
    bool has_input = false;
    OutputDeviceClass result = OutputDeviceClass::Unknown;
    if (device) {
        transport = transport_of(*device);
        data_source = data_source_of(*device);
        // The device records too: a source on the same card, or one of exactly the same name.
        if (auto sources = system.sources()) {
            has_input = std::any_of(sources->begin(), sources->end(), [&](const platform::AudioDevice& source) {
                // Monitors are left out because a sink's own monitor can share its card and would
                // make every output seem to record. The card and description must be present
                // first, otherwise two devices lacking both would match.
                return !source.is_monitor &&
                       ((device->card && source.card == device->card) ||
                        (!device->description.empty() && source.description == device->description));
            });
        }
        result = classify_output(transport, data_source, headphone_hint(*device), has_input);
    }
    // Built from the route's facts, not from the result or the name hint: moving between two
    // outputs with equal facts logs nothing. The lock is taken only now, so it is not held during
    // the server reads.
    RouteKey key{transport, data_source, has_input};
    std::lock_guard lock(g_log_mutex);
    if (g_last_logged != key) {
        g_last_logged = key;
        // echo_risk is true for Unknown as well as Speaker; only a positive headphone result
        // clears it.
        audio_log::info("default output classified {} (transport='{}' data_source='{}' has_input={}) — echo_risk={}",
                        output_device_class_name(result), transport.value_or("?"), data_source.value_or("?"), has_input,
                        result != OutputDeviceClass::Headphones);
    }
    return result;
}

std::vector<DeviceListing> list_input_capture_devices(platform::AudioSystem& system) {
    std::vector<DeviceListing> out;
    auto sources = system.sources();
    if (!sources) {
        return out;
    }
    for (const auto& source : *sources) {
        // A source without a name has no identifier to select it by later. An HDMI or virtual
        // source, or one with no known transport, fails the allow-list and is not offered.
        if (source.is_monitor || source.name.empty() || !local_mic_transport(transport_of(source))) {
            continue;
        }
        out.push_back({display_name(source), source.name, source.is_default});
    }
    return out;
}

std::optional<std::pair<std::string, std::string>> builtin_mic_name_if_default_input_unsafe(
    platform::AudioSystem& system) {
    auto sources = system.sources();
    // The default is picked from the same list that is searched below, so both refer to one moment
    // of the server's state.
    auto input = default_of(sources);
    if (!input) {
        return std::nullopt;
    }
    const auto transport = transport_of(*input);
    if (local_mic_transport(transport)) {
        return std::nullopt;
    }
    std::string reason;
    // A monitor chosen as default input lands here, as transport_of reports it as virtual.
    // Everything else that failed the allow-list, such as "hdmi" or no transport, gets the second
    // reason.
    if (transport && (*transport == kTransportVirtual || *transport == kTransportAggregate)) {
        reason = "loopback/aggregate device (would feed our own injection back as speech)";
    } else {
        reason = "device with an unrecognized transport (can't verify it's a local mic)";
    }
    // The list certainly holds a value here, since default_of finds nothing in a failed read. The
    // first built-in source decides: if it has no description the search ends without a
    // suggestion.
    for (const auto& source : *sources) {
        if (!source.is_monitor && transport_of(source) == std::optional<std::string>(kTransportBuiltIn)) {
            if (source.description.empty()) {
                return std::nullopt;
            }
            return std::make_pair(source.description, reason);
        }
    }
    return std::nullopt;
}

Result<Ok> destroy_aggregate(platform::AudioSystem& system, std::string_view uid) {
    auto modules = system.modules();
    if (!modules) {
        // No server, no leftover device.
        return Ok{};
    }
    for (const auto& module : *modules) {
        // Every matching module is unloaded, not just the first, so several leftovers go in one
        // call. The first failed unload stops the loop; those already unloaded stay gone.
        if (platform::module_creates(module.argument, uid)) {
            if (auto unloaded = system.unload_module(module.index); !unloaded) {
                return errf("destroy aggregate device {}: {}", uid, unloaded.error());
            }
        }
    }
    return Ok{};
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    // Taking the byte as unsigned char keeps values above 127 positive, so UTF-8 sequences pass
    // through intact. The result does not depend on the locale, unlike std::tolower.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return out;
}

// Makes the next classification log again even when the route is the same.
void reset_classification_log() {
    std::lock_guard lock(g_log_mutex);
    g_last_logged.reset();
}

}  // namespace coreaudio
}  // namespace halvet
