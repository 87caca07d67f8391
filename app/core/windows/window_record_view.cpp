/*
 * Binds the full-record view to the window's areas through a bundle of callbacks, so the view asks
 * for the viewed meeting or the configuration when it needs them instead of holding copies. Its
 * rows pass through `project_viewed_rows`, which works from the viewed meeting's speakers,
 * timeline and overrides.
 */
#include "app/core/windows/window_record_view.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/mode_controller.h"
#include "app/core/windows/main/speaker_display.h"
#include "base/clock.h"

namespace halvet {

windows::main::RecordViewServices record_view_services(const RecordViewPeers& peers) {
    // The lambdas outlive `peers`, which may be a temporary as in the header's example, so they
    // capture the objects its references name and not `peers` itself. Those objects must in turn
    // outlive the returned services.
    WindowSessions& sessions = peers.sessions;
    LiveSessionController& live = peers.live;
    windows::hud::HudController& hud = peers.hud;
    SessionIoController& session_io = peers.session_io;
    tour::TourController& tour = peers.tour;
    entity::Entity& window = peers.window;
    return windows::main::RecordViewServices{
        .record = peers.record,
        .search = peers.search,
        .viewed = [&sessions]() -> const Session& { return sessions.viewed; },
        .viewed_data = [&sessions]() -> const ViewedMeetingData& { return sessions.viewed_extra; },
        .configs = [&live]() -> MainConfigOwner& { return live.config_owner(); },
        .viewed_mode = peers.viewed_mode,
        .project =
            // The full record lists the Source turns, whichever set the meeting shows elsewhere.
        [&sessions](std::vector<Turn>& turns) { project_viewed_rows(turns, sessions, SegmentationMode::Source); },
        .set_font_scale = [&hud](float scale) { hud.set_font_scale(scale); },
        .export_script = [&session_io](const std::string& id,
                                       session_io::ScriptFormat format) { session_io.export_script(id, format); },
        .notify = [&window] { window.notify(); },
        .resize_hud_to_cfg =
            [&hud, &live] { hud.hud_window().resize_hud_to_cfg(windows::main::caption_layout(live.config())); },
        .tour_playback_closed = [&tour] { tour.demo_playback_closed(); },
    };
}

// Works on `turns` in place and takes speakers and overrides from whichever meeting is viewed, so
// the rows passed in must belong to that meeting. A `priority` other than Source is treated as
// Translation.
void project_viewed_rows(std::vector<Turn>& turns, const WindowSessions& window, SegmentationMode priority) {
    const ViewedMeetingData& viewed = window.viewed_extra;
    speaker_display::project_meeting_rows(
        turns, window.viewed.speakers, viewed.timeline, viewed.overrides,
        priority == SegmentationMode::Source ? TranscriptSegmentation::Source : TranscriptSegmentation::Translation,
        clock::monotonic_ms());
}

}  // namespace halvet
