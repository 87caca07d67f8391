/*
 * Checks that events, change notifications and deferred calls are queued during an update and run
 * only when the Qt event loop turns, which run_effects brings about. Handlers are tied to a
 * context QObject, and delivery ends when the context or the emitter is destroyed or the
 * subscription is cancelled. The fixture feeds two emitters into one log so that order can be
 * compared across them, while the later tests own their objects directly to control which one dies
 * first.
 */
#include "app/core/entity/entity.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace halvet::entity {
namespace {

struct Ping {
    int value = 0;
};

class Pinger : public EventEmitter<Ping> {
public:
    using EventEmitter::EventEmitter;
};

// The tests expect one call to deliver follow-ups emitted by handlers too, not just what was
// queued before it.
void run_effects() {
    QCoreApplication::processEvents();
}

// Two emitters and one recording subscriber each. A handler may emit follow-up events; the log shows the order of
// delivery, and `depth` proves that no handler runs inside another.
class EventFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* pinger : {&a, &b}) {
            const std::string name = pinger == &a ? "a" : "b";
            // The name is captured by value because it ends with the loop round, long before the
            // handler runs.
            subscribe(pinger, &context, [this, name](const Ping& ping) {
                ++depth;
                // Inside a handler depth is 1. If emit_event called handlers directly, a follow-up
                // would raise it to 2 and max_depth would keep that.
                max_depth = std::max(max_depth, depth);
                log.push_back(name + std::to_string(ping.value));
                // With the entry {"a1", &b, 10}, logging "a1" makes b emit 10, which arrives later
                // as "b10".
                for (const auto& [trigger, target, value] : follow_ups) {
                    if (trigger == name + std::to_string(ping.value)) {
                        target->emit_event(Ping{value});
                    }
                }
                --depth;
            });
        }
    }

    Pinger a;
    Pinger b;
    // Declared after the emitters and so destroyed before them, which ends the subscriptions while
    // both still exist.
    QObject context;
    std::vector<std::string> log;
    std::vector<std::tuple<std::string, Pinger*, int>> follow_ups;
    int depth = 0;
    int max_depth = 0;
};

