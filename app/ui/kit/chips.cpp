/*
 * Shows chips, pills and badges from plain state structs. A chip is a frame around two tool
 * buttons, its body and its remove button; their clicks leave as the chip's own signals, and the
 * owner answers with a new sync(). Chips and pills carry their look in properties for the style
 * sheet, and are polished again only when that look changes.
 */
#include "app/ui/kit/chips.h"

#include "app/ui/kit/button.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/style.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QHBoxLayout>

namespace halvet::kit {

const char* tone_name(Tone tone) {
    switch (tone) {
        case Tone::Success:
            return "success";
        case Tone::Warning:
            return "warning";
        case Tone::Error:
            return "error";
        case Tone::Info:
            break;
    }
    return "info";
}

Chip::Chip(QWidget* parent) : QFrame(parent) {
    setProperty("kit", "chip");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_body = new QToolButton(this);
    m_body->setProperty("kit", "chip-body");
    m_body->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_body->setFocusPolicy(Qt::StrongFocus);
    m_remove = new QToolButton(this);
    m_remove->setProperty("kit", "chip-remove");
    m_remove->setFocusPolicy(Qt::StrongFocus);
    m_remove->hide();
    layout->addWidget(m_body);
    layout->addWidget(m_remove);
    // The body's own checked state follows the user's click; sync() sets it back to what the owner says.
    connect(m_body, &QToolButton::clicked, this, [this](bool checked) {
        // Qt has already flipped a checkable body when clicked() arrives, so the flag is the new
        // state. A selectable chip emits toggled() first and clicked() after it.
        if (m_state.selectable) {
            emit toggled(checked);
        }
        emit clicked();
    });
    connect(m_remove, &QToolButton::clicked, this, &Chip::removed);
    on_style_change(this, [this] { restyle(); });
}

void Chip::sync(const ChipState& state) {
    m_state = state;
    const QString label = QString::fromStdString(state.label);
    m_body->setText(label_text(state.label));
    m_body->setAccessibleName(label);
    const bool selected = state.selectable && state.selected;
    // Polishing again is what a sync costs most; only a changed look needs it.
    const bool look_changed = property("selected").isNull() || property("selected").toBool() != selected ||
                              m_body->isChecked() != selected || m_body->isCheckable() != state.selectable;
    // The comparison above must run before these setters, which overwrite what it reads. If the
    // user checks the body and the owner refuses, "selected" is still false while the body is
    // checked, and only that difference asks for a polish.
    m_body->setCheckable(state.selectable);
    m_body->setChecked(selected);
    m_remove->setVisible(state.removable);
    m_remove->setAccessibleName(tr("Remove %1").arg(label));
    m_remove->setToolTip(m_remove->accessibleName());
    setEnabled(state.enabled);
    if (look_changed) {
        setProperty("selected", selected);
        // The property sits on the frame and the checked state on the body, so each is polished
        // for its own change.
        repolish(*this);
        repolish(*m_body);
    }
    restyle();
}

void Chip::restyle() {
    m_body->setIcon(m_state.icon.empty() ? QIcon() : kit::icon(m_state.icon, QSize(14, 14)));
    m_remove->setIcon(kit::icon("x", QSize(12, 12)));
}

Pill::Pill(QWidget* parent) : QLabel(parent) {
    setProperty("kit", "pill");
    setAlignment(Qt::AlignCenter);
}

void Pill::sync(const PillState& state) {
    setText(QString::fromStdString(state.text));
    setAccessibleName(text());
    // Before the first sync the property is unset and differs from every tone name, so that sync
    // polishes even for Info.
    const QVariant tone = tone_name(state.tone);
    m_clickable = state.clickable;
    setCursor(m_clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // Polishing again is what a sync costs most; only a new tone needs it.
    if (property("tone") != tone) {
        setProperty("tone", tone);
        repolish(*this);
    }
}

void Pill::mousePressEvent(QMouseEvent* event) {
    if (m_clickable && event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked();
        return;
    }
    // A plain QLabel leaves the press to its parent, so a pill that is not clickable does not
    // block a parent that handles presses.
    QLabel::mousePressEvent(event);
}

Badge::Badge(QWidget* parent) : QLabel(parent) {
    setProperty("kit", "badge");
    setAlignment(Qt::AlignCenter);
    hide();
}

void Badge::sync(const BadgeState& state) {
    setText(QString::fromStdString(state.text));
    setAccessibleName(text());
    // An empty text hides the badge again, the same state it has before its first sync.
    setVisible(!state.text.empty());
}

}  // namespace halvet::kit
