/*
 * Builds, from one main window, the bundle of references and callbacks that each of its views
 * works with, so a view names only what it needs. The functions keep nothing and change nothing;
 * data the view must read afresh, and commands it sends back, are wrapped in lambdas. These
 * capture the window by reference, so a bundle must not be used after its window is gone. The
 * transcript rows' bundle is reused inside several others.
 */
#include "app/ui/main/view_peers.h"

#include "app/core/windows/main_window.h"
#include "app/core/windows/window_commands.h"

#include <cstdint>
#include <string>

namespace halvet::ui {

// `editing` asks the window each time it is called. A plain value taken here would stay as it was
// when the view was built.
TranscriptRowPeers transcript_row_peers(MainWindow& window) {
    return {.roster = window.roster(),
            .edits = {.window = window, .corrections = window.corrections(), .actions = window.correction_actions()},
            .editing = [&window] { return window.editing_speaker_transcript_row(); }};
}

// Takes just `edits` from the row bundle, so the header's corrections are wired in the same way as
// those of the rows.
DetailHeaderPeers detail_header_peers(MainWindow& window) {
    return {.window = window,
            .header = window.header(),
            .summary = window.summary(),
            .meetings = window.meetings(),
            .live = window.live(),
            .edits = transcript_row_peers(window).edits};
}

LiveViewPeers live_view_peers(MainWindow& window) {
    return {.window = window,
            .frames = window.frames(),
            .view = window.live_view(),
            .tick = window.tick(),
            .rows = transcript_row_peers(window),
            .review = window.speaker_review(),
            .live = window.live()};
}

// Rows and review are filled from the same sources as in `live_view_peers()`; a change to how rows
// are wired reaches both views through `transcript_row_peers()`.
FullRecordPeers full_record_peers(MainWindow& window) {
    return {.window = window,
            .record = window.full_record(),
            .playback = window.playback(),
            .tick = window.tick(),
            .sessions = window.sessions(),
            .header = window.header(),
            .live = window.live(),
            .rows = transcript_row_peers(window),
            .review = window.speaker_review()};
}

// Designated initialisers must follow the order of the struct's fields, which is why `window`
// comes last here. Moving a field in the struct means moving it here too.
RecordViewPeers record_view_peers(MainWindow& window) {
    return {.record = window.full_record(),
            .search = window.search(),
            .sessions = window.sessions(),
            .live = window.live(),
            .hud = window.hud(),
            .session_io = window.session_io(),
            .tour = window.tour(),
            .viewed_mode = [&window] { return window.viewed_session_mode(); },
            .window = window};
}

SavedSessionPeers saved_session_peers(MainWindow& window) {
    return {.window = window, .saved_view = window.saved_view(), .live = window.live()};
}

// The view hands back a citation's id and second, and the window makes the jump.
AssistantPeers assistant_peers(MainWindow& window) {
    return {.window = window,
            .chat = window.chat(),
            .open_citation = [&window](const std::string& id, std::uint32_t sec) { window.jump_to_citation(id, sec); }};
}

HudPeers hud_peers(MainWindow& window) {
    return {.window = window,
            .frames = window.frames(),
            .hud = window.hud(),
            .toolbar = window.toolbar(),
            .roster = window.roster(),
            .live = window.live()};
}

// `window` and `frames` are separate sources: the row redraws on the first and animates on the
// second. Some of the other members are only passed on, to the search box and the warnings
// popover.
ToolbarDetailPeers toolbar_detail_peers(MainWindow& window) {
    return {.window = window,
            .frames = window.frames(),
            .toolbar = window.toolbar(),
            .warnings = window.warnings(),
            .search = window.search(),
            .frame = window.frame(),
            .live = window.live(),
            .tour = window.tour()};
}

// The tour's bundle is nested and filled here as well, so the host can pass it on without knowing
// the window.
OverlayHostPeers overlay_host_peers(MainWindow& window) {
    return {.window = window,
            .overlays = window.commands().overlays(),
            .tour = {.window = window,
                     .tour = window.tour(),
                     .header = window.header(),
                     .toolbar = window.toolbar(),
                     .full_record = window.full_record(),
                     .open_settings_at = [&window](std::uint8_t page) { window.open_settings_at(page); }}};
}

// The return type of `pane` is spelled out because a lambda without one returns by value: it would
// copy the pane instead of referring to the window's.
SessionListPanePeers session_list_pane_peers(MainWindow& window) {
    return {.window = window,
            .list = window.list(),
            .pane = [&window]() -> const ListPane& { return window.list_pane(); },
            .row_menu_action = [&window](const std::string& id,
                                         RowMenuAction action) { window.row_menu_action(id, action); },
            .tour = window.tour()};
}

// `items` and `key` are read at each call, while `select` and `open_settings` carry the user's
// choice back to the window.
RailPeers rail_peers(MainWindow& window) {
    return {.window = window,
            .items = [&window] { return window.rail_items(); },
            .key = [&window] { return window.rail_key(); },
            .select = [&window](RailFilter filter) { window.rail_select(filter); },
            .open_settings = [&window] { window.open_settings(); },
            .tour = window.tour()};
}

}  // namespace halvet::ui
