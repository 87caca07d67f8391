// The main window's composition root: builds each area once, in a fixed order, and wires it to the peers it uses.
// An area's adapter is built just before the area; a peer built later is reached through the areas at call time.
#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/live/app_seams.h"
#include "app/core/live/main_config_owner.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/settings/settings_view.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/db.h"
#include "app/core/summaries/prompts.h"
#include "app/core/support/logging.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "app/core/windows/control_bridge.h"
#include "app/core/windows/live_beat_seam.h"
#include "app/core/windows/main/tail_flush_window.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_areas.h"
#include "app/core/windows/main_window_platform.h"
#include "app/core/windows/main_window_saved_view.h"
#include "app/core/windows/quit_guard.h"
#include "app/core/windows/window_commands.h"
#include "app/core/windows/window_toolbar.h"
#include "app/core/windows/wiring/area_services.h"
#include "app/core/windows/wiring/list_seams.h"
#include "app/core/windows/wiring/speaker_seams.h"
#include "app/core/windows/wiring/window_header_port.h"
#include "app/core/windows/wiring/window_hooks.h"
#include "app/core/windows/wiring/window_seams.h"

#include <span>
#include <utility>

namespace halvet {

MainWindowAreas::MainWindowAreas() = default;
// The member destructors are generated here, where quit_guard.h and window_commands.h are
// included. Keep those includes even if the code below stops naming the types.
MainWindowAreas::~MainWindowAreas() = default;

namespace {

using namespace windows::wiring;

// A builder that lives only for the MainWindow constructor's one statement. Callbacks that outlast
// it must not capture `this`: they bind the window with `&w = w`, or the areas through a local
// reference. Peers are passed in two ways. `*a.live` requires the area to be built already, since
// dereferencing a null unique_ptr is undefined; `a.live` passes the slot, which is read when the
// adapter is called. Before moving a step, check which form its arguments use.
class Assembly {
public:
    Assembly(MainWindow& window, MainWindowAreas& areas, MainWindowPlatform platform)
        : w(window), a(areas), p(std::move(platform)) {}

