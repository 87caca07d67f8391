/*
 * Builds the session list column and keeps it in step with the window's pane data. On a new
 * revision, sync() refreshes the header and footer and passes the entries to sync_entries(), which
 * turns the difference between the old and new keys into edits on the long list. The list calls
 * back into build_entry() and entry_at() for its rows, so m_pane and m_shown have to be current
 * before it builds any. Clicks travel the other way: they are queued through later() and reach the
 * controller once the clicked widget has finished its event.
 */
#include "app/ui/main/list/session_list_pane.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/frame/frame_layout.h"
#include "app/core/windows/main/list/list_diff.h"
#include "app/core/windows/main/list/list_entries.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/long_list.h"
#include "app/ui/kit/menu.h"
#include "app/ui/kit/qt_text.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/list/calendar_panel.h"
#include "app/ui/main/list/session_row.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/shared/element_wrappers.h"
#include "app/ui/shared/language_follow.h"
#include "app/ui/tour/tour_target_recorder.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QVBoxLayout>
#include <fmt/format.h>

namespace halvet::ui {

namespace {

constexpr int kFooterMaxHeight = 96;
// Used as the margin around the chips, between chips on a line and between lines.
constexpr int kChipGap = 6;

using kit::qs;

// Children laid out left to right, wrapping onto new lines at the width.
class WrapBox : public QWidget {
public:
    explicit WrapBox(QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The scroll area reads this flag from the policy, since the box has no layout, and then
        // gives the box the height its wrapped lines need. That makes lines beyond the footer's
        // cap reachable by scrolling.
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }
    void relayout() { place(width(), true); }

protected:
    void resizeEvent(QResizeEvent*) override { relayout(); }

private:
    // Measures and lays out with the same walk, so heightForWidth() and relayout() agree on where
    // lines break. At width 100, chips 40, 40 and 30 wide and 20 high go to x 6 and 52; the third
    // would end at 128, past 94, so it starts a line at y 32 and the result is 32 + 20 + 6 = 58.
    // With no children the result is 12.
    int place(int width, bool move) const {
        int x = kChipGap;
        int y = kChipGap;
        int line = 0;
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QSize size = child->sizeHint();
            // The first test keeps a chip wider than the box at the start of its line instead of
            // leaving an empty line above it.
            if (x > kChipGap && x + size.width() > width - kChipGap) {
                x = kChipGap;
                y += line + kChipGap;
                line = 0;
            }
            if (move) {
                child->setGeometry(x, y, size.width(), size.height());
            }
            x += size.width() + kChipGap;
            line = std::max(line, size.height());
        }
        return y + line + kChipGap;
    }
};

}  // namespace

// "hv-list-tags": the tags in use, most used first, at most 96 px high and scrolling beyond.
class TagFooter : public QScrollArea {
public:
    explicit TagFooter(QWidget* parent) : QScrollArea(parent) {
        set_element_id(*this, "hv-list-tags");
        // Ties the box's width to the viewport's, so a resize of the footer wraps the chips anew.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFrameShape(QFrame::NoFrame);
        kit::set_themed_sheet(*this, [] {
            return QString("#hv-list-tags { border-top: 1px solid %1; }").arg(kit::role("border").name());
        });
        m_box = new WrapBox(this);
        setWidget(m_box);
    }

    void sync(const std::vector<FooterChip>& chips, std::function<void(const FooterChip&)> clicked) {
        // Has to come before the comparison: a new footer holds no chips, so a first sync with
        // none returns early and would otherwise leave an empty strip on show.
        setVisible(!chips.empty());
        if (chips == m_chips) {
            return;
        }
        m_chips = chips;
        for (QWidget* child : m_box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // Deleted at once, because relayout() places every direct child and would still count
            // chips waiting for deletion. This relies on `clicked` not leading back here while a
            // chip is still emitting its signal; the pane's later() sees to that.
            delete child;
        }
        for (const FooterChip& chip : chips) {
            auto* widget = new kit::Chip(m_box);
            set_element_id(*widget, fmt::format("hv-list-tag-{}", chip.library_index));
            widget->sync({.label = chip.name, .selectable = false, .selected = chip.active});
            connect(widget, &kit::Chip::clicked, this, [clicked, chip] { clicked(chip); });
            // A child added to a parent that is already visible stays hidden until it is shown.
            widget->show();
        }
        // New chips at an unchanged width bring no resize event, so the box is laid out by hand.
        m_box->relayout();
        fit();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        fit();
    }

private:
    // As high as the chips need at this width plus the border, up to the cap.
    void fit() {
        const QMargins frame = contentsMargins();
        // The width may still be 0 before the first layout, hence the lower bound of 1. Chips
        // needing 36 px give 36 plus the margins; chips needing 150 give 96, and the rest scrolls.
        const int needed = m_box->heightForWidth(std::max(viewport()->width(), 1)) + frame.top() + frame.bottom();
        setFixedHeight(std::min(kFooterMaxHeight, needed));
    }

