/*
 * Drives one channel run from the provider's opening to its last event. The coroutine awaits the
 * opening, shares the session between the audio-push and events-drain tasks, starts the usage
 * task, and then stays on as the bridge that applies queued events to the manager. The three tasks
 * send into one queue, whose receiver is held here. The manager is reached through a weak handle
 * that is upgraded again after each wait.
 */
#include "app/core/channel/session_task.h"

#include "app/core/channel/audio_push.h"
#include "app/core/channel/bridge.h"
#include "app/core/channel/events_drain.h"
#include "app/core/entity/runtime_await.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <utility>

namespace halvet {
namespace {

using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;

// The failure text of an opening, or nothing when it gave a session.
std::optional<std::string> opening_failure(const rt::JoinResult<Opened>& joined, const std::string& provider_id) {
    // Two layers can fail: the join of the task, and the opening the task carried out. The join is
    // checked first because without it there is no inner result to look at.
    if (!joined) {
        return fmt::format("session task join: {}", joined.error().text());
    }
    if (!*joined) {
        return fmt::format("open {}: {}", provider_id, joined->error().to_string());
    }
    return std::nullopt;
}

}  // namespace

// Taking args by value keeps it in the coroutine frame, where it outlives every suspension below.
entity::Task run_session_task(SessionTaskArgs args) {
    rt::Runtime& runtime = args.runtime != nullptr ? *args.runtime : rt::shared();
    rt::JoinResult<Opened> joined = co_await entity::join(std::move(args.opening), runtime);
    if (auto failure = opening_failure(joined, args.provider_id)) {
        // Copied before args is moved away, since the failure is reported only after the release.
        const entity::Weak<ChannelManager> weak = args.manager;
        {
            // Dropped now, not with the task's handle: the capture's frames and the diarizer's queue lose their
            // consumer at once. The capture itself runs on until close.
            SessionTaskArgs released = std::move(args);
        }
        if (ChannelManager* manager = weak.upgrade()) {
            manager->report_run_failure(std::move(*failure));
        }
        co_return;
    }
    // Unwraps the join result, then the opening; opening_failure has shown that both hold a value.
    SessionSlot slot(std::move(**joined));

    const bool fixture = args.flags.fixture_privacy_mode;
    // The order of copies and moves matters across the three tasks. What a later one still needs,
    // such as speech_sink, usage and events_tx, is copied here, while frames, mic_mix and
    // diarizer_pcm go to this task alone and are moved.
    spawn_audio_push_task(runtime,
                          AudioPushSetup{
                              .channel = args.label,
                              .target = fixture ? AudioPushTarget::bypass() : AudioPushTarget::provider_session(slot),
                              .frames = std::move(args.frames),
                              .mic_mix = std::move(args.mic_mix),
                              .speech_sink = args.speech_sink,
                              .diarizer = std::move(args.diarizer_pcm),
                              .fingerprint = std::move(args.audio_fingerprint),
                              .usage = args.usage,
                              .events = args.events_tx,
                              .listen_only = args.listen_only,
                              .presenter = args.presenter,
                              .flags = args.flags,
                              .capture_health = args.capture_health,
                          });
    channel::spawn_events_drain_task(runtime, EventsDrainSetup{
                                                  .channel = args.label,
                                                  .session = slot,
                                                  .events = args.events_tx,
                                                  .cells = args.cells,
                                                  .timing_anchors = std::move(args.timing_anchors),
                                                  .segment_audio_ranges = std::move(args.segment_audio_ranges),
                                                  .usage = args.usage,
                                                  .provider_id = args.provider_id,
                                                  .intervals = std::move(args.intervals),
                                                  .stop = std::move(args.drain_stop),
                                                  .speaker_map_generation = std::move(args.speaker_map_generation),
                                                  .speech_sink = std::move(args.speech_sink),
                                                  .fixture = fixture,
                                                  .presenter = args.presenter,
                                                  .target = args.target,
                                                  .clock = nullptr,
                                                  .echo_guard = nullptr,
                                                  .activity = nullptr,
                                                  .log = args.log,
                                              });
    // Moves the last sender out of args, so that the coroutine does not hold its own queue open
    // and recv can report the end once the other senders are gone.
    spawn_usage_tick_task(runtime, args.label, args.usage, std::move(args.events_tx), std::move(args.usage_stop));

    // Done before the loop, so the manager is marked running before any queued event is applied.
    // If it is already gone, the tasks have started all the same and the first event ends the
    // loop.
    if (ChannelManager* manager = args.manager.upgrade()) {
        manager->mark_running();
    }
    // The bridge, in place: the run's events reach the manager until the queue ends or the manager is gone. A local
    // queue, so that it is dropped when the bridge ends (later sends fail), not with the task's handle.
    rt::Receiver<RuntimeEvent> queue = std::move(args.events_rx);
    while (true) {
        std::optional<RuntimeEvent> event = co_await entity::recv(queue);
        if (!event) {
            co_return;
        }
        // Upgraded for each event because the manager can be destroyed while recv is suspended; a
        // pointer kept across the await could dangle.
        ChannelManager* manager = args.manager.upgrade();
        if (manager == nullptr) {
            co_return;
        }
        apply_runtime_event(*manager, std::move(*event));
    }
}

entity::Subscription subscribe_channel(ChannelManager* manager, QObject* context, ChannelEventHandler handler) {
    // The kind is read once, at subscription, and stored in the callback, so `manager` must not be
    // null here.
    return entity::subscribe(
        manager, context,
        [kind = manager->kind(), handler = std::move(handler)](const ChannelEvent& event) { handler(kind, event); });
}

}  // namespace halvet
