/*
 * Keeps one hidden child object per main window that holds the review and the menu actions, both
 * working through a shared port on the window's parts. The first request for either makes the
 * host, and later ones find it again by its object name. Suggestions are worked out anew on each
 * call and need no host.
 */
#include "app/ui/detail/speaker_corrections_host.h"

#include "app/core/channel/channel_manager.h"
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/shell/global_services.h"
#include "app/core/windows/main/corrections_window.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main_window.h"

#include <QtCore/QObject>

namespace halvet::ui {
namespace {

// Gathers one entry per capture channel, microphone first, with an empty entry for a channel that
// does not exist. Without services or application state the list stays empty. The roster then
// supplies the links, persons and disowned persons that the menu items are built against.
std::map<std::string, IdentitySuggestionMenuItem> suggestions_now(MainWindow& window) {
    std::vector<std::optional<IdentitySuggestionRevision>> revisions;
    if (const GlobalServices* services = globals::try_get<GlobalServices>(); services && services->app_state) {
        for (ChannelKind kind : {ChannelKind::Mic, ChannelKind::System}) {
            const ChannelManager* channel = services->app_state->channel(kind);
            revisions.push_back(channel ? channel->speaker_identity_suggestions() : std::nullopt);
        }
    }
    const SpeakerRosterState& roster = window.roster().state();
    return identity_suggestion_menu_items(revisions, roster.speaker_map, roster.persons, roster.disowned_persons);
}

class CorrectionsHost : public QObject {
public:
    // The port is declared first among the members and so is built first, which the review and the
    // actions need because they are constructed over it. The selected meeting and the suggestions
    // are passed as functions, so each use reads the window's state at that moment.
    explicit CorrectionsHost(MainWindow& window)
        : QObject(&window),
          m_port(
              window.live(), window.roster(), window.sessions(), window.meetings(),
              [&window] { return window.list().state().selected_id; },
              windows::main::full_record_turns(window.full_record())),
          m_review(m_port, window.corrections()),
          m_actions(m_port, window.corrections(), [&window] { return suggestions_now(window); }) {
        // host_of finds the host by this name; without it every request would make another one.
        setObjectName(kName);
    }

    static constexpr const char* kName = "speaker-corrections-host";

    SpeakerReview& review() { return m_review; }
    CorrectionMenuActions& actions() { return m_actions; }

private:
    windows::main::WindowCorrections m_port;
    SpeakerReview m_review;
    CorrectionMenuActions m_actions;
};

CorrectionsHost& host_of(MainWindow& window) {
    // The search is by name and base type, so the cast below holds only while no other direct
    // child of the window bears this name.
    if (auto* host = window.findChild<QObject*>(CorrectionsHost::kName, Qt::FindDirectChildrenOnly)) {
        return *static_cast<CorrectionsHost*>(host);
    }
    // The window becomes the parent in the constructor and owns the new object.
    return *new CorrectionsHost(window);
}

}  // namespace

SpeakerReview& speaker_review_of(MainWindow& window) {
    return host_of(window).review();
}

CorrectionMenuActions& correction_actions_of(MainWindow& window) {
    return host_of(window).actions();
}

std::map<std::string, IdentitySuggestionMenuItem> identity_suggestions_of(MainWindow& window) {
    return suggestions_now(window);
}

}  // namespace halvet::ui
