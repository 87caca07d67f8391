#include "app/core/entity/ui_executor.h"

#include "app/core/entity/ui_task.h"
#include "base/rt/ui_bridge.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>

#include <atomic>

namespace halvet::entity {
namespace {

const QEvent::Type kPostedCall = static_cast<QEvent::Type>(QEvent::registerEventType());

class PostedCall : public QEvent {
public:
    PostedCall(QPointer<QObject> context, bool has_context, UiCall fn)
        : QEvent(kPostedCall), m_context(std::move(context)), m_has_context(has_context), m_fn(std::move(fn)) {}

    void run() {
        if (m_has_context && m_context.isNull()) {
            return;
        }
        m_fn();
    }

private:
    QPointer<QObject> m_context;
    bool m_has_context = false;
    UiCall m_fn;
};

class Receiver;

// Guards the receiver pointer so that a post never races the receiver's destruction.
std::mutex g_mutex;
Receiver* g_receiver = nullptr;

// Unplugs `receiver` if it is the installed one. Nothing posted from then on runs, so the tasks waiting for it never
// would.
void uninstall(const Receiver* receiver) {
    {
        std::lock_guard lock(g_mutex);
        if (g_receiver == nullptr || (receiver != nullptr && g_receiver != receiver)) {
            return;
        }
        g_receiver = nullptr;
    }
    rt::set_ui_executor({});
    Task::end_detached();
}

class Receiver : public QObject {
public:
    using QObject::QObject;

    ~Receiver() override { uninstall(this); }

    bool event(QEvent* event) override {
        if (event->type() == kPostedCall) {
            static_cast<PostedCall*>(event)->run();
            return true;
        }
        return QObject::event(event);
    }
};

bool post_call(QPointer<QObject> context, bool has_context, UiCall fn) {
    std::lock_guard lock(g_mutex);
    if (g_receiver == nullptr) {
        return false;
    }
    QCoreApplication::postEvent(g_receiver, new PostedCall(std::move(context), has_context, std::move(fn)));
    return true;
}

}  // namespace

void install_executor(QCoreApplication& app) {
    auto* receiver = new Receiver(&app);
    {
        std::lock_guard lock(g_mutex);
        g_receiver = receiver;
    }
    // The application's destructor runs its post routines first and deletes the receiver last; a worker posting in
    // between would reach an application half torn down.
    qAddPostRoutine([] { uninstall(nullptr); });
    // Runtime tasks reach the UI thread through the same queue, so their calls keep order with entity::post.
    rt::set_ui_executor([](std::function<void()> fn) { post(std::move(fn)); });
}

bool post(UiCall fn) {
    return post_call(QPointer<QObject>(), false, std::move(fn));
}

bool post(QPointer<QObject> context, UiCall fn) {
    return post_call(std::move(context), true, std::move(fn));
}

bool on_ui_thread() {
    std::lock_guard lock(g_mutex);
    return g_receiver != nullptr && g_receiver->thread() == QThread::currentThread();
}

}  // namespace halvet::entity
