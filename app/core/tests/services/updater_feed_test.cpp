/*
 * Tests how the updater learns of releases: its own build number, its install folder, the decoding
 * of a feed and the status a check ends in. Most tests are tables run row by row. Those that need
 * a full check build a FeedServer, queue a reply on its loopback server, start a check and pump
 * until the status leaves Checking. The reply must be queued before the check starts. The other
 * tests call the updater's free functions directly, with no server.
 */
#include "app/core/services/updater.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"
#include "testing/temp_dir.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
namespace us = update_status;
using testing::HttpLoopbackServer;
using testing::HttpReply;
using testing::pump_until;

constexpr std::string_view kTarget = "linux-x86_64";
// 32 zero bytes: a key of the right form; no archive is verified here.
const std::string kPublicKey = std::string(43, 'A') + "=";

// Joins a loopback server, a test runtime and an updater that reads its feed from that server. The
// clock and the observer both capture this, so a FeedServer has to stay where it was built. By
// default the own build is 57, which the feeds below are compared with.
struct FeedServer {
    explicit FeedServer(std::optional<std::string> own_build = "57", std::string public_key = kPublicKey) {
        // The server has to run before the updater is built, because feed_base is taken from its
        // address.
        server = HttpLoopbackServer::start({}).value();
        updater = std::make_unique<Updater>(UpdaterOptions{.own_build = std::move(own_build),
                                                           .feed_base = server->url("/"),
                                                           .target = std::string(kTarget),
                                                           .public_key = std::move(public_key),
                                                           .unix_seconds = [this] { return seconds; },
                                                           .runtime = &runtime.runtime()});
        entity::observe(updater.get(), updater.get(), [this] { ++notifications; });
    }

    // Checks once and waits for the outcome.
    UpdateStatus check() {
        // The status must already be Checking when this call returns, or the wait below would end
        // at once with the old status. For a refused check that is what happens: the helper
        // returns the unchanged status.
        updater->check();
        EXPECT_TRUE(pump_until(runtime, [&] {
            // No Qt event loop runs during the test, so queued Qt events are delivered by hand on
            // each poll.
            QCoreApplication::processEvents();
            return !std::holds_alternative<us::Checking>(updater->status());
        }));
        return updater->status();
    }

    // Read through the clock lambda at the time of a check, so a test can change it between two
    // checks.
    std::int64_t seconds = 1700000000;
    // Declared ahead of the server and the updater, so it is destroyed after them: the updater
    // holds a pointer to this runtime.
    rt::TestRuntime runtime;
    std::unique_ptr<HttpLoopbackServer> server;
    std::unique_ptr<Updater> updater;
    int notifications = 0;
};

// The arguments are pasted in unescaped. The assets are a comma-separated list of objects, and an
// empty string gives an empty array. Version and notes are fixed, which is why the expected offers
// below all carry 0.9.0 and Fixes.
std::string feed(std::string build, std::string assets) {
    return R"({"version":"0.9.0","build":")" + build + R"(","assets":[)" + assets + R"(],"notes":{"en":"Fixes"}})";
}

std::string asset(std::string target, std::string url) {
    return R"({"target":")" + target + R"(","name":"Halvet.zip","url":")" + url + R"(","signature":"c2ln"})";
}

