/*
 * Draws two capsules for a running meeting: one with its status, pause and end, the other with
 * mute, a skip button and the choice of microphone. Both work the same way: clicks call the
 * toolbar controller, and sync() later reads the controller's state and redraws what differs from
 * the state last drawn. Clearing that remembered state, as the language and style handlers do,
 * forces a full redraw. animate() moves just the level bars between syncs, using the colour of the
 * last one. The microphone list follows a flag in the controller, and the popover reports its
 * closing back to it.
 */
#include "app/ui/main/toolbar/recording_controls.h"

#include "app/core/i18n/i18n.h"
#include "app/core/view_model/bar_heights.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace halvet::ui {

namespace {

using windows::main::ControlColour;
using windows::main::MicSourceRow;
using windows::main::PillIndicator;

constexpr int kCapsuleHeight = 28;
constexpr float kBarWidth = 2.2F;
constexpr float kBarGap = 2;
constexpr int kBarsRowHeight = 12;
constexpr float kBarTrackAlpha = 0.3F;
// The least of a cut label the mute button keeps: a few letters and the "…".
constexpr int kMuteLabelLeast = 40;

using kit::qs;

// The opacity comes from `alpha` alone; any opacity `colour` itself carries is dropped.
QString rgba(const QColor& colour, double alpha) {
    return QString("rgba(%1, %2, %3, %4)").arg(colour.red()).arg(colour.green()).arg(colour.blue()).arg(alpha);
}

// `text` made to read on a capsule of `capsule` colour, at rest and under the pointer.
QColor capsule_ink(const QColor& text, const QColor& capsule) {
    // The two tints equal the rest and hover fills in style_capsule(). Change them together, or
    // the text is made legible for a background that is not drawn.
    return kit::legible_on_tint(text, capsule, {0.10, 0.16});
}

// The capsule's frame in `colour`: 10 % fill, 40 % border; its buttons hover at 16 %.
void style_capsule(QFrame& capsule, const QColor& colour) {
    // The object name is the root of each selector below, so capsule_frame() must have set it
    // before this runs.
    const QString id = capsule.objectName();
    // The descendant rules reach the buttons and dividers inside the capsule, so one sheet
    // recolours them all. A child that needs another colour sets its own sheet, which wins over
    // this one.
    kit::set_sheet(capsule, QString("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 8px; }"
                                    "QFrame#%1 QPushButton, QFrame#%1 QToolButton { background: transparent;"
                                    " border: none; color: %4; font-weight: 600; padding: 0 8px; min-height: 0px; }"
                                    "QFrame#%1 QPushButton:hover, QFrame#%1 QToolButton:hover { background: %5; }"
                                    "QFrame#%1 QFrame[divider=\"true\"] { background: %6; border: none; }")
                                .arg(id, rgba(colour, 0.10), rgba(colour, 0.40), capsule_ink(colour, colour).name(),
                                     rgba(colour, 0.16), rgba(colour, 0.30)));
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    // The capsule's sheet finds dividers by this property. It is set at creation because Qt does
    // not restyle a widget when a property changes after its sheet was applied.
    line->setProperty("divider", true);
    line->setFixedSize(1, 20);
    return line;
}

QFrame* capsule_frame(QFrame& self, std::string_view id) {
    set_element_id(self, id);
    self.setFixedHeight(kCapsuleHeight);
    self.setAttribute(Qt::WA_StyledBackground);
    return &self;
}

QPixmap dot(const QColor& colour, int size, bool hollow) {
    const qreal ratio = 2;
    // Drawn with twice the pixels and marked with that ratio, so it stays sharp on dense screens
    // while the painter works in logical units: a 7 px dot is a 14 by 14 pixmap.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hollow) {
        painter.setPen(QPen(colour, 1));
        painter.setBrush(Qt::NoBrush);
        // The 1 px pen is centred on the outline, so the half-pixel inset keeps the ring inside:
        // at size 8 the outline runs from 0.5 to 7.5 and the stroke from 0 to 8.
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(0, 0, size, size));
    }
    return pixmap;
}

