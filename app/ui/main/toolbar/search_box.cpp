/*
 * Keeps a search field and its completion menu in step with the window's controllers, which own
 * the text, the focus request and the open menus; the widgets remember only what they last drew.
 * Edits and the clear button go to the search controller, while the keys caught by the event
 * filter and the clicks on menu rows go to the toolbar controller. `sync()` brings the state back
 * to the widgets, so a change made in a controller shows only after it has run. The menu hangs
 * under another parent than the box, so the box has to hide and delete it itself.
 */
#include "app/ui/main/toolbar/search_box.h"

#include "app/core/search/search_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/core/windows/main/toolbar/toolbar_popovers.h"
#include "app/core/windows/main/warnings.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/icons.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QGraphicsDropShadowEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

#include <algorithm>

namespace halvet::ui {

namespace {

using windows::main::SearchKey;
using windows::main::SearchKeyAction;

constexpr int kBoxHeight = 24;
constexpr int kBoxMaxWidth = 300;

// Return and the keypad's Enter count as one key. `Other` tells the event filter to leave the key
// to the line edit.
SearchKey search_key_of(int key) {
    switch (key) {
        case Qt::Key_Up:
            return SearchKey::Up;
        case Qt::Key_Down:
            return SearchKey::Down;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return SearchKey::Enter;
        case Qt::Key_Escape:
            return SearchKey::Escape;
        default:
            return SearchKey::Other;
    }
}

// The keypad flag is left out on purpose of the mask: the keypad's Enter carries it, and would
// otherwise count as pressed with a modifier.
bool modified(Qt::KeyboardModifiers modifiers) {
    return (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier)) != 0;
}

}  // namespace

SearchBox::SearchBox(const SearchBoxPeers& peers, QWidget* overlay_parent, QWidget* parent)
    : QFrame(parent), m_peers(peers), m_toolbar(&peers.toolbar) {
    set_element_id(*this, "hv-search-box");
    setFixedHeight(kBoxHeight);
    setMaximumWidth(kBoxMaxWidth);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 2, 0);
    row->setSpacing(6);
    auto* icon = new QLabel(this);
    row->addWidget(icon);
    m_input = new kit::TextInput(kit::TextInput::Lines::Single, this);
    set_element_id(*m_input, "hv-search-input");
    m_input->line()->setFrame(false);
    // The kit's padding is for full-height inputs: inside the 24 px box the text would be cut.
    m_input->line()->setStyleSheet("QLineEdit { padding: 0; margin: 0; min-height: 0; }");
    // 24 - 4 = 20 px, the height of the clear button, which leaves the box 4 px to spare around
    // the text.
    m_input->line()->setFixedHeight(kBoxHeight - 4);
    // The line edit holds the focus and so receives the keys; the filter lets the toolbar answer
    // before the line moves its caret.
    m_input->line()->installEventFilter(this);
    row->addWidget(m_input, 1);
    m_clear = new kit::IconButton(this);
    set_element_id(*m_clear, "hv-search-clear");
    m_clear->setFixedSize(20, 20);
    m_clear->sync({.icon = "x"});
    // A click on the button leaves the keyboard in the input, so typing can go on at once.
    m_clear->setFocusPolicy(Qt::NoFocus);
    row->addWidget(m_clear);
    // The colours are written into the style sheet and the icon's pixmap as fixed values, so both
    // are made again after each style change.
    const auto restyle = [this, icon] {
        setStyleSheet(QString("QFrame#hv-search-box { background: %1; border: 1px solid %2; border-radius: 6px; }"
                              "QFrame#hv-search-box QLineEdit { background: transparent; border: none; }")
                          .arg(kit::role({"editor.background", "background"}).name(), kit::role("border").name()));
        icon->setPixmap(icons::ic("search", 13, kit::role({"muted.foreground", "foreground"})).pixmap(13, 13));
    };
    restyle();
    kit::on_style_change(this, restyle);

    connect(m_input, &kit::TextInput::edited, this, [this](const QString& text) {
        if (m_peers) {
            m_peers->search.on_search_edited(text.toStdString());
        }
    });
    connect(m_clear, &QToolButton::clicked, this, [this] {
        if (m_peers) {
            m_peers->search.clear_search();
        }
    });
    m_overlay = new SuggestionsOverlay(peers.toolbar, overlay_parent);
    // A press on the menu or its catcher would give the focus to the frame behind them: the box keeps it.
    m_overlay->setFocusProxy(m_input->line());
    sync();
}

SearchBox::~SearchBox() {
    // `overlay_parent` owns the overlay in Qt's tree, so it would outlive the box. If that parent
    // went first, the QPointer is null and the delete does nothing.
    delete m_overlay.data();
}

