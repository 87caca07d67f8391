/*
 * Draws the caption panel from snapshots of the hud controller: a title bar, an idle row, and a
 * scrolling list of captions with a pill that jumps to the newest. The constructor builds the
 * fixed widgets once, and sync() then writes each new snapshot into them, adding caption lines as
 * needed. Clicks go back to the controller through m_peers, which is tested first. m_following
 * links the scroll bar, the pill and new captions: while it is true, growing content scrolls to
 * its end and the pill stays hidden. A left press outside the marked controls moves the whole
 * window.
 */
#include "app/ui/hud/hud_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/hud/line_metrics.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/ui/hud/caption_line_widget.h"
#include "app/ui/hud/hud_display_menu.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/attributed_text.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/main/toolbar/recording_controls.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"

#include <QtCore/QMetaObject>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QWindow>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

namespace halvet::ui {
namespace {

namespace hud = windows::hud;

constexpr int kTitleBarPx = 40;
constexpr int kRadiusPx = 14;

QColor muted() {
    return kit::role({"muted.foreground", "foreground"});
}

// Scales the colour's own alpha instead of replacing it: a colour at 0.5 with 0.96 comes out at
// 0.48.
QColor with_alpha(QColor colour, float alpha) {
    colour.setAlphaF(colour.alphaF() * alpha);
    return colour;
}

RgbaF rgba_of(const QColor& colour) {
    return {static_cast<float>(colour.redF()), static_cast<float>(colour.greenF()), static_cast<float>(colour.blueF()),
            static_cast<float>(colour.alphaF())};
}

// The title group: a press here is the title's, not the window's drag.
class TitleGroup : public QWidget {
public:
    TitleGroup(QWidget* parent, std::function<void()> on_click) : QWidget(parent), m_on_click(std::move(on_click)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The accepted press makes this widget receive the release even when the pointer has left
        // it, so sliding off before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_on_click();
        }
        event->accept();
    }

private:
    std::function<void()> m_on_click;
};

// A press inside a marked widget is the control's: it never starts the window's drag.
constexpr const char* kNoDrag = "hv_hud_no_drag";
// The mark is a dynamic property, read back by drags_window(), so widgets of different classes can
// carry it without a common base.
void no_drag(QWidget* widget) {
    widget->setProperty(kNoDrag, true);
}
// Climbs from the pressed child to the root, so a mark on a container also covers what lies inside
// it. A null child, meaning bare panel, skips the loop and drags; a mark on the root itself is not
// looked at.
bool drags_window(const QWidget* root, const QWidget* pressed) {
    for (const QWidget* w = pressed; w != nullptr && w != root; w = w->parentWidget()) {
        if (w->property(kNoDrag).toBool()) {
            return false;
        }
    }
    return true;
}

kit::IconButton* square_button(QWidget* parent, std::string_view id) {
    auto* button = new kit::IconButton(parent);
    set_element_id(*button, id);
    no_drag(button);
    button->setFixedSize(20, 20);
    button->setIconSize(QSize(13, 13));
    return button;
}

QWidget* tipped(QWidget* parent, std::string_view id, const std::string& tooltip, QWidget* child) {
    auto wrapped = with_tooltip(id, QString::fromStdString(tooltip), std::unique_ptr<QWidget>(child));
    if (!wrapped) {
        return nullptr;
    }
    // Ownership passes from the smart pointer to the Qt parent set on the next line.
    QWidget* container = wrapped->release();
    container->setParent(parent);
    return container;
}

}  // namespace

HudView::HudView(const HudPeers& peers, QWidget* parent) : View(parent), m_peers(peers) {
    set_element_id(*this, "hv-hud-root");
    setAttribute(Qt::WA_TranslucentBackground);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(12, 0, 12, 8);
    root->setSpacing(0);
    // The content sits in its own widget so that sync() can hide it as a whole while this view
    // still paints the panel.
    m_body = new QWidget(this);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    root->addWidget(m_body);
    build_title_bar(column);
    build_captions(column);
    m_menu = new kit::Popover("hv-hud-menu-catcher", this);
    watch(&peers.window);
    follow_frames(&peers.frames);
    // Must come after both build functions and the menu, since it writes to the widgets they make.
    sync();
}