TEST(UpdaterFeed, OwnBuildTextTable) {
    // An empty build file differs from none: it gives an empty text and the label "0.8.5 ()",
    // while a missing file gives no text and "dev". Text that is no plain number, such as 1.2.3,
    // stays in the label but yields no number. The options set no version, so the 0.8.5 comes from
    // the updater itself and these labels have to follow it.
    struct Case {
        std::optional<std::string> file;  // none: no build file
        std::optional<std::string> text;
        std::optional<double> number;
        std::string label;
    };
    const Case cases[] = {
        {"  57 \n", "57", 57, "0.8.5 (57)"},
        {"57.5", "57.5", 57.5, "0.8.5 (57.5)"},
        {"1.2.3", "1.2.3", std::nullopt, "0.8.5 (1.2.3)"},
        {"", "", std::nullopt, "0.8.5 ()"},
        {"-3", "-3", std::nullopt, "0.8.5 (-3)"},
        {std::nullopt, std::nullopt, std::nullopt, "0.8.5 (dev)"},
    };
    for (const Case& c : cases) {
        const testing::TempDir temp;
        const fs::path& dir = temp.path();
        // The folder is made in every row, so the last one tests a missing file and not a missing
        // folder.
        fs::create_directories(dir / "share/halvet");
        if (c.file) {
            // The temporary stream is closed at the end of this statement, so the text is on disk
            // before it is read back.
            std::ofstream(dir / "share/halvet/build") << *c.file;
        }
        auto text = updater::read_build_string(dir);
        EXPECT_EQ(text, c.text) << c.file.value_or("(none)");
        Updater u(UpdaterOptions{.own_build = text});
        EXPECT_EQ(u.current_build(), c.number) << c.file.value_or("(none)");
        EXPECT_EQ(u.current_label(), c.label);
    }
}

TEST(UpdaterFeed, InstallFolderRecognitionTable) {
    const testing::TempDir temp;
    const fs::path& root = temp.path();
    // No program file is created under bin: recognition works from the path it is given and the
    // folders around it.
    const fs::path good = root / "good" / "Halvet";
    fs::create_directories(good / "bin");
    fs::create_directories(good / "share/halvet");
    const fs::path no_data = root / "no-data" / "Halvet";
    fs::create_directories(no_data / "bin");
    // The Halvet folder in here is complete and writable, but its parent becomes read-only.
    // Replacing an install means renaming entries in the parent, so this one can't be replaced.
    const fs::path locked_parent = root / "locked";
    fs::create_directories(locked_parent / "Halvet/bin");
    fs::create_directories(locked_parent / "Halvet/share/halvet");
    ::chmod(locked_parent.c_str(), 0555);

    // The answer is a canonical path, so the expected one is made canonical too, in case the
    // temporary folder is reached through a link.
    EXPECT_EQ(updater::replaceable_install_dir(good / "bin/halvet-app"), fs::canonical(good));
    EXPECT_EQ(updater::replaceable_install_dir(good / "bin/other"), std::nullopt);
    EXPECT_EQ(updater::replaceable_install_dir(good / "halvet-app"), std::nullopt);
    EXPECT_EQ(updater::replaceable_install_dir(no_data / "bin/halvet-app"), std::nullopt);
    EXPECT_EQ(updater::replaceable_install_dir("/usr/bin/halvet-app"), std::nullopt);
    // The write permission is given back after this check, since the entries below the locked
    // folder could not be removed without it.
    if (::geteuid() != 0) {  // root writes anywhere
        EXPECT_EQ(updater::replaceable_install_dir(locked_parent / "Halvet/bin/halvet-app"), std::nullopt);
    }
    ::chmod(locked_parent.c_str(), 0755);
    // The test binary lives in a build tree: a dormant development build.
    EXPECT_EQ(updater::own_install_dir(), std::nullopt);
}

TEST(UpdaterFeed, FeedDecodingTable) {
    struct Case {
        std::string text;
        std::string outcome;  // "ok", or a part of the error
    };
    // A missing member is reported by its name, while a wrong type or a repeated member is
    // reported with its line, which is 1 as each text is a single line. Unknown members such as x
    // and size are accepted, and an asset may lack a signature.
    const Case cases[] = {
        {R"({"version":"1","build":"2"})", "ok"},
        {R"({"version":"1","build":"2","assets":[{"target":"t","name":"n","url":"u","size":3}],"x":1})", "ok"},
        {R"({"version":"1"})", "build"},
        {R"({"version":"1","build":2})", "line 1"},
        {R"({"version":"1","build":"2","build":"3"})", "line 1"},
        {R"({"version":"1","build":"2","assets":[{"target":"t","url":"u"}]})", "name"},
        {R"({"version":"1","build":"2","notes":{"en":1}})", "line 1"},
        {"[]", "line 1"},
    };
    for (const Case& c : cases) {
        auto decoded = updater::decode_feed(c.text);
        if (c.outcome == "ok") {
            EXPECT_TRUE(decoded) << c.text << ": " << decoded.error();
        } else {
            // The next line reads error(), which exists only on a failed result, so the test has
            // to stop here if decoding succeeded.
            ASSERT_FALSE(decoded) << c.text;
            EXPECT_NE(decoded.error().find(c.outcome), std::string::npos) << decoded.error();
        }
    }
    auto bare = updater::decode_feed(R"({"version":"1","build":"2"})").value();
    EXPECT_TRUE(bare.assets.empty());
    EXPECT_TRUE(bare.notes.empty());
}