void SearchBox::sync() {
    if (!m_peers || !m_toolbar) {
        return;
    }
    const SearchState& search = m_peers->search.state();
    // Unchanged text, placeholder and box are left as they are: the toolbar re-syncs every frame while recording.
    if (search.text != m_synced_text || search.placeholder != m_synced_placeholder ||
        m_input->line()->text() != m_synced_line) {
        // The first call always gets here, as `m_synced_text` is still empty. Later the line's own
        // text counts too: synced to "ab" and typed on to "abc", it differs from `m_synced_line`
        // and is set from the state again.
        m_input->sync({.text = search.text, .placeholder = search.placeholder, .label = search.placeholder});
        m_synced_text = search.text;
        m_synced_placeholder = search.placeholder;
        // Read back from the line, not copied from the state: should the line hold the text in
        // another form, the test above would otherwise fail on each call.
        m_synced_line = m_input->line()->text();
        // The input has just been given the whole hint. Cutting it starts from
        // `m_synced_placeholder`, which must be set by now.
        fit_placeholder();
    }
    m_clear->setVisible(!m_peers->search.search_query().empty());
    // The box takes a focus request once the list has slid in and it can be seen.
    if (search.focus_requested && isVisible() && m_peers->frame.panels().list_slide >= 1.0F &&
        m_peers->search.take_focus_request()) {
        // `take_focus_request()` stands last in the condition, so it is not called while the box
        // is hidden or the list still slides; a later sync can then answer the request.
        m_input->line()->setFocus(Qt::ShortcutFocusReason);
    }
    if (m_overlay) {
        // A hidden box asks for no completions, which closes the menu below.
        std::optional<SearchSuggestions> menu = isVisible() ? m_peers->search.search_suggestions() : std::nullopt;
        const windows::main::ToolbarPopovers open{.completions = menu.has_value(),
                                                  .warnings = m_peers->warnings.popover_open(),
                                                  .new_meeting_menu = m_toolbar->state().new_meeting_menu_open,
                                                  .mic_source = m_toolbar->state().mic_source_open};
        m_overlay->show_for(windows::main::completions_shown(open) ? menu : std::nullopt, search.suggest_index, *this);
    }
}

// A box narrower than its hint shows the hint cut with "…" and the whole of it a hover away.
void SearchBox::fit_placeholder() {
    QLineEdit& line = *m_input->line();
    // Starts from the whole hint, not from the line's placeholder, which may be cut already: a box
    // that grows gets its letters back.
    const QString whole = QString::fromStdString(m_synced_placeholder);
    // QLineEdit keeps 2 px free on each side of its text.
    const int room = line.contentsRect().marginsRemoved(line.textMargins()).width() - 4;
    const QString shown = line.fontMetrics().elidedText(whole, Qt::ElideRight, std::max(room, 0));
    if (line.placeholderText() != shown) {
        line.setPlaceholderText(shown);
    }
    line.setToolTip(shown == whole ? QString() : whole);
}

// Handles the line edit alone. Returning true eats the event; the base class returns false, after
// which the line handles it as usual.
bool SearchBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input->line() && event->type() == QEvent::Resize) {
        fit_placeholder();
    }
    if (watched == m_input->line() && event->type() == QEvent::KeyPress && m_toolbar) {
        auto* key = static_cast<QKeyEvent*>(event);
        const SearchKey which = search_key_of(key->key());
        if (which == SearchKey::Other) {
            return QFrame::eventFilter(watched, event);
        }
        // `Pass` gives the key back to the line. With the actions that have no case here the
        // toolbar has done its part and the caret stays; `home(false)` and `end(false)` move it
        // without selecting.
        switch (m_toolbar->search_key(which, modified(key->modifiers()))) {
            case SearchKeyAction::Pass:
                return QFrame::eventFilter(watched, event);
            case SearchKeyAction::CaretToStart:
                m_input->line()->home(false);
                break;
            case SearchKeyAction::CaretToEnd:
                m_input->line()->end(false);
                break;
            default:
                break;
        }
        // The text may have been set from code: show it before the next key.
        sync();
        return true;
    }
    if (watched == m_input->line() && event->type() == QEvent::MouseButtonDblClick) {
        event->accept();
    }
    return QFrame::eventFilter(watched, event);
}

void SearchBox::mousePressEvent(QMouseEvent* event) {
    // A press on the box's frame goes to the input, never to the title bar's move.
    m_input->line()->setFocus(Qt::MouseFocusReason);
    event->accept();
}

// The first press has already given the input the focus. Accepting the second is enough to keep it
// from the parent widgets.
void SearchBox::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void SearchBox::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (m_overlay) {
        // This also clears the remembered menu, so the rows are built anew when the box is next
        // shown with completions.
        m_overlay->show_for(std::nullopt, 0, *this);
    }
}

// ---- SuggestionsOverlay

