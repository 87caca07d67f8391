/*
 * Shows a tree of correction entries as a menu and runs the one chosen. A context menu event on a
 * watched row asks for the row's context, builds a menu from it and pops it up. The menu keeps the
 * entries it was filled with, and the kit menu gets only texts and ids; a chosen id is walked back
 * through the kept entries to find the action. The last two functions gather a context from the
 * live state or from the viewed meeting.
 */
#include "app/ui/main/detail/speaker_correction_menu.h"

#include "app/core/corrections/correction_menu.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/ui/shared/element_id.h"

#include <QtGui/QContextMenuEvent>

#include <string>

namespace halvet::ui {
namespace {

// Entry ids are their place: "3", or "7.1" in the submenu of entry 7.
std::vector<kit::MenuEntry> menu_entries(const std::vector<CorrectionMenuEntry>& entries, const std::string& prefix) {
    // The index counts titles and submenus too, though they get no id of their own, so an id
    // matches the entry's position in the source list: after a title at 0, the first item is "1".
    std::vector<kit::MenuEntry> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const CorrectionMenuEntry& entry = entries[i];
        const std::string id = prefix + std::to_string(i);
        if (!entry.submenu.empty()) {
            out.push_back(kit::menu_submenu(entry.text, menu_entries(entry.submenu, id + ".")));
        } else if (entry.kind == CorrectionMenuKind::Title) {
            out.push_back(kit::menu_heading(entry.text));
        } else {
            out.push_back(kit::menu_item(id, entry.text));
        }
    }
    return out;
}

// Walks the id one level per part: "7.1" takes entry 7, then entry 1 of its submenu. An empty id,
// a part that is not a number or an index past the end gives null. The result points into
// `entries` and is valid only while that list stays unchanged.
const CorrectionMenuEntry* entry_at(const std::vector<CorrectionMenuEntry>& entries, const QString& id) {
    const QStringList path = id.split('.');
    const std::vector<CorrectionMenuEntry>* level = &entries;
    const CorrectionMenuEntry* found = nullptr;
    for (const QString& part : path) {
        bool number = false;
        const auto index = static_cast<std::size_t>(part.toUInt(&number));
        if (!number || level == nullptr || index >= level->size()) {
            return nullptr;
        }
        found = &(*level)[index];
        level = &found->submenu;
    }
    return found;
}

// Opens the menu on a right click on the row it watches.
class MenuOpener : public QObject {
public:
    MenuOpener(QWidget& row, const SpeakerEditPeers& edits, CorrectionContextSource context)
        : QObject(&row), m_edits(edits), m_context(std::move(context)) {
        row.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const SpeakerEditPeers* peers = m_edits.get();
        // False lets the event go on to the row as usual; the same happens below when the row has
        // no context.
        if (event->type() != QEvent::ContextMenu || peers == nullptr) {
            return false;
        }
        const auto context = m_context();
        if (!context) {
            return false;
        }
        // The filter is installed on the row alone, so `watched` is that widget.
        open_speaker_correction_menu(*static_cast<QWidget*>(watched), *peers, *context,
                                     static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }

private:
    WindowPeers<SpeakerEditPeers> m_edits;
    CorrectionContextSource m_context;
};

}  // namespace

SpeakerCorrectionMenu::SpeakerCorrectionMenu(QWidget* parent, const SpeakerEditPeers& edits)
    : kit::Menu(parent), m_edits(edits) {
    set_element_id(*this, "hv-speaker-menu");
    connect(this, &kit::Menu::chosen, this, [this](const QString& id) {
        const CorrectionMenuEntry* entry = entry_at(m_entries, id);
        const SpeakerEditPeers* peers = m_edits.get();
        // Entries without an action are ignored, as is a choice made when the window's peers are
        // no longer available.
        if (entry != nullptr && entry->run && peers != nullptr) {
            entry->run(peers->actions);
        }
    });
}

void SpeakerCorrectionMenu::fill(const SpeakerCorrectionContext& context) {
    // The entries are stored before the menu is synced from them, so the ids shown resolve against
    // this same list. The locale is read at each fill.
    m_entries = speaker_correction_menu(context, i18n::current_locale_code());
    sync(menu_entries(m_entries, ""));
}

void open_speaker_correction_menu(QWidget& parent, const SpeakerEditPeers& edits,
                                  const SpeakerCorrectionContext& context, const QPoint& at) {
    auto* menu = new SpeakerCorrectionMenu(&parent, edits);
    // popup returns at once while the menu stays open, so the menu has to live on the heap and
    // delete itself on close.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->fill(context);
    menu->popup(at);
}

void attach_speaker_correction_menu(QWidget& row, const SpeakerEditPeers& edits, CorrectionContextSource context) {
    // The opener makes itself a child of the row, which deletes it; the pointer need not be kept.
    new MenuOpener(row, edits, std::move(context));
}

std::optional<SpeakerCorrectionContext> live_row_correction_context(const SpeakerRosterController& roster,
                                                                    const LiveSessionController& live,
                                                                    const CorrectionMenuActions& actions,
                                                                    const Turn& turn) {
    return live_correction_context(
        LiveContextInputs::of(roster.state().speaker_map, live.state().overrides, actions.identity_suggestions()),
        turn);
}

std::optional<SpeakerCorrectionContext> saved_row_correction_context(const WindowSessions& sessions, const Turn& turn) {
    return saved_correction_context(SavedContextInputs::of(sessions.viewed.speakers, sessions.viewed_extra.overrides),
                                    turn);
}

}  // namespace halvet::ui
