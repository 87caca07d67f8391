// UI thread only. The settings window's custom rows: the virtual-microphone card and the voiceprint registry, each a
// view of the SettingsView that re-syncs in place when it notifies.
//
//   auto* card = new BlackholeCardView(view, group);       // binds view.blackhole_card()
//   auto* registry = new VoiceprintRegistryView(view, group);
#pragma once

#include "app/core/settings/settings_view.h"
#include "app/ui/shared/view.h"

#include <QtGui/QColor>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace halvet::kit {
class Button;
class Pill;
class TextInput;
}  // namespace halvet::kit

namespace halvet::ui {

class BlackholeCardView : public View {
    Q_OBJECT
public:
    BlackholeCardView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    SettingsView& m_view;
    QLabel* m_title = nullptr;
    kit::Pill* m_badge = nullptr;
    QLabel* m_blurb = nullptr;
    QLabel* m_note = nullptr;
    kit::Button* m_install = nullptr;
    kit::Button* m_uninstall = nullptr;
    QLabel* m_feedback = nullptr;
};

class VoiceprintRegistryView : public View {
    Q_OBJECT
public:
    VoiceprintRegistryView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    void rebuild(const settings::VoiceprintRegistry& registry);
    QWidget* person_row(const settings::RegistryRow& row, const settings::VoiceprintRegistry& registry);

    SettingsView& m_view;
    QVBoxLayout* m_rows = nullptr;
    std::optional<settings::VoiceprintRegistry> m_shown;
    kit::TextInput* m_rename = nullptr;
    std::uint64_t m_focused = 0;
};

}  // namespace halvet::ui
