#include "app/core/entity/effects.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>

#include <deque>

namespace halvet::entity {
namespace {

struct EffectQueue {
    std::deque<std::function<void()>> items;
    bool scheduled = false;
    bool running = false;
};

EffectQueue& queue() {
    static EffectQueue instance;
    return instance;
}

void drain() {
    auto& q = queue();
    q.scheduled = false;
    // A nested event loop opened by an effect (a modal dialog) must not start a second drain; the outer one continues
    // once that effect returns.
    if (q.running) {
        return;
    }
    q.running = true;
    while (!q.items.empty()) {
        auto effect = std::move(q.items.front());
        q.items.pop_front();
        effect();
    }
    q.running = false;
}

void schedule() {
    auto& q = queue();
    if (q.scheduled || q.running) {
        return;
    }
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    q.scheduled = true;
    QMetaObject::invokeMethod(app, &drain, Qt::QueuedConnection);
}

}  // namespace

void defer(QObject* context, std::function<void()> fn) {
    detail::queue_effect([guard = QPointer<QObject>(context), fn = std::move(fn)] {
        if (guard) {
            fn();
        }
    });
}

namespace detail {

void queue_effect(std::function<void()> effect) {
    Q_ASSERT(QCoreApplication::instance() == nullptr ||
             QThread::currentThread() == QCoreApplication::instance()->thread());
    queue().items.push_back(std::move(effect));
    schedule();
}

bool effects_running() {
    return queue().running;
}

}  // namespace detail
}  // namespace halvet::entity
