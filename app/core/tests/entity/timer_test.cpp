/*
 * Drives timers and coroutine tasks with a manually advanced clock, so the expected firing times
 * are exact and no test sleeps. A task takes its first step only when Qt's events are processed,
 * so let_timers_run has to come before clock.advance; otherwise no wait is armed yet. The pending
 * count then shows whether a stopped timer or a dropped task left a wait behind.
 */
#include "app/core/entity/entity.h"
#include "app/core/entity/ui_clock.h"
#include "app/core/entity/ui_task.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace halvet::entity {
namespace {

// Lets zero-delay timers (a task's first step) run.
void let_timers_run() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
    }
}

TEST(UiTimer, ReArmedOneShotFollowsTheDelayChosenAtEachRun) {
    ManualUiClock clock;
    UiTimer tick(clock);
    std::vector<std::int64_t> fired_at;
    // Fast (50 ms) for the first three runs, then slow (500 ms): the cadence of a UI tick.
    std::function<void()> run = [&] {
        fired_at.push_back(clock.now_ms());
        // The size already counts this run: after runs 1 and 2 the delay is 50, from run 3 on it
        // is 500, hence 50, 100, 150, 650, 1150.
        tick.start_once(fired_at.size() < 3 ? 50 : 500, run);
    };
    tick.start_once(50, run);
    clock.advance(49);
    EXPECT_TRUE(fired_at.empty());
    // 49 + 1101 = 1150, so the fifth run falls exactly on the end of the advance and still fires.
    clock.advance(1101);
    EXPECT_EQ(fired_at, (std::vector<std::int64_t>{50, 100, 150, 650, 1150}));
    EXPECT_TRUE(tick.active());
}

TEST(UiTimer, RepeatingStopsWhenStoppedOrDestroyedFromItsOwnCallback) {
    ManualUiClock clock;
    int runs = 0;
    UiTimer interval(clock);
    interval.start_repeating(100, [&] {
        if (++runs == 3) {
            interval.stop();
        }
    });
    clock.advance(1000);
    EXPECT_EQ(runs, 3);
    EXPECT_FALSE(interval.active());
    EXPECT_EQ(clock.pending(), 0u);

    auto owned = std::make_unique<UiTimer>(clock);
    int owned_runs = 0;
    owned->start_repeating(100, [&] {
        ++owned_runs;
        // Destroys the timer while its own callback is running.
        owned.reset();
    });
    clock.advance(1000);
    EXPECT_EQ(owned_runs, 1);
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(UiTimer, RestartReplacesThePendingRun) {
    ManualUiClock clock;
    UiTimer timer(clock);
    std::vector<int> runs;
    timer.start_once(100, [&] { runs.push_back(1); });
    timer.start_once(300, [&] { runs.push_back(2); });
    clock.advance(1000);
    EXPECT_EQ(runs, std::vector<int>{2});
}

class Owner : public Entity {
public:
    int ticks = 0;
};

Task tick_loop(Weak<Owner> weak, UiClock& clock, std::vector<std::int64_t>& log) {
    while (true) {
        co_await sleep_for(clock, 50);
        // Looked up again after every wait, since the entity may have gone while the task was
        // suspended.
        Owner* owner = weak.upgrade();
        if (owner == nullptr) {
            log.push_back(-1);
            co_return;
        }
        ++owner->ticks;
        log.push_back(clock.now_ms());
    }
}

TEST(ForegroundTask, StartsOnALaterTurnAndEndsWhenItsEntityIsGone) {
    ManualUiClock clock;
    auto owner = std::make_unique<Owner>();
    std::vector<std::int64_t> log;
    Task task = tick_loop(weak(owner.get()), clock, log);
    EXPECT_EQ(clock.pending(), 0u) << "ran inside the caller";
    let_timers_run();
    clock.advance(120);
    EXPECT_EQ(log, (std::vector<std::int64_t>{50, 100}));

    owner.reset();
    // The clock stands at 120 with a wait due at 150; moving to 170 wakes the task, which finds no
    // owner.
    clock.advance(50);
    EXPECT_EQ(log.back(), -1);
    EXPECT_TRUE(task.done());
    EXPECT_EQ(clock.pending(), 0u);
}

TEST(ForegroundTask, DroppingTheHandleCancelsAtTheCurrentWait) {
    ManualUiClock clock;
    Owner owner;
    std::vector<std::int64_t> log;
    {
        Task task = tick_loop(weak(&owner), clock, log);
        let_timers_run();
        clock.advance(50);
        EXPECT_EQ(clock.pending(), 1u);
    }
    EXPECT_EQ(clock.pending(), 0u) << "the pending wait outlived the task";
    clock.advance(500);
    EXPECT_EQ(log, std::vector<std::int64_t>{50});
}

Task self_dropping(std::unique_ptr<Task>& holder, UiClock& clock, int& steps) {
    ++steps;
    // The next co_await must end the task without arming a timer, so the second increment is never
    // reached.
    holder.reset();  // the task's own handle goes while it runs
    co_await sleep_for(clock, 10);
    ++steps;
}

TEST(ForegroundTask, HandleDroppedWhileRunningEndsTheTaskAtItsNextWait) {
    ManualUiClock clock;
    int steps = 0;
    auto holder = std::make_unique<Task>();
    *holder = self_dropping(holder, clock, steps);
    let_timers_run();
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(clock.pending(), 0u);
    clock.advance(100);
    EXPECT_EQ(steps, 1);
}

Task finish_after(UiClock& clock, int& finished) {
    co_await sleep_for(clock, 10);
    ++finished;
}

TEST(ForegroundTask, DetachedTaskRunsToItsEnd) {
    ManualUiClock clock;
    int finished = 0;
    // Without detach, the temporary handle would cancel the task at the end of this statement.
    finish_after(clock, finished).detach();
    let_timers_run();
    clock.advance(10);
    EXPECT_EQ(finished, 1);
}

}  // namespace
}  // namespace halvet::entity
