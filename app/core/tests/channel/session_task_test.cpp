// The session task of a channel run on the test collaborator set: a refused, cancelled or abandoned opening, a
// fixture run, a run whose events reach the window, and the subscription that binds a channel's kind.
#include "app/core/channel/session_task.h"

#include "app/core/testing/channel_rig.h"
#include "testing/pcm_frames.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {
namespace {

using Kind = ChannelState::Kind;

// Positions of alternatives inside ChannelEvent's variant, compared with value.index(). They are
// plain numbers, so reordering the variant shifts what the tests look for without failing the
// build.
constexpr std::size_t kError = 4;
constexpr std::size_t kSessionEnded = 5;

// Opens with what the test decides, when the test decides.
class GatedProvider final : public Provider {
public:
    GatedProvider(std::string id, rt::OneShotReceiver<ProviderResult<std::unique_ptr<TranslateSession>>> gate)
        : m_id(std::move(id)), m_gate(std::move(gate)) {}
    std::string_view id() const override { return m_id; }
    ProviderCapabilities capabilities() const override { return {}; }
    std::optional<std::span<const Lang>> supported_target_langs() const override { return std::nullopt; }
    // Suspends until the test answers through the gate, which lets a test hold the channel in its
    // opening for as long as it likes. A sender destroyed without answering becomes an ordinary
    // provider error, so the coroutine still ends.
    boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_translate_session(
        TranslateConfig) override {
        auto opened = co_await m_gate.recv();
        if (!opened) {
            co_return std::unexpected(ProviderError::other("gate dropped"));
        }
        // What travels through the gate is itself a ProviderResult, so a session and a refusal
        // leave by this same return.
        co_return std::move(*opened);
    }

private:
    std::string m_id;
    rt::OneShotReceiver<ProviderResult<std::unique_ptr<TranslateSession>>> m_gate;
};

class SessionTaskTest : public ::testing::Test {
protected:
    using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;

    // The OpenAI engine opens through a gate the test holds, as "doubao-ast2".
    ChannelManager& make(ChannelKind kind) {
        ChannelSeams seams = rig.seams();
        // Runs per provider built: it makes a new one-shot pair, leaves the sending half in the
        // fixture and hands the receiving half to the provider. Building another provider replaces
        // the gate and destroys the earlier sender.
        seams.providers.openai = [this](std::string) -> Result<std::unique_ptr<Provider>> {
            auto [tx, rx] = rt::oneshot<Opened>();
            gate.emplace(std::move(tx));
            return std::make_unique<GatedProvider>("doubao-ast2", std::move(rx));
        };
        seams.open_system_audio = [this](rt::Sender<PcmFrame> frames,
                                         DiarizerParams params) -> Result<system_audio_capture::SystemAudio> {
            auto opened = std::make_unique<test::JournalSystemCapture>(rig.journal, std::move(frames));
            // A borrowed pointer, taken before ownership moves into the returned SystemAudio. It
            // is valid for as long as the run keeps its capture.
            last_capture = opened.get();
            return system_audio_capture::SystemAudio{std::move(opened), rig.journal_wiring(std::move(params))};
        };
        seams.start_session_task = [this](SessionTaskArgs args) {
            // Read when the task is started, so the flag has to be set before start_listen(). The
            // abort comes before run_session_task(), so the task finds its opening already
            // cancelled.
            if (cancel_opening) {
                args.opening.abort();
            }
            return run_session_task(std::move(args));
        };
        manager = std::make_unique<ChannelManager>(kind, std::move(seams));
        // The subscription lives as long as the fixture's context object, and events reach the
        // vector when the UI queue runs, hence the pump() before each check.
        subscribe_channel(manager.get(), &context,
                          [this](ChannelKind, const ChannelEvent& event) { events.push_back(event); });
        return *manager;
    }

    // Runs the runtime and the UI queue until neither has anything left to do.
    void pump() {
        // The two queues feed each other: settling tasks can post UI events, and handling those
        // can wake tasks again. One pass is not enough, and the fixed bound keeps a periodic task
        // from looping forever.
        for (int i = 0; i < 20; ++i) {
            rig.rt.settle();
            QCoreApplication::processEvents();
        }
    }
    // Needs the provider factory to have run, since that is what fills the gate. Its ASSERTs leave
    // this helper but not the calling test.
    void open_with(Opened opened) {
        ASSERT_TRUE(gate);
        rt::OneShotSender<Opened> sender = std::move(*gate);
        // Clears the moved-from sender, so a second open_with() without a new provider stops at
        // the first assertion.
        gate.reset();
        ASSERT_TRUE(std::move(sender).send(std::move(opened)));
        pump();
    }
    std::size_t count(std::size_t index) const {
        return static_cast<std::size_t>(
            std::ranges::count_if(events, [index](const ChannelEvent& e) { return e.value.index() == index; }));
    }
    // The system capture's queue: whether a frame still finds a consumer.
    bool capture_consumed() {
        auto* capture = dynamic_cast<test::JournalSystemCapture*>(last_capture);
        return capture != nullptr && capture->frames.send(testing::constant_frame(100));
    }