    // Fills the areas in this order; later areas read the earlier ones.
    void run() {
        // Comes first because the steps below use the clocks, the database opener, the window port
        // and the playback controller it sets.
        take_platform();
        build_list();
        build_control();
        // The global holds a weak handle and so does not keep the window alive. From here on the
        // window can be found through it although most areas are still null.
        entity::globals::set(ImportTarget{entity::weak(&w)});
        // Runs before load_persisted() so that the list is read from a store that has already been
        // pruned.
        windows::main::prune_ghost_speaker_rows(a.open_db, process_log());
        // The list's adapter was given `a.roster` while it was null, so the roster has to be in
        // place before the load below can reach it.
        build_roster();
        // The stored meetings, the tag library, the persons and every meeting's speaker names (so that a voice the
        // diarizer knows is shown by its person's name).
        a.list->load_persisted();
        // Later steps copy single members out of this clone. read_prefs() called above this line
        // would capture a null store and go on loading the preferences by itself.
        a.services = global_services::get().clone();
        build_tour();
        // The pointers wait in this builder until build_context() dereferences them.
        system_channel = a.services.app_state->ensure_channel(ChannelKind::System);
        mic_channel = a.services.app_state->ensure_channel(ChannelKind::Mic);
        // Must precede build_live(), which passes `a.warnings` on as a shared_ptr by value into
        // the seams.
        build_guards();
        build_live();
        build_views();
        // Needs the live control, roster, sessions and full record, and must precede
        // build_modes(), whose header adapter dereferences `a.corrections`.
        build_corrections();
        build_modes();
        build_context();
        build_frame();
        w.check_llm_key();
        // The newest meeting, once the live control holds the display priority a selection reads.
        a.list->show_latest_saved();
        // The handlers installed next dereference the quit guard, so it is built before them.
        build_quit_guard();
        // The areas are dereferenced here, while `a.occlusion` is passed as a slot because the
        // watch is only built further down.
        install_window_handlers({.window_port = *a.window_port,
                                 .state = a.state,
                                 .quit_guard = *a.quit_guard,
                                 .live = *a.live,
                                 .frame = *a.frame,
                                 .login_gate = *a.login_gate,
                                 .list = *a.list,
                                 .list_window = *list_seam,
                                 .sessions = *a.sessions,
                                 .roster = *a.roster,
                                 .open_db = a.open_db,
                                 .occlusion = a.occlusion,
                                 .window = w});
        build_session_io();
        // Summaries and chat refer to each other. The summary adapter takes the empty `a.chat`
        // slot, and build_chat() then dereferences the finished `a.summary`; swapping the two
        // calls would dereference null.
        build_summaries();
        build_chat();
        // This is the earliest place for the call, because input_owners() dereferences the chat,
        // which was built one step before.
        give_inputs_their_placeholders(input_owners());
        a.window_port->focus_root();
        // read_prefs() returns a reader and the second pair of parentheses calls it. The tour
        // check below reads `a.state.prefs`, so this assignment has to stay above it.
        a.state = windows::main::initial_window_state(read_prefs()(), *a.clock, *a.window_port);
        // Built before the subscription below, which dereferences it to apply changed preferences.
        a.prefs_seam = prefs_seam({.live = *a.live,
                                   .audio = *a.audio,
                                   .hud = *a.hud,
                                   .window_port = *a.window_port,
                                   .list = *a.list,
                                   .tour = *a.tour,
                                   .inputs = input_owners(),
                                   .check_llm_key = check_llm_key(),
                                   .window = w});
        // Subscribing this late means that a service change is handled with the live control,
        // login gate and preference adapter already built.
        subscribe_to_services({.services = a.services,
                               .state = a.state,
                               .live = *a.live,
                               .login_gate = *a.login_gate,
                               .prefs_seam = *a.prefs_seam,
                               .check_llm_key = check_llm_key(),
                               .window = w});
        build_tick();
        build_toolbar();
        // Reads the state assigned above. With `has_completed_tour_v2` true nothing is started and
        // `a.tour_start` keeps its default value.
        if (!a.state.prefs.has_completed_tour_v2) {
            a.tour_start = start_tour_after_construction(a.tour.get());
        }
        // The visibility question is asked of the window on each call, so the caption window does
        // not keep an answer from construction time.
        a.caption = caption_window({.prefs = a.services.prefs,
                                    .clock = *a.ui_clock,
                                    .live = *a.live,
                                    .list = *a.list,
                                    .main_visible = [&w = w] { return w.main_visible(); },
                                    .owner = w});
        a.hud->set_hud_window(a.caption);
        // Dereferences the caption window, so it must follow its construction. This also fills the
        // slot that the window handlers were given earlier.
        a.occlusion = watch_occlusion(
            {.clock = *a.ui_clock, .window_port = *a.window_port, .live = *a.live, .caption = *a.caption, .window = w});
        a.chat->reset_conversation();
        // Kept after build_summaries(), because it may run the owed extractions on `a.summary`.
        build_reconciliation();
        finish();
    }

private:
    std::function<AppPreferences()> read_prefs() const {
        // Captures the store handle, not the values, so each call returns a clone of the current
        // preferences. Without a store, each call loads them anew.
        return [prefs = a.services.prefs] { return prefs ? prefs->prefs().clone() : preferences::load(); };
    }

    // The window's operations across its areas, for the adapters that call them.
    std::function<bool()> start_listening() const {
        // Fixes the source to Manual. The control host does not use this helper, because it has to
        // pass on the source it was given.
        return [&w = w] { return w.start_listening(StartSource::Manual); };
    }
    std::function<SessionMode()> viewed_mode() const {
        // Only captures the window, so it can be handed out before the areas that the answer
        // depends on exist.
        return [&w = w] { return w.viewed_session_mode(); };
    }
    std::function<void()> check_llm_key() const {
        return [&w = w] { w.check_llm_key(); };
    }
    std::function<void()> toggle_assistant() const {
        return [&w = w] { w.toggle_assistant(); };
    }
    std::function<void(std::uint8_t)> open_settings_at() const {
        return [&w = w](std::uint8_t page) { w.open_settings_at(page); };
    }

    // The window's toast, for the areas that tell the user of a result.
    windows::wiring::Toast toast() const {
        // Goes through the window at call time, so an area built before the root or a sink is
        // ready can already hold it.
        return [&w = w](std::string text, ToastTone tone) { w.notify_toast(std::move(text), tone); };
    }

