#include "app/core/windows/wiring/window_hooks.h"

#include "app/core/live/app_seams.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/session_writes.h"
#include "app/core/summaries/prompts.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main/list/viewed_meeting.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/quit_guard.h"
#include "app/core/windows/wiring/window_seams.h"

#include <string>
#include <utility>
#include <vector>

namespace halvet::windows::wiring {

namespace {

// The shown meeting's speakers as stored, unless the window changed them while the read waited: its own change is
// newer, and its write follows.
entity::Task adopt_stored_speakers(entity::Weak<MainWindow> weak, std::string id, std::vector<Speaker> before,
                                   entity::ReplyReceiver<Result<std::vector<Speaker>>> receiver) {
    auto speakers = co_await std::move(receiver);
    MainWindow* window = weak.upgrade();
    if (window == nullptr || !speakers) {
        co_return;
    }
    if (!*speakers) {
        log::warn("main", "reload speakers of {}: {}", id, speakers->error());
        co_return;
    }
    Session& viewed = window->sessions().viewed;
    if (viewed.id == id && viewed.speakers == before && viewed.speakers != **speakers) {
        viewed.speakers = std::move(**speakers);
        window->notify();
    }
}

// The window became active: names changed elsewhere are picked up, then it counts as visible.
void on_activated(MainWindow& window, MainWindowAreas& areas) {
    // A sign-in finished or a key saved in another program shows at once.
    areas.login_gate->refresh_facts();
    areas.list_seam->reload_speaker_names(false);
    const Session& viewed = areas.sessions->viewed;
    if (!viewed.id.empty() && areas.list->find_record(viewed.id) != nullptr) {
        // Read behind the meeting's queued writes: a correction chosen from a menu is still on its way to the store
        // when the menu's closing activates the window.
        auto [sender, receiver] = entity::reply_channel<Result<std::vector<Speaker>>>();
        // The speakers come back through `sender`; the queue's own receiver is not needed.
        (void)db::session_writes().submit(
            viewed.id, [open = areas.open_db, id = viewed.id, persons = areas.list_seam->person_names(),
                        sender = std::move(sender)]() mutable {
                auto conn = open();
                sender.send(conn ? list::read_shown_speakers(*conn, id, persons)
                                 : Result<std::vector<Speaker>>(err(conn.error())));
                return true;
            });
        adopt_stored_speakers(entity::weak(&window), viewed.id, viewed.speakers, std::move(receiver)).detach();
    }
    areas.roster->refresh_person_names();
    window.notify();
    if (areas.occlusion) {
        areas.occlusion->activated();
    }
}

// The store's preferences against the window's copy: each changed step applied, one redraw.
void apply_preferences(MainWindowAreas& areas) {
    AppPreferences next = areas.services.prefs->prefs().clone();
    const AppPreferences old = std::exchange(areas.state.prefs, next);
    windows::main::apply_prefs_changes(old, next, areas.live->config_owner(), *areas.prefs_seam);
}

windows::hud::HudFacts hud_facts(const MainWindow& window, const MainWindowAreas& areas) {
    const SessionListState& list = areas.list->state();
    return windows::hud::HudFacts{
        .listening = areas.live->state().listening,
        .main_visible = window.main_visible(),
        .live_view = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
        .hud_enabled = areas.live->config().hud_enabled,
    };
}

// The products extraction of a live meeting just saved, with the window's projection of its speakers.
void spawn_live_products_extraction(MainWindowAreas& areas, ProductsExtractionInput input,
                                    const SpeakerMap& speaker_map) {
    const LiveSessionState& live = areas.live->state();
    const MainConfig& config = areas.live->config();
    const SpeakerTimeline* timeline = live.timeline ? &*live.timeline : nullptr;
    halvet::summaries::ExtractInputs inputs;
    inputs.rolling_gist = std::move(input.beats_text);
    inputs.tag_names = std::move(input.existing_tags);
    inputs.speakers = std::move(input.speakers);
    inputs.labels = speaker_consumers::localized_speaker_consumer_labels();
    inputs.no_content_message = std::move(input.no_content_text);
    inputs.empty_result_message = std::move(input.empty_result_text);
    inputs.live = halvet::summaries::LiveExtractTurns{
        .translation = std::move(input.translation_turns),
        .source = std::move(input.source_turns),
        .projection = halvet::main::live_speaker_consumer_projection(speaker_map, config.mode, timeline, live.overrides,
                                                                     config.priority),
    };
    inputs.output_lang = std::string(summaries::ai_output_lang());
    areas.summary->spawn_products_extraction(input.session_id, std::move(inputs));
}

}  // namespace

void install_window_handlers(MainWindow& window, MainWindowAreas& areas) {
    // A recording goes on behind a minimised window: the caption window takes over when it is hidden. A quitting
    // application has saved the meeting already.
    areas.window_port->on_close_requested([weak = entity::weak(&window), &areas] {
        MainWindow* self = weak.upgrade();
        if (self == nullptr || areas.quit_guard->quitting()) {
            return true;
        }
        if (areas.live->state().listening) {
            areas.window_port->minimize();
            self->notify();
            return false;
        }
        areas.frame->persist_main_window_bounds();
        return true;
    });
    areas.window_port->on_activation_changed([weak = entity::weak(&window), &areas](bool active) {
        MainWindow* self = weak.upgrade();
        if (self == nullptr) {
            return;
        }
        areas.state.window_active = active;
        if (active) {
            on_activated(*self, areas);
        } else {
            areas.frame->persist_main_window_bounds();
        }
    });
    // The window's key bindings live on the root: focus must never rest nowhere.
    areas.window_port->on_focus_lost([weak = entity::weak(&window), &areas] {
        if (weak.upgrade() != nullptr) {
            areas.window_port->focus_root();
        }
    });
}

void subscribe_to_services(MainWindow& window, MainWindowAreas& areas) {
    const GlobalServices& services = areas.services;
    if (services.secrets) {
        entity::subscribe(services.secrets.get(), &window, [&window, &areas](const SecretsEvent&) {
            window.check_llm_key();
            areas.login_gate->refresh_facts();
            window.notify();
        });
    }
    if (services.routing_probe) {
        entity::subscribe(services.routing_probe.get(), &window, [&window, &areas](const RoutingEvent&) {
            areas.live->sync_aec_arming(false);
            window.notify();
        });
    }
    if (services.prefs) {
        entity::subscribe(services.prefs.get(), &window, [&areas](const PreferencesEvent&) {
            apply_preferences(areas);
            areas.login_gate->refresh_facts();
        });
    }
    if (services.updater) {
        entity::subscribe(services.updater.get(), &window, [&window](const UpdaterEvent&) { window.notify(); });
    }
}

void install_caption_window(MainWindow& window, MainWindowAreas& areas) {
    areas.caption = std::make_shared<windows::hud::CaptionWindowController>(windows::hud::CaptionWindowServices{
        .prefs = areas.services.prefs,
        .clock = *areas.ui_clock,
        .owner = &window,
        .facts = [&window, &areas] { return hud_facts(window, areas); },
        .layout = [&areas] { return windows::main::caption_layout(areas.live->config()); },
        .end_and_save = [&areas] { areas.live->end_and_save_session(); },
    });
    areas.hud->set_hud_window(areas.caption);
}

void watch_occlusion(MainWindow& window, MainWindowAreas& areas) {
    areas.occlusion = std::make_unique<windows::main::OcclusionWatch>(
        *areas.ui_clock, windows::main::window_probe(*areas.window_port),
        [&areas] {
            const windows::hud::HudState& hud = areas.caption->state();
            return windows::main::OcclusionContext{.listening = areas.live->state().listening,
                                                   .hud_open = hud.hud_window.has_value(),
                                                   .hud_open_pending = hud.hud_open_pending};
        },
        [&window] { window.notify(); });
    areas.occlusion->start(areas.window_port->is_visible());
    // A meeting starts and ends with a notification: the watch follows it, and sleeps while none records. The
    // caption window then follows the verdict, listening or not.
    entity::observe(&window, &window, [&areas] {
        areas.occlusion->sync();
        areas.caption->sync();
    });
}

entity::Task start_tour_after_construction(entity::Weak<MainWindow> weak) {
    // A task's first step runs from the event loop, so the constructor has returned by then.
    if (MainWindow* window = weak.upgrade()) {
        window->tour().start_tour();
    }
    co_return;
}

std::shared_ptr<WindowFollowUps> live_follow_ups(MainWindowAreas& areas, std::shared_ptr<LiveSpeakers> speakers) {
    auto follow_ups = std::make_shared<WindowFollowUps>();
    follow_ups->on_products_extraction = [&areas, speakers](ProductsExtractionInput input) {
        spawn_live_products_extraction(areas, std::move(input), speakers->speaker_map());
    };
    follow_ups->on_cancel_extraction = [&areas](const std::string& id) { areas.summary->cancel_extraction(id); };
    follow_ups->on_reconciliation = [&areas](std::string id, ReconciliationInput input,
                                             FinalSessionReconciliationCapture capture, std::shared_ptr<void> running) {
        areas.reconciliation->spawn_final_session_reconciliation(std::move(id), input, std::move(capture),
                                                                 std::move(running));
    };
    return follow_ups;
}

}  // namespace halvet::windows::wiring