    static StartSpec system_spec() { return StartSpec{.kind = ChannelKind::System, .target_lang = "en-US"}; }

    // Members are destroyed in reverse order, so the manager goes first, while the events vector,
    // the context and the rig it was wired to still exist.
    test::ChannelRig rig;
    QObject context;
    std::vector<ChannelEvent> events;
    std::optional<rt::OneShotSender<Opened>> gate;
    bool cancel_opening = false;
    scstream_capture::SystemCapture* last_capture = nullptr;
    std::unique_ptr<ChannelManager> manager;
};

// Both cases must end in the same Failed state with a single Error event. The refusal travels
// through the gate and gets the provider's id as a prefix, while the cancellation surfaces from
// joining the aborted task.
TEST_F(SessionTaskTest, AFailedOpeningFailsTheRunOnceAndStartsNoTask) {
    struct Case {
        std::string name;
        bool cancel;
        std::string text;
    };
    const std::vector<Case> cases{
        {"refused", false, "open doubao-ast2: quota exceeded"},
        {"cancelled", true, "session task join: task was cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        cancel_opening = c.cancel;
        ChannelManager& m = make(ChannelKind::System);
        ASSERT_TRUE(m.start_listen(system_spec()));
        pump();
        // The cancelled opening has already ended by this point, so there is no gate to answer.
        if (!c.cancel) {
            EXPECT_TRUE(capture_consumed()) << "the run waits for its session";
            open_with(std::unexpected(ProviderError::quota_exceeded()));
        }
        EXPECT_EQ(m.state(), ChannelState::failed(c.text));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], (ChannelEvent{channel_event::Error{c.text}}));
        // Gives periodic work three seconds of test time to show itself. A task started by mistake
        // would add an event or usage here.
        rig.rt.advance(std::chrono::seconds(3));
        pump();
        EXPECT_EQ(events.size(), 1u) << "no usage tick, no drain";
        EXPECT_FALSE(capture_consumed()) << "the capture's frames lost their consumer with the task";
        EXPECT_EQ(m.usage()->totals(), (channel_payload::Usage{0.0, 0.0}));
        // A failed run stays Failed until it is closed; close() takes it back to Idle.
        m.close();
        pump();
        EXPECT_EQ(m.state().kind, Kind::Idle);
        // The cases share one fixture, so this manager and its queued work are finished before the
        // next make().
        manager.reset();
        pump();
    }
}

// The close comes first and reports SessionEnded by itself; the provider answers afterwards. The
// send inside open_with() must succeed, so the opening is still waiting on its gate after the
// close.
TEST_F(SessionTaskTest, ClosingWhileOpeningReportsNothingLateAndReleasesTheSessionUnused) {
    ChannelManager& m = make(ChannelKind::System);
    ASSERT_TRUE(m.start_listen(system_spec()));
    pump();
    m.close();
    pump();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].value.index(), kSessionEnded);

    auto peer = testing::queued_session();
    open_with(std::move(peer.session));
    EXPECT_EQ(events.size(), 1u) << "no Error, nothing for the late session";
    EXPECT_EQ(m.state().kind, Kind::Idle);
    EXPECT_FALSE(peer.events.send(TranslateEvent::Warning{"anyone?"})) << "the late session is gone";
    EXPECT_TRUE(testing::take_audio(peer).empty());
    // The error tells two outcomes apart: Disconnected means the writer's sender is gone with no
    // command left in the queue, whereas an empty queue would mean somebody still holds the
    // session.
    auto command = peer.commands->try_recv();
    ASSERT_FALSE(command.has_value());
    EXPECT_EQ(command.error(), rt::TryRecvError::Disconnected) << "no Finish either: the session was never used";
}

