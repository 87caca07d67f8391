/*
 * Tests the path from an offered release to a replaced install folder and a restarted program.
 * Most tests build an Install, which brings a server, a signing key and an installed tree, queue a
 * feed and an archive in that order, then check, install and compare the tree on disk. Refused or
 * failed updates must leave that tree unchanged. The last tests call the helpers directly: finding
 * the unpacked bundle, running a tool, and waiting for the old process to end.
 */
#include "app/core/services/update_install.h"
#include "app/core/services/updater.h"
#include "app/core/tests/services/installed_build_ground.h"
#include "base/child_process.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"
#include "testing/temp_dir.h"
#include "testing/update_archive.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet {
namespace {

using namespace update_ground;

TEST(UpdaterInstall, ASignedReleaseReplacesTheInstallFolderExactly) {
    Install install;
    // The signature covers the exact bytes of the archive, so it is built once and the same string
    // is both signed and served.
    const std::string archive = halvet::testing::build_zip(kNewRelease);
    // The loopback server answers requests in the order they are queued: feed first, then the archive.
    install.server->push(
        HttpReply::with_status(200, install.feed(install.server->url("/dl/Halvet.zip"), install.key.sign(archive))));
    HttpReply download = HttpReply::with_status(200, archive);
    install.server->push(download);
    install.check_and_install();
    ASSERT_EQ(install.updater->status(), UpdateStatus(us::Ready{}))
        << std::get<us::Failed>(install.updater->status()).error;
    // The whole tree is compared, so a file left over from the old build would fail the test as
    // surely as a missing new one.
    EXPECT_EQ(snapshot(install.app), kNewTree);
    EXPECT_TRUE(install.work_folders().empty());
    EXPECT_EQ(fs::directory_iterator(install.root / "apps")->path().filename(), "Halvet");  // no stage left

    // Until the restart the running build is still 57: the next check offers the same release again.
    install.server->push(HttpReply::with_status(200, install.feed("https://dl.test/x.zip", "c2ln")));
    install.updater->check();
    install.wait_while([&] { return std::holds_alternative<us::Checking>(install.updater->status()); });
    EXPECT_TRUE(std::holds_alternative<us::Available>(install.updater->status()));
}

// After the install the restart starts the new build, which is told which process to wait for.
TEST(UpdaterInstall, TheRestartStartsTheNewBuildWithOurPid) {
    Install install;
    EXPECT_FALSE(install.updater->relaunch());  // nothing installed yet
    auto entries = kNewRelease;
    // Entry 1 has to be the program that relaunch starts. The script writes its first argument to
    // a file one level above its own folder, which is the install folder. It uses printf so that
    // no line end follows and the text can be compared exactly.
    entries[1].content = "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/../relaunched\"\n";
    const std::string archive = halvet::testing::build_zip(entries);
    install.server->push(
        HttpReply::with_status(200, install.feed(install.server->url("/dl/Halvet.zip"), install.key.sign(archive))));
    install.server->push(HttpReply::with_status(200, archive));
    ASSERT_EQ(install.check_and_install(), UpdateStatus(us::Ready{}));
    auto started = install.updater->relaunch();
    ASSERT_TRUE(started) << started.error();
    // The started program is our child: wait for it, then read what it was given.
    int status = 0;
    ASSERT_EQ(::waitpid(*started, &status, 0), *started);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(install.app / "relaunched");
    // The new build is given the pid of the process that called relaunch, here the test itself.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "--after-update=" + std::to_string(::getpid()));
}

TEST(UpdaterInstall, RefusedArchivesLeaveTheInstallFolderAsItWas) {
    // Each row is one way to be refused. The twist changes the signature, the archive, the address
    // or the file system after a correct setup; rows without a twist rely on their entries alone.
    struct Case {
        std::string name;
        std::vector<ZipEntry> entries;
        std::string failure;  // the status text starts with it
        enum class Twist { None, Unsigned, Tampered, PlainHttp, ReadOnlyParent, FailingSwap } twist = Twist::None;
    };
    // Adds entries to a release that is valid by itself, so the added entry is the only cause for
    // a refusal.
    auto with = [](std::vector<ZipEntry> extra) {
        auto entries = kNewRelease;
        entries.insert(entries.end(), extra.begin(), extra.end());
        return entries;
    };
    using T = Case::Twist;
    // Link targets count from the folder of the link: from Halvet/lib, the path ../../../outside
    // passes Halvet and the unpack folder and ends above it. Halvet/../../escaped leaves in the
    // same way. In the "no bundle" row halvet-app is a folder, as its trailing slash says, and so
    // isn't accepted as the program.
    const Case cases[] = {
        {"unsigned", kNewRelease, "update signature missing", T::Unsigned},
        {"tampered", kNewRelease, "update signature does not match", T::Tampered},
        {"plain http", kNewRelease, "download: the update address must use https", T::PlainHttp},
        {"zip slip", with({{"Halvet/../../escaped", "x"}}), "unzip failed: entry Halvet/../../escaped lies outside"},
        {"absolute name", with({{"/tmp/halvet-absolute", "x"}}), "unzip failed: entry /tmp/halvet-absolute lies"},
        {"absolute link", with({ZipEntry::link("Halvet/lib/passwd", "/etc/passwd")}), "unzip failed: link"},
        {"link outside", with({ZipEntry::link("Halvet/lib/up", "../../../outside")}), "unzip failed: link"},
        {"no bundle", {{"Other/readme", "x"}, {"Halvet/bin/halvet-app/", ""}}, "no .app found in the update zip"},
        {"damaged", {}, "unzip failed: ", T::None},
        {"read-only parent", kNewRelease, "install failed: ", T::ReadOnlyParent},
        {"failing swap", kNewRelease, "install failed: ", T::FailingSwap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install install;
        // The damaged text begins like a zip but holds none. It is signed like the others below,
        // so it passes the signature check and fails only at unpacking.
        std::string archive =
            c.name == "damaged" ? std::string("PK\x03\x04 not really a zip") : halvet::testing::build_zip(c.entries);
        // Signed before any twist is applied; the tampered row depends on this order.
        std::optional<std::string> signature = install.key.sign(archive);
        std::string url = install.server->url("/dl/Halvet.zip");
        if (c.twist == T::Unsigned) {
            signature.reset();
        } else if (c.twist == T::Tampered) {
            // Flips a single bit after signing, so the signature belongs to other bytes than those
            // served.
            archive.back() ^= 1;
        } else if (c.twist == T::PlainHttp) {
            url = "http://updates.invalid/Halvet.zip";
        } else if (c.twist == T::ReadOnlyParent) {
            if (::geteuid() == 0) {
                continue;  // root writes through the read-only bit
            }
            fs::permissions(install.root / "apps", fs::perms(0555));
        } else if (c.twist == T::FailingSwap) {
            // The second rename is made to fail in the middle of the swap. The comparison with
            // install.before then shows that the old tree is back in place and not missing or half
            // replaced.
            install.fail_rename = 2;  // the new folder into place
        }
        install.server->push(HttpReply::with_status(200, install.feed(url, signature)));
        // Queued for each row to keep the setup the same. The plain http row never asks for it, as
        // its address points to another host.
        install.server->push(HttpReply::with_status(200, archive));
        install.check_and_install();
        // This points into the updater's own status, so it may only be used while the status stays
        // as it is.
        const auto* failed = std::get_if<us::Failed>(&install.updater->status());
        ASSERT_NE(failed, nullptr);
        EXPECT_TRUE(failed->error.starts_with(c.failure)) << failed->error;
        // Undoes the read-only row, so that the temporary folder can be cleaned up. For the other
        // rows it changes nothing that is tested.
        fs::permissions(install.root / "apps", fs::perms(0755));
        EXPECT_EQ(snapshot(install.app), install.before);
        EXPECT_FALSE(fs::exists(install.root / "escaped"));
        EXPECT_FALSE(fs::exists("/tmp/halvet-absolute"));
        // No stage folder is left beside the install.
        EXPECT_EQ(std::distance(fs::directory_iterator(install.root / "apps"), fs::directory_iterator()), 1);
    }
}

TEST(UpdaterInstall, TheNextInstallRemovesTheWorkFolderOfAFailedOne) {
    Install install;
    install.updater->install();  // not Available: nothing happens
    EXPECT_EQ(install.updater->status(), UpdateStatus(us::Idle{}));
    EXPECT_TRUE(install.work_folders().empty());

    // This signature is never compared with an archive, because the download ends with a 404
    // first.
    install.server->push(HttpReply::with_status(200, install.feed(install.server->url("/dl/Halvet.zip"), "c2ln")));
    install.server->push(HttpReply::with_status(404, "gone"));
    install.updater->check();
    install.wait_while([&] { return std::holds_alternative<us::Checking>(install.updater->status()); });
    install.updater->install();
    // A failed download goes from Downloading straight to Failed, so waiting for this one status
    // is enough.
    install.wait_while([&] { return std::holds_alternative<us::Downloading>(install.updater->status()); });
    EXPECT_EQ(install.updater->status(), UpdateStatus(us::Failed{"download HTTP 404 Not Found"}));
    // A failed install leaves its work folder behind, and the next install removes it. The path is
    // kept to look for it later.
    const auto first = install.work_folders();
    ASSERT_EQ(first.size(), 1U);
    // Only the owner may read, write or enter the work folder, where the archive lies before it is
    // installed.
    EXPECT_EQ(fs::status(first[0]).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(snapshot(install.app), install.before);

    const std::string archive = halvet::testing::build_zip(kNewRelease);
    install.server->push(
        HttpReply::with_status(200, install.feed(install.server->url("/dl/Halvet.zip"), install.key.sign(archive))));
    install.server->push(HttpReply::with_status(200, archive));
    install.updater->check();
    install.wait_while([&] { return std::holds_alternative<us::Checking>(install.updater->status()); });
    install.updater->install();
    // Checked before any events are pumped: the old folder has to be gone by the time install()
    // returns.
    EXPECT_FALSE(fs::exists(first[0]));
    // A good archive passes through Downloading and then Installing, so both count as still
    // running.
    install.wait_while([&] {
        return std::holds_alternative<us::Downloading>(install.updater->status()) ||
               std::holds_alternative<us::Installing>(install.updater->status());
    });
    EXPECT_EQ(install.updater->status(), UpdateStatus(us::Ready{}));
}

// The download's progress: whole percents, each once, and none without an announced length.
TEST(UpdaterInstall, ProgressTable) {
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "length announced" : "no length");
        // Declared before the promises, so it outlives them. If an assertion leaves the test
        // early, the destroyed promises make their futures ready, and a handler still waiting for
        // a byte can go on instead of blocking the server.
        Install install;
        // Ten bytes, one at a time: each is sent only once the test has seen the previous one arrive.
        std::vector<std::promise<void>> release(10);
        // Shared futures can be copied, which the handler needs because it captures the whole
        // vector by value.
        std::vector<std::shared_future<void>> released;
        for (auto& promise : release) {
            released.push_back(promise.get_future().share());
        }
        install.server->push([announced, released](halvet::testing::HttpPeer& peer) {
            // Without a Content-Length the body ends when the sender stops, so the client can't
            // know the total and no percentage can be worked out.
            peer.send(announced ? "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" : "HTTP/1.1 200 OK\r\n\r\n");
            for (const auto& go : released) {
                go.wait();
                peer.send("x");
            }
            peer.end_sending();
            peer.wait_closed();
        });
        auto [tx, rx] = rt::channel<updater::InstallEvent>();
        const fs::path work = install.root / "tmp" / "work";
        fs::create_directories(work);
        // Runs the download task itself, without an Updater, so its raw events can be read. The
        // signature belongs to other data, so the task ends after the download with a known error
        // and never reaches the swap.
        auto handle = install.runtime.spawn(updater::download_and_swap_inner({.url = install.server->url("/dl/x.zip"),
                                                                              .signature = install.key.sign("other"),
                                                                              .public_key = install.key.public_key(),
                                                                              .install_dir = install.app,
                                                                              .work_dir = work},
                                                                             std::move(tx)));
        std::vector<std::optional<std::uint8_t>> seen;
        // Takes what is waiting without blocking. An assertion in here leaves only this lambda,
        // not the test.
        auto drain = [&] {
            while (auto event = rx.try_recv()) {
                ASSERT_TRUE(std::holds_alternative<updater::InstallProgress>(*event));
                seen.push_back(std::get<updater::InstallProgress>(*event).percent);
            }
        };
        // The first event carries no percentage and arrives before any byte of the body is
        // released.
        ASSERT_TRUE(pump_until(install.runtime, [&] {
            drain();
            return seen.size() == 1;
        }));
        for (std::size_t i = 0; i < release.size(); ++i) {
            release[i].set_value();
            if (announced) {
                ASSERT_TRUE(pump_until(install.runtime, [&] {
                    drain();
                    // After byte i, counted from 0, there is the first event plus i + 1
                    // percentages. For i = 0 that makes 2 events: none and 10.
                    return seen.size() == i + 2;
                }));
            }
        }
        ASSERT_TRUE(pump_until(install.runtime, [&] { return handle.is_finished(); }));
        // Events sent just before the task ended may still be waiting, so the channel is emptied
        // once more.
        drain();
        EXPECT_EQ(handle.join_blocking().value(), Result<Ok>(err("update signature does not match")));
        using Percents = std::vector<std::optional<std::uint8_t>>;
        // Ten bytes of ten give steps of 10 percent. Without a length the single event without a
        // percentage is all that comes.
        const Percents expected =
            announced ? Percents{std::nullopt, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100} : Percents{std::nullopt};
        EXPECT_EQ(seen, expected);
        // The archive was streamed to its file whole.
        std::ifstream in(work / "Halvet.zip");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "xxxxxxxxxx");
    }
}