    // Replaces each missing part of the platform with its default. Parts that are moved out must
    // not be read from `p` again; `p.audio_system`, `p.runtime`, `p.login`, `p.tour`, `p.quit` and
    // `p.settings` are left for later steps.
    void take_platform() {
        a.ui_clock = p.ui_clock != nullptr ? p.ui_clock : &entity::system_ui_clock();
        // Keeps the address of the clock that is current at this moment; a different current clock
        // installed later is not followed.
        a.clock = p.clock != nullptr ? p.clock : &clock::current();
        a.open_db = p.open_db ? std::move(p.open_db) : std::function<Result<db::Connection>()>(db::open);
        a.env = p.env ? std::move(*p.env) : db::environment();
        a.window_port = p.window ? std::move(p.window) : std::make_shared<windows::main::DetachedWindowPort>();
        // The audio folder is looked up by meeting id when playback asks for it, so nothing about
        // a folder is fixed here.
        a.playback = std::make_unique<PlaybackController>(
            w, PlaybackServices::standard([](const std::string& id) { return db::find_session_audio_dir(id); }));
        a.player =
            std::make_unique<PlayerController>(w, *a.playback, p.player ? *p.player : PlayerServices::standard());
    }

    // The session list with its seam, the sessions over it, and the areas a selection reaches first.
    void build_list() {
        // Only the playback exists at this point. The other peers are passed as slots, which is
        // how the list can reach areas that are themselves built on the list.
        auto seam = std::make_unique<ListSeam>(ListPeers{.playback = *a.playback,
                                                         .list = a.list,
                                                         .search = a.search,
                                                         .sessions = a.sessions,
                                                         .full_record = a.full_record,
                                                         .roster = a.roster,
                                                         .live = a.live,
                                                         .saved_view = a.saved_view,
                                                         .chat = a.chat,
                                                         .frame = a.frame,
                                                         .tour = a.tour});
        // Keeps the concrete type before ownership moves to `a.list_seam`, which knows it only as
        // a SessionListWindow. Moving the unique_ptr does not move the object, so the pointer
        // stays valid.
        list_seam = seam.get();
        a.list_seam = std::move(seam);
        // The same adapter is passed twice because it fills two separate roles for the controller.
        a.list = std::make_unique<SessionListController>(*list_seam, *list_seam, SessionListServices::standard());
        auto sessions = std::make_shared<ListedWindowSessions>(*a.list);
        // Kept under its concrete type so that build_views() can set `live_view` on it, a member
        // reached here through the derived class.
        listed = sessions.get();
        a.sessions = std::move(sessions);
        a.search = std::make_unique<SearchController>(search_services({.list_window = *list_seam,
                                                                       .list = a.list,
                                                                       .roster = a.roster,
                                                                       .live = a.live,
                                                                       .full_record = a.full_record,
                                                                       .window = w}));
        // Dereferences list, sessions and search, so it has to follow them in this function. The
        // name reload captures the raw adapter pointer, which is valid because `list_seam` is
        // declared before `meetings` and is destroyed after it.
        a.meetings = std::make_unique<MeetingsController>(
            *a.list, *a.sessions,
            MeetingsServices::standard(
                meetings_window({.playback = *a.playback,
                                 .list = *a.list,
                                 .search = *a.search,
                                 .full_record = a.full_record,
                                 .live = a.live,
                                 .summary = a.summary,
                                 .frame = a.frame,
                                 .chat = a.chat,
                                 .reload_speaker_names = [seam = list_seam] { seam->reload_speaker_names(false); },
                                 .toast = toast(),
                                 .window = w})));
        a.full_record = std::make_unique<windows::main::FullRecordController>(
            w, *a.playback, *a.player,
            full_record_services({.sessions = *a.sessions, .list = *a.list, .live = a.live, .tour = a.tour}));
    }

    void build_control() {
        // Host and controller need each other: the host takes the still empty `a.control` slot,
        // and the controller is then built on the finished host.
        a.control_host = std::make_unique<WindowControlHost>(WindowControlPeers{
            .services = a.services,
            .list = *a.list,
            .live = a.live,
            .control = a.control,
            .summary = a.summary,
            .start_listening = [&w = w](StartSource source) { return w.start_listening(source); },
            .window = w,
        });
        a.control = std::make_unique<ControlController>(*a.control_host);
    }

