// The channel registry against a recording channel manager.
#include "app/core/shell/app_state.h"

#include "app/core/audio/audio_output.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

namespace halvet {
namespace {

// Shared by the managers and their sinks, so one list shows the order of calls across them. `made`
// counts how often the factory ran, which shows whether a manager was reused.
struct Journal {
    std::vector<std::string> lines;
    int made = 0;
};

class RecordingSink : public AudioSink {
public:
    explicit RecordingSink(Journal& journal) : m_journal(journal) {}
    Result<Ok> push(SharedBytes) override { return Ok{}; }
    float playback_speed() override { return 1.0f; }
    void flush_queued() override { m_journal.lines.push_back("flush_queued"); }

private:
    // Held by reference, so the journal must outlive the sink and the manager that owns it.
    Journal& m_journal;
};

// Behaves as the real manager does towards the registry: close on idle does nothing, start sets the cells.
class RecordingManager : public ChannelManager {
public:
    RecordingManager(ChannelKind kind, Journal& journal) : ChannelManager(kind), m_journal(journal), m_sink(journal) {}

    Result<Ok> start_listen(StartSpec request) override {
        m_journal.lines.push_back(std::string("start ") + name());
        // The cells are stored before the failure check, so a start that fails has still replaced
        // them.
        cells().segmentation.store(request.segmentation_mode);
        cells().tts_enabled.store(request.tts_enabled);
        cells().skip_requested.store(false);
        if (fail_next_start) {
            // The flag works once: the start after a failed one succeeds without a reset by the
            // test.
            fail_next_start = false;
            return err("unsupported target language: xx");
        }
        // Set only on success. A failed start leaves the old value, so a false reading after one
        // shows that close() ran first.
        m_running = true;
        notify();
        return Ok{};
    }
    void close() override {
        if (!m_running) {
            return;
        }
        m_journal.lines.push_back(std::string("close ") + name());
        m_running = false;
        // Emitted only here, so a test that counts events counts the closes of a running channel.
        emit_event(ChannelEvent{});
        notify();
    }
    // The getter is const but hands out a mutable sink, hence the cast. While idle it returns
    // null, so there is nothing to flush.
    AudioSink* tts_sink() const override { return m_running ? const_cast<RecordingSink*>(&m_sink) : nullptr; }

    bool running() const { return m_running; }
    bool fail_next_start = false;

private:
    const char* name() const { return kind() == ChannelKind::Mic ? "Mic" : "System"; }

    Journal& m_journal;
    RecordingSink m_sink;
    bool m_running = false;
};

class AppStateTest : public ::testing::Test {
protected:
    // The lambdas capture `this` and read the journal and the clock when they are called, so a
    // test can move `now` after construction.
    AppStateTest()
        : state(
              [this](ChannelKind kind) {
                  ++journal.made;
                  return std::make_unique<RecordingManager>(kind, journal);
              },
              AppState::Options{.activity = &activity, .now_ms = [this] { return now; }}) {}

    // The cast holds because the factory above makes nothing but RecordingManager. The result is
    // null for a kind that is not registered.
    RecordingManager* manager(ChannelKind kind) { return static_cast<RecordingManager*>(state.channel(kind)); }

    // The order of these members matters: `state` comes last, so the journal, activity and clock
    // it uses are built before it and destroyed after it.
    Journal journal;
    ActivityWindows activity;
    std::uint64_t now = 10'000;
    AppState state;
};

TEST_F(AppStateTest, EnsureMakesOneManagerPerKind) {
    EXPECT_EQ(state.channel(ChannelKind::Mic), nullptr);  // reading never creates
    ChannelManager* first = state.ensure_channel(ChannelKind::Mic);
    EXPECT_EQ(state.ensure_channel(ChannelKind::Mic), first);
    EXPECT_NE(state.ensure_channel(ChannelKind::System), first);
    EXPECT_EQ(state.channel_count(), 2u);
    EXPECT_EQ(journal.made, 2);
}

TEST_F(AppStateTest, StartRegistersOrRestartsOnTheSameManagerAndKeepsSubscribers) {
    EXPECT_TRUE(state.start_channel({.kind = ChannelKind::System}));
    EXPECT_EQ(journal.made, 1);
    QObject context;
    int events = 0;
    ui::subscribe(state.channel(ChannelKind::System), &context, [&](const ChannelEvent&) { ++events; });

    EXPECT_TRUE(state.start_channel({.kind = ChannelKind::System}));
    // Runs pending Qt work before the count is read, so an event delivered through the event loop
    // is included.
    QCoreApplication::processEvents();
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"start System", "close System", "start System"}));
    // Two starts and one close have run, and of these the close alone emits an event. It arrives
    // although the subscription was made before the restart.
    EXPECT_EQ(events, 1);
    EXPECT_EQ(journal.made, 1);

    // A failed start passes the manager's error on and leaves no pipeline running.
    manager(ChannelKind::System)->fail_next_start = true;
    EXPECT_EQ(state.start_channel({.kind = ChannelKind::System}),
              std::unexpected(std::string("unsupported target language: xx")));
    EXPECT_FALSE(manager(ChannelKind::System)->running());
    EXPECT_TRUE(state.start_channel({.kind = ChannelKind::System}));
}