TEST(UpdaterFeed, CheckOutcomeTable) {
    const std::string ours = asset(std::string(kTarget), "https://dl.test/a.zip");
    struct Case {
        std::string body;
        UpdateStatus outcome;
    };
    // The own build is 57, so 57 and 56 offer nothing, while 57.5 and 58 do: builds compare as
    // numbers. Spaces around the build are trimmed in the offer. The target must match exactly,
    // including case; with no match the outcome is UpToDate, not a failure. Of two matching assets
    // the first is taken.
    const Case cases[] = {
        {feed("57", ours), us::UpToDate{}},
        {feed("56", ours), us::UpToDate{}},
        {feed("58", ours), us::Available{"0.9.0", "58", "https://dl.test/a.zip", {{"en", "Fixes"}}, "c2ln"}},
        {feed("57.5", ours), us::Available{"0.9.0", "57.5", "https://dl.test/a.zip", {{"en", "Fixes"}}, "c2ln"}},
        {feed(" 58 ", ours), us::Available{"0.9.0", "58", "https://dl.test/a.zip", {{"en", "Fixes"}}, "c2ln"}},
        {feed("58", asset("LINUX-X86_64", "https://dl.test/a.zip")), us::UpToDate{}},
        {feed("58", asset("linux-aarch64", "https://dl.test/b.zip")), us::UpToDate{}},
        {feed("58", asset("linux-aarch64", "x") + "," + asset(std::string(kTarget), "first") + "," +
                        asset(std::string(kTarget), "second")),
         us::Available{"0.9.0", "58", "first", {{"en", "Fixes"}}, "c2ln"}},
        {feed("abc", ours), us::Failed{"bad feed build: abc"}},
    };
    for (const Case& c : cases) {
        // A new server for each row keeps replies and recorded requests of one row out of the
        // next.
        FeedServer s;
        s.server->push(HttpReply::with_status(200, c.body));
        EXPECT_EQ(s.check(), c.outcome) << c.body;
        EXPECT_EQ(s.server->wait_request().target, "/sorvi-lab/halvet/releases/stable.json?t=1700000000");
    }
}

// A feed's build, and the own one, must be a plain decimal number: from_chars alone reads "inf" and "nan" too, and
// an infinite build would be offered forever.
TEST(UpdaterFeed, BuildNumberTable) {
    struct Case {
        std::string text;
        std::optional<double> number;
    };
    // Surrounding blanks are trimmed, as in " 57.5\t", but a blank inside the number is refused,
    // as in "5 8". Signs, exponents and hex are refused as well. An empty pair of braces means
    // that no number is expected.
    const Case cases[] = {
        {"58", 58},   {" 57.5\t", 57.5}, {"0", 0},       {"inf", {}},  {"INF", {}}, {"infinity", {}}, {"Infinity", {}},
        {"nan", {}},  {"NaN", {}},       {"nan(1)", {}}, {"-inf", {}}, {"+58", {}}, {"-58", {}},      {"1e3", {}},
        {"0x10", {}}, {"1.2.3", {}},     {".", {}},      {"", {}},     {"5 8", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updater::parse_build_number(c.text), c.number) << '"' << c.text << '"';
        if (!c.number) {
            // This feed has no assets, which would otherwise count as up to date. The failure
            // shows that a bad build is reported even when nothing matches the target. The message
            // quotes the build text as it came.
            StableFeed bad{.version = "0.9.0", .build = c.text};
            EXPECT_EQ(updater::check_outcome(bad, kTarget, 57), UpdateStatus(us::Failed{"bad feed build: " + c.text}))
                << '"' << c.text << '"';
        }
    }
}

