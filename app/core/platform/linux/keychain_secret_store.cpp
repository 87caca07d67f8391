#include "app/core/platform/secret_store.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <qt6keychain/keychain.h>

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace halvet {
namespace {

// Runs one keychain job to its end on the calling thread with a local event loop.
template <typename Job>
void run_job(Job& job) {
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    QEventLoop loop;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    job.start();
    if (!finished) {
        loop.exec();
    }
}

// QtKeychain keeps objects of its own on the thread of its first job and crashes when jobs come from several threads,
// so every job of the process runs on one thread, whichever thread asks. The thread is closed when the application
// object goes, after its last job and before the library's own globals: later calls answer with an error.
class KeychainThread {
public:
    static KeychainThread& get() {
        // Never destroyed: stores and their callers may outlive every other object of the process.
        static KeychainThread& thread = *new KeychainThread();
        return thread;
    }

    // Runs `job` on the thread and waits for its answer; one job at a time.
    template <typename Job>
    auto run(Job job) -> decltype(job()) {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return decltype(job())(err(std::string("the secret store is closed")));
        }
        std::optional<decltype(job())> answer;
        QMetaObject::invokeMethod(
            m_context, [&] { answer.emplace(job()); }, Qt::BlockingQueuedConnection);
        return std::move(*answer);
    }

private:
    KeychainThread() : m_thread(new QThread()), m_context(new QObject()) {
        m_thread->setObjectName("halvet-keychain");
        m_context->moveToThread(m_thread);
        m_thread->start();
        qAddPostRoutine([] { get().close(); });
    }

    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_thread->quit();
        m_thread->wait();
    }

    std::mutex m_mutex;
    bool m_closed = false;
    QThread* m_thread;   // never deleted, as the object that holds it
    QObject* m_context;  // lives on m_thread; the jobs' context
};

class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(std::string service) : m_service(QString::fromStdString(service)) {}

    Result<Ok> write(std::string_view account, std::string_view secret) override {
        return KeychainThread::get().run([&] { return write_here(account, secret); });
    }

    Result<std::optional<std::string>> read(std::string_view account) override {
        return KeychainThread::get().run([&] { return read_here(account); });
    }

    Result<Ok> remove(std::string_view account) override {
        return KeychainThread::get().run([&] { return remove_here(account); });
    }

    Result<Ok> ready() override { return keyring_reachable(); }

private:
    Result<Ok> write_here(std::string_view account, std::string_view secret) {
        QKeychain::WritePasswordJob job(m_service);
        job.setKey(QString::fromUtf8(account.data(), static_cast<qsizetype>(account.size())));
        job.setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
        run_job(job);
        if (job.error() != QKeychain::NoError) {
            return err(job.errorString().toStdString());
        }
        return Ok{};
    }

    Result<std::optional<std::string>> read_here(std::string_view account) {
        QKeychain::ReadPasswordJob job(m_service);
        job.setKey(QString::fromUtf8(account.data(), static_cast<qsizetype>(account.size())));
        run_job(job);
        if (job.error() == QKeychain::EntryNotFound) {
            return std::optional<std::string>();
        }
        if (job.error() != QKeychain::NoError) {
            return err(job.errorString().toStdString());
        }
        const QByteArray data = job.binaryData();
        return std::optional<std::string>(std::string(data.constData(), static_cast<std::size_t>(data.size())));
    }

    Result<Ok> remove_here(std::string_view account) {
        QKeychain::DeletePasswordJob job(m_service);
        job.setKey(QString::fromUtf8(account.data(), static_cast<qsizetype>(account.size())));
        run_job(job);
        if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
            return err(job.errorString().toStdString());
        }
        return Ok{};
    }

    QString m_service;
};

// The names through which QtKeychain reaches a keyring: the Secret Service, or KDE's wallet on a KDE desktop.
constexpr const char* kKeyringNames[] = {"org.freedesktop.secrets", "org.kde.kwalletd6", "org.kde.kwalletd5"};

bool bus_has_keyring(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    QDBusConnectionInterface& names = *bus.interface();
    QStringList startable;
    for (const char* name : kKeyringNames) {
        if (names.isServiceRegistered(QString::fromLatin1(name)).value()) {
            return true;
        }
        if (startable.isEmpty()) {
            startable = names.activatableServiceNames().value();
        }
        if (startable.contains(QString::fromLatin1(name))) {
            return true;
        }
    }
    return false;
}

}  // namespace

Result<Ok> keyring_reachable() {
    if (!bus_has_keyring(QDBusConnection::sessionBus())) {
        return err(std::string(kNoKeyring));
    }
    return Ok{};
}

std::shared_ptr<SecretStore> make_keychain_secret_store(std::string service) {
    return std::make_shared<KeychainSecretStore>(std::move(service));
}

}  // namespace halvet
