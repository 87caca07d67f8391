// Builds the main window's configuration from the preferences.
//
//   MainConfig config = main_config_from(prefs);   // record_langs: the first two; output mode from "routing"
//
// Pure.
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/view_model/main_config.h"

namespace halvet {

MainConfig main_config_from(const AppPreferences& prefs);

}  // namespace halvet
