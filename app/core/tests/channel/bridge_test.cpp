/*
 * Tests the path that carries runtime events to a channel on the UI side, plus the helpers around
 * it. bridge_step is checked on its own first, as a function that updates the channel's fields and
 * says what to emit and whether to notify. drive_bridge is then run as a task that drains a queue
 * into a FakeChannel, where recorded events and notifications show order and lifetime. The
 * remaining tests cover a UI task joining a runtime task and the periodic usage report. Time moves
 * only when a test advances it, so work must be pumped or settled before its effects are checked.
 */
#include "app/core/channel/bridge.h"

#include "app/core/entity/runtime_await.h"
#include "base/rt/test_runtime.h"
#include "base/rt/time.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
namespace cp = channel_payload;

// A channel entity as the bridge sees it.
class FakeChannel : public entity::EventEmitter<ChannelEvent> {
public:
    // The object listens to itself, so whatever the bridge emits or notifies on it is recorded
    // here. Both callbacks append to the same order list, which is what makes their relative order
    // testable.
    FakeChannel() {
        entity::subscribe(this, this, [this](const ChannelEvent& event) {
            events.push_back(event);
            order.push_back("event");
        });
        entity::observe(this, this, [this] {
            ++notifications;
            order.push_back("notify");
        });
    }
    // Returns a reference, so changes made through it are the ones tests later read from fields.
    ChannelBridgeFields& bridge_fields() { return fields; }

    ChannelBridgeFields fields;
    std::vector<ChannelEvent> events;
    std::vector<std::string> order;
    int notifications = 0;
};

// Only the source text varies, so two payloads built from the same text compare equal and can
// serve as both input and expected value.
TranscriptPayload payload(std::string source) {
    TranscriptPayload p;
    p.channel = "mic";
    p.segment_id = "0190d6a2-0000-7000-8000-000000000001";
    p.language = "en-US";
    p.source = std::move(source);
    p.translations = {{"ja-JP", "訳"}};
    return p;
}

// Runs the runtime and the UI event loop until neither has work left.
void pump(rt::TestRuntime& runtime) {
    // Work on one side can queue work on the other, hence the alternation. The number of rounds is
    // fixed, so a longer chain of hops between the two sides would need a higher count. The test
    // clock is not advanced here.
    for (int i = 0; i < 6; ++i) {
        runtime.settle();
        QCoreApplication::processEvents();
    }
}

// One row of the table: the state before, the event fed in, and the three results to compare.
struct BridgeCase {
    std::string name;
    ChannelState before;
    RuntimeEvent event;
    // Empty means the step must emit nothing at all.
    std::optional<ChannelEvent> emitted;
    bool notify = false;
    ChannelState after;
};

// In this table a notification goes with a transcript update or a state change. Levels, usage,
// warnings, speech chunks, relabels and timeline changes are emitted without one. A session end
// while already idle changes nothing, so it yields neither an event nor a notification.
TEST(ChannelBridge, EachRuntimeEventHasItsEffectAndEvent) {
    const ChannelState running = ChannelState::running();
    const cp::SpeakerRelabel relabel{SegmentationMode::Source, "mic-spk_2", "0190d6a2-0000-7000-8000-000000000001"};
    const std::vector<BridgeCase> cases = {
        {"partial", running, {cp::Partial{payload("he")}}, ChannelEvent{cp::Partial{payload("he")}}, true, running},
        {"final", running, {cp::Final{payload("hello")}}, ChannelEvent{cp::Final{payload("hello")}}, true, running},
        {"level", running, {cp::InputLevel{0.25}}, ChannelEvent{cp::InputLevel{0.25}}, false, running},
        {"usage", running, {cp::Usage{1.0, 2.0}}, ChannelEvent{cp::Usage{1.0, 2.0}}, false, running},
        {"warning", running, {cp::Warning{"slow"}}, ChannelEvent{cp::Warning{"slow"}}, false, running},
        {"warning cleared", running, {cp::WarningCleared{}}, ChannelEvent{cp::WarningCleared{}}, false, running},
        {"error", running, {cp::Error{"boom"}}, ChannelEvent{cp::Error{"boom"}}, true, ChannelState::failed("boom")},
        {"error replaces an earlier failure",
         ChannelState::failed("old"),
         {cp::Error{"new"}},
         ChannelEvent{cp::Error{"new"}},
         true,
         ChannelState::failed("new")},
        {"session ended", running, {cp::SessionEnded{}}, ChannelEvent{cp::SessionEnded{}}, true, ChannelState::idle()},
        {"session ended after a failure",
         ChannelState::failed("boom"),
         {cp::SessionEnded{}},
         ChannelEvent{cp::SessionEnded{}},
         true,
         ChannelState::idle()},
        {"session ended while idle",
         ChannelState::idle(),
         {cp::SessionEnded{}},
         std::nullopt,
         false,
         ChannelState::idle()},
        {"speech chunk", running, {cp::TtsChunk{"k"}}, ChannelEvent{cp::TtsChunk{"k"}}, false, running},
        {"relabel", running, {relabel}, ChannelEvent{relabel}, false, running},
        {"timeline",
         running,
         {cp::SpeakerTimelineChanged{}},
         ChannelEvent{cp::SpeakerTimelineChanged{}},
         false,
         running},
    };
    for (const BridgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh fields for each row keep one case's state from leaking into the next.
        ChannelBridgeFields fields;
        fields.state = c.before;
        // The step edits fields in place and returns the rest, so both the return value and fields
        // need checking.
        const BridgeStep step = bridge_step(fields, c.event);
        EXPECT_EQ(step.event, c.emitted);
        EXPECT_EQ(step.notify, c.notify);
        EXPECT_EQ(fields.state, c.after);
    }
}