    void build_roster() {
        // A capture by reference of this local refers to the MainWindowAreas object itself, so the
        // callbacks stay valid after this function and the builder are gone. Using `a` directly
        // would capture `this`.
        MainWindowAreas& areas = a;
        speakers = std::make_shared<RosterLiveSpeakers>(SpeakerRosterServices::standard(
            [&areas](ChannelKind kind) -> const ChannelManager* { return areas.services.app_state->channel(kind); },
            [&areas] {
                // The roster is in use before build_live() runs, so a null live control gives an
                // empty list. The channel callback above has no such branch and needs
                // `services.app_state` to be filled.
                return areas.live ? areas.live->live_transcript_bindings() : std::vector<TranscriptTurnBinding>{};
            },
            [&areas] {
                // Selects the turn set by the configured priority and returns a view, not a copy.
                // The caller should finish with the span before the live turns change. The
                // explicit type gives both branches of the conditional one type.
                return areas.live ? std::span<const Turn>(
                                        live_set(areas.live->state().live_sets, areas.live->config().priority).turns)
                                  : std::span<const Turn>();
            },
            [](std::string_view speaker_id) { return voiceprint::seeded_identity_from_sid(speaker_id); }));
        // Points into the object owned by `speakers`; the pointer is good only while some copy of
        // that shared_ptr remains.
        a.roster = &speakers->roster();
    }

    void build_tour() {
        // The live control, header, toolbar and frame are not built yet and are passed as slots;
        // the list and the full record are ready and are dereferenced.
        a.tour_seam = tour_seam({.live = a.live,
                                 .header = a.header,
                                 .toolbar = a.toolbar,
                                 .frame = a.frame,
                                 .list = *a.list,
                                 .full_record = *a.full_record,
                                 .open_settings_at = open_settings_at(),
                                 .window = w});
        // A platform may replace the whole set of services. In the standard set only
        // `install_virtual_mic` is taken from the settings services, so the tour and the settings
        // install the device through the same function.
        tour::TourServices services =
            p.tour ? std::move(*p.tour)
                   : tour::TourServices::standard(a.services.prefs, a.services.secrets, a.services.routing_probe,
                                                  SettingsServices::standard(p.audio_system).install_virtual_mic);
        // Fills only what was left unset. For example, a platform that brings its own tour
        // services without a clock still gets the window's ui clock, and both then run on the same
        // time.
        if (services.clock == nullptr) {
            services.clock = a.ui_clock;
        }
        if (services.runtime == nullptr) {
            services.runtime = p.runtime;
        }
        a.tour = std::make_unique<tour::TourController>(*a.tour_seam, std::move(services));
    }

    // The sign-in gate and the warning banners that guard a recording.
    void build_guards() {
        // Built first because the warnings controller below dereferences it.
        a.login_gate = std::make_unique<windows::main::LoginGate>(
            p.login ? std::move(*p.login) : windows::main::LoginGateServices::standard());
        a.warnings_seam = warnings_seam({
            .live = a.live,
            .routing_probe = a.services.routing_probe,
            .state = a.state,
            .open_settings_at = open_settings_at(),
        });
        a.warnings = std::make_shared<windows::main::WarningsController>(*a.warnings_seam, *a.login_gate);
    }