TEST_F(EventFixture, EventsReachSubscribersAfterTheUpdateInEmissionOrder) {
    struct Case {
        const char* name;
        std::vector<std::pair<char, int>> emitted;
        std::vector<std::tuple<std::string, char, int>> follow_ups;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one emitter", {{'a', 1}, {'a', 2}, {'a', 3}}, {}, {"a1", "a2", "a3"}},
        {"two emitters interleaved", {{'a', 1}, {'b', 1}, {'a', 2}}, {}, {"a1", "b1", "a2"}},
        // b10 is emitted while a1 is handled: it waits behind a2, which was queued before it.
        {"follow-up queued behind earlier events", {{'a', 1}, {'a', 2}}, {{"a1", 'b', 10}}, {"a1", "a2", "b10"}},
        // An emitter handling its own follow-up: delivered after the handler returns, not inside it.
        {"follow-up on the same emitter", {{'a', 1}}, {{"a1", 'a', 7}, {"a7", 'b', 8}}, {"a1", "a7", "b8"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the log and follow-ups must be emptied each time.
        // max_depth is left alone and covers the cases run so far.
        log.clear();
        follow_ups.clear();
        for (const auto& [trigger, target, value] : c.follow_ups) {
            follow_ups.emplace_back(trigger, target == 'a' ? &a : &b, value);
        }
        for (const auto& [emitter, value] : c.emitted) {
            (emitter == 'a' ? a : b).emit_event(Ping{value});
        }
        EXPECT_TRUE(log.empty()) << "delivered inside the update";
        run_effects();
        EXPECT_EQ(log, c.expected);
        EXPECT_EQ(max_depth, 1);
    }
}

TEST_F(EventFixture, NotificationsAreCoalescedAndOrderedWithEvents) {
    int observed = 0;
    observe(&a, &context, [&] {
        ++observed;
        log.push_back("notified");
    });
    // The first notify fixes the place in the queue, ahead of Ping{1}; the two later calls merge
    // into it, so three calls give one "notified" before "a1".
    a.notify();
    a.emit_event(Ping{1});
    a.notify();
    a.notify();
    EXPECT_EQ(observed, 0);
    run_effects();
    EXPECT_EQ(observed, 1);
    EXPECT_EQ(log, (std::vector<std::string>{"notified", "a1"}));

    // Once delivered, a notification no longer absorbs new ones, so this call is counted
    // separately.
    a.notify();
    run_effects();
    EXPECT_EQ(observed, 2);
}

TEST(EntitySubscription, EndsWithItsContextOrWhenCancelled) {
    Pinger pinger;
    std::vector<int> seen;
    auto context = std::make_unique<QObject>();
    // The returned handle is discarded, yet the event arrives: the subscription does not depend on
    // keeping the handle.
    subscribe(&pinger, context.get(), [&](const Ping& ping) { seen.push_back(ping.value); });
    QObject other;
    // Negated values tell the two subscribers apart, so Ping{1} gives 1 and -1.
    auto cancelled = subscribe(&pinger, &other, [&](const Ping& ping) { seen.push_back(-ping.value); });

    pinger.emit_event(Ping{1});
    run_effects();
    EXPECT_EQ(seen, (std::vector<int>{1, -1}));

    cancelled.cancel();
    pinger.emit_event(Ping{2});
    // The context goes between emission and delivery: the queued event must not reach it.
    context.reset();
    run_effects();
    EXPECT_EQ(seen, (std::vector<int>{1, -1}));

    pinger.emit_event(Ping{3});
    run_effects();
    EXPECT_EQ(seen, (std::vector<int>{1, -1}));
}

TEST(EntitySubscription, ObserverEndsWithItsContext) {
    Pinger pinger;
    int observed = 0;
    auto view = std::make_unique<QObject>();
    observe(&pinger, view.get(), [&] { ++observed; });
    // The notification is already pending when the view is destroyed, so this covers queued calls
    // as well as later ones.
    pinger.notify();
    view.reset();
    run_effects();
    EXPECT_EQ(observed, 0);
}

TEST(EntitySubscription, EmitterDestroyedDuringOrBeforeDeliveryStopsIt) {
    auto pinger = std::make_unique<Pinger>();
    QObject context;
    std::vector<int> seen;
    subscribe(pinger.get(), &context, [&](const Ping& ping) {
        seen.push_back(ping.value);
        pinger.reset();  // the first handler destroys the emitter
    });
    subscribe(pinger.get(), &context, [&](const Ping& ping) { seen.push_back(-ping.value); });
    pinger->emit_event(Ping{1});
    // Queued before the first handler destroys the emitter. Neither this event nor the second
    // subscriber's -1 may arrive, which leaves just 1.
    pinger->emit_event(Ping{2});
    run_effects();
    EXPECT_EQ(seen, std::vector<int>{1});

    auto gone = std::make_unique<Pinger>();
    subscribe(gone.get(), &context, [&](const Ping& ping) { seen.push_back(ping.value); });
    gone->emit_event(Ping{5});
    gone->notify();
    // Here the emitter dies with an event and a notification still queued; 5 must not show up.
    gone.reset();
    run_effects();
    EXPECT_EQ(seen, std::vector<int>{1});
}

TEST(EntityWeak, DoesNotUpgradeOnceTheEntityIsGone) {
    auto entity = std::make_unique<Pinger>();
    const Weak<Pinger> handle = weak(entity.get());
    EXPECT_EQ(handle.upgrade(), entity.get());
    int updates = 0;
    EXPECT_TRUE(handle.update([&](Pinger&) { ++updates; }));

    entity.reset();
    EXPECT_EQ(handle.upgrade(), nullptr);
    EXPECT_TRUE(handle.expired());
    // After expiry update returns false without calling the function, so the count stays at 1.
    EXPECT_FALSE(handle.update([&](Pinger&) { ++updates; }));
    EXPECT_EQ(updates, 1);
}

TEST(EntityDefer, RunsAfterTheUpdateAndIsDroppedWithItsContext) {
    std::vector<std::string> log;
    QObject kept;
    auto dropped = std::make_unique<QObject>();
    defer(&kept, [&] { log.push_back("kept"); });
    defer(dropped.get(), [&] { log.push_back("dropped"); });
    log.push_back("update");
    // The call is already queued when its context dies, so it must be discarded at delivery;
    // "update" comes first because defer does not run anything at once.
    dropped.reset();
    run_effects();
    EXPECT_EQ(log, (std::vector<std::string>{"update", "kept"}));
}

}  // namespace
}  // namespace halvet::entity
