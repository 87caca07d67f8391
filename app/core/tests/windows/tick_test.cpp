// The UI tick: its rate, what a slow wake does (nothing), the fast work's order, the volume poll off the UI thread,
// the full-record list's follow-scroll and the tour's end of playback.
#include "app/core/windows/main/tick.h"

#include "base/rt/runtime.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace halvet::windows::main {
namespace {

// Checks the UI tick in three layers: pure functions that choose the cadence and the redraw, a
// `TickController` run on a manual clock, and the helpers for follow-scroll and the tour's end of
// playback. In the controller tests, advancing the clock fires the tick, the tick calls a fake
// window that records the order, and every sixtieth tick while recording starts a volume read on
// the runtime's thread. The answer to a read returns through the Qt event loop, so a test must
// pump events before it can see a volume.
TEST(UiTickCadence, FastOnlyWhileSomethingMoves) {
    struct Case {
        const char* what;
        TickCadence cadence;
        bool fast;
    };
    // A recording counts as moving unless it is paused with its row out of sight, and the row
    // counts only while something records. The full record's flags count only while its view is
    // open, which is why the last case is slow although it both plays and decodes.
    const Case cases[] = {
        {"nothing live, nothing open", {}, false},
        {"recording", {.listening = true}, true},
        {"paused and another meeting shown", {.listening = true, .paused = true}, false},
        {"paused with the live row shown", {.listening = true, .paused = true, .live_row_shown = true}, true},
        {"the live row shown but nothing records", {.live_row_shown = true}, false},
        {"full record playing", {.full_record_open = true, .fr_playing = true}, true},
        {"full record loading", {.full_record_open = true, .fr_loading = true}, true},
        {"full record fading in", {.full_record_open = true, .fr_fade = 0.5F}, true},
        {"full record decoding", {.full_record_open = true, .decoding = true}, true},
        {"full record open and still", {.full_record_open = true}, false},
        {"a player decoding behind a closed view", {.fr_playing = true, .decoding = true}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tick_is_fast(c.cadence), c.fast) << c.what;
    }
}

// Recording alone makes the tick fast but not a whole-window redraw. That takes a tenth tick, a
// beat still fading in, or an open full record that moves.
TEST(UiTickCadence, TheWholeWindowRedrawsEveryTickOnlyWhileTheRecordOrABeatMoves) {
    struct Case {
        const char* what;
        TickCadence cadence;
        float reveal;
        std::uint32_t tick;
        bool whole;
    };
    // With the same recording state, tick 7 redraws only what moves and tick 20, a multiple of
    // ten, redraws everything. A reveal of 0.88 is still below 1, so it forces the whole window
    // even on tick 7.
    const Case cases[] = {
        {"recording, between redraws", {.listening = true}, 1.0F, 7, false},
        {"recording, the tenth tick", {.listening = true}, 1.0F, 20, true},
        {"recording while a beat fades in", {.listening = true}, 0.88F, 7, true},
        {"paused with the live row shown", {.listening = true, .paused = true, .live_row_shown = true}, 1.0F, 3, false},
        {"full record playing", {.full_record_open = true, .fr_playing = true}, 1.0F, 7, true},
        {"full record loading", {.full_record_open = true, .fr_loading = true}, 1.0F, 7, true},
        {"full record fading in", {.full_record_open = true, .fr_fade = 0.5F}, 1.0F, 7, true},
        {"full record decoding", {.full_record_open = true, .decoding = true}, 1.0F, 7, true},
        {"recording with a still full record open", {.listening = true, .full_record_open = true}, 1.0F, 7, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tick_redraws_window(c.cadence, c.reveal, c.tick), c.whole) << c.what;
    }
}

TEST(UiTickClock, PhaseWrapsBelowSixty) {
    EXPECT_FLOAT_EQ(next_anim_phase(0), 0.05F);
    // A step adds 0.05, so 59.98 goes to 60.03 and wraps to 0.03. The tolerance absorbs the float
    // error of subtracting near 60.
    EXPECT_NEAR(next_anim_phase(59.98F), 0.03F, 1e-4);
    // A start just under zero must not give a negative phase.
    EXPECT_GE(next_anim_phase(-0.01F), 0.0F);
}

// A window whose state the test sets; it counts what the tick asks of it.
class FakeTickWindow final : public TickWindow {
public:
    TickCadence cadence() const override { return state; }
    bool listening() const override { return state.listening; }
    // Counted apart from `calls`, because a volume arrives whenever its read is done and would
    // upset the exact call orders the tests compare.
    void set_input_volume(std::optional<float> v) override {
        volume = v;
        ++volumes;
    }
    void player_tick() override { calls.push_back("player"); }
    void tour_end_of_playback() override { calls.push_back("tour"); }
    // Hands out the real state by reference: the tick itself grows `reveal` in it, and the tests
    // read the result there.
    halvet::summaries::BeatState& beats() override { return beat_state; }
    void maybe_generate_summary() override { calls.push_back("beat"); }
    void notify() override { calls.push_back("notify"); }
    void notify_frame() override { calls.push_back("frame"); }