    WrapBox* m_box = nullptr;
    std::vector<FooterChip> m_chips;
};

// Creates the children first and syncs last, as sync() touches the header, the list and the
// footer. The row factory and updater must be set by then too, because that first sync already
// inserts rows.
SessionListPane::SessionListPane(const SessionListPanePeers& peers, QWidget* parent) : View(parent), m_peers(peers) {
    set_element_id(*this, "hv-list-pane");
    setFixedWidth(static_cast<int>(windows::main::kListPanelWidth));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(16, 10, 12, 8);
    header->setSpacing(6);
    m_title = new QLabel(this);
    set_element_id(*m_title, "hv-list-title");
    QFont semibold = m_title->font();
    semibold.setWeight(QFont::DemiBold);
    m_title->setFont(semibold);
    m_count = new QLabel(this);
    set_element_id(*m_count, "hv-list-count");
    kit::set_text_ink(*m_count, kit::Ink{"muted.foreground", "foreground"});
    m_todo_toggle = new kit::Button(this);
    set_element_id(*m_todo_toggle, "hv-toggle-done-todos");
    connect(m_todo_toggle, &QPushButton::clicked, this, [this] {
        later([](const SessionListPanePeers& p) {
            // The state is read when the queued action runs, so two quick clicks toggle twice
            // rather than setting the same value twice.
            p.list.set_show_completed_todos(!p.list.state().show_completed_todos);
        });
    });
    // Starts without a parent because with_tooltip() takes it over as a unique_ptr. The released
    // wrapper goes into the header, and the pane becomes its parent when the header joins the
    // column.
    auto* import = new kit::IconButton(nullptr);
    set_element_id(*import, "hv-import-session");
    import->sync({.icon = "download", .label = {}});
    connect(import, &QToolButton::clicked, this,
            // Refused only in a window built without its handlers (tests), where the click then does nothing.
            [import] { (void)action_registry().dispatch(menus::action::kImportMeeting, import); });
    header->addWidget(m_title);
    header->addWidget(m_count);
    header->addStretch(1);
    header->addWidget(m_todo_toggle);
    if (auto tip = with_tooltip("hv-import-session-tip", QString(), std::unique_ptr<QWidget>(import))) {
        follow_tooltip(**tip, "list.import_tip");
        header->addWidget(tip->release());
    }
    column->addLayout(header);
    // The slot between the header and the list, kept so that a calendar built later still lands
    // there.
    m_calendar_at = column->count();

    m_list = new kit::LongList(this);
    set_element_id(*m_list, "hv-list-scroll");
    set_element_id(*m_list->verticalScrollBar(), "hv-list-scrollbar");
    m_list->set_row_factory([this](int row, QWidget* parent) { return build_entry(row, parent); });
    // A row whose time or selection moved keeps its widget; any other change builds it again.
    m_list->set_row_updater([this](int position, QWidget* shown) {
        // The widget shows the old entry while `data` is the new one, and either may be a group
        // title, so both are checked.
        auto* row = qobject_cast<SessionRow*>(shown);
        const auto* data = std::get_if<ListRow>(&entry_at(position).content);
        return row != nullptr && data != nullptr && row->update_in_place(*data);
    });
    column->addWidget(m_list, 1);

    m_footer = new TagFooter(this);
    column->addWidget(m_footer);
    watch(&peers.window);
    sync();
}

// The pane is the context object, so an action still queued when the pane is destroyed is dropped.
// The peers are tested again on running, as the window may have gone in between. Callers capture
// ids and names by value, since the row or chip they came from may be deleted by then.
void SessionListPane::later(std::function<void(const SessionListPanePeers&)> action) {
    QMetaObject::invokeMethod(
        this,
        [peers = m_peers, action = std::move(action)] {
            if (peers) {
                action(*peers.get());
            }
        },
        Qt::QueuedConnection);
}

