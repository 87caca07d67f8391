/*
 * Builds the assistant panel and keeps it in step with the window's ChatState. Clicks and typing
 * go to the chat controller, and what it changes comes back through sync(), which writes the state
 * into the widgets; some clicks call sync() directly to show their result at once. Scrolling runs
 * both ways: the bar reports the user's moves to the state, and apply_scroll() moves the bar to
 * the state's position under a flag that tells the two apart. Callbacks that use the peers test
 * m_peers first.
 */
#include "app/ui/main/assistant/assistant_panel.h"

#include "app/core/assistant/chat_controller.h"
#include "app/core/i18n/i18n.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/kit.h"
#include "app/ui/kit/menu.h"
#include "app/ui/kit/style.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/assistant/chat_message_list.h"
#include "app/ui/main/detail/saved_atoms.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/icons.h"
#include "app/ui/shared/language_follow.h"
#include "app/ui/tour/tour_target_recorder.h"

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>

#include <array>
#include <cmath>
#include <memory>
#include <string_view>

namespace halvet::ui {

namespace {

constexpr int kMenuMinWidth = 196;

struct ScopeChip {
    ChatScope scope;
    const char* id;
    const char* label_key;
};
// The table's order is the order of the chips on their row. The panel keys its chips by the enum
// value instead, so rows can be reordered freely.
constexpr std::array<ScopeChip, 3> kScopeChips = {{
    {ChatScope::Meeting, "hv-chat-scope-meeting", "chat.scope_meeting"},
    {ChatScope::Series, "hv-chat-scope-series", "chat.scope_series"},
    {ChatScope::Global, "hv-chat-scope-global", "chat.scope_global"},
}};

// A row of the panel: its own background and a border line above or below, in the theme's colours now and after
// each change of theme.
QFrame* band(QWidget* parent, const char* name, const char* border_side, std::string_view background) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    // Runs again at later style changes, long after band() has returned: the name, side and
    // background are held as pointers or views, so callers must pass strings that outlive the
    // frame, as literals do.
    auto paint = [frame, name, border_side, background] {
        // Selecting by object name keeps the band's border off its children, since a QLabel is a
        // QFrame too. HexArgb keeps the alpha of a translucent colour.
        frame->setStyleSheet(QString("QFrame#%1 { background: %2; border: none; border-%3: 1px solid %4; }")
                                 .arg(name, kit::role({background, "background"}).name(QColor::HexArgb), border_side,
                                      kit::role("border").name(QColor::HexArgb)));
    };
    paint();
    kit::on_style_change(frame, paint);
    return frame;
}

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

AssistantPanel::AssistantPanel(const AssistantPeers& peers, QWidget* parent, platform::UrlOpener* opener)
    : View(parent), m_peers(peers) {
    setObjectName("hv-asst-body");
    // A plain QWidget subclass does not paint a style sheet's background or border without this
    // attribute; restyle() sets both.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    // The one pixel at the left leaves room for the border line that restyle() draws there.
    column->setContentsMargins(1, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header());
    column->addWidget(scope_row());

    auto list = std::make_unique<ChatMessageList>(nullptr, opener);
    // Taken before the list is moved into its scroll wrapper, because the panel goes on calling it
    // directly.
    m_list = list.get();
    set_element_id(*m_list, "hv-chat-scroll");
    auto scroll = with_vscrollbar("hv-chat-scrollbar", std::move(list));
    if (scroll) {
        m_scroll = scroll->release();
        m_scroll->setParent(this);
        m_scroll->setFrameShape(QFrame::NoFrame);
        kit::follow_scrollbar_show(*m_scroll);
        // Shown on hover: were its room not kept, every answer would wrap again each time the pointer came by.
        kit::keep_bar_room(*m_scroll);
        column->addWidget(m_scroll, 1);
        m_fade = new QGraphicsOpacityEffect(m_scroll);
        m_fade->setEnabled(false);
        m_scroll->setGraphicsEffect(m_fade);
        QScrollBar* bar = m_scroll->verticalScrollBar();
        // A layout pass that changes the list's length: the settle frames and the end marker keep it at its end.
        connect(bar, &QScrollBar::rangeChanged, this, [this](int, int) {
            if (m_peers) {
                // Whether this pass was a settle frame matters only to the controller's count.
                (void)m_peers->chat.pin_settle_frame();
                apply_scroll();
            }
        });
        // The bar counts down from 0 while the state holds the offset as a negative number: a bar
        // at 120 is stored as -120. Moves made by apply_scroll() are left out, since they come
        // from the state already.
        connect(bar, &QScrollBar::valueChanged, this, [this](int y) {
            if (m_peers && !m_applying_scroll) {
                m_peers->chat.set_chat_scroll(0, -static_cast<float>(y));
            }
        });
    }
    connect(m_list, &ChatMessageList::cite_clicked, this, [this](const QString& session_id, unsigned sec) {
        if (m_peers) {
            m_peers->open_citation(session_id.toStdString(), sec);
        }
    });
    connect(m_list, &ChatMessageList::suggestion_clicked, this, [this](const QString& question) {
        if (m_peers) {
            m_peers->chat.chat_ask(question.toStdString());
            sync();  // as a submit: the suggestions go while the answer runs
        }
    });
    column->addWidget(composer());

    m_menu = new kit::Menu(this);
    m_menu->setMinimumWidth(kMenuMinWidth);
    // The id is looked up among the actions of the last opened menu; one without an action, or a
    // click after the window has gone, does nothing.
    connect(m_menu, &kit::Menu::chosen, this, [this](const QString& id) {
        if (auto found = m_menu_actions.find(id); found != m_menu_actions.end() && m_peers) {
            m_peers->chat.run_thread_menu_action(found->second);
        }
    });
    // A thread's delete button reports its own id, which open_thread_menu() stores in the same map
    // as the row ids.
    connect(m_menu, &kit::Menu::trailing_chosen, this, [this](const QString& id) {
        if (auto found = m_menu_actions.find(id); found != m_menu_actions.end() && m_peers) {
            m_peers->chat.run_thread_menu_action(found->second);
        }
    });
    restyle();
    // Messages and suggestions get their colours when they are built, and a sync() with unchanged
    // content would skip them. The list's restyle() therefore comes first. On a hidden panel the
    // sync() returns early, and showEvent() makes up for it.
    kit::on_style_change(this, [this] {
        restyle();
        m_list->restyle();
        sync();
    });
    watch(&peers.window);
    sync();
}

QWidget* AssistantPanel::header() {
    QFrame* row = band(this, "hv-asst-header", "bottom", "background");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(22, 15, 22, 15);
    line->setSpacing(11);
    m_badge = new QLabel(row);
    m_badge->setFixedSize(32, 32);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setPixmap(icons::ic("sparkles", 16, QColor(Qt::white)).pixmap(16, 16));
    line->addWidget(m_badge);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    m_title = new ElidedLabel(row, i18n::tr("chat.title"));
    m_title->setFont(px_font(m_title->font(), 14, QFont::DemiBold));
    m_subtitle = new ElidedLabel(row, i18n::tr("chat.subtitle"));
    m_subtitle->setFont(px_font(m_subtitle->font(), 11));
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    line->addLayout(titles, 1);
    // Made without a parent because the tooltip wrapper takes it over through the unique_ptr; the
    // wrapper is then placed in the row.
    m_menu_button = new kit::IconButton(nullptr);
    m_menu_button->sync({.icon = "clock"});
    m_menu_button->setAccessibleName(qs(i18n::tr("chat.history_tooltip")));
    set_element_id(*m_menu_button, "hv-asst-menu");
    connect(m_menu_button, &QToolButton::clicked, this, [this] { open_thread_menu(); });
    auto tip = with_tooltip("hv-asst-menu-tip", QString(), std::unique_ptr<QWidget>(m_menu_button));
    if (tip) {
        QWidget* holder = tip->release();
        follow_tooltip(*holder, "chat.history_tooltip");
        holder->setParent(row);
        line->addWidget(holder);
    }
    return row;
}

QWidget* AssistantPanel::scope_row() {
    QFrame* row = band(this, "hv-asst-scopes", "bottom", "background");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(18, 6, 18, 6);
    line->setSpacing(4);
    for (const ScopeChip& scope : kScopeChips) {
        auto* chip = new kit::Chip(row);
        set_element_id(*chip, scope.id);
        // The target is copied into the callback, so it does not depend on the loop variable.
        connect(chip, &kit::Chip::clicked, this, [this, target = scope.scope] {
            if (m_peers) {
                m_peers->chat.switch_scope(target);
                sync();  // a refused click leaves the chips as they were
            }
        });
        m_scopes[static_cast<int>(scope.scope)] = chip;
        line->addWidget(chip);
    }
    line->addStretch(1);
    return row;
}

QWidget* AssistantPanel::composer() {
    QFrame* row = band(this, "hv-asst-composer", "top", "title_bar.background");
    // The recorder is a child of the widget it wraps and goes with it.
    (void)tour::wrap(*row, halvet::tour::TourTarget::ChatAsk);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(18, 12, 18, 12);
    line->setSpacing(9);
    m_input = new kit::TextInput(kit::TextInput::Lines::Single, row);
    set_element_id(*m_input, "hv-chat-input");
    // Each edit goes into the state at once, so the next sync() finds the input and the state
    // equal and leaves the editor alone while the user types.
    connect(m_input, &kit::TextInput::edited, this, [this](const QString& text) {
        if (m_peers) {
            m_peers->chat.set_chat_input(text.toStdString());
        }
    });
    connect(m_input, &kit::TextInput::submitted, this, [this] { submit(); });
    line->addWidget(m_input, 1);
    m_send = new kit::Button(row);
    m_send->sync({.icon = "arrow-right", .variant = kit::Variant::Primary});
    set_element_id(*m_send, "hv-chat-send");
    connect(m_send, &QPushButton::clicked, this, [this] { submit(); });
    line->addWidget(m_send);
    return row;
}

// Enter, with or without Ctrl, and the send button: the composer's text is asked unless an answer runs.
void AssistantPanel::submit() {
    // The send button is disabled while an answer runs, but Enter in the input still arrives here,
    // so the state is tested again.
    if (!m_peers || assistant::answer_running(m_peers->chat.state())) {
        return;
    }
    // chat_submit() takes no text: the controller must hold the editor's current content before it
    // is called.
    m_peers->chat.set_chat_input(m_input->text());
    m_peers->chat.chat_submit();
    sync();
}

void AssistantPanel::open_thread_menu() {
    if (!m_peers) {
        return;
    }
    const assistant::ChatState& state = m_peers->chat.state();
    std::vector<kit::MenuEntry> entries;
    // Ids count from 0 at each opening. Without the clearing, a menu of six rows followed by one
    // of four would leave actions behind for chat-menu-4 and chat-menu-5.
    m_menu_actions.clear();
    int n = 0;
    for (const assistant::ThreadMenuEntry& entry :
         assistant::build_thread_menu(state.chat_threads, state.chat_thread_id)) {
        // Separators use up a number too: an item, a separator and a thread get 0, 1 and 2, and
        // nothing is stored for 1.
        const QString id = QString("chat-menu-%1").arg(n++);
        switch (entry.kind) {
            case assistant::ThreadMenuEntry::Kind::Separator:
                entries.push_back(kit::menu_separator());
                break;
            case assistant::ThreadMenuEntry::Kind::Item:
                entries.push_back(kit::menu_item(id.toStdString(), entry.label, entry.icon));
                m_menu_actions[id] = entry.action;
                break;
            case assistant::ThreadMenuEntry::Kind::Thread:
                entries.push_back(
                    kit::menu_item(id.toStdString(), entry.label)
                        .checked(entry.checked)
                        .with_trailing_button(entry.delete_element_id, "trash", i18n::tr("list.menu.delete")));
                m_menu_actions[id] = entry.action;
                // The delete button has an action of its own beside the row's. It is stored under
                // the button's id, so deleting a thread does not also open it through the row's
                // entry.
                if (entry.delete_action) {
                    m_menu_actions[qs(entry.delete_element_id)] = *entry.delete_action;
                }
                break;
        }
    }
    m_menu->sync(entries);
    // The point is the button's lower left corner in screen coordinates, so the menu hangs below
    // it.
    m_menu->popup(m_menu_button->mapToGlobal(QPoint(0, m_menu_button->height())));
}

// Covers the panel itself, the badge and the titles. The header, scope and composer bands are not
// touched here, as each repaints itself through the callback that band() registers.
void AssistantPanel::restyle() {
    setStyleSheet(QString("QWidget#hv-asst-body { background: %1; border-left: 1px solid %2; }")
                      .arg(kit::role("background").name(QColor::HexArgb), kit::role("border").name(QColor::HexArgb)));
    m_badge->setStyleSheet(
        QString("background: %1; border-radius: 9px;").arg(kit::role("base.blue").name(QColor::HexArgb)));
    m_title->setStyleSheet(kit::color_css(kit::role("foreground")));
    m_subtitle->setStyleSheet(kit::color_css(muted_colour()));
}

// sync() skips a hidden panel, so changes of state, language or theme that came meanwhile are
// caught up here. Qt marks a widget visible before it sends the show event, so the visibility test
// in sync() passes.
void AssistantPanel::showEvent(QShowEvent* event) {
    View::showEvent(event);
    sync();
}

void AssistantPanel::sync() {
    if (!m_peers || !isVisible()) {
        return;
    }
    // The titles and the button's name are set at construction and change with the language alone;
    // the chips below take their labels anew on each pass.
    if (m_language.changed()) {
        m_title->set_full_text(i18n::tr("chat.title"));
        m_subtitle->set_full_text(i18n::tr("chat.subtitle"));
        m_menu_button->setAccessibleName(qs(i18n::tr("chat.history_tooltip")));
    }
    const assistant::ChatState& state = m_peers->chat.state();
    const bool running = assistant::answer_running(state);
    for (const ScopeChip& scope : kScopeChips) {
        // scope_row() filled the map from this same table, so the lookup always finds a chip.
        m_scopes[static_cast<int>(scope.scope)]->sync({.label = i18n::tr(scope.label_key),
                                                       .selectable = true,
                                                       .selected = state.chat_scope == scope.scope,
                                                       .enabled = !running});
    }
    m_list->sync(state.chat_messages, state.chat_suggestions, running);
    // The editor is written to only when it differs from the state, for example after the
    // controller changed the draft or the placeholder. The composer is a single-line input, so
    // line() is set.
    if (m_input->text() != state.chat_input || m_input->line()->placeholderText() != qs(state.chat_placeholder)) {
        m_input->sync(
            {.text = state.chat_input, .placeholder = state.chat_placeholder, .label = state.chat_placeholder});
    }
    m_send->setEnabled(!running);
    if (m_fade != nullptr) {
        m_fade->setOpacity(state.chat_fade);
        // The effect takes part only while the fade is below 1.0; disabled, it leaves the
        // conversation to be drawn as if there were no effect.
        m_fade->setEnabled(state.chat_fade < 1.0f);
    }
    // Comes last, after the list has its new content. If layout changes the length later, the
    // rangeChanged callback applies the position again with the new maximum.
    apply_scroll();
}

void AssistantPanel::apply_scroll() {
    if (m_scroll == nullptr || !m_peers) {
        return;
    }
    QScrollBar* bar = m_scroll->verticalScrollBar();
    const float y = m_peers->chat.state().chat_scroll_y;
    // setValue() emits valueChanged before it returns. Without the flag, that callback would
    // replace the end marker in the state with a plain position, and the conversation would stop
    // following its end.
    m_applying_scroll = true;
    // A state of -240 sets the bar to 240; a value at or below the end marker means the bottom,
    // wherever that is now.
    bar->setValue(y <= assistant::kChatScrollEnd ? bar->maximum() : static_cast<int>(std::lround(-y)));
    m_applying_scroll = false;
}

}  // namespace halvet::ui
