// The desktop's secret store answers calls from any thread: the UI thread and the runtime's pools read it at once
// (the sign-in gate reads its facts on the runtime). Without a secret service the answers are errors, never a crash.
#include "app/core/platform/secret_store.h"
#include "base/child_process.h"
#include "testing/temp_dir.h"

#include <QtDBus/QDBusConnection>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace halvet {
namespace {

TEST(KeychainSecretStore, AnswersCallsFromSeveralThreadsAtOnce) {
    auto store = make_keychain_secret_store("com.sorvilab.halvet.test");
    constexpr int kThreads = 4;
    constexpr int kReads = 10;
    std::vector<int> answered(kThreads + 1, 0);
    auto read_many = [&](int slot) {
        for (int i = 0; i < kReads; ++i) {
            (void)store->read("account-" + std::to_string(i));
            ++answered[static_cast<std::size_t>(slot)];
        }
    };
    std::vector<std::thread> readers;
    for (int t = 0; t < kThreads; ++t) {
        readers.emplace_back(read_many, t);
    }
    read_many(kThreads);
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(answered, std::vector<int>(kThreads + 1, kReads));
}

// The probe itself, run by the test below in a child on a private session bus; skipped in a plain run.
TEST(KeyringChild, Probe) {
    const char* expect = std::getenv("HALVET_KEYRING_EXPECT");
    if (expect == nullptr) {
        GTEST_SKIP() << "run by KeychainSecretStore.AKeyringIsFoundRunningOrStartableOnTheBus";
    }
    if (const char* own = std::getenv("HALVET_KEYRING_OWN")) {
        ASSERT_TRUE(QDBusConnection::sessionBus().registerService(QString::fromLatin1(own)));
    }
    const Result<Ok> reachable = keyring_reachable();
    if (std::string_view(expect) == "found") {
        EXPECT_TRUE(reachable) << reachable.error();
    } else {
        EXPECT_EQ(reachable, err(std::string(kNoKeyring)));
    }
}

// Sign-in checks this before it opens the browser: a session bus whose keyring neither runs nor can be started fails
// with the text that tells the user what to start.
TEST(KeychainSecretStore, AKeyringIsFoundRunningOrStartableOnTheBus) {
    struct Case {
        const char* name;
        std::vector<std::string> activatable;
        std::string owned;  // a name the probing process owns, or empty
        bool bus = true;    // false: the session bus address leads nowhere
        bool found;
    };
    const Case cases[] = {
        {"empty bus", {}, "", true, false},
        {"startable secret service", {"org.freedesktop.secrets"}, "", true, true},
        {"startable KDE wallet", {"org.kde.kwalletd6"}, "", true, true},
        {"running secret service", {}, "org.freedesktop.secrets", true, true},
        {"only other services", {"org.example.Notes"}, "org.example.Other", true, false},
        {"no session bus", {}, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        halvet::testing::TempDir dir;
        std::filesystem::create_directory(dir.path() / "services");
        for (const std::string& name : c.activatable) {
            std::ofstream(dir.path() / "services" / (name + ".service"))
                << "[D-BUS Service]\nName=" << name << "\nExec=/bin/false\n";
        }
        std::ofstream(dir.path() / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:path=" << (dir.path() / "bus").string()
            << "</listen><servicedir>" << (dir.path() / "services").string()
            << "</servicedir><policy context=\"default\"><allow send_destination=\"*\"/><allow "
               "receive_sender=\"*\"/><allow own=\"*\"/>"
               "</policy></busconfig>";
        std::vector<std::string> argv;
        if (c.bus) {
            argv = {"dbus-run-session", "--config-file=" + (dir.path() / "bus.conf").string(), "--"};
        }
        argv.insert(argv.end(), {"env", std::string("HALVET_KEYRING_EXPECT=") + (c.found ? "found" : "missing")});
        if (!c.bus) {
            argv.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir.path() / "no-bus").string());
        }
        if (!c.owned.empty()) {
            argv.push_back("HALVET_KEYRING_OWN=" + c.owned);
        }
        argv.insert(argv.end(),
                    {std::filesystem::read_symlink("/proc/self/exe").string(), "--gtest_filter=KeyringChild.Probe"});
        const auto run = process::run_process(argv);
        ASSERT_TRUE(run) << run.error();
        EXPECT_EQ(run->exit_code, 0) << run->stderr_text;
    }
}

}  // namespace
}  // namespace halvet
