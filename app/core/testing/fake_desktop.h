// Desktop services for tests: records revealed paths and opened links, and plays the portal's colour-scheme preference.
//
//   platform::FakeFileRevealer reveal;
//   platform::FakeSystemAppearance appearance;
//   appearance.set(platform::ColorScheme::Dark);   // stores the value and calls the change listeners
//   appearance.set(std::nullopt);                  // the portal cannot be read
//
// UI thread only.
#pragma once

#include "app/core/platform/desktop.h"

#include <QtCore/QPointer>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace halvet::platform {

class FakeFileRevealer final : public FileRevealer {
public:
    void reveal(const std::filesystem::path& path) override { revealed.push_back(path); }

    std::vector<std::filesystem::path> revealed;
};

class FakeUrlOpener final : public UrlOpener {
public:
    void open(const std::string& url) override { opened.push_back(url); }

    std::vector<std::string> opened;
};

class FakeSystemAppearance final : public SystemAppearance {
public:
    explicit FakeSystemAppearance(std::optional<ColorScheme> scheme = ColorScheme::NoPreference) : m_scheme(scheme) {}

    std::optional<ColorScheme> color_scheme() override {
        ++reads;
        return m_scheme;
    }

    void on_change(QObject* context, std::function<void()> changed) override {
        m_listeners.push_back({QPointer<QObject>(context), std::move(changed)});
    }

    void set(std::optional<ColorScheme> scheme) {
        m_scheme = scheme;
        const auto listeners = m_listeners;
        for (const auto& [context, changed] : listeners) {
            if (!context.isNull()) {
                changed();
            }
        }
    }

    int reads = 0;

private:
    std::optional<ColorScheme> m_scheme;
    std::vector<std::pair<QPointer<QObject>, std::function<void()>>> m_listeners;
};

}  // namespace halvet::platform
