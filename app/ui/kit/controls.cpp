/*
 * Implements a switch, a checkbox, a dropdown, a progress bar and a settings row, each filled from
 * a plain state struct. Setting the owner's state must not come back as a user's choice: the
 * switch and the checkbox block their signals during sync(), and the dropdown raises a flag that
 * its handler checks. Sizes and colours are read from the current style when they are needed, and
 * the switch and the row also listen for style changes.
 */
#include "app/ui/kit/controls.h"

#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace halvet::kit {

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    on_style_change(this, [this] { update(); });
}

void Switch::sync(const SwitchState& state) {
    // The block lasts until the function returns, so setChecked() sends no toggled() to the owner.
    const QSignalBlocker quiet(this);
    setChecked(state.on);
    setEnabled(state.enabled);
    setAccessibleName(qs(state.label));
    update();
}

CheckBox::CheckBox(QWidget* parent) : QCheckBox(parent) {
    setProperty("kit", "checkbox");
    setCursor(Qt::PointingHandCursor);
}

void CheckBox::sync(const CheckBoxState& state) {
    const QSignalBlocker quiet(this);
    setText(qs(state.label));
    setChecked(state.checked);
    setEnabled(state.enabled);
}

QSize Switch::sizeHint() const {
    return {36, 20};
}

void Switch::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track keeps its 36 x 20 size and is centred in whatever the layout gives: in a 60 x 30
    // widget it starts at 12, 5.
    const QRectF track = QRectF(0, 0, 36, 20).translated((width() - 36) / 2.0, (height() - 20) / 2.0);
    QColor fill = isChecked() ? role({"primary.background", "foreground"}) : role({"muted.background", "border"});
    if (!isEnabled()) {
        fill.setAlphaF(0.5F);
    }
    painter.setPen(hasFocus() ? QPen(role({"ring", "primary.background", "border"}), 1.5) : QPen(Qt::NoPen));
    painter.setBrush(fill);
    painter.drawRoundedRect(track, 10, 10);
    // The 16 px knob keeps 2 px of track on its outer side. Off, it starts at 2; on, it starts at
    // 36 - 18 = 18 and ends at 34.
    const qreal knob_x = isChecked() ? track.right() - 18 : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? role({"primary.foreground", "background"}) : role({"background"}));
    painter.drawEllipse(QRectF(knob_x, track.top() + 2, 16, 16));
}

Dropdown::Dropdown(QWidget* parent) : QComboBox(parent) {
    setProperty("kit", "dropdown");
    setFocusPolicy(Qt::StrongFocus);
    setEditable(false);
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Clearing and filling the list in sync() moves the current index too, and the flag keeps
        // those moves from being reported as choices. An index of -1 means that nothing is
        // selected.
        if (!m_syncing && index >= 0) {
            emit selected(itemData(index).toString());
        }
    });
}

// A style sheet's min-height counts inside the padding and border: the box came out a padding and a border taller
// than the buttons beside it.
QSize Dropdown::sizeHint() const {
    return QComboBox::sizeHint().expandedTo(QSize(0, metrics().control_height));
}

QSize Dropdown::minimumSizeHint() const {
    return QComboBox::minimumSizeHint().expandedTo(QSize(0, metrics().control_height));
}

void Dropdown::sync(const DropdownState& state) {
    m_syncing = true;
    // The same items are kept, so an open list or a keyboard search in progress is not reset.
    bool same = count() == static_cast<int>(state.items.size());
    // Items are compared by position, id and label, so a new order alone also rebuilds the list.
    // The size test comes first and keeps the index within state.items.
    for (int i = 0; same && i < count(); ++i) {
        same = itemData(i).toString() == qs(state.items[static_cast<std::size_t>(i)].id) &&
               itemText(i) == qs(state.items[static_cast<std::size_t>(i)].label);
    }
    if (!same) {
        clear();
        for (const auto& item : state.items) {
            addItem(qs(item.label), qs(item.id));
        }
    }
    // findData() returns -1 for an id that is not in the list; the box then shows no selection and
    // selected_id() returns an empty string.
    setCurrentIndex(findData(qs(state.selected)));
    setEnabled(state.enabled);
    setAccessibleName(qs(state.label));
    m_syncing = false;
}

std::string Dropdown::selected_id() const {
    return currentIndex() < 0 ? std::string() : currentData().toString().toStdString();
}

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setProperty("kit", "progress");
    setTextVisible(false);
    setRange(0, 1000);
}

void ProgressBar::sync(const ProgressState& state) {
    setAccessibleName(qs(state.label));
    if (state.value) {
        // The range is set again because an earlier sync without a value leaves it at 0 to 0. A
        // value of 0.256 becomes 256, and 1.4 is clamped to a full bar at 1000.
        setRange(0, 1000);
        setValue(static_cast<int>(std::lround(std::clamp(*state.value, 0.0, 1.0) * 1000)));
    } else {
        setRange(0, 0);  // Qt's busy indicator
    }
}

SettingsRow::SettingsRow(QWidget* parent) : QWidget(parent) {
    setProperty("kit", "settings-row");
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QHBoxLayout(this);
    auto* text = new QVBoxLayout();
    text->setSpacing(2);
    m_title = new QLabel(this);
    m_title->setProperty("kit", "settings-title");
    QFont bold = m_title->font();
    bold.setWeight(QFont::DemiBold);
    m_title->setFont(bold);
    m_description = new QLabel(this);
    m_description->setProperty("kit", "description");
    m_description->setWordWrap(true);
    text->addWidget(m_title);
    text->addWidget(m_description);
    layout->addLayout(text, 1);
    // Run once now and again at each style change. The metrics are fetched inside the call, so a
    // changed density reaches the margins and the spacing.
    auto apply_metrics = [this, layout] {
        const Metrics& m = metrics();
        layout->setContentsMargins(m.padding_x, m.padding_y + 4, m.padding_x, m.padding_y + 4);
        layout->setSpacing(m.gap * 2);
    };
    apply_metrics();
    on_style_change(this, apply_metrics);
}

void SettingsRow::sync(const SettingsRowState& state) {
    m_title->setText(qs(state.title));
    m_description->setText(qs(state.description));
    m_description->setVisible(!state.description.empty());
    // set_control() makes the same check, so the two calls can come in either order: a control
    // added before the title is known gets its name here. A name the control brought itself is
    // kept.
    if (m_control != nullptr && m_control->accessibleName().isEmpty()) {
        m_control->setAccessibleName(m_title->text());
    }
}

void SettingsRow::set_control(QWidget* control) {
    if (m_control != nullptr) {
        // deleteLater() waits for the event loop, so a control can be replaced from a handler of
        // its own signal.
        m_control->deleteLater();
    }
    m_control = control;
    // The cast relies on the constructor, which installs a QHBoxLayout. Adding the control makes
    // this row its parent, and its stretch of 0 against the text's 1 leaves the spare width to the
    // text.
    static_cast<QHBoxLayout*>(layout())->addWidget(control, 0, Qt::AlignVCenter);
    if (control->accessibleName().isEmpty()) {
        control->setAccessibleName(m_title->text());
    }
}

}  // namespace halvet::kit