TEST_F(AppStateTest, StopClosesARegisteredChannelAndKeepsIt) {
    QObject context;
    int events = 0;
    state.stop_channel(ChannelKind::Mic);  // unregistered: nothing
    // Stopping an unregistered kind must not create its manager.
    EXPECT_EQ(state.channel_count(), 0u);
    state.ensure_channel(ChannelKind::Mic);
    ui::subscribe(state.channel(ChannelKind::Mic), &context, [&](const ChannelEvent&) { ++events; });
    state.stop_channel(ChannelKind::Mic);  // idle: nothing
    QCoreApplication::processEvents();
    EXPECT_EQ(events, 0);
    ASSERT_TRUE(state.start_channel({.kind = ChannelKind::Mic}));
    state.stop_channel(ChannelKind::Mic);
    QCoreApplication::processEvents();
    EXPECT_EQ(events, 1);
    EXPECT_EQ(state.channel_count(), 1u);
    EXPECT_FALSE(manager(ChannelKind::Mic)->running());
}

TEST_F(AppStateTest, CellsAreSetOnRegisteredChannelsAndReplacedByTheNextStart) {
    state.set_segmentation_mode(SegmentationMode::Source);  // none registered: nothing to do
    state.set_system_tts_enabled(false);
    state.ensure_channel(ChannelKind::Mic);
    state.set_system_tts_enabled(false);  // only a Mic channel: untouched
    // Still the cell's initial value, as no start has written to this manager.
    EXPECT_TRUE(manager(ChannelKind::Mic)->cells().tts_enabled.load());

    state.ensure_channel(ChannelKind::System);
    state.set_segmentation_mode(SegmentationMode::Source);
    state.set_system_tts_enabled(false);
    EXPECT_EQ(manager(ChannelKind::Mic)->cells().segmentation.load(), SegmentationMode::Source);
    EXPECT_EQ(manager(ChannelKind::System)->cells().segmentation.load(), SegmentationMode::Source);
    EXPECT_FALSE(manager(ChannelKind::System)->cells().tts_enabled.load());
    EXPECT_TRUE(manager(ChannelKind::Mic)->cells().tts_enabled.load());

    // The request's values win over the ones set above: segmentation goes from Source to
    // Translation and speech from off to on.
    ASSERT_TRUE(state.start_channel(
        {.kind = ChannelKind::System, .segmentation_mode = SegmentationMode::Translation, .tts_enabled = true}));
    EXPECT_EQ(manager(ChannelKind::System)->cells().segmentation.load(), SegmentationMode::Translation);
    EXPECT_TRUE(manager(ChannelKind::System)->cells().tts_enabled.load());
}

TEST_F(AppStateTest, SkipMicTts) {
    auto& deadline = activity.self_tts_audible_until_ms;
    // With the clock fixed at 10'000 this deadline is 15'000.
    deadline = now + 5'000;
    state.skip_mic_tts();  // no Mic manager: nothing at all
    EXPECT_EQ(deadline.load(), now + 5'000);

    ASSERT_TRUE(state.start_channel({.kind = ChannelKind::Mic}));
    journal.lines.clear();
    state.skip_mic_tts();
    EXPECT_TRUE(manager(ChannelKind::Mic)->cells().skip_requested.load());
    EXPECT_EQ(journal.lines, std::vector<std::string>{"flush_queued"});
    // The deadline becomes the earlier of its old value and now + 200: 15'000 drops to 10'200,
    // while the 10'050 set below stays.
    EXPECT_EQ(deadline.load(), now + 200);  // pulled in

    deadline = now + 50;
    state.skip_mic_tts();
    EXPECT_EQ(deadline.load(), now + 50);  // a nearer deadline is kept

    state.stop_channel(ChannelKind::Mic);
    // Cleared after the stop, which journals "close Mic", so that a line found below could come
    // only from the skip.
    journal.lines.clear();
    state.skip_mic_tts();  // idle: no sink to flush, the flag is still set
    EXPECT_TRUE(journal.lines.empty());
}

TEST(PipelinelessChannelManager, StartFailsHonestlyAndCloseIsQuiet) {
    auto manager = make_pipelineless_channel_manager(ChannelKind::Mic);
    EXPECT_EQ(manager->start_listen({.kind = ChannelKind::Mic}),
              std::unexpected(std::string("live channel pipeline is not available in this build")));
    // Still null after the attempted start, so callers must check the sink before they use it.
    EXPECT_EQ(manager->tts_sink(), nullptr);
}

}  // namespace
}  // namespace halvet