    void build_live() {
        MainWindowAreas& areas = a;
        // The session hooks are set before the live control receives `a.sessions`, so they are in
        // place for its first call.
        a.sessions->on_redraw = [&w = w] { w.notify(); };
        // The capture copies the shared_ptr, which makes the sessions one of the owners that keep
        // the roster alive after assembly.
        a.sessions->person_names_source = [speakers = speakers] { return speakers->roster().state().persons; };
        a.sessions->on_forget_audio = [&areas](const std::string& id) { areas.playback->remove_audio(id); };
        a.audio = std::make_shared<ProcessAudioControl>(p.audio_system, a.services.routing_probe.get());
        // The mode callback reads `areas.live` without a null test, so it must not be called
        // before the live control is created at the end of this function.
        tail_flush =
            std::make_shared<WindowTailFlush>(a.sessions, *a.meetings, [&areas] { return areas.live->config().mode; });
        // The channel host delivers both channels' events to the live control from here on.
        LiveSeams seams{
            .channels = std::make_shared<AppStateChannelHost>(a.services.app_state, &w),
            .recorders = std::make_shared<MeetingRecorders>(),
            .voiceprints = std::make_shared<SessionVoiceprints>(),
            .analytics = std::make_shared<ProcessAnalytics>(),
            .login = std::make_shared<StoredCredentialsProbe>(),
            .env = std::make_shared<ProcessLiveEnv>(),
            .audio = a.audio,
            .window = a.sessions,
            .warnings = a.warnings,
            .speakers = speakers,
            .prefs = read_prefs(),
            .account = sorvi_auth::shared_token_source(),
            .tail_flush = {.window = tail_flush},
            .speaker_data = std::make_shared<AppStateSpeakerData>(a.services.app_state),
            .saved = a.sessions,
            .follow_ups =
                live_follow_ups({.live = a.live, .summary = a.summary, .reconciliation = a.reconciliation}, speakers),
        };
        // The live control gets the same clocks and environment as the window, so a platform that
        // replaces them replaces them for both.
        seams.clock = a.clock;
        seams.ui_clock = a.ui_clock;
        seams.environment = a.env;
        seams.tail_flush.summarize_window = summarize_tail_window;
        // The configuration is made from the preferences as they are now, while the seams carry a
        // reader for later values. The seams are moved and must not be used afterwards.
        a.live = std::make_unique<LiveSessionController>(std::move(seams), main_config_from(read_prefs()()));
        // Set after construction because the action calls back into the controller itself, which
        // it finds through the areas.
        a.live->set_end_session_action([&areas] { areas.live->end_and_save_session(); });
    }

    // The live transcript, the caption window's controller and the saved meeting's centre pane.
    void build_views() {
        MainWindowAreas& areas = a;
        // The live view is built before the corrections window and the HUD that its callbacks
        // reach. `live_target` tests for the missing window and answers false; `set_font_scale`
        // has no test and relies on the HUD built next.
        a.live_view = std::make_unique<windows::main::LiveViewController>(windows::main::LiveViewServices{
            .live = *a.live,
            .clock = *a.ui_clock,
            .prefs = a.services.prefs,
            .roster = a.roster,
            .live_target = [&areas] { return areas.corrections_window && areas.corrections_window->live_target(); },
            .channel_of = [&areas](ChannelKind kind) -> const ChannelManager* {
                return areas.services.app_state->channel(kind);
            },
            .set_system_tts_enabled = [app = a.services.app_state](bool on) { app->set_system_tts_enabled(on); },
            .set_segmentation_mode = [app =
                                          a.services.app_state](SegmentationMode m) { app->set_segmentation_mode(m); },
            .set_font_scale = [&areas](float scale) { areas.hud->set_font_scale(scale); },
        });
        // Closes the loop with the live view: text ranges and the priority flip go back to it,
        // while font scale changes come from it. `a.roster` must already be set, as its value is
        // handed over here.
        a.hud = std::make_unique<windows::hud::HudController>(windows::hud::HudServices{
            .live = *a.live,
            .prefs = a.services.prefs,
            .window = *a.window_port,
            .roster = a.roster,
            .text_ranges = [&areas](const std::vector<Turn>& rows) { return areas.live_view->text_ranges(rows); },
            .flip_priority = [&areas] { areas.live_view->toggle_display_priority(); },
            .show_live_meeting = [&w = w] { w.show_live_meeting(); },
            .notify = [&w = w] { w.notify(); },
        });
        // The sessions were created in build_list(), long before there was a live view, so the
        // link is added now.
        listed->live_view = a.live_view.get();
        // The summary is passed as a slot because build_summaries() runs later; the other areas
        // named here are dereferenced and have to exist.
        a.saved_view_window = std::make_unique<MainWindowSavedView>(MainWindowSavedViewPeers{
            .sessions = *a.sessions,
            .list = *a.list,
            .live = *a.live,
            .full_record = *a.full_record,
            .meetings = *a.meetings,
            .summary = a.summary,
            .prefs = a.state.prefs,
            .viewed_mode = viewed_mode(),
        });
        a.saved_view = std::make_unique<windows::main::SavedViewController>(*a.saved_view_window);
    }