    TickCadence state;
    halvet::summaries::BeatState beat_state;
    std::optional<float> volume;
    int volumes = 0;
    std::vector<std::string> calls;
};

class UiTick : public ::testing::Test {
protected:
    void SetUp() override {
        // No worker threads and a single blocking thread: the volume read has one place to run,
        // and it is not the test's thread.
        auto started = rt::Runtime::start({.name = "tick", .worker_threads = 0, .blocking_threads = 1});
        ASSERT_TRUE(started.has_value()) << started.error();
        runtime = std::move(*started);
    }

    // Built and started on first use, so a test can set the window's state beforehand and have the
    // first wait chosen from it. Later calls return the same controller.
    TickController& controller() {
        if (!tick) {
            tick = std::make_unique<TickController>(
                clock, window, [this] { return read_volume(); }, runtime.get());
            tick->start();
        }
        return *tick;
    }

    // Runs on the runtime's thread. The read is counted before it waits, so a held read already
    // shows in `read_count()`, and waiting gives up the mutex, so the test thread can still take
    // it.
    std::optional<float> read_volume() {
        std::unique_lock lock(mutex);
        reader_thread = std::this_thread::get_id();
        ++reads;
        released.wait(lock, [this] { return !hold; });
        return 0.4F;
    }

    void hold_reads() {
        std::lock_guard lock(mutex);
        hold = true;
    }

    // The flag changes under the lock and the waiting reader is woken after it, so the reader
    // finds the mutex free.
    void release() {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        released.notify_all();
    }

    int read_count() {
        std::lock_guard lock(mutex);
        return reads;
    }

    // Runs the posted answers until the window has `count` volumes (the read runs on the runtime's thread).
    void await_volumes(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (window.volumes < count && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents();
        }
        // Exact on purpose: one volume too many is as wrong as one that never came.
        ASSERT_EQ(window.volumes, count);
    }

    // Each step is one fast wait long, so `count` steps make `count` ticks, provided the timer now
    // waiting was set with the fast wait. After a slow spell the slow wait has to be run out
    // first.
    void fast_ticks(int count) {
        for (int i = 0; i < count; ++i) {
            clock.advance(kFastTickMs);
        }
    }

    entity::ManualUiClock clock;
    FakeTickWindow window;
    std::unique_ptr<rt::Runtime> runtime;
    // Works on the clock, the window and the runtime declared above it. Members are destroyed in
    // reverse order, so it goes before them.
    std::unique_ptr<TickController> tick;
    std::mutex mutex;
    std::condition_variable released;
    bool hold = false;
    int reads = 0;
    std::thread::id reader_thread;
};

TEST_F(UiTick, ASlowWakeDoesNoWorkAndShowingTheLiveRowMakesItFast) {
    // Paused with the live row hidden: a recording exists, but nothing visible moves, so the
    // cadence is slow.
    window.state = {.listening = true, .paused = true};
    controller();
    clock.advance(5000);
    EXPECT_EQ(controller().state().tick_count, 0u);
    EXPECT_TRUE(window.calls.empty()) << "no redraw either";
    // Slow wakes replace their timer rather than adding to it; a second pending timer would double
    // the tick rate.
    EXPECT_EQ(clock.pending(), 1u) << "one timer waiting";

    // The next wake decides the next wait: at most one slow wait later the ticks are fast.
    window.state.live_row_shown = true;
    // Runs out the slow wait that was set before the row was shown. That wake does no work itself,
    // which is why the count below is 2 and not 3.
    clock.advance(kSlowTickMs);
    fast_ticks(2);
    EXPECT_EQ(controller().state().tick_count, 2u);
    EXPECT_EQ(window.calls,
              (std::vector<std::string>{"player", "tour", "beat", "frame", "player", "tour", "beat", "frame"}));
    // Two ticks of 0.05 each; the slow wakes did not move the phase.
    EXPECT_FLOAT_EQ(controller().state().anim_phase, 0.1F);

    // The tenth tick redraws the whole window as well.
    fast_ticks(8);
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "frame"), 10);
    EXPECT_EQ(std::count(window.calls.begin(), window.calls.end(), "notify"), 1);
    EXPECT_EQ(window.calls.back(), "frame") << "the window first, then what moves";
}