void HudView::animate() {
    m_status_pill->animate();
    // The mute control is animated only while its container is shown, the same condition under
    // which sync_title_bar() updates it.
    if (m_mic->isVisibleTo(this)) {
        m_mute->animate();
    }
}

void HudView::build_title_bar(QVBoxLayout* column) {
    auto* bar = new QWidget(m_body);
    bar->setFixedHeight(kTitleBarPx);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    m_status_pill = new RecordingStatusPill(m_peers->toolbar, bar);
    no_drag(m_status_pill);
    row->addWidget(m_status_pill);

    auto* title = new TitleGroup(bar, [this] {
        if (m_peers) {
            m_peers->hud.title_click();
        }
    });
    set_element_id(*title, "hv-hud-title");
    no_drag(title);
    title->setMinimumWidth(0);
    auto* title_row = new QHBoxLayout(title);
    title_row->setContentsMargins(0, 0, 0, 0);
    title_row->setSpacing(4);
    m_title = new QLabel(title);
    m_title->setMinimumWidth(0);
    // With an ignored width the title's text cannot widen the bar. The label takes the room the
    // other controls leave, and the text is shortened to fit it.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont title_font = m_title->font();
    title_font.setPixelSize(12);  // 11.5 px, rounded to whole pixels
    m_title->setFont(title_font);
    kit::set_text_ink(*m_title, kit::muted_ink());
    title_row->addWidget(m_title, 1);
    auto* chevron = new QLabel(title);
    chevron->setPixmap(icons::ic("chevron-right", 12, muted()).pixmap(12, 12));
    title_row->addWidget(chevron);
    row->addWidget(title, 1);

    m_mic = new QWidget(bar);
    set_element_id(*m_mic, "hv-hud-mic");
    no_drag(m_mic);
    auto* mic = new QHBoxLayout(m_mic);
    mic->setContentsMargins(0, 0, 0, 0);
    m_mute = new RecordMuteControl(m_peers->toolbar, this, m_mic);
    mic->addWidget(m_mute);
    row->addWidget(m_mic);

    m_display = square_button(bar, "hv-hud-display");
    m_display->sync({.icon = "sliders", .label = ""});
    connect(m_display, &QToolButton::clicked, this, [this] { open_display_menu(); });
    if (QWidget* tip = tipped(bar, "hv-hud-display-tip", {}, m_display)) {
        follow_tooltip(*tip, "hud.display_menu");
        row->addWidget(tip);
    }

    m_width = square_button(bar, "hv-hud-width");
    connect(m_width, &QToolButton::clicked, this, [this] {
        if (m_peers) {
            m_peers->hud.toggle_width();
        }
    });
    // This text is only the start value: sync_title_bar() replaces it to match the current width
    // mode.
    m_width_tip = tipped(bar, "hv-hud-width-tip", i18n::tr("hud.width_wide"), m_width);
    row->addWidget(m_width_tip);

    m_close = square_button(bar, "hv-hud-close");
    m_close->sync({.icon = "x", .label = ""});
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_peers) {
            m_peers->hud.close();
        }
    });
    row->addWidget(m_close);
    column->addWidget(bar);

    auto* divider = new QWidget(m_body);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    kit::set_themed_sheet(*divider, [] { return QString("background: %1;").arg(kit::role("border").name()); });
    column->addWidget(divider);

    m_idle_row = new QWidget(m_body);
    set_element_id(*m_idle_row, "hv-hud-idle-row");
    m_idle_row->setAttribute(Qt::WA_StyledBackground);
    no_drag(m_idle_row);
    const QColor warning = kit::role({"warning", "foreground"});
    // The selector limits the tint to the row itself. A bare background rule would also apply to
    // the label and the button inside it.
    kit::set_themed_sheet(*m_idle_row, [] {
        return QString("#hv-hud-idle-row { background: %1; }")
            .arg(kit::Ink({"warning", "foreground"}, 0.12).colour().name(QColor::HexArgb));
    });
    auto* idle = new QHBoxLayout(m_idle_row);
    idle->setContentsMargins(8, 4, 8, 4);
    m_idle_text = new QLabel(m_idle_row);
    QFont idle_font = m_idle_text->font();
    idle_font.setPixelSize(11);
    idle_font.setWeight(QFont::DemiBold);
    m_idle_text->setFont(idle_font);
    kit::set_text_ink(*m_idle_text, kit::Ink{"warning", "foreground"});
    idle->addWidget(m_idle_text, 1);
    m_keep = new kit::Button(m_idle_row);
    set_element_id(*m_keep, "hv-hud-idle-keep");
    on_language_change(m_keep, [keep = m_keep, warning] {
        keep->sync({.label = i18n::tr("hud.idle_keep"), .variant = kit::Variant::Ghost});
        keep->setStyleSheet(QString("border: 1px solid %1; color: %2;")
                                .arg(with_alpha(warning, 0.5f).name(QColor::HexArgb), warning.name()));
    });
    connect(m_keep, &QPushButton::clicked, this, [this] {
        if (m_peers) {
            m_peers->hud.keep_recording();
        }
    });
    idle->addWidget(m_keep);
    column->addWidget(m_idle_row);
}