    void build_corrections() {
        MainWindowAreas& areas = a;
        // The selected meeting is read from the list on each call, so a correction follows the
        // selection and not the meeting shown at start-up.
        a.corrections_window = std::make_unique<windows::main::WindowCorrections>(
            *a.live, *a.roster, *a.sessions, *a.meetings, [&areas] { return areas.list->state().selected_id; },
            windows::main::full_record_turns(*a.full_record));
        a.corrections = std::make_unique<SpeakerCorrections>(
            *a.corrections_window, a.roster->pending_rename(),
            CorrectionServices{
                .clock = a.clock, .ui_clock = a.ui_clock, .writes = nullptr, .track = {}, .log = nullptr});
        a.speaker_review = std::make_unique<SpeakerReview>(*a.corrections_window, *a.corrections);
        // Suggestions are computed when the menu asks, from the roster's state at that time, so
        // they are not fixed at construction.
        a.correction_actions = std::make_unique<CorrectionMenuActions>(*a.corrections_window, *a.corrections, [&areas] {
            return windows::main::identity_suggestions(areas.services.app_state.get(), areas.roster->state());
        });
        // The tail flush and the live control were created before the corrections, which depend on
        // the live control. These two setters complete the cycle; leaving one out would leave that
        // object without its corrections.
        tail_flush->set_corrections(a.corrections.get());
        a.live->set_corrections(a.corrections.get());
    }

    // The meeting modes and the meeting header over them.
    void build_modes() {
        // Frame and header are slots because both are built later, the header a few lines below on
        // top of `a.modes`.
        a.mode_seam = mode_seam({.live = *a.live,
                                 .tour = *a.tour,
                                 .hud = *a.hud,
                                 .frame = a.frame,
                                 .header = a.header,
                                 .start_listening = start_listening(),
                                 .window = w});
        a.modes = std::make_unique<windows::main::ModeController>(*a.mode_seam);
        // Summary, session input and output, and frame come later and are passed as slots.
        // Everything dereferenced here limits how early this step can run, above all `a.modes` and
        // `a.corrections`.
        a.header_port = std::make_unique<WindowHeaderPort>(HeaderPeers{
            .live = *a.live,
            .list = *a.list,
            .sessions = *a.sessions,
            .roster = *a.roster,
            .meetings = *a.meetings,
            .modes = *a.modes,
            .hud = *a.hud,
            .tour = *a.tour,
            .corrections = *a.corrections,
            .summary = a.summary,
            .session_io = a.session_io,
            .frame = a.frame,
            .viewed_mode = viewed_mode(),
            .toggle_assistant = toggle_assistant(),
            .window = w,
        });
        a.header = std::make_unique<windows::main::detail::DetailHeaderController>(
            *a.header_port, windows::main::detail::DetailHeaderServices{.prefs = a.services.prefs});
    }

    void build_context() {
        // The inner braces build a temporary because std::make_unique cannot forward designated
        // initializers. Both channel pointers are dereferenced, so ensure_channel() must have run
        // for each kind.
        a.context = std::make_unique<windows::main::MainWindowContext>(windows::main::MainWindowContext{
            .services = a.services,
            .system_channel = *system_channel,
            .mic_channel = *mic_channel,
            .ui_clock = *a.ui_clock,
            .clock = *a.clock,
            .env = a.env,
            .open_db = a.open_db,
            .window = *a.window_port,
            .notify = [&w = w] { w.notify(); },
            .live_window = *a.sessions,
            .saved_meetings = *a.sessions,
        });
    }

    void build_frame() {
        MainWindowAreas& areas = a;
        // Taken exactly as the platform gives it; unlike the clocks and the window port, it gets
        // no fallback here.
        a.settings_windows = std::move(p.settings);
        a.frame = std::make_unique<windows::main::FrameController>(windows::main::FrameServices{
            .clock = *a.ui_clock,
            .window = *a.window_port,
            .prefs = a.services.prefs,
            .guards = *a.warnings,
            .keep_chat_at_end =
                [&areas] {
                    // The frame exists well before build_chat(), so a request in between finds a
                    // null chat and does nothing.
                    if (areas.chat) {
                        // Keeps the horizontal position and changes only the vertical one, which
                        // is pinned to the end.
                        areas.chat->set_chat_scroll(areas.chat->state().chat_scroll_x, assistant::kChatScrollEnd);
                    }
                },
            .notify = [&w = w] { w.notify(); },
        });
        a.frame->start_bounds_loop();
        // The hook carries text alone, so the tone is fixed to Info here.
        a.sessions->on_info_toast = [&w = w](std::string text) { w.notify_toast(std::move(text), ToastTone::Info); };
    }

