// UI thread only. How sound leaves the machine: the default output's class, whether the virtual microphone exists,
// and the process-wide flags the audio threads read (OUTPUT_NOT_HEADPHONES, OUTPUT_MUTED). Refreshes every 2 s.
// The first reading is taken at creation; refreshes query the sound server off the UI thread (a hung server must
// not freeze the window) and post their result back, one at a time.
//
//   auto* probe = RoutingProbe::create(system, entity::system_ui_clock(), app);   // once at start-up
//   entity::subscribe(probe, window, [=](const RoutingEvent&) { window->sync_aec_arming(false); });
//   probe->refresh_now();                                                        // after installing the driver
#pragma once

#include "app/core/audio/coreaudio.h"
#include "app/core/entity/entity.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/platform/audio_system.h"

#include <cstdint>
#include <memory>

namespace halvet {

// The route changed; subscribers read the probe's fields.
struct RoutingEvent {};

class RoutingProbe : public entity::EventEmitter<RoutingEvent> {
    Q_OBJECT
public:
    static constexpr std::int64_t kRefreshMs = 2000;

    // Reads the route once (without an event) and starts the periodic refresh.
    static RoutingProbe* create(std::shared_ptr<platform::AudioSystem> system, entity::UiClock& clock,
                                QObject* parent = nullptr);

    RoutingProbe(std::shared_ptr<platform::AudioSystem> system, entity::UiClock& clock, QObject* parent);

    // Starts one refresh; its result emits RoutingEvent and notifies when the class or the virtual microphone
    // changed. Asked while one runs, it runs once more after that one.
    void refresh_now();

    bool virtual_mic_present() const { return m_virtual_mic_present; }
    OutputDeviceClass output_class() const { return m_output_class; }
    // Refreshes whose result has arrived.
    std::uint64_t refreshes() const { return m_refreshes; }

private:
    struct Route {
        bool virtual_mic_present = false;
        OutputDeviceClass output_class = OutputDeviceClass::Unknown;
    };
    static Route read_route(platform::AudioSystem& system);
    void apply(const Route& route);

    std::shared_ptr<platform::AudioSystem> m_system;
    bool m_virtual_mic_present = false;
    OutputDeviceClass m_output_class = OutputDeviceClass::Unknown;
    bool m_querying = false;
    bool m_again = false;
    std::uint64_t m_refreshes = 0;
    entity::UiTimer m_timer;
};

}  // namespace halvet