const std::vector<ListEntry>& SessionListPane::entries() const {
    static const std::vector<ListEntry> kNone;
    return m_pane != nullptr ? m_pane->entries : kNone;
}

// Between syncs a position indexes the pane's entries directly. During one, the list may still
// hold [a, b, c] while the pane already has [b, c]: position 1 is b, which its key finds at entry
// 0, where plain indexing would give c.
const ListEntry& SessionListPane::entry_at(int position) const {
    static const ListEntry kNone;
    // A negative position becomes a huge unsigned value and fails the bounds check below.
    const auto at = static_cast<std::size_t>(position);
    if (m_pane == nullptr || at >= m_shown.size()) {
        return kNone;
    }
    if (m_index_during_sync != nullptr) {
        // Only an entry on its way out lacks one, and the list builds no row for it.
        const auto found = m_index_during_sync->find(m_shown[at].key);
        return found != m_index_during_sync->end() ? m_pane->entries[found->second] : kNone;
    }
    return at < m_pane->entries.size() ? m_pane->entries[at] : kNone;
}

QWidget* SessionListPane::build_entry(int position, QWidget* parent) {
    const ListEntry& entry = entry_at(position);
    if (const auto* title = std::get_if<GroupTitle>(&entry.content)) {
        return new GroupTitleRow(*title, parent);
    }
    // The first three callbacks are queued, because their effect may delete the very row that is
    // handling the mouse event. The menu opens at once, and its chosen item is queued instead.
    SessionRowActions actions{
        .select =
            [this](const std::string& id) { later([id](const SessionListPanePeers& p) { p.list.select_row(id); }); },
        .hit =
            [this](const std::string& id, std::size_t turn) {
                later([id, turn](const SessionListPanePeers& p) { p.list.hit_click(id, turn); });
            },
        .todo =
            [this](const std::string& id, std::size_t index) {
                later([id, index](const SessionListPanePeers& p) { p.list.toggle_session_action(id, index); });
            },
        .menu = [this](const ListRow& row, QPoint at) { open_row_menu(row, at); },
    };
    // Anything but a group title must hold a ListRow here; std::get throws otherwise.
    const ListRow& shown = std::get<ListRow>(entry.content);
    auto* row = new SessionRow(shown, actions, parent);
    if (shown.tour_target && m_peers) {
        // The demo meeting's row while the tour runs.
        (void)tour::wrap(*row, halvet::tour::TourTarget::OpenDemo, m_peers->window, m_peers->tour);
    }
    return row;
}

namespace {

// The enum's number as text, which open_row_menu() turns back with toInt(). Both ends have to keep
// to the same form.
std::string action_id(RowMenuAction action) {
    return std::to_string(static_cast<int>(action));
}

// Calls itself for submenus, so nesting may go to any depth. An Item entry must carry an action,
// as it is dereferenced without a test.
std::vector<kit::MenuEntry> kit_entries(const std::vector<RowMenuEntry>& entries) {
    std::vector<kit::MenuEntry> out;
    for (const RowMenuEntry& entry : entries) {
        switch (entry.kind) {
            case RowMenuEntry::Kind::Separator:
                out.push_back(kit::menu_separator());
                break;
            case RowMenuEntry::Kind::Submenu:
                out.push_back(kit::menu_submenu(entry.label, kit_entries(entry.children)));
                break;
            case RowMenuEntry::Kind::Item:
                out.push_back(kit::menu_item(action_id(*entry.action), entry.label, entry.icon));
                break;
        }
    }
    return out;
}

}  // namespace

void SessionListPane::open_row_menu(const ListRow& row, QPoint global_pos) {
    // The pointer clears itself when a closed menu is deleted, so this meets a menu that still
    // exists.
    if (m_menu) {
        m_menu->deleteLater();
    }
    m_menu = new kit::Menu(this);
    m_menu->setAttribute(Qt::WA_DeleteOnClose);
    set_element_id(*m_menu, "hv-context-menu-" + row.item.id);
    m_menu->sync(kit_entries(list::row_context_menu(row.item.pinned, row.favorite)));
    // The id is copied because `row` belongs to a row widget that a sync may delete while the menu
    // is open.
    connect(m_menu, &kit::Menu::chosen, this, [this, id = row.item.id](const QString& chosen) {
        const auto action = static_cast<RowMenuAction>(chosen.toInt());
        later([id, action](const SessionListPanePeers& p) { p.row_menu_action(id, action); });
    });
    m_menu->popup(global_pos);
}