// A final does not replace the partial before it: each is stored as its own segment, with the flag
// false for the partial and true for the final.
TEST(ChannelBridge, KeepsLevelAndBothTranscriptUpdates) {
    ChannelBridgeFields fields;
    EXPECT_EQ(fields.input_level, 0.0);
    (void)bridge_step(fields, {cp::InputLevel{0.7}});
    (void)bridge_step(fields, {cp::Partial{payload("he")}});
    (void)bridge_step(fields, {cp::Final{payload("hello")}});
    EXPECT_EQ(fields.input_level, 0.7);
    // Fatal on mismatch, because the lines below index into the list.
    ASSERT_EQ(fields.recent_transcript.size(), 2U);
    EXPECT_EQ(fields.recent_transcript[0], (TranscriptSegment{payload("he"), false}));
    EXPECT_EQ(fields.recent_transcript[1], (TranscriptSegment{payload("hello"), true}));
}

// The history holds 200 entries and drops from the front. Sources run from "0" to "200", so the
// 201st push removes "0" and leaves "1" first and "200" last.
TEST(ChannelBridge, TheTwoHundredAndFirstUpdateDropsTheFirst) {
    ChannelBridgeFields fields;
    for (int i = 0; i < 201; ++i) {
        (void)bridge_step(fields, {cp::Partial{payload(std::to_string(i))}});
    }
    ASSERT_EQ(fields.recent_transcript.size(), 200U);
    EXPECT_EQ(fields.recent_transcript.front().payload.source, "1");
    EXPECT_EQ(fields.recent_transcript.back().payload.source, "200");
}

TEST(ChannelBridge, DeliversEventsInOrderUntilTheQueueEnds) {
    rt::TestRuntime runtime;
    FakeChannel channel;
    channel.fields.state = ChannelState::running();
    auto [tx, rx] = rt::channel<RuntimeEvent>();
    entity::Task bridge = drive_bridge(entity::weak(&channel), std::move(rx));
    pump(runtime);

    (void)tx.send({cp::Partial{payload("he")}});
    (void)tx.send({cp::Error{"socket closed"}});
    (void)tx.send({cp::SessionEnded{}});
    (void)tx.send({cp::SessionEnded{}});
    pump(runtime);

    // Four events went in but three come out: the first session end sets the state to idle, so the
    // second has no effect.
    const std::vector<ChannelEvent> expected = {ChannelEvent{cp::Partial{payload("he")}},
                                                ChannelEvent{cp::Error{"socket closed"}},
                                                ChannelEvent{cp::SessionEnded{}}};
    EXPECT_EQ(channel.events, expected);
    EXPECT_TRUE(channel.fields.state.is_idle());
    EXPECT_EQ(channel.fields.recent_transcript.size(), 1U);
    // A session end does not finish the task; only the end of the queue does, as checked below.
    EXPECT_FALSE(bridge.done());

    // Events sent before the bridge waits again are not lost either.
    (void)tx.send({cp::InputLevel{0.5}});
    // Overwriting tx destroys the old sender while the level event is still queued. The bridge
    // must deliver that event first and finish afterwards.
    tx = rt::channel<RuntimeEvent>().sender;  // the last sender of the run's queue is gone
    pump(runtime);
    EXPECT_EQ(channel.events.back(), ChannelEvent{cp::InputLevel{0.5}});
    EXPECT_TRUE(bridge.done());
}