void HudView::build_captions(QVBoxLayout* column) {
    m_captions_area = new QWidget(m_body);
    auto* area = new QVBoxLayout(m_captions_area);
    area->setContentsMargins(0, 8, 0, 0);
    area->setSpacing(0);

    auto captions = std::make_unique<QWidget>();
    set_element_id(*captions, "hv-hud-captions");
    // The raw pointer is kept because ownership moves into the scroll area below, while later code
    // still adds lines to this widget.
    m_captions = captions.get();
    m_lines_layout = new QVBoxLayout(m_captions);
    m_lines_layout->setContentsMargins(0, 0, 8, 0);
    m_lines_layout->setSpacing(6);
    // The stretch stays last and takes up spare height, so a few captions sit at the top instead
    // of spreading out.
    m_lines_layout->addStretch(1);
    auto bar = with_vscrollbar("hv-hud-captions-bar", std::move(captions));
    if (bar) {
        m_captions_bar = bar->release();
        m_captions_bar->setParent(m_captions_area);
        m_captions_bar->setStyleSheet("QScrollArea { background: transparent; }");
        m_captions_bar->viewport()->setAutoFillBackground(false);
        // The scroll area fills its content by default, which in this translucent window erased the panel behind
        // the captions: the lines stood on nothing (black where no compositor runs).
        m_captions->setAutoFillBackground(false);
        area->addWidget(m_captions_bar, 1);
        QScrollBar* scroll = m_captions_bar->verticalScrollBar();
        // Growing content keeps the newest line in view while following; otherwise nothing moves.
        connect(scroll, &QScrollBar::rangeChanged, this, [this, scroll](int, int maximum) {
            if (m_following) {
                scroll->setValue(maximum);
            }
        });
        // Runs for user scrolling and for setValue() alike, so m_following reflects the latest
        // position. The offset is passed negated: value 120 of 300 becomes (-120, 300). The
        // handler uses m_jump, which is created further down, so nothing may move the scroll bar
        // before this function ends.
        connect(scroll, &QScrollBar::valueChanged, this, [this, scroll](int value) {
            m_following = hud::follows_newest(-value, scroll->maximum());
            m_jump->setVisible(!m_following && !m_captions_bar->isHidden());
            place_jump_pill();
        });
    }

    m_empty = new QLabel(m_captions_area);
    on_language_change(m_empty,
                       [empty = m_empty] { empty->setText(QString::fromStdString(i18n::tr("detail.listening"))); });
    m_empty->setAlignment(Qt::AlignCenter);
    QFont empty_font = m_empty->font();
    empty_font.setPixelSize(12);
    m_empty->setFont(empty_font);
    kit::set_text_ink(*m_empty, kit::muted_ink());
    area->addWidget(m_empty, 1);

    // The pill is in no layout, so it floats over the captions and place_jump_pill() has to
    // position it.
    m_jump = new JumpPill(m_captions_area);
    set_element_id(*m_jump, "hv-hud-jump");
    auto* shadow = new QGraphicsDropShadowEffect(m_jump);
    // Black at 153 of 255, which is 60 percent opacity.
    shadow->setColor(QColor(0, 0, 0, 153));
    shadow->setOffset(0, 22);
    shadow->setBlurRadius(60);
    m_jump->setGraphicsEffect(shadow);
    no_drag(m_jump);
    m_jump->hide();
    connect(m_jump, &kit::Pill::clicked, this, [this] { follow_again(); });
    column->addWidget(m_captions_area, 1);
}

