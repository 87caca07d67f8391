// The channel registry against managers on the test collaborator set.
#include "app/core/shell/app_state.h"

#include "app/core/audio/audio_output.h"
#include "app/core/testing/channel_rig.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

namespace halvet {
namespace {

// Gives AppState a factory that counts the managers it builds on the rig's collaborators, plus an
// activity record and a clock the tests set by hand. The state is declared last, so it is
// destroyed first: its factory and clock reach into the other members through this.
class AppStateTest : public ::testing::Test {
protected:
    AppStateTest()
        : state(
              [this](ChannelKind kind) {
                  // Counted per build, so a test can tell a reused manager from a new one.
                  ++made;
                  return std::make_unique<ChannelManager>(kind, rig.seams());
              },
              AppState::Options{.activity = &activity, .now_ms = [this] { return now; }}) {}

    ChannelManager* manager(ChannelKind kind) { return state.channel(kind); }
    static StartSpec request(ChannelKind kind, std::string target = "en-US") {
        return StartSpec{.kind = kind, .target_lang = std::move(target)};
    }
    // The manager must already be registered: for an unknown kind, channel() gives null and this
    // would dereference it.
    bool running(ChannelKind kind) { return !manager(kind)->state().is_idle(); }

    test::ChannelRig rig;
    int made = 0;
    ActivityWindows activity;
    // Read through a lambda at each call, so changing it takes effect at once.
    std::uint64_t now = 10'000;
    AppState state;
};

TEST_F(AppStateTest, EnsureMakesOneManagerPerKind) {
    EXPECT_EQ(state.channel(ChannelKind::Mic), nullptr);  // reading never creates
    ChannelManager* first = state.ensure_channel(ChannelKind::Mic);
    EXPECT_EQ(state.ensure_channel(ChannelKind::Mic), first);
    EXPECT_NE(state.ensure_channel(ChannelKind::System), first);
    EXPECT_EQ(state.channel_count(), 2u);
    // Three ensure calls led to two builds, as the second Mic call found the first manager.
    EXPECT_EQ(made, 2);
}

TEST_F(AppStateTest, StartRegistersOrRestartsOnTheSameManagerAndKeepsSubscribers) {
    EXPECT_TRUE(state.start_channel(request(ChannelKind::System)));
    EXPECT_EQ(made, 1);
    // Ties the subscription to this test: it ends when the object is destroyed.
    QObject context;
    std::vector<ChannelEvent> events;
    entity::subscribe(state.channel(ChannelKind::System), &context,
                      [&](const ChannelEvent& event) { events.push_back(event); });

    // The channel is still running here, so this start has to close the first run before it opens
    // the second.
    EXPECT_TRUE(state.start_channel(request(ChannelKind::System)));
    // Events reach subscribers through the event loop, so it has to run before the list is
    // checked.
    QCoreApplication::processEvents();
    // The first run was closed (one SessionEnded) before the second was built, on the same manager.
    EXPECT_EQ(events, std::vector<ChannelEvent>{ChannelEvent{channel_event::SessionEnded{}}});
    EXPECT_EQ(rig.sessions.size(), 2u);
    EXPECT_EQ(made, 1);

    // A failed start passes the manager's error on and leaves no pipeline running.
    EXPECT_EQ(state.start_channel(request(ChannelKind::System, "xx")),
              std::unexpected(std::string("unsupported target language: xx")));
    // The run that was active before the refused start is gone too. The start after it succeeds,
    // so the manager stays usable.
    EXPECT_FALSE(running(ChannelKind::System));
    EXPECT_TRUE(state.start_channel(request(ChannelKind::System)));
}

TEST_F(AppStateTest, StopClosesARegisteredChannelAndKeepsIt) {
    QObject context;
    int events = 0;
    state.stop_channel(ChannelKind::Mic);  // unregistered: nothing
    EXPECT_EQ(state.channel_count(), 0u);
    state.ensure_channel(ChannelKind::Mic);
    entity::subscribe(state.channel(ChannelKind::Mic), &context, [&](const ChannelEvent&) { ++events; });
    state.stop_channel(ChannelKind::Mic);  // idle: nothing
    // Run before the zero check as well; otherwise an event still waiting in the queue would go
    // unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(events, 0);
    ASSERT_TRUE(state.start_channel(request(ChannelKind::Mic)));
    state.stop_channel(ChannelKind::Mic);
    QCoreApplication::processEvents();
    EXPECT_EQ(events, 1);
    // Stopping ends the run but leaves the manager registered, so its subscribers stay attached.
    EXPECT_EQ(state.channel_count(), 1u);
    EXPECT_FALSE(running(ChannelKind::Mic));
}

TEST_F(AppStateTest, CellsAreSetOnRegisteredChannelsAndReplacedByTheNextStart) {
    state.set_segmentation_mode(SegmentationMode::Source);  // none registered: nothing to do
    state.set_system_tts_enabled(false);
    state.ensure_channel(ChannelKind::Mic);
    state.set_system_tts_enabled(false);  // only a Mic channel: untouched
    // A new manager starts with speech on, so a wrongly applied false would show here.
    EXPECT_TRUE(manager(ChannelKind::Mic)->cells().tts_enabled.load());

    state.ensure_channel(ChannelKind::System);
    state.set_segmentation_mode(SegmentationMode::Source);
    state.set_system_tts_enabled(false);
    // Segmentation is set on both channels, while the speech switch reaches the System one alone.
    EXPECT_EQ(manager(ChannelKind::Mic)->cells().segmentation.load(), SegmentationMode::Source);
    EXPECT_EQ(manager(ChannelKind::System)->cells().segmentation.load(), SegmentationMode::Source);
    EXPECT_FALSE(manager(ChannelKind::System)->cells().tts_enabled.load());
    EXPECT_TRUE(manager(ChannelKind::Mic)->cells().tts_enabled.load());

    // The spec asks for the opposite of both values set above, so the checks can tell whether the
    // start wrote them.
    StartSpec restart = request(ChannelKind::System);
    restart.segmentation_mode = SegmentationMode::Translation;
    restart.tts_enabled = true;
    ASSERT_TRUE(state.start_channel(restart));
    EXPECT_EQ(manager(ChannelKind::System)->cells().segmentation.load(), SegmentationMode::Translation);
    EXPECT_TRUE(manager(ChannelKind::System)->cells().tts_enabled.load());
}

TEST_F(AppStateTest, SkipMicTts) {
    // A reference into the activity record AppState was given, so the test and the state work on
    // the same value.
    auto& deadline = activity.self_tts_audible_until_ms;
    deadline = now + 5'000;
    state.skip_mic_tts();  // no Mic manager: nothing at all
    EXPECT_EQ(deadline.load(), now + 5'000);

    StartSpec speaking = request(ChannelKind::Mic);
    speaking.reply_mode = true;
    ASSERT_TRUE(state.start_channel(speaking));
    // Drops what the start wrote to the journal, leaving the next take to show the skip alone.
    rig.journal.take();
    state.skip_mic_tts();
    EXPECT_TRUE(manager(ChannelKind::Mic)->cells().skip_requested.load());
    EXPECT_EQ(rig.journal.take(), std::vector<std::string>{"flush default output self"});
    // The result is the smaller of the old deadline and now plus 200: here 10,200 instead of
    // 15,000.
    EXPECT_EQ(deadline.load(), now + 200);  // pulled in

    // 10,050 lies before 10,200, so a skip must not push it out.
    deadline = now + 50;
    state.skip_mic_tts();
    EXPECT_EQ(deadline.load(), now + 50);  // a nearer deadline is kept

    state.stop_channel(ChannelKind::Mic);
    // Empties the journal of the stop's own entries before the idle skip.
    rig.journal.take();
    state.skip_mic_tts();  // idle: no sink to flush, the flag is still set
    EXPECT_TRUE(rig.journal.take().empty());
}

}  // namespace
}  // namespace halvet