TEST_F(UiTick, TheBeatWaitsWhileOneIsInFlightAndItsRevealGrows) {
    window.state = {.listening = true};
    window.beat_state.reveal = 0.0F;
    // With a beat in flight the tick must not ask for another, so "beat" is absent from the calls
    // below, while the fade still goes on.
    window.beat_state.beat_in_flight = true;
    controller();
    fast_ticks(1);
    EXPECT_EQ(window.calls, (std::vector<std::string>{"player", "tour", "notify", "frame"})) << "a fade redraws all";
    EXPECT_FLOAT_EQ(window.beat_state.reveal, 0.12F);
    // Eleven steps of 0.12 would make 1.32; the reveal has to stop at 1.0.
    fast_ticks(10);
    EXPECT_FLOAT_EQ(window.beat_state.reveal, 1.0F);
}

TEST_F(UiTick, TheVolumeIsReadEverySixtiethTickWhileRecordingOffTheUiThread) {
    window.state = {.listening = true};
    controller();
    fast_ticks(59);
    EXPECT_EQ(read_count(), 0);
    fast_ticks(1);
    // The answer is awaited before the clock moves on, so this read is over well before the next
    // one falls due at tick 120.
    await_volumes(1);
    EXPECT_EQ(window.volume, 0.4F);
    EXPECT_NE(reader_thread, std::this_thread::get_id());
    fast_ticks(59);
    // Tick 119: still the one read from tick 60.
    EXPECT_EQ(read_count(), 1);
    fast_ticks(1);
    await_volumes(2);

    // A read that hangs holds neither the tick nor a second read.
    hold_reads();
    // Tick 180 starts the third read, which now hangs. Tick 240 would be due a fourth and has to
    // leave it out.
    fast_ticks(60);
    ASSERT_TRUE(controller().state().tick_count == 180u);
    fast_ticks(60);
    EXPECT_EQ(controller().state().tick_count, 240u) << "the tick goes on";
    release();
    // The third volume comes from the held read once it is let go. Had tick 240 queued another,
    // the read count below would be 4.
    await_volumes(3);
    EXPECT_EQ(read_count(), 3) << "one read at a time";

    // Not recording: no read.
    window.state = {.live_row_shown = true, .full_record_open = true, .fr_playing = true};
    fast_ticks(60);
    EXPECT_EQ(controller().state().tick_count, 300u);
    EXPECT_EQ(read_count(), 3);
}

TEST_F(UiTick, AnAnswerAfterTheControllerIsGoneIsDropped) {
    window.state = {.listening = true};
    hold_reads();
    controller();
    fast_ticks(60);
    // The controller goes while its read is still held, so the answer can only come when nobody is
    // left to take it.
    tick.reset();
    // Must come before the runtime is reset: resetting joins the reader, which would otherwise
    // wait for good.
    release();
    runtime.reset();  // joins the read
    // Gives an answer that was posted after all the chance to run, so that a volume of zero means
    // it was dropped and not merely waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(window.volumes, 0);
}

// A turn list of rows 40 px high.
class FakeRecordList final : public RecordListPort {
public:
    float scroll_offset() const override { return offset; }
    // Even rows make targets easy to work out: row 4 starts at 160 px.
    float row_offset(std::size_t row) const override { return static_cast<float>(row) * 40.0F; }
    void scroll_to(float to) override { offset = to; }
    void refresh_rows() override {}
    float offset = 0;
};

TEST(RecordFollowScroll, GlidesThirtyPercentATickThenSnaps) {
    float offset = 0;
    std::vector<float> remaining;
    GlideStep step;
    do {
        // Notes the distance left before each step. From 100 px it falls to 70, 49 and 34.3, and
        // after thirteen steps to about 0.97.
        remaining.push_back(100.0F - offset);
        step = glide_step(100.0F, offset);
        offset = step.offset;
    } while (!step.arrived);
    ASSERT_GE(remaining.size(), 4u);
    EXPECT_FLOAT_EQ(remaining[0], 100.0F);
    EXPECT_FLOAT_EQ(remaining[1], 70.0F);
    EXPECT_FLOAT_EQ(remaining[2], 49.0F);
    EXPECT_NEAR(remaining[3], 34.3F, 1e-3);
    // The last distance is the one that snapped: below one pixel the step goes straight to the
    // target. The distance before it, about 1.38, still glided.
    EXPECT_LT(remaining.back(), 1.0F);
    EXPECT_GE(remaining[remaining.size() - 2], 1.0F);
    EXPECT_EQ(offset, 100.0F) << "the last step lands on the target";
    EXPECT_EQ(glide_step(-20.0F, 0.0F).offset, -6.0F) << "upward too";
}

