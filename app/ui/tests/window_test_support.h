// The services start-up installs before the main window, over a store in a temporary data folder.
//
//   use_temporary_store(m_data.path());   // in SetUp; drop_temporary_store() in TearDown
#pragma once

#include "app/core/shell/global_services.h"
#include "app/core/store/db.h"
#include "app/core/testing/refusing_channel_seams.h"
#include "app/core/windows/main_window.h"

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::ui::testing {

// The store reads and writes under `data_dir`; the channels never start.
inline void use_temporary_store(const QString& data_dir) {
    db::configure({.env = app_paths::Environment{
                       .variable =
                           [dir = data_dir.toStdString()](std::string_view name) {
                               return name == "XDG_DATA_HOME" ? std::optional<std::string>(dir) : std::nullopt;
                           },
                       .user_db_home = [] { return std::optional<std::string>(); },
                   }});
    ui::globals::set(GlobalServices{.app_state = std::make_shared<AppState>(
                                        make_channel_manager_factory(halvet::testing::refusing_channel_seams())),
                                    .updater = std::make_shared<Updater>()});
}

inline void drop_temporary_store() {
    ui::globals::remove<GlobalServices>();
    ui::globals::remove<ImportTarget>();
    db::configure({});
}

}  // namespace halvet::ui::testing
