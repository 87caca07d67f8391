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
#include "app/core/windows/main_window.h"
#include "base/clock.h"

namespace halvet {

windows::main::RecordViewServices record_view_services(MainWindow& window) {
    return windows::main::RecordViewServices{
        .record = window.full_record(),
        .search = window.search(),
        .viewed = [&window]() -> const Session& { return window.sessions().viewed; },
        .viewed_data = [&window]() -> const ViewedMeetingData& { return window.sessions().viewed_extra; },
        .configs = [&window]() -> MainConfigOwner& { return window.live().config_owner(); },
        .viewed_mode = [&window] { return window.viewed_session_mode(); },
        .project =
            // The full record lists the Source turns, whichever set the meeting shows elsewhere.
        [&window](std::vector<Turn>& turns) {
            project_viewed_rows(turns, window.sessions(), SegmentationMode::Source);
        },
        .set_font_scale = [&window](float scale) { window.hud().set_font_scale(scale); },
        .export_script = [&window](const std::string& id,
                                   session_io::ScriptFormat format) { window.session_io().export_script(id, format); },
        .notify = [&window] { window.notify(); },
        .resize_hud_to_cfg =
            [&window] {
                window.hud().hud_window().resize_hud_to_cfg(windows::main::caption_layout(window.live().config()));
            },
        .tour_playback_closed = [&window] { window.tour().demo_playback_closed(); },
    };
}

void project_viewed_rows(std::vector<Turn>& turns, const WindowSessions& window, SegmentationMode priority) {
    const ViewedMeetingData& viewed = window.viewed_extra;
    speaker_display::project_meeting_rows(
        turns, window.viewed.speakers, viewed.timeline, viewed.overrides,
        priority == SegmentationMode::Source ? TranscriptSegmentation::Source : TranscriptSegmentation::Translation,
        clock::monotonic_ms());
}

}  // namespace halvet
