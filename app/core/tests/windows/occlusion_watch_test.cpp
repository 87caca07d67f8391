/*
 * Tests the rule that decides whether the main window counts as visible, first as two plain
 * functions and then as a watch driven by a manual clock. One function turns the active flag and
 * the native window's state into an optional sample, and the other folds a sample into a visible
 * flag and a streak. In the watch tests the fixture's fields play the window: a test changes a
 * field, advances the clock and reads the result. Once listening begins, sync() has to be called
 * before sampling starts.
 */
#include "app/core/windows/main/occlusion_watch.h"

#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace halvet::windows::main {
namespace {

// The largest streak value, used to check that counting stops there; one more step would wrap an
// unsigned 32-bit counter to 0.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// The hidden share is inclusive: 0.79 covered is still visible, 0.8 is hidden. An empty result
// means there is nothing to judge by, which the streak rule treats differently from a hidden
// sample.
TEST(OcclusionVerdict, SampleFromActiveStateAndNativeWindow) {
    struct Case {
        const char* name;
        bool active;
        std::optional<NativeVisibility> native;
        std::optional<bool> expected;
    };
    const std::vector<Case> cases = {
        {"active wins over a covered window", true, NativeVisibility{.shown = true, .obscured = 1}, true},
        {"active without a native window", true, std::nullopt, true},
        {"no native window: no sample", false, std::nullopt, std::nullopt},
        {"just under the hidden share", false, NativeVisibility{.shown = true, .obscured = 0.79F}, true},
        {"at the hidden share", false, NativeVisibility{.shown = true, .obscured = 0.8F}, false},
        {"minimized, nothing covering", false, NativeVisibility{.shown = false, .obscured = 0}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(visible_sample(c.active, c.native), c.expected) << c.name;
    }
}

// One hidden sample hides at once and zeroes the streak. Coming back takes one visible sample
// normally, but twelve in a row while the caption window is open or opening: {false, 11} becomes
// {true, 12}, while {false, 5} only becomes {false, 6}.
TEST(OcclusionVerdict, StreakRule) {
    // listening is false here, and then even a hidden sample changes neither the flag nor the
    // streak.
    const OcclusionContext idle{};
    const OcclusionContext listening{.listening = true};
    const OcclusionContext hud{.listening = true, .hud_open = true};
    const OcclusionContext opening{.listening = true, .hud_open_pending = true};
    struct Case {
        const char* name;
        Visibility current;
        OcclusionContext context;
        std::optional<bool> sample;
        Visibility expected;
    };
    const std::vector<Case> cases = {
        {"idle keeps everything", {true, 12}, idle, false, {true, 12}},
        {"no sample keeps everything", {false, 3}, listening, std::nullopt, {false, 3}},
        {"one hidden sample hides", {true, 40}, hud, false, {false, 0}},
        {"hidden while hidden resets the streak", {false, 7}, listening, false, {false, 0}},
        {"first visible sample after start", {true, 12}, hud, true, {true, 13}},
        {"no caption window: visible at once", {false, 0}, listening, true, {true, 1}},
        {"caption window open waits", {false, 0}, hud, true, {false, 1}},
        {"caption window opening waits", {false, 5}, opening, true, {false, 6}},
        {"twelfth visible sample shows", {false, 11}, hud, true, {true, 12}},
        {"streak saturates", {true, kMax}, hud, true, {true, kMax}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(next_visibility(c.current, c.context, c.sample), c.expected) << c.name;
    }
}

// A recording window that is covered, then uncovered with the caption window open, on a manual clock.
class OcclusionWatchTest : public ::testing::Test {
protected:
    // The callbacks capture this and the watch gets a pointer to log, so the fixture must outlive
    // the watch. Each test keeps the watch as a local, which ends first.
    OcclusionWatch make() {
        return OcclusionWatch(
            clock,
            WindowProbe{.active = [this] { return active; },
                        .native =
                            [this] {
                                // Counts native queries, so a test can prove that an idle or
                                // active window is not asked at all.
                                ++native_reads;
                                return std::optional<NativeVisibility>(
                                    NativeVisibility{.shown = true, .obscured = covered});
                            }},
            [this] { return context; }, [this] { ++changes; }, &log);
    }

    entity::ManualUiClock clock;
    testing::RecordingLogSink log;
    OcclusionContext context{.listening = true};
    bool active = false;
    float covered = 0;
    int native_reads = 0;
    int changes = 0;
};

TEST_F(OcclusionWatchTest, CoveredHidesAtTheNextTickAndUncoveredNeedsTwelveTicksWithTheCaptionOpen) {
    auto watch = make();
    watch.start(true);
    // 0.85 is past the 0.8 share, so the first tick is enough to hide.
    covered = 0.85F;
    clock.advance(kSampleIntervalMs);
    EXPECT_FALSE(watch.visibility().main_visible);
    EXPECT_EQ(changes, 1);

    context.hud_open = true;
    covered = 0.2F;
    // One tick short of the streak: eleven visible samples must not show the window while the
    // caption is open. The next interval brings the twelfth.
    clock.advance(kSampleIntervalMs * (kVisibleStreak - 1));
    EXPECT_FALSE(watch.visibility().main_visible);
    clock.advance(kSampleIntervalMs);
    EXPECT_TRUE(watch.visibility().main_visible);
    // The change callback runs on the two flips, not on each of the thirteen samples.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"main window occlusion visibility -> false",
                                                     "main window occlusion visibility -> true (streak=12)"}));
}

TEST_F(OcclusionWatchTest, SamplesOnlyWhileListeningAndActivationShowsAtOnce) {
    context.listening = false;
    auto watch = make();
    watch.start(true);
    covered = 1;
    clock.advance(kSampleIntervalMs * 5);
    EXPECT_EQ(clock.pending(), 0U) << "idle: no timer runs";
    EXPECT_EQ(native_reads, 0);
    EXPECT_TRUE(watch.visibility().main_visible);

    // With the caption window open, twelve visible samples would be needed to show again, so the
    // jump on activation below can't come from ordinary sampling.
    context = {.listening = true, .hud_open = true};
    watch.sync();
    watch.sync();
    EXPECT_EQ(clock.pending(), 1U) << "one timer however often it syncs";
    clock.advance(kSampleIntervalMs);
    EXPECT_EQ(native_reads, 1);
    EXPECT_FALSE(watch.visibility().main_visible);

    active = true;
    watch.activated();
    // Activation fills the streak to the full twelve instead of leaving it at 0 or 1.
    EXPECT_EQ(watch.visibility(), (Visibility{.main_visible = true, .visibility_streak = kVisibleStreak}));
    clock.advance(kSampleIntervalMs * 3);
    EXPECT_EQ(native_reads, 1) << "an active window is not queried";
    EXPECT_TRUE(watch.visibility().main_visible);
    EXPECT_EQ(log.lines().back(), "main window activated -> visible");

    // The meeting ends: the next tick stops the timer even before the window syncs, and a sync keeps it stopped.
    context.listening = false;
    // An active window is never queried, so the flag must be off here; otherwise an unchanged
    // native_reads wouldn't show that sampling has stopped.
    active = false;
    clock.advance(kSampleIntervalMs);
    EXPECT_EQ(clock.pending(), 0U);
    watch.sync();
    clock.advance(kSampleIntervalMs * 3);
    EXPECT_EQ(clock.pending(), 0U);
    EXPECT_EQ(native_reads, 1);

    // The next meeting samples again.
    context.listening = true;
    watch.sync();
    clock.advance(kSampleIntervalMs);
    EXPECT_EQ(native_reads, 2);
}

}  // namespace
}  // namespace halvet::windows::main