TEST(UpdaterFeed, FetchFailuresEndInFailed) {
    FeedServer s;
    s.server->push(HttpReply::with_status(404, "gone"));
    EXPECT_EQ(s.check(), UpdateStatus(us::Failed{"feed HTTP 404 Not Found"}));
    // The same updater is used again: a Failed status doesn't block the next check.
    s.server->push(HttpReply::with_status(200, R"({"version":"1"})"));
    auto failed = s.check();
    ASSERT_TRUE(std::holds_alternative<us::Failed>(failed));
    EXPECT_TRUE(std::get<us::Failed>(failed).error.starts_with("parse feed: ")) << std::get<us::Failed>(failed).error;
    EXPECT_NE(std::get<us::Failed>(failed).error.find("build"), std::string::npos);

    FeedServer unconfigured;
    // This updater has no feed_base, so the fetch itself fails and no reply has to be queued. The
    // observer was registered on the updater replaced here, so notifications doesn't count for the
    // new one.
    unconfigured.updater = std::make_unique<Updater>(
        UpdaterOptions{.own_build = "57", .public_key = kPublicKey, .runtime = &unconfigured.runtime.runtime()});
    auto off = unconfigured.check();
    ASSERT_TRUE(std::holds_alternative<us::Failed>(off));
    EXPECT_TRUE(std::get<us::Failed>(off).error.starts_with("fetch feed: "));
}

TEST(UpdaterFeed, ChecksAreRefusedInADevBuildAKeylessBuildAndWhileChecking) {
    // Without a build number, or without a key to verify an archive with, no release is ever offered.
    struct Dormant {
        const char* name;
        std::optional<std::string> own_build;
        std::string public_key;
    };
    // The last key has 44 characters, as many as a valid one, but none from the base64 alphabet,
    // so length alone must not be enough.
    const Dormant dormant[] = {
        {"dev", std::nullopt, kPublicKey}, {"unparsable build", "1.2.3", kPublicKey},  {"no key", "57", ""},
        {"short key", "57", "c2ln"},       {"not base64", "57", std::string(44, '!')},
    };
    for (const Dormant& d : dormant) {
        SCOPED_TRACE(d.name);
        FeedServer off(d.own_build, d.public_key);
        // Build 99 for our own target would be offered to an updater that did check, so a status
        // of Idle shows that the check never began.
        off.server->push(HttpReply::with_status(200, feed("99", asset(std::string(kTarget), "https://x/a.zip"))));
        off.updater->check();
        QCoreApplication::processEvents();
        EXPECT_EQ(off.updater->status(), UpdateStatus(us::Idle{}));
        EXPECT_FALSE(off.updater->updates_enabled());
        EXPECT_TRUE(off.server->requests().empty());
    }

    FeedServer s;
    s.server->push(HttpReply::with_status(200, feed("57", "")));
    s.updater->check();
    s.updater->check();  // still checking: refused
    EXPECT_TRUE(pump_until(s.runtime, [&] {
        QCoreApplication::processEvents();
        return std::holds_alternative<us::UpToDate>(s.updater->status());
    }));
    // The second call came while the first check was running and sent no request of its own.
    EXPECT_EQ(s.server->requests().size(), 1U);
    EXPECT_EQ(s.updater->checks_started(), 2U);
    // Checking, then the outcome: each change notifies the observers.
    QCoreApplication::processEvents();
    // Idle to Checking is one change and Checking to UpToDate the other. The refused call adds
    // none.
    EXPECT_EQ(s.notifications, 2);
    EXPECT_TRUE(s.updater->updates_enabled());
}

TEST(UpdaterFeed, TheTimeParameterFollowsTheClockInWholeSeconds) {
    FeedServer s;
    // A clock before 1970 is clamped: -5 is sent as t=0.
    for (std::int64_t seconds : {1700000000, 1700000001, -5}) {
        s.seconds = seconds;
        s.server->push(HttpReply::with_status(200, feed("57", "")));
        s.check();
        EXPECT_EQ(s.server->wait_request().target,
                  "/sorvi-lab/halvet/releases/stable.json?t=" + std::to_string(std::max<std::int64_t>(0, seconds)));
    }
}

}  // namespace
}  // namespace halvet
