// Thread-safe. The bridge from any thread to the UI thread.
//
//   entity::install_executor(app);                           // once, on the UI thread, after QCoreApplication exists
//   entity::post(QPointer<QObject>(entity), [entity] {...});  // from any thread; dropped when `entity` is gone by then
//   entity::Batch<Level> levels(view, [view](std::vector<Level> items) { ... });   // high-rate producers
//   levels.push(level);                                   // many pushes, one UI delivery per event-loop turn
//
// The context is a QPointer taken on the UI thread (where the object lives) and copied to the worker; it is only
// tested on the UI thread, so a receiver destroyed in between is never called.
#pragma once

#include <QtCore/QPointer>

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QCoreApplication;

namespace halvet::entity {

using UiCall = std::move_only_function<void()>;

// Creates the UI-thread receiver and plugs entity::post into the runtime's UI bridge. Call once on the UI thread.
void install_executor(QCoreApplication& app);

// Queues fn to run on the UI thread in posting order. Returns false (and drops fn) when no executor is installed or
// the application is shutting down.
bool post(UiCall fn);

// As above; fn is dropped when `context` has been destroyed before it runs.
bool post(QPointer<QObject> context, UiCall fn);

// True on the thread that runs the installed executor.
bool on_ui_thread();

// Collects items from any thread and hands them to the UI thread in one call per event-loop turn.
template <typename T>
class Batch {
public:
    using Handler = std::function<void(std::vector<T>)>;

    // Construct on the UI thread; `context` ends the deliveries.
    Batch(QObject* context, Handler handler)
        : m_shared(std::make_shared<Shared>()),
          m_context(context),
          m_handler(std::make_shared<Handler>(std::move(handler))) {}

    // Thread-safe. Only the first push after a delivery posts to the UI thread.
    void push(T item) {
        bool first = false;
        {
            std::lock_guard lock(m_shared->mutex);
            first = m_shared->items.empty();
            m_shared->items.push_back(std::move(item));
        }
        if (first) {
            post(m_context, [shared = m_shared, handler = m_handler] {
                std::vector<T> items;
                {
                    std::lock_guard lock(shared->mutex);
                    items.swap(shared->items);
                }
                if (!items.empty()) {
                    (*handler)(std::move(items));
                }
            });
        }
    }

private:
    struct Shared {
        std::mutex mutex;
        std::vector<T> items;
    };
    std::shared_ptr<Shared> m_shared;
    QPointer<QObject> m_context;
    std::shared_ptr<Handler> m_handler;
};

}  // namespace halvet::entity