// The end button's mark: a 9 px square with 2 px corners.
QPixmap end_mark(const QColor& colour) {
    constexpr int kSide = 9;
    const qreal ratio = 2;
    QPixmap pixmap(QSize(kSide, kSide) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0, 0, kSide, kSide), 2, 2);
    return pixmap;
}

}  // namespace

QColor control_colour(ControlColour colour) {
    // The roles are looked up at each call, so a result kept in a sheet or pixmap goes stale when
    // the theme changes and has to be asked for again.
    switch (colour) {
        case ControlColour::Error:
            // "danger.foreground" is the text on a danger fill (white): the red itself is the fill's colour.
            return kit::role({"danger.background", "base.red"});
        case ControlColour::Warning:
            return kit::role({"base.yellow", "warning"});
        case ControlColour::Mic:
            return kit::role({"base.green", "success"});
    }
    // A value outside the cases above gives an invalid QColor.
    return {};
}

// ---- EqBars

EqBars::EqBars(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    m_heights = windows::main::eq_bar_heights(0);
}

QSize EqBars::sizeHint() const {
    // Four bars and three gaps take 4 × 2.2 + 3 × 2 = 14.8 px, rounded up to 15 so that the last
    // bar is not cut.
    return {static_cast<int>(std::ceil(4 * kBarWidth + 3 * kBarGap)), kBarsRowHeight};
}

void EqBars::set(const QColor& colour, float level) {
    const std::array<float, 4> heights = windows::main::eq_bar_heights(level);
    // The comparison is with the heights last accepted for drawing, not the last ones received.
    // Small steps that are skipped therefore add up until they show, and a steady level costs no
    // repaint.
    if (colour != m_colour || bars_moved_visibly(m_heights, heights)) {
        m_colour = colour;
        m_heights = heights;
        update();
    }
}

void EqBars::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Each bar's full reach, faint, under its level: silent, the four 2 px stubs alone read as an ellipsis.
    static const std::array<float, 4> kReach = windows::main::eq_bar_heights(1.0F);
    QColor track = m_colour;
    track.setAlphaF(m_colour.alphaF() * kBarTrackAlpha);
    // Two passes, the faint full-height track first and the level over it.
    for (const auto& [heights, brush] : {std::pair{kReach, track}, std::pair{m_heights, m_colour}}) {
        painter.setBrush(brush);
        for (std::size_t i = 0; i < heights.size(); ++i) {
            // The bars start at 0, 4.2, 8.4 and 12.6.
            const float x = static_cast<float>(i) * (kBarWidth + kBarGap);
            // y grows downwards, so the height is taken from the row's 12 px to stand the bar on
            // the bottom: a 5 px bar starts at 7.
            painter.drawRoundedRect(QRectF(x, kBarsRowHeight - heights[i], kBarWidth, heights[i]), 1, 1);
        }
    }
}

// ---- MuteButton

MuteButton::MuteButton(QWidget* parent) : kit::Button(parent) {
    // Preferred lets a layout squeeze the button below its size hint, down to minimumSizeHint().
    setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
}

void MuteButton::set_label(const std::string& label) {
    // The uncut label is kept apart from the button's text, which fit_label() may shorten. Cutting
    // starts from this one each time, so a label can grow back.
    m_full = qs(label);
    sync({.label = label, .variant = kit::Variant::Ghost, .trailing_room = 0});
    // Room for the dot in front and the level bars behind; set after sync(), which resets the widget's sheet.
    kit::set_sheet(*this, QString("QPushButton { padding-left: 22px; padding-right: 30px; }"));
    fit_label();
    // The size hint depends on m_full, so the layout has to be told to ask again.
    updateGeometry();
}

// Measures the button as if it showed `text`, with the sheet's paddings added by the style. The
// hints must not use the text on display: a cut label would then ask for just its cut width and
// never get its room back.
QSize MuteButton::size_for(const QString& text) const {
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = text;
    const QSize content(fontMetrics().horizontalAdvance(text), fontMetrics().height());
    return style()->sizeFromContents(QStyle::CT_PushButton, &option, content, this);
}

