/*
 * Talks to the desktop over the D-Bus session bus and starts xdg-open where a plain program launch
 * is enough. Revealing a path is an asynchronous call whose error reply triggers the folder
 * fallback. The colour scheme is read from the portal with one blocking call and cached, and
 * change signals then replace the cached value before listeners run. Replies and signals need a
 * running Qt event loop. The factories at the end bind these classes to the session bus.
 */
#include "app/core/platform/linux/desktop_dbus.h"

#include <QtCore/QPointer>
#include <QtCore/QProcess>
#include <QtCore/QUrl>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

#include <optional>
#include <system_error>
#include <utility>
#include <vector>

namespace halvet::platform {

std::optional<ColorScheme> color_scheme_from_portal(std::uint32_t value) {
    switch (value) {
        case 0:
            return ColorScheme::NoPreference;
        case 1:
            return ColorScheme::Dark;
        case 2:
            return ColorScheme::Light;
        default:
            return std::nullopt;
    }
}

namespace linux_desktop {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

QString to_qstring(const std::filesystem::path& path) {
    return QString::fromStdString(path.string());
}

class DbusFileRevealer final : public FileRevealer {
public:
    DbusFileRevealer(QDBusConnection bus, OpenFolder open_folder)
        : m_bus(std::move(bus)), m_open_folder(std::move(open_folder)) {}

    // Returns before the file manager has answered; the watcher created here carries the rest of
    // the work.
    void reveal(const std::filesystem::path& path) override {
        auto call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        call << QStringList{QUrl::fromLocalFile(to_qstring(path)).toString(QUrl::FullyEncoded)} << QString();
        // Owned by the revealer: a reply after it is gone reaches no callback.
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), &m_pending);
        // The callback holds copies of the path and the fallback, so it never reaches back into
        // the revealer.
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [watcher, path, open_folder = m_open_folder] {
                             if (watcher->isError() && open_folder) {
                                 std::error_code ec;
                                 // The error_code overload does not throw. A path that is missing
                                 // or unreadable counts as no directory, so for "/a/b/x.log" the
                                 // folder "/a/b" is opened.
                                 open_folder(std::filesystem::is_directory(path, ec) ? path : path.parent_path());
                             }
                             // Deletion waits for the event loop because the watcher is still
                             // emitting the signal that runs this callback.
                             watcher->deleteLater();
                         });
    }

private:
    QDBusConnection m_bus;
    OpenFolder m_open_folder;
    QObject m_pending;  // parent of the watchers of unanswered calls; destroyed first
};

// The portal wraps values in one or two variants (Read adds one more than ReadOne).
std::optional<ColorScheme> scheme_from_variant(QVariant value) {
    // Peels off however many wrappers there are: a variant holding a variant holding the unsigned
    // value 1 takes two rounds and ends as Dark.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    // The type must match exactly. toUInt() on an unrelated type would give 0, which would pass
    // for NoPreference instead of unknown.
    if (value.metaType() != QMetaType::fromType<uint>()) {
        return std::nullopt;
    }
    return color_scheme_from_portal(value.toUInt());
}

}  // namespace

// Caches the portal's colour scheme and tells listeners about changes. m_read records that an
// answer was sought or received, while m_scheme may still be empty after that.
class PortalAppearance final : public QObject, public SystemAppearance {
    Q_OBJECT

public:
    PortalAppearance(QDBusConnection bus, std::chrono::milliseconds timeout)
        : m_bus(std::move(bus)), m_timeout(timeout) {
        // Subscribing in the constructor, ahead of the first read, means a change between the two
        // is not lost. This connect() takes a string-based slot, so the signature in SLOT must
        // stay in step with setting_changed.
        m_bus.connect(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("SettingChanged"), this,
                      SLOT(setting_changed(QDBusMessage)));
    }

    std::optional<ColorScheme> color_scheme() override {
        if (!m_read) {
            // Read once; later changes arrive as signals.
            m_read = true;
            // m_read is already set at this point, so a failed or timed-out read is not repeated:
            // the caller waits at most once for m_timeout, and the answer stays empty until a
            // signal brings a value.
            auto call =
                QDBusMessage::createMethodCall(kPortalService, kPortalPath, kPortalSettings, QStringLiteral("Read"));
            call << kAppearanceNamespace << kColorSchemeKey;
            const auto reply = m_bus.call(call, QDBus::Block, static_cast<int>(m_timeout.count()));
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                m_scheme = scheme_from_variant(reply.arguments().constFirst());
            }
        }
        return m_scheme;
    }

    void on_change(QObject* context, std::function<void()> changed) override {
        // Entries whose context has died are removed only here, on the next registration; until
        // then setting_changed skips them.
        std::erase_if(m_listeners, [](const Listener& l) { return l.context.isNull(); });
        m_listeners.push_back(Listener{QPointer<QObject>(context), std::move(changed)});
    }

private slots:
    // (namespace, key, value) as "ssv".
    void setting_changed(const QDBusMessage& message) {
        const auto args = message.arguments();
        // The portal sends this signal for other settings too. The size test comes first because
        // it guards the indexing after it.
        if (args.size() != 3 || args[0].toString() != kAppearanceNamespace || args[1].toString() != kColorSchemeKey) {
            return;
        }
        // A signal that arrives before the first color_scheme() call makes the blocking read
        // unnecessary.
        m_read = true;
        m_scheme = scheme_from_variant(args[2]);
        // Copy: a listener may add listeners.
        const auto listeners = m_listeners;
        for (const auto& listener : listeners) {
            // Checked right before each call, since an earlier listener in this same round may
            // have destroyed the context.
            if (!listener.context.isNull()) {
                listener.changed();
            }
        }
    }

private:
    struct Listener {
        QPointer<QObject> context;
        std::function<void()> changed;
    };

    QDBusConnection m_bus;
    std::chrono::milliseconds m_timeout;
    bool m_read = false;
    std::optional<ColorScheme> m_scheme;
    std::vector<Listener> m_listeners;
};

std::unique_ptr<FileRevealer> dbus_file_revealer(QDBusConnection bus, OpenFolder open_folder) {
    return std::make_unique<DbusFileRevealer>(std::move(bus), std::move(open_folder));
}

void open_with_xdg_open(const std::filesystem::path& folder) {
    // The folder travels as a single argument, so spaces in it need no quoting.
    QProcess::startDetached(QStringLiteral("xdg-open"), {to_qstring(folder)});
}

std::unique_ptr<SystemAppearance> portal_appearance(QDBusConnection bus, std::chrono::milliseconds timeout) {
    return std::make_unique<PortalAppearance>(std::move(bus), timeout);
}

}  // namespace linux_desktop

std::unique_ptr<FileRevealer> make_file_revealer() {
    return linux_desktop::dbus_file_revealer(QDBusConnection::sessionBus(), linux_desktop::open_with_xdg_open);
}

std::unique_ptr<UrlOpener> make_url_opener() {
    class XdgOpen final : public UrlOpener {
    public:
        void open(const std::string& url) override {
            QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(url)});
        }
    };
    return std::make_unique<XdgOpen>();
}

std::unique_ptr<SystemAppearance> make_system_appearance() {
    return linux_desktop::portal_appearance(QDBusConnection::sessionBus());
}

}  // namespace halvet::platform

#include "desktop_dbus.moc"
