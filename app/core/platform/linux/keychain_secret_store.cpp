#include "app/core/platform/secret_store.h"

#include <QtCore/QEventLoop>
#include <QtCore/QString>
#include <qt6keychain/keychain.h>

#include <mutex>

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

class KeychainSecretStore final : public SecretStore {
public:
    explicit KeychainSecretStore(std::string service) : m_service(QString::fromStdString(service)) {}

    Result<Ok> write(std::string_view account, std::string_view secret) override {
        std::lock_guard lock(m_mutex);
        QKeychain::WritePasswordJob job(m_service);
        job.setKey(QString::fromUtf8(account.data(), static_cast<qsizetype>(account.size())));
        job.setBinaryData(QByteArray(secret.data(), static_cast<qsizetype>(secret.size())));
        run_job(job);
        if (job.error() != QKeychain::NoError) {
            return err(job.errorString().toStdString());
        }
        return Ok{};
    }

    Result<std::optional<std::string>> read(std::string_view account) override {
        std::lock_guard lock(m_mutex);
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

    Result<Ok> remove(std::string_view account) override {
        std::lock_guard lock(m_mutex);
        QKeychain::DeletePasswordJob job(m_service);
        job.setKey(QString::fromUtf8(account.data(), static_cast<qsizetype>(account.size())));
        run_job(job);
        if (job.error() != QKeychain::NoError && job.error() != QKeychain::EntryNotFound) {
            return err(job.errorString().toStdString());
        }
        return Ok{};
    }

private:
    QString m_service;
    std::mutex m_mutex;
};

}  // namespace

std::shared_ptr<SecretStore> make_keychain_secret_store(std::string service) {
    return std::make_shared<KeychainSecretStore>(std::move(service));
}

}  // namespace halvet