void HudView::sync() {
    std::optional<hud::HudData> frame;
    if (m_peers) {
        frame = m_peers->hud.snapshot(
            {.self = rgba_of(kit::role({"base.blue", "foreground"})), .fallback = rgba_of(muted())});
    }
    m_body->setVisible(frame.has_value());
    // The body stays hidden and the widgets keep their last contents. A frame exists only when
    // m_peers does, which is why the two functions below may use m_peers without testing it.
    if (!frame) {
        return;
    }
    sync_title_bar(*frame);
    sync_captions(*frame);
}

void HudView::sync_title_bar(const hud::HudData& frame) {
    // The full title is kept because the label holds only the shortened text, and resizeEvent()
    // has to cut it again from the whole.
    m_title_text = QString::fromStdString(frame.title);
    m_title->setText(m_title->fontMetrics().elidedText(m_title_text, Qt::ElideRight, std::max(m_title->width(), 0)));
    m_title->setToolTip(QString());
    m_status_pill->sync();
    m_mic->setVisible(!m_peers->hud.paused());
    // isVisibleTo() ignores whether the window itself is on screen. The first sync runs from the
    // constructor, when isVisible() would still be false and the mute control would miss its first
    // state.
    if (m_mic->isVisibleTo(this)) {
        m_mute->sync();
    }
    m_width->sync({.icon = frame.wide ? "chevrons-right-left" : "chevrons-left-right", .label = ""});
    if (m_width_tip != nullptr) {
        m_width_tip->setToolTip(QString::fromStdString(i18n::tr(frame.wide ? "hud.width_narrow" : "hud.width_wide")));
    }
    m_idle_row->setVisible(frame.idle_remaining_secs.has_value());
    if (frame.idle_remaining_secs) {
        m_idle_text->setText(QString::fromStdString(
            i18n::tr_with("hud.idle_countdown", {{"n", std::to_string(*frame.idle_remaining_secs)}})));
    }
}