QSize MuteButton::sizeHint() const {
    // The zero width leaves the measured width alone; only the height is raised to the base
    // class's where that is greater.
    return size_for(m_full).expandedTo(QSize(0, kit::Button::sizeHint().height()));
}

QSize MuteButton::minimumSizeHint() const {
    const QSize whole = sizeHint();
    // The width of an empty button plus at most 40 px of text. With 52 px of padding, a 100 px
    // label may shrink from 152 to 92, while a 30 px label stays at 82 and is never cut by this
    // limit.
    const int least = size_for(QString()).width() + std::min(kMuteLabelLeast, fontMetrics().horizontalAdvance(m_full));
    return {std::min(whole.width(), least), whole.height()};
}

void MuteButton::resizeEvent(QResizeEvent* event) {
    kit::Button::resizeEvent(event);
    // A new width changes how much of the label fits, in both directions.
    fit_label();
}

void MuteButton::changeEvent(QEvent* event) {
    kit::Button::changeEvent(event);
    // Either change can alter the text's width or the paddings, so both the hints and the cut are
    // worked out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        updateGeometry();
        fit_label();
    }
}

// The label in the room the style leaves inside the paddings, measured with the font it is painted with.
void MuteButton::fit_label() {
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style answers with the contents rectangle, already less the sheet's paddings, so the
    // numbers in set_label() need not be repeated here.
    const int room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this).width();
    const QString shown = fontMetrics().horizontalAdvance(m_full) <= room
                              ? m_full
                              : fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(room, 0));
    // text() holds the form label_text() returned, so the comparison has to use that form too.
    if (text() != kit::label_text(shown.toStdString())) {
        setText(kit::label_text(shown.toStdString()));
    }
    // An empty tooltip removes the one left from an earlier, cut label.
    setToolTip(shown == m_full ? QString() : m_full);
}

// ---- RecordingStatusPill

RecordingStatusPill::RecordingStatusPill(windows::main::ToolbarController& toolbar, QWidget* parent)
    : QFrame(parent), m_toolbar(&toolbar) {
    capsule_frame(*this, "hv-rec-capsule");
    // Fixed in both directions holds the capsule to its size hint, so a narrow row has to take the
    // space from something else.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // The 1 px margin leaves room for the border. The buttons are therefore 26 px high, the
    // capsule's 28 less one above and one below.
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    auto* status = new QWidget(this);
    set_element_id(*status, "hv-rec-status");
    auto* status_row = new QHBoxLayout(status);
    status_row->setContentsMargins(10, 0, 10, 0);
    status_row->setSpacing(6);
    m_indicator = new QLabel(status);
    m_indicator->setFixedSize(12, 12);
    m_indicator->setAlignment(Qt::AlignCenter);
    m_label = new QLabel(status);
    QFont label_font = m_label->font();
    label_font.setPixelSize(12);
    label_font.setWeight(QFont::DemiBold);
    m_label->setFont(label_font);
    m_reconnect = new QLabel(status);
    QFont reconnect_font = m_reconnect->font();
    reconnect_font.setPixelSize(11);
    reconnect_font.setWeight(QFont::Medium);
    m_reconnect->setFont(reconnect_font);
    m_bars = new EqBars(status);
    status_row->addWidget(m_indicator);
    status_row->addWidget(m_label);
    status_row->addWidget(m_reconnect);
    status_row->addWidget(m_bars);
    row->addWidget(status);
    row->addWidget(divider(this), 0, Qt::AlignVCenter);

    m_pause = new kit::IconButton(this);
    set_element_id(*m_pause, "hv-rec-pause");
    m_pause->setFixedSize(34, kCapsuleHeight - 2);
    // The click changes nothing in the capsule itself; the new icon arrives with the sync() that
    // follows the controller's change.
    connect(m_pause, &QToolButton::clicked, this, [this] {
        if (m_toolbar) {
            m_toolbar->toggle_pause();
        }
    });
    row->addWidget(m_pause);
    row->addWidget(divider(this), 0, Qt::AlignVCenter);

    m_end = new kit::Button(this);
    set_element_id(*m_end, "hv-rec-end");
    m_end->setFixedHeight(kCapsuleHeight - 2);
    // A new language redraws the whole capsule at its next sync.
    on_language_change(this, [this] {
        m_end->sync({.label = i18n::tr("toolbar.end"), .variant = kit::Variant::Ghost});
        // The comparison in sync() looks at the pill's data and would miss that the pause button's
        // text needs translating. With m_look empty, both early returns are passed over.
        m_look.reset();
    });
    connect(m_end, &QPushButton::clicked, this, [this] {
        if (m_toolbar) {
            m_toolbar->end_meeting();
        }
    });
    row->addWidget(m_end);
    // Colours are baked into the sheets and pixmaps, so a new theme needs a full redraw, done here
    // at once.
    kit::on_style_change(this, [this] {
        m_look.reset();
        sync();
    });
    // Comes last because sync() touches all the child widgets made above.
    sync();
}

