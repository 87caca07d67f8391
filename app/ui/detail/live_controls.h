// UI thread only. The live view's small controls: the toolbar button that cycles a setting (an icon, its label and
// a trailing "repeat" icon; with the "swap" icon in front it is the priority switch), and the floating pill that
// jumps to the newest row, a clickable kit pill in the live accent.
//
//   auto* size = new CycleButton(parent, "type");   size->set_label("Text · Std");
//   auto* pill = new JumpPill(parent);   pill->set_accent(0xff453aff);   connect(pill, &kit::Pill::clicked, ...);
#pragma once

#include "app/ui/kit/button.h"
#include "app/ui/kit/tags.h"

#include <cstdint>
#include <string>

namespace halvet::ui {

class CycleButton : public kit::Button {
    Q_OBJECT
public:
    CycleButton(QWidget* parent, std::string icon);
    void set_label(const std::string& label);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_icon;
};

class JumpPill : public kit::Pill {
    Q_OBJECT
public:
    explicit JumpPill(QWidget* parent);
    void set_content(const std::string& label, std::uint32_t accent, float scale = 1.0f);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    float m_scale = 1.0f;
};

}  // namespace halvet::ui
