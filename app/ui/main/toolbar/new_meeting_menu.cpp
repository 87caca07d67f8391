/*
 * Puts up a button and, under it, a popover with one row per meeting mode. A click on the button
 * does not open the popover directly: it asks the toolbar controller to flip a flag, and the next
 * sync() opens or closes the popover to match. The popover reports its own closing to the
 * controller, which keeps the flag and the screen in step. Picking a row closes the popover and
 * passes the row's mode to the controller. Texts are translated while the widgets are built, so
 * label(), run by sync(), rebuilds the popover's content after a language change.
 */
#include "app/ui/main/toolbar/new_meeting_menu.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"

#include <QtGui/QMouseEvent>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>
#include <utility>

namespace halvet::ui {

namespace {

using windows::main::NewMeetingRow;

constexpr int kMenuWidth = 300;

using kit::qs;

// Returns an ink, not a finished colour, so that the style callbacks below can ask for colour()
// again when the theme changes. A row without an accent falls back to the muted text roles.
kit::Ink accent_ink(const NewMeetingRow& row) {
    if (!row.accent.colour) {
        return kit::Ink{"muted.foreground", "foreground"};
    }
    const windows::main::Hsla& c = *row.accent.colour;
    // fromHslF() takes all four values as fractions from 0 to 1, so the hue must be a fraction of
    // the circle and not degrees.
    return QColor::fromHslF(c.h, c.s, c.l, c.a);
}

QLabel* text_label(QWidget* parent, const QString& text, double pixel_size, int weight, kit::Ink ink) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Pixel sizes are whole numbers in QFont, so halves round up: 12.5 gives 13 and 10.5 gives 11,
    // while 12 stays 12.
    font.setPixelSize(static_cast<int>(pixel_size + 0.5));
    font.setWeight(static_cast<QFont::Weight>(weight));
    label->setFont(font);
    kit::set_themed_sheet(*label, [ink = std::move(ink)] {
        return kit::color_css(ink.colour()) + " background: transparent; border: none;";
    });
    // The label lets the mouse through, so a click on the text of a mode row lands on the row
    // itself.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// A mode row: the accent tile with the icon, the title over the subtitle; a click chooses the mode.
class ModeRow : public QFrame {
public:
    ModeRow(const NewMeetingRow& row, QWidget* parent, std::function<void()> chosen)
        : QFrame(parent), m_chosen(std::move(chosen)) {
        set_element_id(*this, row.id);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_StyledBackground);
        // With this attribute Qt repaints the row as the pointer enters and leaves, which the
        // :hover rule below needs.
        setAttribute(Qt::WA_Hover);
        setAccessibleName(qs(i18n::tr(row.title_key)));
        // The selector names the row's id because QLabel is a QFrame too: a bare QFrame rule would
        // also draw the border round the tile and the texts.
        kit::set_themed_sheet(*this, [id = qs(row.id)] {
            return QString(
                       "QFrame#%1 { border: 1px solid %2; border-radius: 10px; }"
                       "QFrame#%1:hover { background: %3; }")
                .arg(id, kit::role("border").name(),
                     kit::role({"element.hover", "ghost_element.hover", "border"}).name());
        });
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(10, 8, 10, 8);
        line->setSpacing(10);
        auto* tile = new QLabel(this);
        tile->setFixedSize(34, 34);
        tile->setAlignment(Qt::AlignCenter);
        const kit::Ink accent = accent_ink(row);
        // The pixmap has its colour baked in, so it is painted once now and again after a style
        // change. The lambda copies the ink and the icon, as `row` may be gone by then.
        const auto paint_icon = [tile, accent, icon = row.icon] {
            tile->setPixmap(icons::ic(icon, 16, accent.colour()).pixmap(16, 16));
        };
        paint_icon();
        kit::on_style_change(tile, paint_icon);
        kit::set_themed_sheet(*tile, [accent] {
            QColor fill = accent.colour();
            // Takes 12 % of the accent's own opacity: an opaque accent gives 0.12, one at 0.5
            // gives 0.06.
            fill.setAlphaF(0.12F * fill.alphaF());
            return QString("background: rgba(%1, %2, %3, %4); border-radius: 9px; border: none;")
                .arg(fill.red())
                .arg(fill.green())
                .arg(fill.blue())
                .arg(fill.alphaF());
        });
        // Top alignment keeps the tile beside the title when the subtitle wraps onto more lines.
        line->addWidget(tile, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(text_label(this, qs(i18n::tr(row.title_key)), 12.5, QFont::DemiBold, kit::Ink{"foreground"}));
        QLabel* sub = text_label(this, qs(i18n::tr(row.subtitle_key)), 10.5, QFont::Normal,
                                 kit::Ink{"muted.foreground", "foreground"});
        sub->setWordWrap(true);
        texts->addWidget(sub);
        line->addLayout(texts, 1);
    }

protected:
    // QWidget ignores a press by default and would pass it to the parent. Accepting it makes this
    // row the receiver of the matching release.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The row is chosen on release, with the pointer still inside it, so dragging off the row
        // before letting go cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            m_chosen();
        }
    }

private:
    std::function<void()> m_chosen;
};

}  // namespace