void RecordingStatusPill::animate() {
    // An empty m_look means a full redraw is due, so the bars wait for sync() to bring a current
    // colour.
    if (m_toolbar && m_look) {
        m_bars->set(control_colour(m_shown.colour), m_toolbar->mic_level());
    }
}

void RecordingStatusPill::sync() {
    if (!m_toolbar) {
        return;
    }
    m_shown = m_toolbar->recording_pill();
    // The level is no part of the pill that is compared below, so the bars are fed before either
    // return.
    m_bars->set(control_colour(m_shown.colour), m_toolbar->mic_level());
    if (m_look == m_shown) {
        return;
    }
    // The time moves every second: when nothing else did, only the label takes it.
    if (m_look) {
        // The last drawn pill with the new label put in: if that equals the new pill, the label
        // was the sole difference. A tick from 0:41 to 0:42 then costs one setText() instead of
        // new sheets and icons.
        windows::main::RecordingPill retimed = *m_look;
        retimed.label = m_shown.label;
        if (retimed == m_shown) {
            m_look = m_shown;
            m_label->setText(qs(m_shown.label));
            return;
        }
    }
    m_look = m_shown;
    const QColor colour = control_colour(m_shown.colour);
    const QColor indicator = control_colour(m_shown.indicator_colour);
    // The marks are 7, 11 and 12 px wide, but the label holding them is fixed at 12, so the text
    // beside them does not shift when the kind changes.
    switch (m_shown.indicator) {
        case PillIndicator::PauseIcon:
            m_indicator->setPixmap(icons::ic("pause", 11, indicator).pixmap(11, 11));
            break;
        case PillIndicator::AlertIcon:
            m_indicator->setPixmap(icons::ic("alert-triangle", 12, indicator).pixmap(12, 12));
            break;
        case PillIndicator::Dot:
            m_indicator->setPixmap(dot(indicator, 7, false));
            break;
    }
    m_label->setText(qs(m_shown.label));
    kit::set_sheet(*m_label,
                   QString("color: %1;").arg(capsule_ink(control_colour(m_shown.label_colour), colour).name()));
    // Without a reconnect text the label is hidden and takes no room in the row.
    m_reconnect->setVisible(m_shown.reconnect.has_value());
    m_reconnect->setText(qs(m_shown.reconnect.value_or("")));
    kit::set_sheet(*m_reconnect,
                   QString("color: %1;").arg(capsule_ink(control_colour(ControlColour::Warning), colour).name()));
    m_bars->setVisible(m_shown.level_bars);
    m_pause->sync({.icon = m_shown.paused ? "play" : "pause", .label = i18n::tr("menu.pause_resume")});
    // Must follow sync(), which sets the icon by name: this one replaces it with the same icon in
    // the capsule's colour.
    m_pause->setIcon(icons::ic(m_shown.paused ? "play" : "pause", 13, colour));
    m_end->setIcon(QIcon(end_mark(control_colour(ControlColour::Error))));
    m_end->setIconSize(QSize(9, 9));
    style_capsule(*this, colour);
    // The button's own sheet wins over the capsule's rule for its buttons, which would give this
    // label the capsule's colour instead of red.
    kit::set_sheet(*m_end, QString("color: %1;").arg(capsule_ink(control_colour(ControlColour::Error), colour).name()));
}