TEST(UpdaterInstall, FindDotAppTakesTheFirstFolderHoldingTheExecutable) {
    const halvet::testing::TempDir temp;
    const fs::path& dir = temp.path();
    write_file(dir / "nested/Halvet/bin/halvet-app", "x");  // one level too deep
    write_file(dir / "plain-file", "x");
    fs::create_directories(dir / "linked");
    // Nothing fits yet: one program lies too deep, one entry is a plain file and one folder is
    // empty.
    EXPECT_EQ(updater::find_dot_app(dir), std::nullopt);
    write_file(dir / "Halvet/bin/halvet-app", "x");
    fs::create_directory_symlink(dir / "Halvet", dir / "link-to-bundle");
    // The link leads to the same program, yet the real folder must be the answer. The folder needs
    // no .app ending; what counts is bin/halvet-app directly inside it.
    EXPECT_EQ(updater::find_dot_app(dir), dir / "Halvet");
}

TEST(UpdaterInstall, RunReportsTheToolAndItsErrorOutput) {
    EXPECT_EQ(updater::run("sh", {"-c", "exit 0"}), Result<Ok>(Ok{}));
    // The message holds the tool's name and its trimmed error output, but not the exit code 9.
    EXPECT_EQ(updater::run("sh", {"-c", "echo '  damaged archive ' >&2; exit 9"}),
              Result<Ok>(err("sh failed: damaged archive")));
    // Arguments are never read by a shell.
    EXPECT_EQ(updater::run("printf", {"%s", "; exit 3"}), Result<Ok>(Ok{}));
    // A tool that can't be started gives its path and the system's error text, without the word
    // "failed" used for a bad exit.
    EXPECT_EQ(updater::run("/nonexistent/unzipper", {}),
              Result<Ok>(err("/nonexistent/unzipper: No such file or directory")));
}