void HudView::sync_captions(const hud::HudData& frame) {
    const bool empty = frame.lines.empty();
    m_empty->setVisible(empty);
    if (m_captions_bar != nullptr) {
        m_captions_bar->setVisible(!empty);
        const QScrollBar* scroll = m_captions_bar->verticalScrollBar();
        // Read before the new captions are bound, while the position still belongs to the old
        // content. If 300 of 300 counts as following and the content then grows to 360, the
        // rangeChanged handler moves the bar to 360.
        m_following = hud::follows_newest(-scroll->value(), scroll->maximum());
    }
    const CaptionFrameStyle style = caption_frame_style(frame);
    const SpeakerHoverBinding hover{
        .roster = m_peers ? &m_peers->roster : nullptr,
        .changed =
            [this](const SpeakerTextHover& /*before*/) {
                // Queued because sync() rebinds the caption lines, and the hover change comes from
                // inside one of them: its handler finishes first. With this view as context, a
                // pending call is dropped if the view is destroyed.
                QMetaObject::invokeMethod(
                    this, [this] { sync(); }, Qt::QueuedConnection);
            },
    };
    // Line widgets are added but never removed. The insert index equals the current count, which
    // puts each new line after the others and before the stretch.
    while (m_lines.size() < frame.lines.size()) {
        auto* line = new CaptionLineWidget(m_captions, hover);
        m_lines_layout->insertWidget(static_cast<int>(m_lines.size()), line);
        m_lines.push_back(line);
    }
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        // Surplus lines are hidden and kept for reuse: with five widgets and three captions,
        // widgets 3 and 4 are hidden and not bound.
        const bool shown = i < frame.lines.size();
        if (shown) {
            m_lines[i]->bind(i, frame.lines[i], style);
        }
        m_lines[i]->setVisible(shown);
    }
    // Kept for place_jump_pill(), which also runs on scrolling and resizing, when no frame is at
    // hand.
    m_font_scale = frame.font_scale;
    // The pill's text scales with the captions at 11/15 of their factor: a font scale of 1.5 gives
    // 1.1.
    m_jump->set_content(i18n::tr("detail.jump_latest"), m_peers->live.config().live_accent,
                        frame.font_scale * 11.0f / 15.0f);
    m_jump->setStyleSheet(QString("border: 1px solid %1;").arg(to_qcolor(frame.live_accent).name(QColor::HexArgb)));
    // Visibility is set before placing, because place_jump_pill() returns at once for a hidden
    // pill.
    m_jump->setVisible(!empty && !m_following);
    place_jump_pill();
}

void HudView::follow_again() {
    // Set first, so that content growing after the click keeps scrolling to the end.
    m_following = true;
    if (m_captions_bar != nullptr) {
        QScrollBar* scroll = m_captions_bar->verticalScrollBar();
        scroll->setValue(scroll->maximum());
    }
    // Hidden explicitly because setValue() emits no signal when the bar already stands at its
    // maximum.
    m_jump->hide();
    update();
}

void HudView::open_display_menu() {
    if (!m_peers) {
        return;
    }
    // The content is built anew on each click, so its check marks and height limit match the
    // current settings and window height.
    m_menu->set_content(build_display_menu(m_peers->hud, window()->height(), [this] { m_menu->close_popover(); }));
    m_menu->open(*m_display);
}

void HudView::place_jump_pill() {
    if (!m_jump->isVisible()) {
        return;
    }
    // The pill must have its final size before it is centred. In a 400 by 150 area at scale 1, a
    // 120 by 24 pill lands at x = (400 - 120) / 2 = 140 and y = 150 - 8 - 24 = 118.
    m_jump->adjustSize();
    const int bottom = m_captions_area->height() - static_cast<int>(std::lround(8 * m_font_scale));
    m_jump->move((m_captions_area->width() - m_jump->width()) / 2, bottom - m_jump->height());
    m_jump->raise();
}

void HudView::resizeEvent(QResizeEvent* event) {
    View::resizeEvent(event);
    if (!m_title_text.isEmpty()) {
        // Cut again from the full title; starting from the label's own text, a widened window
        // would keep the old ellipsis.
        m_title->setText(m_title->fontMetrics().elidedText(m_title_text, Qt::ElideRight, m_title->width()));
    }
    place_jump_pill();
}

void HudView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // A 1 px pen is centred on its path, so the half-pixel inset makes the straight edges cover
    // one whole pixel. Without it half the border would fall outside the widget and the rest would
    // blur.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadiusPx, kRadiusPx);
    painter.fillPath(path, with_alpha(kit::role("background"), 0.96f));
    painter.setPen(QPen(kit::role("border"), 1));
    painter.drawPath(path);
}

void HudView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        View::mousePressEvent(event);
        return;
    }
    event->accept();
    // childAt() gives the deepest child under the pointer, or null on bare panel. Presses that
    // labels and plain containers leave unhandled also arrive here, so the marks decide, not the
    // widget that was hit.
    if (!drags_window(this, childAt(event->position().toPoint()))) {
        return;
    }
    // The caption window is dragged by its body; the window manager moves it.
    if (QWindow* handle = window()->windowHandle()) {
        handle->startSystemMove();
    }
}

}  // namespace halvet::ui