    void build_quit_guard() {
        MainWindowAreas& areas = a;
        // The guard receives questions, not values, so it sees the state at the moment it asks.
        // Listening and running saves are separate questions because the live control tracks them
        // separately. Without a quit action from the platform, quitting ends the event loop.
        a.quit_guard = std::make_unique<QuitGuard>(
            *a.ui_clock, QuitServices{
                             .listening = [&areas] { return areas.live->state().listening; },
                             .end_and_save = [&areas] { areas.live->end_and_save_session(); },
                             .saves_running = [&areas] { return areas.live->end_work()->running(); },
                             .quit = p.quit ? std::move(p.quit) : [] { end_event_loop(); },
                         });
    }

    void build_session_io() {
        a.panels = std::make_unique<DeferredPathPrompt>();
        a.revealer = std::make_unique<DeferredFileRevealer>();
        a.session_io = std::make_unique<SessionIoController>(
            session_io_window({.list = *a.list,
                               .live = *a.live,
                               .prefs = a.services.prefs,
                               .person_names = [seam = list_seam] { return seam->person_names(); },
                               .toast = toast(),
                               .window = w}),
            *a.panels, *a.revealer, a.env);
    }

    // The meeting summaries and the live beats that feed them.
    void build_summaries() {
        a.summary_window = summary_seam(
            {.list = *a.list, .sessions = *a.sessions, .meetings = *a.meetings, .chat = a.chat, .window = w});
        // One title port serves both the summaries and the live beats, so the two reach the live
        // meeting's title by the same route. It must be built before either of them.
        a.live_title = live_title_seam(*a.live, *a.sessions);
        a.summary = std::make_unique<halvet::summaries::SummaryController>(*a.summary_window, *a.live_title,
                                                                           halvet::summaries::SummaryDeps::standard());
        // Takes its own share of the speakers, so the roster stays alive for the beats as well.
        a.live_beats = std::make_unique<LiveBeatSeam>(*a.live, speakers, *a.live_title, *a.corrections);
        a.beats = std::make_unique<halvet::summaries::LiveBeats>(*a.summary_window, *a.live_beats,
                                                                 halvet::summaries::LiveBeatDeps{});
    }

    void build_chat() {
        MainWindowAreas& areas = a;
        a.chat_window = chat_seam({.sessions = *a.sessions,
                                   .live = *a.live,
                                   .frame = *a.frame,
                                   .list = *a.list,
                                   .summary = *a.summary,
                                   .meetings = *a.meetings,
                                   .window = w});
        // The answer callback names the very chat that is built from these services. It captures
        // the areas and finds the controller when called, so it must not run before the assignment
        // below.
        assistant::ChatServices services = assistant::ChatServices::standard(
            [&areas](assistant::ChatAnswerStart start) { areas.chat->answer(std::move(start)); });
        services.clock = a.ui_clock;
        a.chat = std::make_unique<assistant::ChatController>(*a.chat_window, std::move(services));
    }

    void build_tick() {
        // Every area here is dereferenced, which places this step after the live beats and the
        // tour. `a.frames` is an ordinary member and needs no build step.
        a.tick_seam = tick_seam({.live = *a.live,
                                 .list = *a.list,
                                 .player = *a.player,
                                 .playback = *a.playback,
                                 .full_record = *a.full_record,
                                 .sessions = *a.sessions,
                                 .tour = *a.tour,
                                 .beats = *a.beats,
                                 .frames = a.frames,
                                 .window = w});
        // The volume callback holds its own share of the audio control, the same object the live
        // control uses.
        a.tick = std::make_unique<windows::main::TickController>(
            *a.ui_clock, *a.tick_seam, [audio = a.audio] { return audio->default_input_volume(); }, p.runtime);
        // Kept apart from construction, so the ticks begin only once `a.tick` is assigned.
        a.tick->start();
    }