TEST(UpdaterInstall, TheRelaunchedBuildWaitsForTheOldProcessToEnd) {
    // With its input held open cat keeps running, so the test decides when the process ends.
    auto child = process::spawn_piped({"cat"}).value();
    // A timeout of 0 asks once and returns without waiting.
    EXPECT_FALSE(updater::wait_for_process_end(child.pid, std::chrono::milliseconds(0)));
    child.stdin_write.reset();  // cat sees the end of its input and exits
    // The test reaps cat only after this call, so a child that has exited but is not yet reaped
    // must already count as ended.
    EXPECT_TRUE(updater::wait_for_process_end(child.pid, std::chrono::seconds(10)));
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    EXPECT_TRUE(updater::wait_for_process_end(child.pid, std::chrono::milliseconds(0)));  // reaped: gone

    using Args = std::vector<std::string>;
    EXPECT_EQ(updater::after_update_pid(Args{"--after-update=4242"}), 4242);
    // Other arguments, such as a document to open, are passed over wherever they stand.
    EXPECT_EQ(updater::after_update_pid(Args{"/home/u/meeting.halvet", "--after-update=17"}), 17);
    // The value must be a positive number and nothing else: 1x must not be read as 1, and an empty
    // or negative value gives no pid.
    EXPECT_EQ(updater::after_update_pid(Args{"--after-update=", "--after-update=-3", "--after-update=1x"}),
              std::nullopt);
    EXPECT_EQ(updater::after_update_pid(Args{}), std::nullopt);
}

}  // namespace
}  // namespace halvet
