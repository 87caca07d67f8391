/*
 * Polls the audio route and turns differences between readings into an event for subscribers. Each
 * reading goes through read_route, which also stores the process-wide output flags. The
 * constructor reads on the calling thread; later readings run on a detached thread and return
 * through entity::post to apply, which compares them with the fields.
 */
#include "app/core/audio/routing_probe.h"

#include "app/core/audio/audio_globals.h"
#include "app/core/audio/audio_log.h"
#include "app/core/audio/output_devices.h"
#include "app/core/audio/virtual_mic.h"
#include "app/core/entity/ui_executor.h"
#include "base/thread.h"

#include <QtCore/QPointer>

#include <utility>

namespace halvet {

RoutingProbe* RoutingProbe::create(std::shared_ptr<platform::AudioSystem> system, entity::UiClock& clock,
                                   QObject* parent) {
    return new RoutingProbe(std::move(system), clock, parent);
}

RoutingProbe::RoutingProbe(std::shared_ptr<platform::AudioSystem> system, entity::UiClock& clock, QObject* parent)
    : entity::EventEmitter<RoutingEvent>(parent), m_system(std::move(system)), m_timer(clock) {
    const Route route = read_route(*m_system);
    m_virtual_mic_present = route.virtual_mic_present;
    m_output_class = route.output_class;
    // The timer belongs to this entity, so the refresh ends with it.
    m_timer.start_repeating(kRefreshMs, [this] { refresh_now(); });
}

RoutingProbe::Route RoutingProbe::read_route(platform::AudioSystem& system) {
    Route route;
    route.virtual_mic_present =
        audio_output::find_output_device(system, virtual_mic::kVirtualMicDeviceName).has_value();
    route.output_class = coreaudio::classify_default_output(system);
    // Any class but Headphones, Unknown included, sets this flag; both flags are stored even when
    // the route is unchanged.
    audio::OUTPUT_NOT_HEADPHONES.store(route.output_class != OutputDeviceClass::Headphones, std::memory_order_relaxed);
    audio::OUTPUT_MUTED.store(coreaudio::default_output_muted(system), std::memory_order_relaxed);
    return route;
}

void RoutingProbe::refresh_now() {
    // Requests during a query collapse: three calls while one runs lead to a single extra reading,
    // started by apply.
    if (m_querying) {
        m_again = true;
        return;
    }
    m_querying = true;
    // The thread owns what it uses; a result arriving after this entity is gone is dropped.
    auto started =
        run_detached("halvet-routing-probe", [system = m_system, self = QPointer<QObject>(this), probe = this] {
            const Route route = read_route(*system);
            entity::post(self, [probe, route] { probe->apply(route); });
        });
    if (!started) {
        audio_log::warn("routing probe: {}", started.error());
    }
}

void RoutingProbe::apply(const Route& route) {
    m_querying = false;
    ++m_refreshes;
    // Route carries no mute state, so muting alone raises no event. The fields are written before
    // emitting because subscribers read them.
    if (route.virtual_mic_present != m_virtual_mic_present || route.output_class != m_output_class) {
        m_virtual_mic_present = route.virtual_mic_present;
        m_output_class = route.output_class;
        emit_event(RoutingEvent{});
        notify();
    }
    // m_querying must already be false here, or refresh_now would only set m_again once more.
    if (std::exchange(m_again, false)) {
        refresh_now();
    }
}

}  // namespace halvet