// ---- RecordMuteControl

RecordMuteControl::RecordMuteControl(windows::main::ToolbarController& toolbar, QWidget* overlay_parent,
                                     QWidget* parent)
    : QFrame(parent), m_toolbar(&toolbar) {
    capsule_frame(*this, "hv-mic-capsule");
    // Maximum lets the capsule shrink but not grow past its size hint, and the mute button is the
    // part inside that yields.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    m_mute = new MuteButton(this);
    set_element_id(*m_mute, "hv-rec-mute");
    m_mute->setFixedHeight(kCapsuleHeight - 2);
    // The dot and the bars lie over the button, inside the paddings that set_label() reserves: 8 +
    // 8 = 16 px of the 22 in front, and 15 + 8 = 23 px of the 30 behind. Widening either needs a
    // wider padding there.
    auto* inside = new QHBoxLayout(m_mute);
    inside->setContentsMargins(8, 0, 8, 0);
    inside->setSpacing(6);
    m_dot = new QLabel(m_mute);
    m_dot->setFixedSize(8, 8);
    // Without this a click on the dot would stop at the label and not reach the mute button; the
    // bars' holder does the same.
    m_dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(m_dot);
    inside->addStretch(1);
    m_bars_room = new QWidget(m_mute);
    m_bars_room->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* room = new QHBoxLayout(m_bars_room);
    room->setContentsMargins(0, 0, 0, 0);
    m_bars = new EqBars(m_bars_room);
    room->addWidget(m_bars);
    // The holder keeps its size while the bars in it are hidden, so nothing inside the button
    // moves when they come and go.
    m_bars_room->setFixedSize(m_bars->sizeHint());
    inside->addWidget(m_bars_room);
    connect(m_mute, &QPushButton::clicked, this, [this] {
        if (m_toolbar) {
            m_toolbar->toggle_mute();
        }
    });
    row->addWidget(m_mute);

    m_skip_divider = divider(this);
    row->addWidget(m_skip_divider, 0, Qt::AlignVCenter);
    m_skip = new kit::Button(this);
    set_element_id(*m_skip, "hv-rec-skip-tts");
    m_skip->setFixedHeight(kCapsuleHeight - 2);
    connect(m_skip, &QPushButton::clicked, this, [this] {
        if (m_toolbar) {
            m_toolbar->skip_tts();
        }
    });
    row->addWidget(m_skip);

    row->addWidget(divider(this), 0, Qt::AlignVCenter);
    m_trigger = new kit::IconButton(this);
    set_element_id(*m_trigger, "hv-mic-source-trigger");
    m_trigger->setFixedSize(26, kCapsuleHeight - 2);
    row->addWidget(m_trigger);
    on_language_change(this, [this] {
        m_skip->sync({.label = i18n::tr("toolbar.presenter_skip"), .variant = kit::Variant::Ghost});
        m_trigger->sync({.icon = "chevron-down", .label = i18n::tr("settings.audio.input_device")});
        // Forces the next sync() to set the mute label again, since the state holds a text key
        // that is the same in all languages.
        m_state.reset();
    });

    m_popover = new kit::Popover("hv-mic-source-pop-catcher", overlay_parent);
    set_element_id(*m_popover->panel(), "hv-mic-source-pop");
    m_rows_box = new QWidget;
    m_rows_box->setFixedWidth(240);
    m_rows = new QVBoxLayout(m_rows_box);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(2);
    m_popover->set_content(m_rows_box);
    connect(m_trigger, &QToolButton::clicked, this, [this] {
        if (m_toolbar) {
            // Asks for the opposite of the current flag; the popover itself opens or closes in
            // sync().
            m_toolbar->set_mic_source_open(!m_toolbar->state().mic_source_open);
        }
    });
    // A popover closed by a click outside has to clear the flag, or the next sync() would open it
    // again.
    connect(m_popover, &kit::Popover::closed, this, [this] {
        if (m_toolbar) {
            m_toolbar->set_mic_source_open(false);
        }
    });
    kit::on_style_change(this, [this] {
        m_state.reset();
        // The rows carry theme colours in their sheets and check mark, so they are rebuilt as
        // well. Resetting m_state alone would leave them in the old theme.
        m_rows_shown.clear();
        sync();
    });
    sync();
}

