// The main window's side of the assistant panel: opening and closing it, and the jumps of its citation chips.
#include "app/core/assistant/chat_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/main/assistant/chat_view.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main_window.h"

namespace halvet {

void MainWindow::toggle_assistant() {
    // A true result is handled as the panel having opened: the chat prepares its threads and
    // scroll position, and the tour is told. On false those steps are skipped, yet notify() runs
    // either way.
    if (frame().toggle_assistant()) {
        chat().load_threads_for_detail();
        chat().scroll_to_end();
        tour().assistant_opened();
    }
    notify();
}

void MainWindow::jump_to_citation(const std::string& session_id, std::uint32_t sec) {
    // Nothing leaves before the selection, the record or playback is touched. SelectThenPlay
    // changes the row first, because the steps after the switch take no session id.
    switch (windows::main::assistant::cite_jump(session_id, sessions().viewed.id, list().state().session_rows)) {
        case windows::main::assistant::CiteJump::Nothing:
            return;
        case windows::main::assistant::CiteJump::SelectThenPlay:
            list().select_row(session_id);
            break;
        case windows::main::assistant::CiteJump::Play:
            break;
    }
    // Checked after any row change, so it sees the state the selection left; a record already open
    // goes straight to playback.
    if (!full_record().state().full_record_open) {
        full_record().open_full_record();
    }
    full_record().fr_play_from(static_cast<float>(sec));
}

}  // namespace halvet
