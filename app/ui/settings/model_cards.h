// UI thread only. The Model page's custom rows, each a view of the SettingsView that re-syncs in place when it
// notifies: the latency row, the four API key cards, the cloud account card and the TL;DR presets manager.
//
//   auto* card = new KeyCardView(view, settings::KeyCardKind::Doubao, group);   // binds view.key_item(kind)
//   auto* presets = new TldrManagerView(view, group);                           // binds view.tldr_item()
#pragma once

#include "app/core/settings/settings_view.h"
#include "app/ui/shared/view.h"

#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace halvet::kit {
class Button;
class Pill;
class TextInput;
}  // namespace halvet::kit

namespace halvet::ui {

// "settings-engine-probe": one line, the two latencies semibold in their colours.
class EngineProbeView : public View {
    Q_OBJECT
public:
    EngineProbeView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    SettingsView& m_view;
    QLabel* m_line = nullptr;
};

// "settings-key-card-{openai,doubao,deepseek,llm-openai}".
class KeyCardView : public View {
    Q_OBJECT
public:
    KeyCardView(SettingsView& view, settings::KeyCardKind kind, QWidget* parent);
    void sync() override;
    kit::TextInput* field() const { return m_field; }

private:
    SettingsView& m_view;
    settings::KeyCardKind m_kind;
    QLabel* m_title = nullptr;
    kit::Pill* m_badge = nullptr;
    QWidget* m_region_row = nullptr;
    QLabel* m_region_label = nullptr;
    kit::Button* m_region_cn = nullptr;
    kit::Button* m_region_overseas = nullptr;
    QLabel* m_blurb = nullptr;
    kit::TextInput* m_field = nullptr;
    kit::Button* m_save = nullptr;
    kit::Button* m_test = nullptr;
    kit::Button* m_remove = nullptr;
    QLabel* m_feedback = nullptr;
};

// "settings-sorvi-card".
class AccountCardView : public View {
    Q_OBJECT
public:
    AccountCardView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    SettingsView& m_view;
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    kit::Pill* m_badge = nullptr;
    kit::Button* m_login = nullptr;
    kit::Button* m_logout = nullptr;
    QLabel* m_feedback = nullptr;
};

// "settings-tldr-manager": a row per preset or the editor on one, then "tldr-add".
class TldrManagerView : public View {
    Q_OBJECT
public:
    TldrManagerView(SettingsView& view, QWidget* parent);
    void sync() override;

private:
    void rebuild(const settings::TldrManager& manager);
    QWidget* preset_row(const settings::TldrRow& row, const settings::TldrManager& manager);
    QWidget* editor(const settings::TldrRow& row, const settings::TldrManager& manager);

    SettingsView& m_view;
    QVBoxLayout* m_rows = nullptr;
    std::optional<settings::TldrManager> m_shown;
    kit::TextInput* m_name = nullptr;
    kit::TextInput* m_body = nullptr;
};

}  // namespace halvet::ui