NewMeetingGroup::NewMeetingGroup(windows::main::ToolbarController& toolbar, std::uint32_t peer_accent,
                                 QWidget* overlay_parent, QWidget* parent)
    : QWidget(parent), m_toolbar(&toolbar), m_overlay_parent(overlay_parent), m_peer_accent(peer_accent) {
    set_element_id(*this, "hv-new-group");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // Created without a parent, since ownership moves into the tooltip wrapper below and from
    // there to the layout's widget. m_button is a plain pointer for later use and owns nothing.
    auto button = std::make_unique<kit::Button>(nullptr);
    m_button = button.get();
    set_element_id(*m_button, "hv-new-session");
    m_button->setFixedHeight(26);
    label();
    if (auto tip = with_tooltip("hv-new-session-tip", QString(), std::move(button))) {
        follow_tooltip(**tip, "toolbar.new_meeting_tip");
        row->addWidget(tip->release());
    }
    // m_toolbar is a QPointer and turns null when the controller is destroyed, hence the test
    // before each use in the handlers.
    connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_toolbar) {
            m_toolbar->toggle_new_meeting_menu();
        }
    });
}

// Must run before the menu is opened; later calls return at once, so the popover and its
// connection are made a single time.
void NewMeetingGroup::ensure_menu() {
    if (m_menu != nullptr) {
        return;
    }
    m_menu = new kit::Popover("hv-new-menu-catcher", m_overlay_parent);
    set_element_id(*m_menu->panel(), "hv-new-menu");
    m_menu->set_content(build_menu(m_peer_accent));
    auto* shadow = new QGraphicsDropShadowEffect(m_menu->panel());
    shadow->setOffset(0, 22);
    shadow->setBlurRadius(60);
    shadow->setColor(QColor(0, 0, 0, 153));
    m_menu->panel()->setGraphicsEffect(shadow);
    // Covers closings that did not start at the toolbar, such as a click outside. Without it the
    // flag would stay set and the next sync() would open the menu again.
    connect(m_menu, &kit::Popover::closed, this, [this] {
        if (m_toolbar) {
            m_toolbar->close_new_meeting_menu();
        }
    });
}

// Returns a widget without a parent, for the caller to hand to set_content(). The rows' handlers
// use m_menu, which is set by the time one can be clicked.
QWidget* NewMeetingGroup::build_menu(std::uint32_t peer_accent) {
    auto* content = new QWidget;
    content->setFixedWidth(kMenuWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(6);
    auto* header = new QHBoxLayout;
    header->setSpacing(4);
    header->addWidget(
        text_label(content, qs(i18n::tr("toolbar.new_meeting")), 12, QFont::DemiBold, kit::Ink{"foreground"}));
    header->addWidget(text_label(content, qs(i18n::tr("toolbar.new_meeting_pick_mode")), 10.5, QFont::Normal,
                                 kit::Ink{"muted.foreground", "foreground"}));
    header->addStretch(1);
    column->addLayout(header);
    for (const NewMeetingRow& row : windows::main::new_meeting_rows(peer_accent)) {
        // The mode is copied into the handler because `row` refers to an element of a list that
        // ends with the loop.
        column->addWidget(new ModeRow(row, content, [this, mode = row.mode] {
            if (m_toolbar) {
                // The menu closes first, so the flag is already being cleared through closed()
                // when the mode is chosen.
                m_menu->close_popover();
                m_toolbar->choose_mode(mode);
            }
        }));
    }
    return content;
}

void NewMeetingGroup::label() {
    // changed() guards the work below, which makes label() cheap enough to call at each sync().
    if (!m_language.changed()) {
        return;
    }
    m_button->sync({.label = i18n::tr("toolbar.new_meeting"), .icon = "video", .variant = kit::Variant::Primary});
    // A menu not built yet needs nothing here: ensure_menu() will build it in the language current
    // at that time.
    if (m_menu != nullptr) {
        m_menu->set_content(build_menu(m_peer_accent));
    }
}

void NewMeetingGroup::sync() {
    if (!m_toolbar) {
        return;
    }
    label();
    // A hidden group counts as closed whatever the flag says, so the next sync() after hiding it
    // also takes the menu down.
    const bool open = m_toolbar->state().new_meeting_menu_open && isVisible();
    if (open && (m_menu == nullptr || !m_menu->is_open())) {
        ensure_menu();
        // open() comes before the move below, so the position worked out here is the one that
        // stays. A menu already open is left where it is.
        m_menu->open(*this);
        // Right-aligned with the group, its top 36 px below the group's top.
        QWidget* layer = m_menu;
        // mapTo() requires the popover's parent to be an ancestor of this group, which is why the
        // overlay parent must be one.
        const QPoint origin = mapTo(layer->parentWidget(), QPoint(width(), 36));
        // With the group's right edge at 500 and a panel 312 wide, the left edge is 188. With the
        // edge at 250 it would be -62, and the limit holds it at 0.
        m_menu->panel()->move(std::max(0, origin.x() - m_menu->panel()->width()), origin.y());
    } else if (!open && m_menu != nullptr && m_menu->is_open()) {
        m_menu->close_popover();
    }
}

}  // namespace halvet::ui
