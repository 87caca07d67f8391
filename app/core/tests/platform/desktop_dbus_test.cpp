// The desktop services against a private D-Bus daemon: a fake portal and a fake file manager answer from their own
// thread, as the real services answer from their own processes.
#include "app/core/platform/linux/desktop_dbus.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEventLoop>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusVariant>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace halvet::platform {
namespace {

// Answers Read on the service thread while the test thread changes and reads its fields, which is
// why they are atomic. The class info sets the interface name under which the slots are exported.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    std::atomic<int> reads{0};
    std::atomic<uint> value{1};
    // When false, Read answers with the string "dark" instead of a number, to show that the type
    // is checked and not just the content.
    std::atomic<bool> answer_uint{true};

public slots:
    // Read wraps the value in a second variant.
    QDBusVariant Read(const QString& name_space, const QString& key) {
        // Counted before the name is checked, so a Read of a different setting would show up in
        // the count too.
        ++reads;
        if (name_space != "org.freedesktop.appearance" || key != "color-scheme") {
            return QDBusVariant(QVariant::fromValue(QDBusVariant(QString("unknown"))));
        }
        const QVariant inner = answer_uint ? QVariant::fromValue(value.load()) : QVariant::fromValue(QString("dark"));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(inner)));
    }
};

// Records the URIs of each ShowItems call. The slot runs on the service thread and the test polls
// calls() from its own, so both take the mutex, and calls() returns a copy that stays valid after
// the lock is released.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    std::vector<QStringList> calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

public slots:
    void ShowItems(const QStringList& uris, const QString& /*startup_id*/) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(uris);
    }

private:
    std::mutex m_mutex;
    std::vector<QStringList> m_calls;
};

