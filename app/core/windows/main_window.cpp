#include "app/core/windows/main_window.h"

#include "app/core/support/logging.h"

namespace halvet {

MainWindow::MainWindow(QObject* window) : Entity(window) {
    ui::globals::set(ImportTarget{ui::weak(this)});
    m_services = global_services::get().clone();
    m_services.app_state->ensure_channel(ChannelKind::System);
    m_services.app_state->ensure_channel(ChannelKind::Mic);
}

void MainWindow::import_session_from_path(const std::string& path) {
    log::warn("import", "import {}: meeting bundle import is not available in this build", path);
}

}  // namespace halvet