TEST(RecordFollowScroll, ActiveRowsTwoAndSevenPutRowsZeroAndFourAtTheTop) {
    // Both pairs fit three rows kept above the active one: 7 gives row 4, and 2 stops at row 0
    // instead of going negative.
    for (auto [active, top] : {std::pair<std::size_t, std::size_t>{2, 0}, {7, 4}}) {
        FakeRecordList list;
        list.offset = 500;
        RecordFollow follow{.fr_follow = true};
        follow_playback(follow, active, true, list);
        EXPECT_EQ(follow.fr_active_turn, active);
        // The first call has set the target and the repeats glide to it. From 500 px to row 0
        // takes fewer than 20 steps, so 40 is ample and still ends the loop if the glide never
        // arrives.
        for (int tick = 0; tick < 40 && follow.fr_scroll_target; ++tick) {
            follow_playback(follow, active, true, list);
        }
        EXPECT_FALSE(follow.fr_scroll_target) << "arrived";
        EXPECT_EQ(list.offset, list.row_offset(top)) << "active row " << active;
        // The mark holds where following itself left the list; a later difference from it is how a
        // scroll by hand is noticed.
        EXPECT_EQ(follow.fr_scroll_mark, list.offset);
    }
}

TEST(RecordFollowScroll, AHandScrollOfMoreThanFourPixelsStopsFollowing) {
    // The limit itself is allowed: 4.0 px from the mark keeps following, 4.1 px either way stops
    // it.
    for (auto [moved, following] : {std::pair<float, bool>{4.0F, true}, {4.1F, false}, {-4.1F, false}}) {
        FakeRecordList list;
        list.offset = 200;
        // Row 8 is already the active one, so the call has no new row to react to and only the
        // distance from the mark decides.
        RecordFollow follow{.fr_follow = true, .fr_active_turn = 8, .fr_scroll_mark = 200};
        list.offset += moved;
        follow_playback(follow, 8, true, list);
        EXPECT_EQ(follow.fr_follow, following) << moved << " px";
    }
    // A new active row while not following sets no target; no active row forgets the last one.
    FakeRecordList list;
    RecordFollow follow{.fr_follow = false, .fr_active_turn = 1};
    follow_playback(follow, 9, true, list);
    EXPECT_EQ(follow.fr_active_turn, 9u);
    EXPECT_FALSE(follow.fr_scroll_target);
    follow_playback(follow, std::nullopt, true, list);
    EXPECT_FALSE(follow.fr_active_turn);
    EXPECT_EQ(list.offset, 0.0F);
}

TEST(RecordFollowScroll, TheActiveTurnIsTheLastStartedOne) {
    // Two turns start at 4 s; at that moment the later one, index 2, wins. A time past the last
    // start stays on the last turn, and one before the first start has no turn.
    const std::vector<float> starts = {0, 4, 4, 9};
    EXPECT_EQ(active_turn_index(starts, 3.9F), 0u);
    EXPECT_EQ(active_turn_index(starts, 4.0F), 2u);
    EXPECT_EQ(active_turn_index(starts, 60.0F), 3u);
    EXPECT_FALSE(active_turn_index({2, 5}, 1.0F));
    EXPECT_FALSE(active_turn_index({}, 1.0F));
}

TEST(TourPlaybackEnd, TheDemoStepEndsWhenPlaybackStoppedWithinHalfASecondOfTheEnd) {
    // Position 29.5 of 30 leaves exactly half a second, so the limit itself counts as the end.
    const TourPlayback ended{.tour_plays_demo = true,
                             .full_record_open = true,
                             .has_player = true,
                             .playing = false,
                             .total_sec = 30.0,
                             .position_sec = 29.5F};
    EXPECT_TRUE(tour_playback_ended(ended));
    // A length with a part of a second: the end is the audio's, not the whole seconds the bar shows.
    TourPlayback odd = ended;
    // Rounded up to 133 s, the length would leave 0.7 s at this position and the step would never
    // end.
    odd.total_sec = 132.3;
    odd.position_sec = 132.3F;
    EXPECT_TRUE(tour_playback_ended(odd));
    struct Case {
        const char* what;
        void (*change)(TourPlayback&);
    };
    // Each case spoils one condition of a playback that has ended, so each is shown to be needed
    // by itself. The zero length needs its own check, since any position lies past it.
    const Case cases[] = {
        {"still playing", [](TourPlayback& p) { p.playing = true; }},
        {"a second before the end", [](TourPlayback& p) { p.position_sec = 29.0F; }},
        {"another step or no tour", [](TourPlayback& p) { p.tour_plays_demo = false; }},
        {"no audio length", [](TourPlayback& p) { p.total_sec = 0; }},
        {"view closed", [](TourPlayback& p) { p.full_record_open = false; }},
        {"no player", [](TourPlayback& p) { p.has_player = false; }},
    };
    for (const Case& c : cases) {
        TourPlayback playback = ended;
        c.change(playback);
        EXPECT_FALSE(tour_playback_ended(playback)) << c.what;
    }
}

}  // namespace
}  // namespace halvet::windows::main
