#include "app/core/audio/routing_probe.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/output_devices.h"
#include "app/core/audio/virtual_mic.h"

namespace halvet {

RoutingProbe* RoutingProbe::create(std::shared_ptr<platform::AudioSystem> system, ui::UiClock& clock, QObject* parent) {
    return new RoutingProbe(std::move(system), clock, parent);
}

RoutingProbe::RoutingProbe(std::shared_ptr<platform::AudioSystem> system, ui::UiClock& clock, QObject* parent)
    : ui::EventEmitter<RoutingEvent>(parent), m_system(std::move(system)), m_timer(clock) {
    const Route route = read_route();
    m_virtual_mic_present = route.virtual_mic_present;
    m_output_class = route.output_class;
    // The timer belongs to this entity, so the refresh ends with it.
    m_timer.start_repeating(kRefreshMs, [this] { refresh_now(); });
}

RoutingProbe::Route RoutingProbe::read_route() {
    Route route;
    route.virtual_mic_present =
        audio_output::find_output_device(*m_system, virtual_mic::kVirtualMicDeviceName).has_value();
    route.output_class = coreaudio::classify_default_output(*m_system);
    audio::OUTPUT_NOT_HEADPHONES.store(route.output_class != OutputDeviceClass::Headphones, std::memory_order_relaxed);
    audio::OUTPUT_MUTED.store(coreaudio::default_output_muted(*m_system), std::memory_order_relaxed);
    return route;
}

void RoutingProbe::refresh_now() {
    const Route route = read_route();
    if (route.virtual_mic_present != m_virtual_mic_present || route.output_class != m_output_class) {
        m_virtual_mic_present = route.virtual_mic_present;
        m_output_class = route.output_class;
        emit_event(RoutingEvent{});
        notify();
    }
}

}  // namespace halvet