TEST(ChannelBridge, ATranscriptNotifiesBeforeItsEventAndAnErrorAfter) {
    rt::TestRuntime runtime;
    FakeChannel channel;
    auto [tx, rx] = rt::channel<RuntimeEvent>();
    entity::Task bridge = drive_bridge(entity::weak(&channel), std::move(rx));
    pump(runtime);
    (void)tx.send({cp::Final{payload("hello")}});
    pump(runtime);
    (void)tx.send({cp::Error{"boom"}});
    pump(runtime);
    // The final gives "notify" then "event", the error "event" then "notify". Pumping between the
    // two sends keeps the pairs apart.
    EXPECT_EQ(channel.order, (std::vector<std::string>{"notify", "event", "event", "notify"}));
}

TEST(ChannelBridge, StopsWhenTheChannelIsReleased) {
    rt::TestRuntime runtime;
    auto channel = std::make_unique<FakeChannel>();
    auto [tx, rx] = rt::channel<RuntimeEvent>();
    entity::Task bridge = drive_bridge(entity::weak(channel.get()), std::move(rx));
    pump(runtime);
    (void)tx.send({cp::InputLevel{0.5}});
    pump(runtime);
    EXPECT_EQ(channel->events.size(), 1U);

    // The bridge has only a weak reference, so this really destroys the channel. Its records are
    // gone too, which is why the checks below use the task and the sender.
    channel.reset();
    (void)tx.send({cp::Final{payload("late")}});
    pump(runtime);
    EXPECT_TRUE(bridge.done());
    // Sending fails because the finished bridge no longer keeps the receiver alive.
    EXPECT_FALSE(tx.send({cp::Final{payload("later")}}));
}

TEST(ChannelBridge, DroppingTheTaskEndsTheBridgeAtOnce) {
    rt::TestRuntime runtime;
    FakeChannel channel;
    auto [tx, rx] = rt::channel<RuntimeEvent>();
    {
        // The task is destroyed at the end of this block, and the receiver moved into it goes as
        // well, so the sender sees a closed queue.
        entity::Task bridge = drive_bridge(entity::weak(&channel), std::move(rx));
        pump(runtime);
    }
    (void)tx.send({cp::InputLevel{0.5}});
    pump(runtime);
    EXPECT_TRUE(channel.events.empty());
    EXPECT_TRUE(tx.is_closed());
}

// The result is written through a reference, so seen must outlive the returned task.
entity::Task await_join(rt::JoinHandle<int> handle, rt::Runtime& runtime, std::optional<rt::JoinResult<int>>& seen) {
    seen = co_await entity::join(std::move(handle), runtime);
}

// The delay runs on the runtime's clock, so it ends only once a test advances that far.
rt::asio::awaitable<int> after(std::chrono::milliseconds delay, int value) {
    co_await rt::sleep(delay);
    co_return value;
}

TEST(RuntimeAwait, AUiTaskWaitsForARuntimeTaskAndSeesItsOutcome) {
    rt::TestRuntime runtime;
    std::optional<rt::JoinResult<int>> seen;
    entity::Task task = await_join(runtime.spawn(after(100ms, 7)), runtime.runtime(), seen);
    pump(runtime);
    EXPECT_FALSE(seen);
    runtime.advance(100ms);
    pump(runtime);
    ASSERT_TRUE(seen);
    // Two layers are unwrapped: the optional says the join returned, the result inside says
    // whether the task succeeded.
    ASSERT_TRUE(*seen);
    EXPECT_EQ(**seen, 7);

    // An aborted task reports its cancellation.
    auto aborted = runtime.spawn(after(100ms, 8));
    // Aborted before anyone joins it; the join still completes, without the clock moving.
    aborted.abort();
    std::optional<rt::JoinResult<int>> cancelled;
    entity::Task second = await_join(std::move(aborted), runtime.runtime(), cancelled);
    pump(runtime);
    ASSERT_TRUE(cancelled);
    ASSERT_FALSE(*cancelled);
    EXPECT_TRUE(cancelled->error().is_cancelled());
}

