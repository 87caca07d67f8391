// UI thread only. Form controls and the settings row: a switch, a check box, a dropdown, a progress bar, and the title,
// description and control of one line of a settings page.
//
//   auto* hud = new kit::Switch(parent);   hud->sync({.label = "Floating captions", .on = prefs.hud_enabled});
//   connect(hud, &kit::Switch::toggled, ...);                 // the user flipped it; sync() does not emit
//   auto* lang = new kit::Dropdown(parent);
//   lang->sync({.label = "Language", .items = {{"en-US", "English"}, {"ja-JP", "日本語"}}, .selected = "en-US"});
//   connect(lang, &kit::Dropdown::selected, ...);             // by click, arrow keys or typing the label's start
//   auto* box = new kit::CheckBox(parent);  box->sync({.label = "Don't show again", .checked = true});
//   auto* row = new kit::SettingsRow(page);  row->sync({"Floating captions", "Shows ..."});  row->set_control(hud);
#pragma once

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet::kit {

struct SwitchState {
    std::string label;  // accessible name
    bool on = false;
    bool enabled = true;
};

class Switch : public QAbstractButton {
    Q_OBJECT
public:
    explicit Switch(QWidget* parent);
    void sync(const SwitchState& state);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

struct CheckBoxState {
    std::string label;
    bool checked = false;
    bool enabled = true;
};

// A labelled check box; `clicked(bool)` is the user's change, sync() does not emit.
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(QWidget* parent);
    void sync(const CheckBoxState& state);
};

struct DropdownItem {
    std::string id;
    std::string label;
};

struct DropdownState {
    std::string label;  // accessible name
    std::vector<DropdownItem> items;
    std::string selected;  // an id; none selected when it names no item
    bool enabled = true;
};

class Dropdown : public QComboBox {
    Q_OBJECT
public:
    explicit Dropdown(QWidget* parent);
    void sync(const DropdownState& state);
    std::string selected_id() const;
    // As tall as a button of the density, so that it lines up with the buttons of its row.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The user chose an item.
    void selected(const QString& id);

private:
    bool m_syncing = false;
};

struct ProgressState {
    std::string label;            // accessible name
    std::optional<double> value;  // 0..1; none: busy without a known amount
};

class ProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressBar(QWidget* parent);
    void sync(const ProgressState& state);
};

struct SettingsRowState {
    std::string title;
    std::string description;
};

class SettingsRow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsRow(QWidget* parent);
    void sync(const SettingsRowState& state);
    // Puts `control` at the row's end (the row takes it); it is named after the title unless it has a name.
    void set_control(QWidget* control);
    QWidget* control() const { return m_control; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_description = nullptr;
    QWidget* m_control = nullptr;
};

}  // namespace halvet::kit
