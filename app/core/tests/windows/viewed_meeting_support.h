// A stored meeting put on view in a test's main window, as a selection leaves it.
//
//   test::view_stored_meeting(*main, **db::load_session(id), roster);   // then set the viewed turns
#pragma once

#include "app/core/live/window_sessions.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speakers.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"

#include <vector>

namespace halvet::test {

// Listed with a stale search text, selected, its record and `roster` on view. The caller sets the viewed turns.
inline void view_stored_meeting(MainWindow& main, const PersistedSession& loaded,
                                const std::vector<PersistedSpeaker>& roster) {
    SessionListController& list = main.list();
    list.mark_selected(loaded.id);
    testing::forget_records(list);
    PersistedSession stale = loaded;
    stale.search_text = "stale";
    list.adopt_stored_record(std::move(stale));
    WindowSessions& sessions = main.sessions();
    sessions.viewed = PersistedSession(loaded).into_session();
    sessions.viewed.speakers.clear();
    for (const PersistedSpeaker& speaker : roster) {
        sessions.viewed.speakers.push_back(db::speaker_to_model(speaker));
    }
}

}  // namespace halvet::test