    // The window's own commands, then the toolbar over them.
    void build_toolbar() {
        // The start and assistant callbacks go through the window, so a command takes the same
        // path as the other areas that hold these helpers.
        a.commands = std::make_unique<windows::WindowCommands>(windows::WindowCommandsPeers{
            .live = *a.live,
            .tour = *a.tour,
            .frame = *a.frame,
            .list = *a.list,
            .search = *a.search,
            .session_io = *a.session_io,
            .meetings = *a.meetings,
            .modes = *a.modes,
            .login_gate = *a.login_gate,
            .clock = *a.clock,
            .start_listening = start_listening(),
            .toggle_assistant = toggle_assistant(),
            .open_settings = [&w = w] { w.open_settings(); },
            .open_settings_at = open_settings_at(),
            .window = w,
        });
        // Dereferences the commands just built and the quit guard, so neither may move below this
        // point.
        a.toolbar_seam = std::make_unique<windows::WindowToolbar>(windows::WindowToolbarPeers{
            .search = *a.search,
            .frame = *a.frame,
            .list = *a.list,
            .live = *a.live,
            .warnings = *a.warnings,
            .services = a.services,
            .quit_guard = *a.quit_guard,
            .commands = *a.commands,
            .window_port = *a.window_port,
            .window = w,
        });
        a.toolbar = std::make_unique<windows::main::ToolbarController>(
            *a.toolbar_seam, windows::main::ToolbarServices{.read_input_devices = [system = p.audio_system] {
                // The devices are read anew on each call. With no audio system, a null `system`
                // gives an empty list instead of a dereference.
                return system ? coreaudio::list_input_capture_devices(*system) : std::vector<DeviceListing>{};
            }});
    }

    // The diarizers' final pass, resumed from start-up; then the summaries owed from before.
    void build_reconciliation() {
        // Fills the slot that the live control's follow-ups were given in build_live().
        a.reconciliation = std::make_unique<SpeakerReconciliationController>(
            reconciliation_seam({.sessions = *a.sessions, .live = *a.live, .roster = *a.roster, .window = w}));
        a.reconciliation->recover_final_session_reconciliations();
        // A fixture run generates no remote content; the debts wait for a regular start.
        if (!consented_system_audio_fixture::requested()) {
            // Needs the summary controller from build_summaries(), and follows the recovery call
            // above so that the unfinished speaker passes are taken up first.
            a.summary->run_owed_extractions();
        }
    }

    void finish() {
        // Set last so that a row click finds the areas it may act on already built. The list does
        // not own the port; the adapter is declared before the list and outlives it.
        a.list->set_click_port(list_seam);
        // A change in the list, the login gate or the warnings now notifies the whole window.
        // Observing only here means that the list's changes during assembly did not pass through
        // these observers.
        entity::observe(a.list.get(), &w, [&w = w] { w.notify(); });
        entity::observe(a.login_gate.get(), &w, [&w = w] { w.notify(); });
        entity::observe(a.warnings.get(), &w, [&w = w] { w.notify(); });
        // Comes after the observers, so a change it causes in the gate reaches the window.
        a.login_gate->refresh_facts();
    }

    // Dereferences all four areas, so it may be called only after build_chat(), the last of the
    // steps that create them.
    InputOwners input_owners() const {
        return {.summary = *a.summary, .meetings = *a.meetings, .search = *a.search, .chat = *a.chat};
    }

    MainWindow& w;
    MainWindowAreas& a;
    // Emptied piece by piece as the steps move parts out of it, so treat each moved part as
    // readable once.
    MainWindowPlatform p;
    // Owned by `a.list_seam`. The concrete type is needed for calls such as person_names() and for
    // use as the click port.
    ListSeam* list_seam = nullptr;
    ListedWindowSessions* listed = nullptr;
    // The first owner of the roster. Copies handed to the sessions, the live control and the beats
    // take over when this builder is destroyed.
    std::shared_ptr<RosterLiveSpeakers> speakers;
    // Kept between steps because build_live() creates it and build_corrections() completes it.
    std::shared_ptr<WindowTailFlush> tail_flush;
    ChannelManager* system_channel = nullptr;
    ChannelManager* mic_channel = nullptr;
};

}  // namespace

// Delegates with an empty platform, so each part falls back to what the assembly chooses for a
// missing one.
MainWindow::MainWindow(QObject* window) : MainWindow(window, MainWindowPlatform{}) {}

// The areas object is created in the initializer list because the assembly already calls window
// operations, such as check_llm_key(), that read it.
MainWindow::MainWindow(QObject* window, MainWindowPlatform platform)
    : Entity(window), m_areas(std::make_unique<MainWindowAreas>()) {
    // The builder is a temporary and is destroyed at the end of this statement; what remains is in
    // the areas and in the callbacks. It runs in the constructor body, after the Entity base is
    // complete, so the window can already be observed and weakly referenced.
    Assembly(*this, *m_areas, std::move(platform)).run();
}

}  // namespace halvet
