// UI thread only. Small labels: a chip (selectable, removable), a pill (a toned label) and a badge (a count).
//
//   auto* chip = new kit::Chip(parent);
//   chip->sync({.label = "English", .selectable = true, .selected = true, .removable = true});
//   connect(chip, &kit::Chip::toggled, ...);   connect(chip, &kit::Chip::removed, ...);
//   pill->sync({.text = "Live", .tone = kit::Tone::Error});
//   pill->sync({.text = "Latest", .clickable = true});  connect(pill, &kit::Pill::clicked, ...);
//   badge->sync({.text = "3"});
#pragma once

#include "app/ui/kit/notifications.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include <string>

namespace halvet::kit {

struct ChipState {
    std::string label;
    std::string icon;
    bool selectable = false;
    bool selected = false;
    bool removable = false;
    bool enabled = true;
};

class Chip : public QFrame {
    Q_OBJECT
public:
    explicit Chip(QWidget* parent);
    void sync(const ChipState& state);
    QToolButton* body() const { return m_body; }
    QToolButton* remove_button() const { return m_remove; }

signals:
    // The user selected or unselected the chip (selectable chips only).
    void toggled(bool selected);
    // The user pressed the chip (any chip that is enabled).
    void clicked();
    void removed();

private:
    void restyle();

    ChipState m_state;
    QToolButton* m_body = nullptr;
    QToolButton* m_remove = nullptr;
};

struct PillState {
    std::string text;
    Tone tone = Tone::Info;
    bool clickable = false;  // a left press emits clicked(), with the pointing hand
};

class Pill : public QLabel {
    Q_OBJECT
public:
    explicit Pill(QWidget* parent);
    void sync(const PillState& state);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool m_clickable = false;
};

struct BadgeState {
    std::string text;  // hidden when empty
};

class Badge : public QLabel {
    Q_OBJECT
public:
    explicit Badge(QWidget* parent);
    void sync(const BadgeState& state);
};

const char* tone_name(Tone tone);

}  // namespace halvet::kit
