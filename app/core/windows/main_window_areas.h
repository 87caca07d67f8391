// What a main window is made of: its areas, the adapters that let one area reach its peers, and the window fields no
// area owns. Built and wired once by the window's assembly (main_window_assembly.cpp); the window's accessors and its
// own operations read it.
//
// Thread rule: UI thread only; it lives as long as its `MainWindow`.
#pragma once

#include "app/core/assistant/chat_controller.h"
#include "app/core/corrections/correction_menu.h"
#include "app/core/corrections/review_corrections.h"
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/entity/entity.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/entity/ui_task.h"
#include "app/core/live/audio_control.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/platform/desktop.h"
#include "app/core/reconciliation/speaker_reconciliation.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/player_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/services/control_commands.h"
#include "app/core/session_io/deferred_panels.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/shell/global_services.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/support/app_paths.h"
#include "app/core/tour/tour_controller.h"
#include "app/core/windows/hud/caption_window_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/main/corrections_window.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main/detail/saved_view_controller.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/frame/settings_opener.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/list_pane_memo.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/live_view/live_view_controller.h"
#include "app/core/windows/main/login_gate.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/mode_controller.h"
#include "app/core/windows/main/occlusion_watch.h"
#include "app/core/windows/main/prefs_changes.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main/toolbar/toolbar_controller.h"
#include "app/core/windows/main/warnings.h"
#include "app/core/windows/main/window_context.h"
#include "app/core/windows/main/window_port.h"
#include "app/core/windows/main/window_start.h"
#include "app/core/windows/main_window_fwd.h"
#include "base/clock.h"

#include <functional>
#include <memory>
#include <string>

namespace halvet {

// The members are destroyed in the reverse of this order: an adapter outlives the areas built on it.
struct MainWindowAreas {
    // Leaves the pointers null and the function objects empty. Assembly::run() fills them step by
    // step, so code reached during that run has to expect a null slot for an area built later.
    MainWindowAreas();
    // Defined out of line: deleting through a unique_ptr needs the complete type, and this header
    // does not itself include the header of each type held below.
    ~MainWindowAreas();
    // Adapters are handed the slots themselves, such as `a.live` before it is filled, so this
    // object must stay at one address. Deleting the copy operations also suppresses the implicit
    // moves; MainWindow holds the struct through a unique_ptr.
    MainWindowAreas(const MainWindowAreas&) = delete;
    MainWindowAreas& operator=(const MainWindowAreas&) = delete;