// A private session bus for one test, with a service connection whose objects live on their own thread.
class PrivateBus : public ::testing::Test {
protected:
    void SetUp() override {
        daemon.setProgram("dbus-daemon");
        // --nofork keeps the daemon as the child process itself, so terminate() in TearDown
        // reaches it. The address goes to standard output, where readLine() below picks it up.
        daemon.setArguments({"--session", "--nofork", "--print-address=1"});
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted(5000)) << "dbus-daemon did not start";
        ASSERT_TRUE(daemon.waitForReadyRead(5000)) << "dbus-daemon printed no address";
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
        // Qt keeps connections in a table shared by the whole process, under their names. The
        // fixture's own address in the name keeps it apart from those of another live fixture.
        const QString tag = QString::number(reinterpret_cast<quintptr>(this));
        client_name = "halvet-client-" + tag;
        service_name = "halvet-service-" + tag;
        // Two connections to the same daemon: the code under test uses the client, and the fakes
        // are registered on the service. Calls between them then cross the bus as they would
        // between two processes.
        client = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, client_name));
        service = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, service_name));
        ASSERT_TRUE(client->isConnected());
        ASSERT_TRUE(service->isConnected());
        service_thread.start();
    }

    // GoogleTest runs this even when SetUp failed, so the fakes and connections may still be null
    // here and the thread may not have been started.
    void TearDown() override {
        portal.reset();
        file_manager.reset();
        service_thread.quit();
        service_thread.wait();
        // disconnectFromBus() takes a connection out of Qt's table by name, but the connection
        // closes when its last QDBusConnection object is gone. The fixture's own objects are
        // therefore dropped first, and the daemon is stopped after both.
        client.reset();
        service.reset();
        QDBusConnection::disconnectFromBus(client_name);
        QDBusConnection::disconnectFromBus(service_name);
        daemon.terminate();
        daemon.waitForFinished(5000);
    }

    void serve_portal() {
        portal = std::make_unique<FakePortalSettings>();
        // Slots of a registered object run on the thread it belongs to. Moving it before it is
        // registered lets it answer even while the test thread is blocked waiting for the reply.
        portal->moveToThread(&service_thread);
        ASSERT_TRUE(service->registerService("org.freedesktop.portal.Desktop"));
        ASSERT_TRUE(
            service->registerObject("/org/freedesktop/portal/desktop", portal.get(), QDBusConnection::ExportAllSlots));
    }

    void serve_file_manager() {
        file_manager = std::make_unique<FakeFileManager>();
        file_manager->moveToThread(&service_thread);
        ASSERT_TRUE(service->registerService("org.freedesktop.FileManager1"));
        ASSERT_TRUE(service->registerObject("/org/freedesktop/FileManager1", file_manager.get(),
                                            QDBusConnection::ExportAllSlots));
    }

    void announce(const QString& name_space, const QString& key, const QVariant& value) {
        auto signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                                 "SettingChanged");
        // The signal carries its value in one variant, unlike the answer of Read, which has two.
        signal << name_space << key << QVariant::fromValue(QDBusVariant(value));
        ASSERT_TRUE(service->send(signal));
    }

    // Runs the event loop until `done` holds; the deadline only bounds a broken test.
    static bool run_until(const std::function<bool()>& done) {
        QDeadlineTimer deadline(10000);
        // The condition is checked before any event is handled, so nothing is processed when it
        // already holds. Tests that must rule out a late callback therefore call processEvents()
        // once more afterwards.
        while (!done()) {
            if (deadline.hasExpired()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        return true;
    }

    QProcess daemon;
    QString address;
    QString client_name;
    QString service_name;
    std::unique_ptr<QDBusConnection> client;
    std::unique_ptr<QDBusConnection> service;
    QThread service_thread;
    std::unique_ptr<FakePortalSettings> portal;
    std::unique_ptr<FakeFileManager> file_manager;
};

TEST(PortalValues, MapToColorSchemes) {
    // 0 is a real answer, no preference, and differs from nullopt, which stands for a number
    // outside 0 to 2.
    EXPECT_EQ(color_scheme_from_portal(0), ColorScheme::NoPreference);
    EXPECT_EQ(color_scheme_from_portal(1), ColorScheme::Dark);
    EXPECT_EQ(color_scheme_from_portal(2), ColorScheme::Light);
    EXPECT_EQ(color_scheme_from_portal(3), std::nullopt);
    EXPECT_EQ(color_scheme_from_portal(0xffffffffu), std::nullopt);
}

TEST_F(PrivateBus, PortalIsReadOnceThenFollowedThroughItsSignal) {
    serve_portal();
    auto appearance = linux_desktop::portal_appearance(*client);
    int changes = 0;
    QObject context;
    appearance->on_change(&context, [&changes] { ++changes; });

    EXPECT_EQ(appearance->color_scheme(), ColorScheme::Dark);
    // The fake now holds the value for Light but has sent no signal. A second Read would turn the
    // answer to Light and raise the count to 2.
    portal->value = 2;
    EXPECT_EQ(appearance->color_scheme(), ColorScheme::Dark) << "answered from the kept value";
    EXPECT_EQ(portal->reads, 1);

    announce("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(2)));
    ASSERT_TRUE(run_until([&] { return changes == 1; }));
    EXPECT_EQ(appearance->color_scheme(), ColorScheme::Light);

    // Other settings do not count as a change; an unknown value is "cannot tell".
    announce("org.freedesktop.appearance", "accent-color", QVariant::fromValue(uint(1)));
    // Sent after the accent colour on the same connection, so it arrives second. Had the accent
    // colour counted as a change, the count would reach 2 with Light still held, or go past 2, and
    // the test would fail either way.
    announce("org.freedesktop.appearance", "color-scheme", QVariant::fromValue(uint(7)));
    ASSERT_TRUE(run_until([&] { return changes == 2; }));
    EXPECT_EQ(appearance->color_scheme(), std::nullopt);
}

TEST_F(PrivateBus, WithoutAPortalOrWithAWrongTypeTheSchemeIsUnknown) {
    // Nothing owns the portal's name on this bus yet, so the call has no one to answer it.
    auto absent = linux_desktop::portal_appearance(*client);
    EXPECT_EQ(absent->color_scheme(), std::nullopt);

    serve_portal();
    portal->answer_uint = false;
    // A new object is made because the first one was created before the portal existed. The answer
    // is now a string inside the two variants, which gives no scheme even though it reads "dark".
    auto wrong_type = linux_desktop::portal_appearance(*client);
    EXPECT_EQ(wrong_type->color_scheme(), std::nullopt);
}

TEST_F(PrivateBus, RevealAsksTheFileManagerForTheFolder) {
    serve_file_manager();
    std::vector<std::filesystem::path> opened;
    // The callback is the fallback for a file manager that does not answer, so the list has to
    // stay empty here.
    auto reveal = linux_desktop::dbus_file_revealer(
        *client, [&opened](const std::filesystem::path& folder) { opened.push_back(folder); });
    reveal->reveal("/tmp/Halvet logs");
    ASSERT_TRUE(run_until([&] { return !file_manager->calls().empty(); }));
    // The path goes out as a file URI, in which the space becomes %20.
    EXPECT_EQ(file_manager->calls().front(), QStringList{"file:///tmp/Halvet%20logs"});
    // The fake records the call before its reply gets back to the client, so replies that have
    // arrived are handled before the fallback list is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.empty());
}

TEST_F(PrivateBus, RevealOpensTheFolderWhenNoFileManagerAnswers) {
    const auto folder = std::filesystem::temp_directory_path();
    std::vector<std::filesystem::path> opened;
    auto reveal = linux_desktop::dbus_file_revealer(
        *client, [&opened](const std::filesystem::path& path) { opened.push_back(path); });
    reveal->reveal(folder);
    // The path is not a folder, so the fallback opens its parent: both calls end in `folder`,
    // which makes two equal entries.
    reveal->reveal(folder / "no-such-file.log");
    ASSERT_TRUE(run_until([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened, (std::vector<std::filesystem::path>{folder, folder}));
}

TEST_F(PrivateBus, ARevealerGoneBeforeTheAnswerCallsNothing) {
    const auto folder = std::filesystem::temp_directory_path();
    // Separate lists show which of the two revealers called back.
    std::vector<std::filesystem::path> opened_by_gone;
    std::vector<std::filesystem::path> opened_by_kept;
    auto gone = linux_desktop::dbus_file_revealer(
        *client, [&opened_by_gone](const std::filesystem::path& path) { opened_by_gone.push_back(path); });
    auto kept = linux_desktop::dbus_file_revealer(
        *client, [&opened_by_kept](const std::filesystem::path& path) { opened_by_kept.push_back(path); });
    gone->reveal(folder);
    kept->reveal(folder);
    // No events are handled between the calls and this reset, so an answer that comes through the
    // event loop is still pending when its revealer goes.
    gone.reset();
    // The bus answers one connection's calls in order: once the later one is answered, so was the earlier.
    ASSERT_TRUE(run_until([&] { return !opened_by_kept.empty(); }));
    // Handles what is left in the queue, so a late callback for the destroyed revealer would show
    // in its list.
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened_by_gone.empty());
}

}  // namespace
}  // namespace halvet::platform

#include "desktop_dbus_test.moc"
