#include "app/core/windows/wiring/window_hooks.h"

#include "app/core/live/app_seams.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/session_writes.h"
#include "app/core/summaries/prompts.h"
#include "app/core/support/logging.h"
#include "app/core/windows/main/list/viewed_meeting.h"
#include "app/core/windows/quit_guard.h"
#include "app/core/windows/wiring/window_seams.h"

#include <string>
#include <utility>
#include <vector>

namespace halvet::windows::wiring {

namespace {

// The shown meeting's speakers as stored, unless the window changed them while the read waited: its own change is
// newer, and its write follows.
entity::Task adopt_stored_speakers(entity::Weak<entity::Entity> weak, WindowSessions& sessions, std::string id,
                                   std::vector<Speaker> before,
                                   entity::ReplyReceiver<Result<std::vector<Speaker>>> receiver) {
    auto speakers = co_await std::move(receiver);
    entity::Entity* window = weak.upgrade();
    if (window == nullptr || !speakers) {
        co_return;
    }
    if (!*speakers) {
        log::warn("main", "reload speakers of {}: {}", id, speakers->error());
        co_return;
    }
    Session& viewed = sessions.viewed;
    if (viewed.id == id && viewed.speakers == before && viewed.speakers != **speakers) {
        viewed.speakers = std::move(**speakers);
        window->notify();
    }
}

// The window became active: names changed elsewhere are picked up, then it counts as visible.
void on_activated(const WindowHandlerPeers& peers) {
    // A sign-in finished or a key saved in another program shows at once.
    peers.login_gate.refresh_facts();
    peers.list_window.reload_speaker_names(false);
    const Session& viewed = peers.sessions.viewed;
    if (!viewed.id.empty() && peers.list.find_record(viewed.id) != nullptr) {
        // Read behind the meeting's queued writes: a correction chosen from a menu is still on its way to the store
        // when the menu's closing activates the window.
        auto [sender, receiver] = entity::reply_channel<Result<std::vector<Speaker>>>();
        // The speakers come back through `sender`; the queue's own receiver is not needed.
        (void)db::session_writes().submit(
            viewed.id, [open = peers.open_db, id = viewed.id, persons = peers.list_window.person_names(),
                        sender = std::move(sender)]() mutable {
                auto conn = open();
                sender.send(conn ? list::read_shown_speakers(*conn, id, persons)
                                 : Result<std::vector<Speaker>>(err(conn.error())));
                return true;
            });
        adopt_stored_speakers(entity::weak(&peers.window), peers.sessions, viewed.id, viewed.speakers,
                              std::move(receiver))
            .detach();
    }
    peers.roster.refresh_person_names();
    peers.window.notify();
    if (peers.occlusion) {
        peers.occlusion->activated();
    }
}

// The store's preferences against the window's copy: each changed step applied, one redraw.
void apply_preferences(const ServicePeers& peers) {
    AppPreferences next = peers.services.prefs->prefs().clone();
    const AppPreferences old = std::exchange(peers.state.prefs, next);
    windows::main::apply_prefs_changes(old, next, peers.live.config_owner(), peers.prefs_seam);
}

windows::hud::HudFacts hud_facts(const CaptionPeers& peers) {
    const SessionListState& list = peers.list.state();
    return windows::hud::HudFacts{
        .listening = peers.live.state().listening,
        .main_visible = peers.main_visible(),
        .live_view = !list.session_rows.empty() && list.selected_id == list.session_rows.front().id,
        .hud_enabled = peers.live.config().hud_enabled,
    };
}

// The products extraction of a live meeting just saved, with the window's projection of its speakers.
void spawn_live_products_extraction(const LiveSessionController& live_session,
                                    halvet::summaries::SummaryController& summary, ProductsExtractionInput input,
                                    const SpeakerMap& speaker_map) {
    const LiveSessionState& live = live_session.state();
    const MainConfig& config = live_session.config();
    const SpeakerTimeline* timeline = live.timeline ? &*live.timeline : nullptr;
    halvet::summaries::ExtractInputs inputs;
    inputs.rolling_gist = std::move(input.beats_text);
    inputs.tag_names = std::move(input.existing_tags);
    inputs.speakers = std::move(input.speakers);
    inputs.labels = speakers::localized_speaker_consumer_labels();
    inputs.no_content_message = std::move(input.no_content_text);
    inputs.empty_result_message = std::move(input.empty_result_text);
    inputs.live = halvet::summaries::LiveExtractTurns{
        .translation = std::move(input.translation_turns),
        .source = std::move(input.source_turns),
        .projection = halvet::speakers::live_speaker_consumer_projection(speaker_map, config.mode, timeline,
                                                                         live.overrides, config.priority),
    };
    inputs.output_lang = std::string(summaries::ai_output_lang());
    summary.spawn_products_extraction(input.session_id, std::move(inputs));
}

}  // namespace

void install_window_handlers(WindowHandlerPeers peers) {
    auto shared = std::make_shared<const WindowHandlerPeers>(std::move(peers));
    const WindowHandlerPeers& p = *shared;
    // A recording goes on behind a minimised window: the caption window takes over when it is hidden. A quitting
    // application has saved the meeting already.
    p.window_port.on_close_requested([weak = entity::weak(&p.window), shared] {
        entity::Entity* self = weak.upgrade();
        if (self == nullptr || shared->quit_guard.quitting()) {
            return true;
        }
        if (shared->live.state().listening) {
            shared->window_port.minimize();
            self->notify();
            return false;
        }
        shared->frame.persist_main_window_bounds();
        return true;
    });
    p.window_port.on_activation_changed([weak = entity::weak(&p.window), shared](bool active) {
        if (weak.upgrade() == nullptr) {
            return;
        }
        shared->state.window_active = active;
        if (active) {
            on_activated(*shared);
        } else {
            shared->frame.persist_main_window_bounds();
        }
    });
    // The window's key bindings live on the root: focus must never rest nowhere.
    p.window_port.on_focus_lost([weak = entity::weak(&p.window), &port = p.window_port] {
        if (weak.upgrade() != nullptr) {
            port.focus_root();
        }
    });
}

void subscribe_to_services(ServicePeers peers) {
    auto shared = std::make_shared<const ServicePeers>(std::move(peers));
    const ServicePeers& p = *shared;
    entity::Entity* window = &p.window;
    if (p.services.secrets) {
        entity::subscribe(p.services.secrets.get(), window, [shared](const SecretsEvent&) {
            shared->check_llm_key();
            shared->login_gate.refresh_facts();
            shared->window.notify();
        });
    }
    if (p.services.routing_probe) {
        entity::subscribe(p.services.routing_probe.get(), window, [shared](const RoutingEvent&) {
            shared->live.sync_aec_arming(false);
            shared->window.notify();
        });
    }
    if (p.services.prefs) {
        entity::subscribe(p.services.prefs.get(), window, [shared](const PreferencesEvent&) {
            apply_preferences(*shared);
            shared->login_gate.refresh_facts();
        });
    }
    if (p.services.updater) {
        entity::subscribe(p.services.updater.get(), window, [window](const UpdaterEvent&) { window->notify(); });
    }
}

std::shared_ptr<hud::CaptionWindowController> caption_window(CaptionPeers peers) {
    auto shared = std::make_shared<const CaptionPeers>(std::move(peers));
    return std::make_shared<windows::hud::CaptionWindowController>(windows::hud::CaptionWindowServices{
        .prefs = shared->prefs,
        .clock = shared->clock,
        .owner = &shared->owner,
        .facts = [shared] { return hud_facts(*shared); },
        .layout = [&live = shared->live] { return windows::main::caption_layout(live.config()); },
        .end_and_save = [&live = shared->live] { live.end_and_save_session(); },
    });
}

std::unique_ptr<main::OcclusionWatch> watch_occlusion(OcclusionPeers peers) {
    auto occlusion = std::make_unique<windows::main::OcclusionWatch>(
        peers.clock, windows::main::window_probe(peers.window_port),
        [&live = peers.live, &caption = peers.caption] {
            const windows::hud::HudState& hud = caption.state();
            return windows::main::OcclusionContext{.listening = live.state().listening,
                                                   .hud_open = hud.hud_window.has_value(),
                                                   .hud_open_pending = hud.hud_open_pending};
        },
        [&window = peers.window] { window.notify(); });
    occlusion->start(peers.window_port.is_visible());
    // A meeting starts and ends with a notification: the watch follows it, and sleeps while none records. The
    // caption window then follows the verdict, listening or not.
    entity::observe(&peers.window, &peers.window, [watch = occlusion.get(), &caption = peers.caption] {
        watch->sync();
        caption.sync();
    });
    return occlusion;
}

entity::Task start_tour_after_construction(QPointer<tour::TourController> tour) {
    // A task's first step runs from the event loop, so the constructor has returned by then.
    if (tour) {
        tour->start_tour();
    }
    co_return;
}

std::shared_ptr<WindowFollowUps> live_follow_ups(FollowUpPeers peers, std::shared_ptr<LiveSpeakers> speakers) {
    auto follow_ups = std::make_shared<WindowFollowUps>();
    follow_ups->on_products_extraction = [peers, speakers](ProductsExtractionInput input) {
        spawn_live_products_extraction(*peers.live, *peers.summary, std::move(input), speakers->speaker_map());
    };
    follow_ups->on_cancel_extraction = [peers](const std::string& id) { peers.summary->cancel_extraction(id); };
    follow_ups->on_reconciliation = [peers](std::string id, ReconciliationInput input,
                                            FinalSessionReconciliationCapture capture, std::shared_ptr<void> running) {
        peers.reconciliation->spawn_final_session_reconciliation(std::move(id), input, std::move(capture),
                                                                 std::move(running));
    };
    return follow_ups;
}

}  // namespace halvet::windows::wiring