    // Not owned. Either the platform's clock, which then has to outlive the window, or the system
    // one; set before the first area is built.
    entity::UiClock* ui_clock = nullptr;
    const clock::Clock* clock = nullptr;
    std::function<Result<db::Connection>()> open_db;
    app_paths::Environment env;
    std::shared_ptr<windows::main::WindowPort> window_port;
    // Adapters are handed this object before its initial value is computed. That value is later
    // assigned into it, so its address stays the same while its contents are replaced.
    windows::main::MainWindowState state;
    // Default-constructed until the assembly clones the global services into it, which happens
    // after the stored meetings are loaded.
    GlobalServices services;
    std::unique_ptr<PlaybackController> playback;
    std::unique_ptr<PlayerController> player;
    // Does not own the roster. The assembly's own shared_ptr ends with construction; copies such
    // as the one captured in `sessions->person_names_source` keep the object alive afterwards.
    SpeakerRosterController* roster = nullptr;  // the live speakers' roster, held by `speakers`
    std::unique_ptr<SessionListWindow> list_seam;
    std::unique_ptr<SessionListController> list;
    // Shared because the live control takes it twice, as its window and as its saved meetings, and
    // the tail flush holds it too.
    std::shared_ptr<WindowSessions> sessions;
    std::unique_ptr<windows::main::LoginGate> login_gate;
    std::unique_ptr<windows::main::WarningsWindow> warnings_seam;
    std::shared_ptr<windows::main::WarningsController> warnings;
    std::unique_ptr<LiveSessionController> live;
    std::unique_ptr<windows::main::LiveViewController> live_view;
    std::unique_ptr<windows::main::SavedViewWindow> saved_view_window;
    std::unique_ptr<windows::main::SavedViewController> saved_view;
    std::unique_ptr<windows::hud::HudController> hud;
    // Declared beside `hud` but built near the end of the assembly: the order here decides
    // destruction, not construction. Moving a member therefore changes teardown even when the
    // build steps stay as they are.
    std::shared_ptr<windows::hud::CaptionWindowController> caption;
    std::unique_ptr<windows::main::ModePort> mode_seam;
    std::unique_ptr<windows::main::ModeController> modes;
    std::unique_ptr<windows::main::detail::DetailHeaderPort> header_port;
    std::unique_ptr<windows::main::detail::DetailHeaderController> header;
    std::unique_ptr<SearchController> search;
    ListPaneMemo list_pane;
    // `session_io` is built over these two objects, so both are declared before it and destroyed
    // after it.
    std::unique_ptr<DeferredPathPrompt> panels;
    std::unique_ptr<DeferredFileRevealer> revealer;
    std::unique_ptr<SessionIoController> session_io;
    // Empty until a sink is set. Calling an empty std::function throws std::bad_function_call, so
    // test it before the call.
    std::function<void(ToastTone, std::string)> toast_sink;
    std::unique_ptr<MeetingsController> meetings;
    std::unique_ptr<windows::main::FullRecordController> full_record;
    // Still null when the window handlers are installed; they are given this slot and not the
    // object.
    std::unique_ptr<windows::main::OcclusionWatch> occlusion;
    std::unique_ptr<ControlHost> control_host;
    std::unique_ptr<ControlController> control;
    std::unique_ptr<summaries::SummaryWindow> summary_window;
    std::unique_ptr<summaries::LiveTitlePort> live_title;
    std::unique_ptr<summaries::SummaryController> summary;
    std::unique_ptr<SpeakerReconciliationController> reconciliation;
    std::unique_ptr<assistant::ChatWindowPort> chat_window;
    std::unique_ptr<assistant::ChatController> chat;
    std::unique_ptr<windows::main::WindowCorrections> corrections_window;
    std::unique_ptr<SpeakerCorrections> corrections;
    std::unique_ptr<SpeakerReview> speaker_review;
    std::unique_ptr<CorrectionMenuActions> correction_actions;
    std::unique_ptr<summaries::LiveBeatPort> live_beats;
    std::unique_ptr<summaries::LiveBeats> beats;
    std::unique_ptr<windows::main::MainWindowContext> context;
    std::shared_ptr<windows::main::SettingsWindows> settings_windows;
    std::unique_ptr<windows::main::FrameController> frame;
    // Assigned only when the preferences say the tour has not been completed; otherwise it stays a
    // default Task.
    entity::Task tour_start;
    std::shared_ptr<AudioControl> audio;
    std::unique_ptr<windows::main::PrefsApplyPort> prefs_seam;
    std::unique_ptr<QuitGuard> quit_guard;
    // Held by value, so it exists before any area does and the tick's adapter can refer to it
    // without a null case.
    entity::Entity frames;
    std::unique_ptr<windows::main::TickWindow> tick_seam;
    std::unique_ptr<windows::main::TickController> tick;
    std::unique_ptr<windows::WindowCommands> commands;
    std::unique_ptr<windows::main::ToolbarWindow> toolbar_seam;
    std::unique_ptr<windows::main::ToolbarController> toolbar;
    std::unique_ptr<tour::TourWindowPort> tour_seam;
    // Built early but declared last, so it is destroyed first, while the list, live control, frame
    // and toolbar that its adapter reaches still exist.
    std::unique_ptr<tour::TourController> tour;
};

}  // namespace halvet
