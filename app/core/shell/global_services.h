// UI thread only. Where window code finds the application-wide entities: set once by start-up, read after.
//
//   entity::globals::set(GlobalServices{app_state, secrets, probe, prefs, updater, settings_window});
//   GlobalServices& services = global_services::get();                 // ends the process when absent
//   if (GlobalServices* services = global_services::try_get()) { ... } // does nothing when absent
//   GlobalServices copy = services.clone();                             // shares the same entities
#pragma once

#include "app/core/audio/routing_probe.h"
#include "app/core/entity/globals.h"
#include "app/core/services/updater.h"
#include "app/core/shell/app_state.h"
#include "app/core/shell/preferences_store.h"
#include "app/core/shell/secrets_store.h"

#include <QtCore/QPointer>

#include <memory>

namespace halvet {

struct GlobalServices {
    // Strong handles: the entities live while any copy of the services does.
    std::shared_ptr<AppState> app_state;
    std::shared_ptr<SecretsStore> secrets;
    std::shared_ptr<RoutingProbe> routing_probe;
    std::shared_ptr<PreferencesStore> prefs;
    std::shared_ptr<Updater> updater;
    // The settings window; does not keep it open, and goes null when the user closes it.
    QPointer<QObject> settings_window;

    GlobalServices clone() const { return *this; }
};

namespace global_services {

// Ends the process with "no state of type halvet::GlobalServices exists" before start-up has set it.
inline GlobalServices& get() {
    return entity::globals::get<GlobalServices>();
}

inline GlobalServices* try_get() {
    return entity::globals::try_get<GlobalServices>();
}

}  // namespace global_services
}  // namespace halvet
