// UI thread only. The settings window as start-up builds it (hidden, 1040 x 760 centred on the main display, a kit
// root view around the SettingsWindow, deleted when the user closes it), and the main window's way to raise it or
// build a new one.
//
//   auto host = std::make_shared<SettingsWindowHost>(screens, [this] { return audio_system(); });
//   QWidget* settings = host->build(services);               // start-up: its handle goes into GlobalServices
//   new MainWindow(window, {.settings = host});              // open_settings raises it, or builds one after a close
#pragma once

#include "app/core/platform/audio_system.h"
#include "app/core/windows/main/frame/settings_opener.h"
#include "app/ui/main/screens.h"

#include <QtCore/QPointer>
#include <QtCore/QRect>

#include <functional>
#include <memory>

class QWidget;

namespace halvet::ui {

// The settings window is built once, hidden, this size, centred on the main display.
inline constexpr int kSettingsWidth = 1040;
inline constexpr int kSettingsHeight = 760;

// Where start-up opens the settings window.
QRect settings_window_bounds(const Screens& screens);

class SettingsWindowHost final : public windows::main::SettingsWindows {
public:
    using AudioSource = std::function<std::shared_ptr<platform::AudioSystem>()>;

    explicit SettingsWindowHost(const Screens& screens, AudioSource audio = {});
    // A window still open is closed with the host (the end of the application).
    ~SettingsWindowHost() override;
    SettingsWindowHost(const SettingsWindowHost&) = delete;
    SettingsWindowHost& operator=(const SettingsWindowHost&) = delete;

    // A new hidden settings window over the services' stores; nothing owns it, so closing it deletes it and its
    // handles go null. Without a preferences store the window stays empty.
    QWidget* build(const GlobalServices& services);

    void raise(QObject& window) override;
    QObject* create(const GlobalServices& services) override;

private:
    const Screens& m_screens;
    AudioSource m_audio;
    QPointer<QWidget> m_latest;
};

}  // namespace halvet::ui
