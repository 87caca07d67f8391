// The desktop services on a D-Bus session: the file manager's org.freedesktop.FileManager1 and the
// xdg-desktop-portal Settings interface. Tests hand in a connection to a private bus.
//
//   auto reveal = linux_desktop::dbus_file_revealer(QDBusConnection::sessionBus(), linux_desktop::open_with_xdg_open);
//   auto appearance = linux_desktop::portal_appearance(QDBusConnection::sessionBus());
//
// UI thread only: replies and signals arrive on the thread that owns the connection's receivers.
#pragma once

#include "app/core/platform/desktop.h"

#include <QtDBus/QDBusConnection>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace halvet::platform::linux_desktop {

using OpenFolder = std::function<void(const std::filesystem::path& folder)>;

// ShowItems with the path's file URL; when the call fails (no file manager implements it) `open_folder` gets the
// path when it is a folder, else its parent.
std::unique_ptr<FileRevealer> dbus_file_revealer(QDBusConnection bus, OpenFolder open_folder);

// Starts xdg-open on the folder from an argument vector (no shell).
void open_with_xdg_open(const std::filesystem::path& folder);

// "color-scheme" of the "org.freedesktop.appearance" namespace: read once, then kept current from SettingChanged.
std::unique_ptr<SystemAppearance> portal_appearance(QDBusConnection bus,
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(1));

}  // namespace halvet::platform::linux_desktop
