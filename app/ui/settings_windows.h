// UI thread only. The settings window as start-up builds it (hidden, 1040 x 760 centred on the main display, a kit
// root view as its root, deleted when the user closes it), and the main window's way to raise it or build a new one.
//
//   auto host = std::make_shared<SettingsWindowHost>(screens);
//   QWidget* settings = host->build();                       // start-up: its handle goes into GlobalServices
//   new MainWindow(window, {.settings = host});              // open_settings raises it, or builds one after a close
#pragma once

#include "app/core/windows/main/frame/settings_opener.h"
#include "app/ui/screens.h"

#include <QtCore/QPointer>

class QWidget;

namespace halvet::ui {

class SettingsWindowHost final : public windows::main::SettingsWindows {
public:
    explicit SettingsWindowHost(const Screens& screens);
    // A window still open is closed with the host (the end of the application).
    ~SettingsWindowHost() override;
    SettingsWindowHost(const SettingsWindowHost&) = delete;
    SettingsWindowHost& operator=(const SettingsWindowHost&) = delete;

    // A new hidden settings window; nothing owns it, so closing it deletes it and its handles go null.
    QWidget* build();

    void raise(QObject& window) override;
    QObject* create(const GlobalServices& services) override;

private:
    const Screens& m_screens;
    QPointer<QWidget> m_latest;
};

}  // namespace halvet::ui