void SessionListPane::sync() {
    if (!m_peers) {
        return;
    }
    const ListPane& pane = m_peers->pane();
    const SessionListState& state = m_peers->list.state();
    const bool calendar = state.rail_filter == RailFilter::Calendar;
    if (calendar && m_calendar == nullptr) {
        // Built when the Calendar filter first shows it: most sessions never do, and a hidden panel still costs
        // its widgets and their style rules from the window's first show on.
        m_calendar = new CalendarPanel(m_peers->list, this);
        static_cast<QVBoxLayout*>(layout())->insertWidget(m_calendar_at, m_calendar);
    }
    // Kept outside the revision check, so the panel follows the filter even when the pane data has
    // not changed.
    if (m_calendar != nullptr) {
        m_calendar->setVisible(calendar);
    }
    // The stored revision starts out empty and so differs from any number, which lets the first
    // sync through.
    if (pane.revision != m_shown_revision) {
        m_shown_revision = pane.revision;
        m_title->setText(qs(pane.header.title));
        m_count->setText(QString::number(pane.header.count));
        m_todo_toggle->setVisible(pane.header.todo_toggle.has_value());
        if (pane.header.todo_toggle) {
            m_todo_toggle->sync({.label = *pane.header.todo_toggle, .variant = kit::Variant::Ghost});
        }
        sync_entries(pane);
        m_footer->sync(pane.footer, [this](const FooterChip& chip) {
            later([name = chip.name, active = chip.active](const SessionListPanePeers& p) {
                p.list.footer_click(name, active);
            });
        });
    }
    // Taken after the rows are in place, because the position is a row of the new list. A request
    // also works without a new revision.
    if (const std::optional<ListScrollRequest> request = m_peers->list.take_list_scroll()) {
        m_list->scroll_to_row(request->kind == ListScrollRequest::Kind::ToTop ? 0
                                                                              : static_cast<int>(request->position));
    }
}

void SessionListPane::sync_entries(const ListPane& next) {
    // Rows are built when the batch ends, once `m_shown` holds the whole new list.
    const kit::LongList::Batch batch(*m_list);
    m_pane = &next;
    const std::vector<StampedKey> wanted = list::stamped_keys(next.entries, next.stamps);
    // Holds views of the keys, so `wanted` must stay alive and unchanged while the index is in
    // use.
    std::unordered_map<std::string_view, std::size_t> index;
    index.reserve(wanted.size());
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // For a repeated key the first entry wins.
        index.try_emplace(wanted[i].key, i);
    }
    m_index_during_sync = &index;
    // Each edit leaves `m_shown` as the list holds it, so rows built on the way find their own entry.
    for (const ListEdit& edit : list::diff_stamped(m_shown, wanted)) {
        // Positions count rows as the earlier edits left them. From [a, b, c] to [b, x, c],
        // removing 1 at 0 gives [b, c], then inserting 1 at 1 copies x from wanted[1]. In each
        // case `m_shown` changes before the list is told, since the list may ask for an entry
        // straight away.
        const auto at = m_shown.begin() + static_cast<std::ptrdiff_t>(edit.position);
        const auto count = static_cast<std::ptrdiff_t>(edit.count);
        switch (edit.kind) {
            case ListEdit::Kind::Remove:
                m_shown.erase(at, at + count);
                m_list->remove_rows(static_cast<int>(edit.position), static_cast<int>(edit.count));
                break;
            case ListEdit::Kind::Insert: {
                const auto from = wanted.begin() + static_cast<std::ptrdiff_t>(edit.position);
                m_shown.insert(at, from, from + count);
                m_list->insert_rows(static_cast<int>(edit.position), static_cast<int>(edit.count));
                break;
            }
            case ListEdit::Kind::Change: {
                *at = wanted[edit.position];
                m_list->row_changed(static_cast<int>(edit.position));
                break;
            }
        }
    }
    // Cleared before the batch, declared first and so destroyed last, builds its rows: `m_shown`
    // and the pane now match by position, and the index is about to go out of scope.
    m_index_during_sync = nullptr;
}

}  // namespace halvet::ui
