/*
 * Runs callbacks after a delay, either on the Qt event loop or on virtual time moved by hand, and
 * builds restartable timers on top. UiTimer asks its clock for one call at a time and keeps the
 * id; a repeating timer schedules again after each run. Both clocks forget an entry before calling
 * it, so a callback may schedule or cancel freely.
 */
#include "app/core/entity/ui_clock.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <algorithm>
#include <cstdint>

namespace halvet::entity {
namespace {

class QtUiClock : public UiClock {
public:
    QtUiClock() { m_elapsed.start(); }

    std::int64_t now_ms() const override { return m_elapsed.elapsed(); }

    TimerId schedule(std::int64_t delay_ms, std::function<void()> fn) override {
        const TimerId id = m_next_id++;
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        // Sub-second UI ticks should not drift by the coarse timer's 5 %.
        timer->setTimerType(delay_ms < 1000 ? Qt::PreciseTimer : Qt::CoarseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, fn = std::move(fn)] {
            auto found = m_timers.find(id);
            if (found == m_timers.end()) {
                return;
            }
            // The firing timer's connection owns this lambda, so deleting the timer here would
            // destroy fn before it runs; deleteLater leaves that to the event loop.
            found->second.release()->deleteLater();
            m_timers.erase(found);
            fn();
        });
        // QTimer takes an int, so longer delays are cut to INT32_MAX ms, about 24.8 days.
        timer->start(static_cast<int>(std::clamp<std::int64_t>(delay_ms, 0, std::int64_t{INT32_MAX})));
        m_timers.emplace(id, std::unique_ptr<QTimer>(timer));
        return id;
    }

    void cancel(TimerId id) override { m_timers.erase(id); }

private:
    QElapsedTimer m_elapsed;
    TimerId m_next_id = 1;
    std::unordered_map<TimerId, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace

UiClock& system_ui_clock() {
    // Leaked on purpose: timers may be cancelled from destructors that run during static destruction.
    static auto* clock = new QtUiClock();
    return *clock;
}

TimerId ManualUiClock::schedule(std::int64_t delay_ms, std::function<void()> fn) {
    const TimerId id = m_next_id++;
    const std::int64_t due = m_now_ms + std::max<std::int64_t>(delay_ms, 0);
    m_queue.emplace(std::make_pair(due, id), std::move(fn));
    m_due.emplace(id, due);
    return id;
}

void ManualUiClock::cancel(TimerId id) {
    auto found = m_due.find(id);
    if (found == m_due.end()) {
        return;
    }
    m_queue.erase({found->second, id});
    m_due.erase(found);
}

void ManualUiClock::advance(std::int64_t ms) {
    const std::int64_t target = m_now_ms + std::max<std::int64_t>(ms, 0);
    while (!m_queue.empty() && m_queue.begin()->first.first <= target) {
        auto node = m_queue.extract(m_queue.begin());
        m_due.erase(node.key().second);
        // Time stands at the call's own due moment while it runs: a 200 ms repeating timer started
        // at 0 fires at 200 and 400 under advance(500), and its next run is due at 600.
        m_now_ms = node.key().first;
        node.mapped()();
    }
    m_now_ms = target;
}

UiTimer::UiTimer(UiClock& clock) : m_clock(clock), m_alive(std::make_shared<bool>(true)) {}

UiTimer::~UiTimer() {
    *m_alive = false;
    stop();
}

void UiTimer::start_once(std::int64_t delay_ms, std::function<void()> fn) {
    stop();
    m_repeating = false;
    m_fn = std::make_shared<std::function<void()>>(std::move(fn));
    arm(delay_ms);
}

void UiTimer::start_repeating(std::int64_t interval_ms, std::function<void()> fn) {
    stop();
    m_repeating = true;
    m_interval_ms = interval_ms;
    m_fn = std::make_shared<std::function<void()>>(std::move(fn));
    arm(interval_ms);
}

void UiTimer::stop() {
    // Tells a callback that is still running that its schedule has ended: one armed under
    // generation 1 finds 2 after a stop or restart, and does not arm again.
    ++m_generation;
    if (m_id != 0) {
        m_clock.cancel(m_id);
        m_id = 0;
    }
}

void UiTimer::arm(std::int64_t delay_ms) {
    m_id = m_clock.schedule(delay_ms, [this, alive = m_alive, fn = m_fn, generation = m_generation] {
        m_id = 0;
        // The callback holds its own copy: it may restart (replacing m_fn), stop or destroy this timer.
        (*fn)();
        // The alive flag is tested first because the callback may have destroyed this timer, and
        // its members can't be read after that.
        if (*alive && m_repeating && m_generation == generation) {
            arm(m_interval_ms);
        }
    });
}

}  // namespace halvet::entity
