/*
 * Translates the runtime events of a channel into updates of its fields and events for its
 * listeners, and reports usage once a second. bridge_step handles one event at a time: it changes
 * the fields first, then returns a step with the event to emit and the flags for notifying. The
 * usage task runs beside it, sending totals as runtime events until it is told to stop.
 */
#include "app/core/channel/bridge.h"

#include "app/core/channel/channel_log_target.h"
#include "base/log_sink.h"
#include "base/rt/time.h"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <type_traits>

namespace halvet {
namespace {

namespace asio = boost::asio;

// Merges several lambdas into one visitor. For a type that has its own lambda, the exact
// non-template overload wins over the generic one.
template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Wraps an event that is passed on without a notification; callers that changed visible state set
// the flag themselves.
BridgeStep emitting(ChannelEvent::Value value) {
    return BridgeStep{ChannelEvent{std::move(value)}, false, false};
}

BridgeStep transcript(ChannelBridgeFields& fields, TranscriptPayload payload, bool is_final) {
    // The copy stays on the entity; the payload as received travels in the event.
    fields.push_transcript(TranscriptSegment{payload, is_final});
    // The payload is moved only from here on, after the segment above has taken its copy; the
    // other way round the fields would store an emptied text.
    BridgeStep step;
    if (is_final) {
        step.event = ChannelEvent{channel_event::Final{std::move(payload)}};
    } else {
        step.event = ChannelEvent{channel_event::Partial{std::move(payload)}};
    }
    step.notify = true;
    step.notify_first = true;
    return step;
}

asio::awaitable<void> usage_tick(std::string label, std::shared_ptr<UsageCounter> usage,
                                 rt::Sender<RuntimeEvent> events, rt::OneShotReceiver<std::monostate> stop) {
    using namespace asio::experimental::awaitable_operators;
    auto ticks = co_await rt::interval(std::chrono::seconds(1));
    co_await ticks.tick();  // the first tick is immediate: the first report comes a second later
    while (true) {
        // Waits for whichever comes first and cancels the other. Index 0 is the stop side; its
        // value is not looked at, so any completion of it ends the task.
        auto raced = co_await (stop.recv() || ticks.tick());
        if (raced.index() == 0) {
            break;
        }
        // A receiver that is gone no longer wants it.
        (void)events.send(RuntimeEvent{usage->totals()});
    }
    log::info(kChannelLogTarget, "[{}] usage tick ended", label);
}

}  // namespace

BridgeStep bridge_step(ChannelBridgeFields& fields, RuntimeEvent event) {
    namespace cp = channel_payload;
    // The event is this function's own copy, so the handlers take it by mutable reference and may
    // move payloads out.
    return std::visit(Overloaded{
                          [&](cp::Partial& e) { return transcript(fields, std::move(e.payload), false); },
                          [&](cp::Final& e) { return transcript(fields, std::move(e.payload), true); },
                          [&](cp::InputLevel& e) {
                              // The level is stored and emitted without a notification, unlike
                              // transcripts and state changes.
                              fields.input_level = e.level;
                              return emitting(e);
                          },
                          [&](cp::Error& e) {
                              // The text is read for the state before the event is moved on the
                              // next line.
                              fields.state = ChannelState::failed(e.text);
                              BridgeStep step = emitting(std::move(e));
                              step.notify = true;
                              return step;
                          },
                          [&](cp::SessionEnded& e) {
                              // An end that arrives when the channel is already idle gives an
                              // empty step, so a repeated one is not announced twice. A failed
                              // channel is not idle and does go back to idle here.
                              if (fields.state.is_idle()) {
                                  return BridgeStep{};
                              }
                              fields.state = ChannelState::idle();
                              BridgeStep step = emitting(e);
                              step.notify = true;
                              return step;
                          },
                          // Usage, warnings, speech chunks, relabels and timeline signals pass through unchanged.
                          [&](auto& e) { return emitting(std::move(e)); },
                      },
                      event.value);
}

void spawn_usage_tick_task(rt::Runtime& runtime, std::string label, std::shared_ptr<UsageCounter> usage,
                           rt::Sender<RuntimeEvent> events, rt::OneShotReceiver<std::monostate> stop) {
    auto task = usage_tick(std::move(label), std::move(usage), std::move(events), std::move(stop));
    // Detached: nothing waits for the task to end.
    (void)runtime.spawn(std::move(task));
}

}  // namespace halvet