SuggestionsOverlay::SuggestionsOverlay(windows::main::ToolbarController& toolbar, QWidget* overlay_parent)
    : QWidget(overlay_parent), m_toolbar(&toolbar) {
    // The overlay is itself the catcher: it covers its whole parent with the menu as a child on
    // top, so a press beside the menu lands in `mousePressEvent()`.
    set_element_id(*this, "hv-search-suggest-catcher");
    setFocusPolicy(Qt::NoFocus);
    m_menu = new QFrame(this);
    set_element_id(*m_menu, "hv-search-suggest");
    m_menu->setAttribute(Qt::WA_StyledBackground);
    m_menu->setFocusPolicy(Qt::NoFocus);
    auto* shadow = new QGraphicsDropShadowEffect(m_menu);
    shadow->setOffset(0, 4);
    shadow->setBlurRadius(6);
    shadow->setColor(QColor(0, 0, 0, 26));
    m_menu->setGraphicsEffect(shadow);
    auto* rows = new QVBoxLayout(m_menu);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(0);
    hide();
}

void SuggestionsOverlay::show_for(const std::optional<SearchSuggestions>& menu, std::size_t highlight, QWidget& box) {
    // An empty list counts as no menu. Forgetting `m_shown` makes the next opening build its rows
    // again.
    if (!menu || menu->names.empty()) {
        m_shown.reset();
        hide();
        return;
    }
    // The highlight is compared as it will be drawn, so two values that mark the same row cause no
    // rebuild.
    const std::size_t shown = windows::main::shown_highlight(highlight, menu->names.size());
    // Rows are replaced only when something in them changes. Replacing them on every sync could
    // delete a button between press and release, and its click would be lost.
    if (m_shown != menu || m_highlight != shown) {
        m_shown = menu;
        m_highlight = shown;
        auto* rows = static_cast<QVBoxLayout*>(m_menu->layout());
        // `takeAt()` only detaches the item: the row widget and the layout item each need their
        // own delete.
        while (QLayoutItem* item = rows->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        const QColor muted = kit::role({"muted.foreground", "foreground"});
        const QColor highlight_bg = kit::role({"element.selected", "ghost_element.selected", "accent.background"});
        m_menu->setStyleSheet(QString("QFrame#hv-search-suggest { background: %1; border: 1px solid %2;"
                                      " border-radius: 8px; }"
                                      "QFrame#hv-search-suggest QPushButton { text-align: left; border: none;"
                                      " border-radius: 4px; padding: 4px 8px; }"
                                      "QFrame#hv-search-suggest QPushButton:hover,"
                                      " QFrame#hv-search-suggest QPushButton[current=\"true\"] { background: %3; }")
                                  .arg(kit::role({"elevated_surface.background", "background"}).name(),
                                       kit::role("border").name(), highlight_bg.name()));
        for (std::size_t i = 0; i < menu->names.size(); ++i) {
            auto* row = new QPushButton(m_menu);
            set_element_id(*row, fmt::format("hv-search-suggest-{}", i));
            row->setFocusPolicy(Qt::NoFocus);
            // Set before the row is first styled, so the `[current="true"]` rule applies without
            // restyling; a moved highlight builds new rows.
            row->setProperty("current", i == shown);
            // The button has no text of its own, only a label inside it, so assistive tools get
            // the name from here.
            row->setAccessibleName(QString(QChar(menu->sign)) + QString::fromStdString(menu->names[i]));
            // The sign in the muted colour, the name in the text colour.
            auto* label = new QLabel(row);
            // Two colours in one label need rich text, so the name is escaped: an & or < in it
            // shows as typed.
            label->setTextFormat(Qt::RichText);
            label->setText(QString("<span style=\"color:%1\">%2</span>%3")
                               .arg(muted.name(), QString(QChar(menu->sign)),
                                    QString::fromStdString(menu->names[i]).toHtmlEscaped()));
            // Hover and clicks pass through the label to the button under it.
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
            auto* inner = new QHBoxLayout(row);
            inner->setContentsMargins(8, 2, 8, 2);
            inner->addWidget(label);
            row->setMinimumHeight(26);
            // `i` is captured by value and stays the row's place in the list, as a changed list
            // builds new rows.
            connect(row, &QPushButton::clicked, this, [this, i] {
                if (m_toolbar) {
                    m_toolbar->apply_suggestion(i);
                }
            });
            rows->addWidget(row);
        }
    }
    QWidget* parent = parentWidget();
    // Placed again on each call, since the box or the parent may have changed size. `mapTo()`
    // requires `overlay_parent` to be an ancestor of the box.
    setGeometry(parent->rect());
    const QPoint below = box.mapTo(parent, QPoint(0, box.height() + 4));
    // A box of 32 px gets a menu of 180 px, one of 300 px a menu as wide as itself. The width is
    // fixed before `adjustSize()` works out the height.
    m_menu->setFixedWidth(std::max(box.width(), 180));
    m_menu->adjustSize();
    m_menu->move(below);
    show();
    raise();
}

void SuggestionsOverlay::mousePressEvent(QMouseEvent* event) {
    // A press outside the menu closes it and goes no further.
    event->accept();
    // Nothing is hidden here: the toolbar is told, and the box's `sync()` hides the menu once no
    // completions are offered.
    if (m_toolbar) {
        m_toolbar->dismiss_suggestions();
    }
}

}  // namespace halvet::ui