void RecordMuteControl::rebuild_rows(const std::vector<MicSourceRow>& rows) {
    // takeAt() hands over the layout item but not the widget it holds, so the two are deleted
    // separately.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QColor check = control_colour(ControlColour::Mic);
    const QColor text = kit::role("foreground");
    for (const MicSourceRow& row : rows) {
        auto* button = new QPushButton(m_rows_box);
        set_element_id(*button, row.element_id);
        // Assistive tools get the whole name even where the visible text is cut.
        button->setAccessibleName(qs(row.label));
        button->setFixedHeight(30);
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        kit::set_sheet(*button, QString("QPushButton { text-align: left; border: none; border-radius: 6px;"
                                        " padding: 0 8px 0 28px; font-size: 12.5px; }"
                                        "QPushButton:hover { background: %1; }")
                                    .arg(rgba(text, 0.06)));
        const QFontMetrics metrics(button->font());
        // The text may take 200 px: the row's 240 less 28 + 8 = 36 px of padding and 4 px to
        // spare.
        button->setText(metrics.elidedText(qs(row.label), Qt::ElideRight, 240 - 40));
        if (row.selected) {
            auto* mark = new QLabel(button);
            mark->setPixmap(icons::ic("check", 14, check).pixmap(14, 14));
            // The mark spans x 8 to 24, inside the 28 px left padding, and y 7 to 23 of the 30 px
            // row, so it stays clear of the text and is centred in height.
            mark->setGeometry(8, 7, 16, 16);
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // The value is copied, as `row` belongs to the caller's list.
        connect(button, &QPushButton::clicked, this, [this, value = row.value] {
            if (!m_toolbar) {
                return;
            }
            m_toolbar->choose_input_device(value);
            m_popover->close_popover();
        });
        m_rows->addWidget(button);
    }
    // Fits the box to the new number of rows; sync() does this before it opens the popover.
    m_rows_box->adjustSize();
}

void RecordMuteControl::animate() {
    // An empty m_state means a redraw is due, and there is no colour to draw with until sync() has
    // set one.
    if (m_toolbar && m_state) {
        m_bars->set(control_colour(m_state->colour), m_toolbar->mic_level());
    }
}

void RecordMuteControl::sync() {
    if (!m_toolbar) {
        return;
    }
    const windows::main::MicState state = m_toolbar->mic_state();
    const QColor colour = control_colour(state.colour);
    m_bars->set(colour, m_toolbar->mic_level());
    // An empty optional differs from any state, so the first sync() and the one after a reset go
    // through here.
    if (m_state != state) {
        m_state = state;
        m_mute->set_label(i18n::tr(state.label_key));
        m_dot->setPixmap(dot(colour, 8, state.hollow));
        m_bars->setVisible(state.level_bars);
        // The divider belongs to the skip button and goes with it, or two dividers would stand
        // side by side.
        m_skip_divider->setVisible(state.skip);
        m_skip->setVisible(state.skip);
        m_trigger->setIcon(icons::ic("chevron-down", 14, colour));
        style_capsule(*this, colour);
    }
    const bool open = m_toolbar->state().mic_source_open;
    const std::vector<MicSourceRow> rows = m_toolbar->mic_rows();
    // The rows are rebuilt just when the list differs, so an open list is not replaced under the
    // pointer at each redraw.
    if (rows != m_rows_shown) {
        m_rows_shown = rows;
        rebuild_rows(rows);
        if (m_popover->is_open()) {
            // Opened again on the same trigger because the box has just changed its content and
            // size.
            m_popover->open(*m_trigger);
        }
    }
    // Visibility counts for opening alone: a hidden control does not pop up its list, but an open
    // one closes when the flag drops, hidden or not.
    if (open && !m_popover->is_open() && isVisible()) {
        m_popover->open(*m_trigger);
    } else if (!open && m_popover->is_open()) {
        m_popover->close_popover();
    }
}

}  // namespace halvet::ui