TEST(RuntimeAwait, ACancelledJoinLeavesTheTaskRunning) {
    rt::TestRuntime runtime;
    auto handle = runtime.spawn(after(100ms, 7));
    std::optional<rt::JoinResult<int>> seen;
    auto [done_tx, done_rx] = rt::oneshot<int>();
    auto finishing = [](rt::OneShotSender<int> tx) -> rt::asio::awaitable<void> {
        co_await rt::sleep(std::chrono::milliseconds(100));
        (void)std::move(tx).send(1);
    };
    auto watched = finishing(std::move(done_tx));
    (void)runtime.spawn(std::move(watched));
    {
        entity::Task task = await_join(std::move(handle), runtime.runtime(), seen);
        pump(runtime);
    }
    runtime.advance(100ms);
    pump(runtime);
    EXPECT_FALSE(seen);
    EXPECT_TRUE(done_rx.try_recv().has_value());
}

// Ticks fall at whole seconds after the start: nothing at 0 or 999 ms, the first at 1000 ms, even
// with both counters at zero.
TEST(UsageTick, ReportsEverySecondFromOneSecondAfterTheStartUntilStopped) {
    testing::RecordingLogSink log;
    auto capture = log.capture_process_log();
    rt::TestRuntime runtime;
    auto usage = std::make_shared<UsageCounter>();
    auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
    auto [stop_tx, stop_rx] = rt::oneshot<std::monostate>();
    spawn_usage_tick_task(runtime.runtime(), "mic", usage, events_tx, std::move(stop_rx));
    runtime.settle();
    EXPECT_FALSE(events_rx.try_recv().has_value());
    runtime.advance(999ms);
    EXPECT_FALSE(events_rx.try_recv().has_value());
    runtime.advance(1ms);
    EXPECT_EQ(events_rx.try_recv(), (RuntimeEvent{cp::Usage{0.0, 0.0}}));

    usage->sent_bytes.fetch_add(2400);
    usage->tts_bytes.fetch_add(96000);
    runtime.advance(1s);
    // Both counters convert at 48000 bytes per second: 2400 / 48000 = 0.05 and 96000 / 48000 =
    // 2.0.
    EXPECT_EQ(events_rx.try_recv(), (RuntimeEvent{cp::Usage{0.05, 2.0}}));
    EXPECT_FALSE(events_rx.try_recv().has_value());

    (void)std::move(stop_tx).send({});
    // Settling alone is enough for the stop to take effect, with no wait for the next tick.
    runtime.settle();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[mic] usage tick ended"});
    runtime.advance(2s);
    EXPECT_FALSE(events_rx.try_recv().has_value());
}

TEST(UsageTick, ADroppedStopSenderEndsItAndAGoneBridgeDoesNot) {
    testing::RecordingLogSink log;
    auto capture = log.capture_process_log();
    rt::TestRuntime runtime;
    auto usage = std::make_shared<UsageCounter>();
    auto [events_tx, events_rx] = rt::channel<RuntimeEvent>();
    auto [stop_tx, stop_rx] = rt::oneshot<std::monostate>();
    // Held on the heap so the test can drop it mid-way (an optional here trips a false GCC 12 warning at -O2).
    auto stop = std::make_unique<rt::OneShotSender<std::monostate>>(std::move(stop_tx));
    spawn_usage_tick_task(runtime.runtime(), "system", usage, std::move(events_tx), std::move(stop_rx));
    { auto gone = std::move(events_rx); }
    // Three ticks pass with the receiver gone, and the task must keep running without logging.
    runtime.advance(3s);
    EXPECT_TRUE(log.lines().empty());
    // One owner is the test and the other the running task. The count falling to 1 below shows
    // that the task let go of its share.
    EXPECT_EQ(usage.use_count(), 2);
    // Destroying the sender without sending ends the task just as a sent stop does.
    stop.reset();
    runtime.settle();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[system] usage tick ended"});
    EXPECT_EQ(usage.use_count(), 1);
}

}  // namespace
}  // namespace halvet
