// UI thread only. The live view's small controls: the toolbar button that cycles a setting (an icon, its label and
// a trailing "repeat" icon; with the "swap" icon in front it is the priority switch), and the floating pill that
// jumps to a row, a clickable kit pill in the live accent; the scrim that closes a panel on a click outside it.
//
//   auto* size = new CycleButton(parent, "type");   size->set_label("Text · Std");
//   size->shown_text();   // the whole label: a narrow row drops the trailing mark, then the icon, before the text
//   auto* pill = new JumpPill(parent);   pill->set_accent(0xff453aff);   connect(pill, &kit::Pill::clicked, ...);
#pragma once

#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/painted_text.h"

#include <QtGui/QFont>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QMouseEvent;

namespace halvet::ui {

// Sized to its label in the font it paints the label with. Given less than that, it gives up the trailing mark first,
// then the leading icon, then some padding; only a row narrower than the bare label cuts the label with "…".
class CycleButton : public kit::Button, public kit::PaintedTextSource {
    Q_OBJECT
public:
    CycleButton(QWidget* parent, std::string icon);
    void set_label(const std::string& label);
    // The label as painted at the present width.
    QString shown_text() const;
    std::vector<kit::PaintedText> painted_texts() const override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Parts {
        bool icon = false;
        bool mark = false;
        int padding = 0;
    };
    QFont label_font() const;
    // Where the label is drawn: after the icon, centred in what the parts leave.
    QRect label_rect(const Parts& parts) const;
    void sync_tooltip();
    int label_box() const;
    int width_of(const Parts& parts) const;
    Parts parts_at(int width) const;

    std::string m_icon;
    // The label's measured width: every layout of the row asks for it several times, and shaping is not cheap.
    struct MeasuredLabel {
        std::string label;
        QFont font;
        int width = 0;
    };
    mutable std::optional<MeasuredLabel> m_measured;
};

// A transparent layer that takes every press over what it covers: a click on it closes the panel above it.
class Scrim : public QWidget {
    Q_OBJECT
public:
    Scrim(QWidget* parent, std::string_view id, std::function<void()> on_click);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_on_click;
};

class JumpPill : public kit::Pill {
    Q_OBJECT
public:
    explicit JumpPill(QWidget* parent);
    // `arrow` is the icon before the label: "arrow-down" or "arrow-up".
    void set_content(const std::string& label, std::uint32_t accent, float scale = 1.0f,
                     std::string arrow = "arrow-down");

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string m_label;
    std::uint32_t m_packed_accent = 0;
    QColor m_accent;
    float m_scale = 0;  // none yet: the first content styles the pill
    std::string m_arrow = "arrow-down";
};

}  // namespace halvet::ui