TEST_F(SessionTaskTest, AnOpenRunCarriesProviderEventsToTheWindowAndCloseFinishesTheSession) {
    ChannelManager& m = make(ChannelKind::System);
    ASSERT_TRUE(m.start_listen(system_spec()));
    pump();
    // The channel stays in Starting while the gate is closed and turns Running once a session
    // arrives. That change sends no event, so the Final below is the first one.
    EXPECT_EQ(m.state().kind, Kind::Starting);
    auto peer = testing::queued_session();
    open_with(std::move(peer.session));
    EXPECT_EQ(m.state().kind, Kind::Running);

    translate_event::SegmentText text{.source = "hello", .segment_id = Uuid::v4(), .timestamp_ms = 1};
    ASSERT_TRUE(peer.events.send(TranslateEvent::Final{text}));
    pump();
    ASSERT_EQ(events.size(), 1u);
    const auto* final = std::get_if<channel_event::Final>(&events[0].value);
    ASSERT_NE(final, nullptr);
    EXPECT_EQ(final->payload.source, "hello");
    EXPECT_EQ(final->payload.channel, "system");
    // The same Final also lands in the recent transcript of the bridge fields.
    EXPECT_EQ(m.bridge_fields().recent_transcript.size(), 1u);

    m.close();
    pump();
    EXPECT_EQ(count(kSessionEnded), 1u);
    // The drain saw its stop, took the session out and closed it: the writer got Finish.
    auto command = peer.commands->try_recv();
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->kind, WriterCmd::Kind::Finish);
}

// Nobody calls close() here. Error is passed on without failing the channel, and Closed then ends
// the run, so the state is Idle and not Failed as after a refused opening.
TEST_F(SessionTaskTest, AProviderThatEndsTheSessionLeavesTheChannelIdleAfterItsError) {
    ChannelManager& m = make(ChannelKind::System);
    ASSERT_TRUE(m.start_listen(system_spec()));
    pump();
    auto peer = testing::queued_session();
    open_with(std::move(peer.session));
    ASSERT_TRUE(peer.events.send(TranslateEvent::Error{"server going away"}));
    ASSERT_TRUE(peer.events.send(TranslateEvent::Closed{}));
    pump();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], (ChannelEvent{channel_event::Error{"server going away"}}));
    EXPECT_EQ(events[1].value.index(), kSessionEnded);
    EXPECT_EQ(m.state().kind, Kind::Idle);
}

TEST_F(SessionTaskTest, AFixtureRunIsRunningAndCountsFramesWithoutPushingThem) {
    testing::RecordingLogSink process_log;
    // Set up before the manager so that it catches log lines from the whole run.
    testing::RecordingLogSink::ProcessCapture capture(process_log);
    make(ChannelKind::System);
    ASSERT_TRUE(
        manager->start_listen({.kind = ChannelKind::System, .target_lang = "en-US", .consented_fixture = true}));
    pump();
    // Running is reached without open_with(): a fixture run does not wait for the gate.
    EXPECT_EQ(manager->state().kind, Kind::Running);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(capture_consumed());
    }
    pump();
    // The three capture_consumed() calls queued one frame of 2400 bytes each, 7200 in all.
    EXPECT_EQ(manager->usage()->sent_bytes.load(), 3u * 2400u);
    for (const auto& line : process_log.lines()) {
        EXPECT_EQ(line.find("push_audio failed"), std::string::npos) << line;
    }
    rig.rt.advance(std::chrono::seconds(1));
    pump();
    EXPECT_EQ(manager->state().kind, Kind::Running) << "the fixture session stays silent";
    manager->close();
    pump();
}

TEST_F(SessionTaskTest, EachSubscriptionPassesItsOwnChannelKindUntilItsContextGoes) {
    ChannelManager mic(ChannelKind::Mic, rig.seams());
    ChannelManager system(ChannelKind::System, rig.seams());
    std::vector<std::pair<ChannelKind, std::string>> seen;
    auto window = std::make_unique<QObject>();
    // Both subscriptions write to one list, so the kind passed to the callback is what tells the
    // senders apart.
    for (ChannelManager* m : {&mic, &system}) {
        subscribe_channel(m, window.get(), [&seen](ChannelKind kind, const ChannelEvent& event) {
            seen.emplace_back(kind, std::get<channel_event::Error>(event.value).text);
        });
    }
    system.report_run_failure("one");
    mic.report_run_failure("two");
    system.report_run_failure("three");
    // Delivery goes through the UI queue, and the order of the reports holds across the two
    // channels.
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (std::vector<std::pair<ChannelKind, std::string>>{
                        {ChannelKind::System, "one"}, {ChannelKind::Mic, "two"}, {ChannelKind::System, "three"}}));
    // Destroying the context ends both subscriptions, so "four" is reported but not delivered and
    // the count stays at three.
    window.reset();
    mic.report_run_failure("four");
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace halvet
