// An installed build 57 of the application in a temporary folder, a loopback release feed offering 58, and the
// updater between them: what the install tests and the settings' restart test drive to Ready.
#pragma once

#include "app/core/services/update_install.h"
#include "app/core/services/updater.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"
#include "testing/temp_dir.h"
#include "testing/update_archive.h"

#include <QtCore/QCoreApplication>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace halvet::update_ground {

namespace fs = std::filesystem;
namespace us = update_status;
using halvet::testing::HttpLoopbackServer;
using halvet::testing::HttpReply;
using halvet::testing::pump_until;
using halvet::testing::ZipEntry;

using Tree = std::map<std::string, std::string>;

// Every entry under `root`: kind, permissions and content or link target.
inline Tree snapshot(const fs::path& root) {
    // The map is keyed by the path relative to `root` and sorted, so two snapshots compare equal
    // whatever order the folder listing came in. `root` itself gets no entry.
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        // lstat describes a link itself, not its target, so a dangling link still gets an entry.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // The mode is printed in decimal: 0755 becomes "493", 0644 "420" and 0600 "384".
        const std::string mode = std::to_string(st.st_mode & 0777);
        // Links are tested first because is_directory() follows them: `bin/data` would otherwise
        // read as a folder. The iterator does not descend into linked folders, so such a link is
        // one entry.
        if (it->is_symlink()) {
            tree[name] = "link " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            tree[name] = "dir " + mode;
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            std::ostringstream content;
            content << in.rdbuf();
            tree[name] = "file " + mode + " " + content.str();
        }
    }
    return tree;
}

inline void write_file(const fs::path& path, const std::string& content, fs::perms perms = fs::perms(0644)) {
    // Only the file gets `perms`; parent folders made here keep the process defaults.
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // the mode changes.
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
}

// Only the top folder has an entry of its own; bin, share and lib are implied by the files inside
// them. The links come after the entries they point to.
inline const std::vector<ZipEntry> kNewRelease = {
    {"Halvet/", "", 0755},
    {"Halvet/bin/halvet-app", "#!new build 58", 0755},
    {"Halvet/share/halvet/build", "58\n", 0644},
    {"Halvet/lib/v2", "two", 0600},
    ZipEntry::link("Halvet/lib/current", "v2"),
    ZipEntry::link("Halvet/bin/data", "../share/halvet"),
};

// What snapshot() gives for kNewRelease once installed: the `Halvet/` prefix is gone and the
// implied folders have mode 0755.
inline const Tree kNewTree = {
    {"bin", "dir 493"},
    {"bin/halvet-app", "file 493 #!new build 58"},
    {"bin/data", "link ../share/halvet"},
    {"share", "dir 493"},
    {"share/halvet", "dir 493"},
    {"share/halvet/build", "file 420 58\n"},
    {"lib", "dir 493"},
    {"lib/v2", "file 384 two"},
    {"lib/current", "link v2"},
};

// An installed build 57, a release feed offering 58, and the updater between them.
struct Install {
    Install() {
        app = root / "apps" / "Halvet";
        write_file(app / "bin/halvet-app", "#!old build 57", fs::perms(0755));
        write_file(app / "share/halvet/build", "57\n");
        write_file(app / "old-only.txt", "gone after the update");
        write_file(app / "lib/v1", "one");
        fs::create_symlink("v1", app / "lib/current");
        fs::create_directories(root / "tmp");
        server = HttpLoopbackServer::start({}).value();
        // This needs the steps above: fs::canonical fails on a path that does not exist, and the
        // feed address is known only once the server runs.
        updater = std::make_unique<Updater>(UpdaterOptions{.own_build = "57",
                                                           .install_dir = fs::canonical(app),
                                                           .feed_base = server->url(""),
                                                           .target = "linux-x86_64",
                                                           .public_key = key.public_key(),
                                                           .runtime = &runtime.runtime(),
                                                           .temp_dir = root / "tmp",
                                                           .rename = [this](const fs::path& from, const fs::path& to) {
                                                               // The count goes up before the comparison, so
                                                               // `fail_rename` is one-based: 2 lets the first
                                                               // rename through and fails the second without
                                                               // touching the disk.
                                                               if (++renames == fail_rename) {
                                                                   return std::make_error_code(std::errc::io_error);
                                                               }
                                                               std::error_code ec;
                                                               fs::rename(from, to, ec);
                                                               return ec;
                                                           }});
        before = snapshot(app);
    }
    // A test may leave the apps folder read-only; the temporary folder is removed after this.
    ~Install() { fs::permissions(root / "apps", fs::perms(0755)); }

    // The text is joined without escaping, so neither argument may hold a quote or backslash.
    // Without a signature the member is left out altogether, which differs from an empty one. The
    // asset object stays open until the last line closes it.
    std::string feed(const std::string& url, const std::optional<std::string>& signature) const {
        std::string asset = R"({"target":"linux-x86_64","name":"Halvet.zip","url":")" + url + "\"";
        if (signature) {
            asset += R"(,"signature":")" + *signature + "\"";
        }
        return R"({"version":"0.9.0","build":"58","assets":[)" + asset + "}]}";
    }

    // Qt events are processed before each look at `busy`. A wait that ends unmet is recorded as a
    // failure, but the caller carries on.
    void wait_while(const std::function<bool()>& busy) {
        EXPECT_TRUE(pump_until(runtime, [&] {
            QCoreApplication::processEvents();
            return !busy();
        }));
    }

    // Checks (the feed is queued first), then installs what it offers; the status once the install has ended.
    const UpdateStatus& check_and_install() {
        updater->check();
        wait_while([&] { return std::holds_alternative<us::Checking>(updater->status()); });
        updater->install();
        // One predicate covers both states, so passing from Downloading to Installing does not end
        // the wait.
        wait_while([&] {
            return std::holds_alternative<us::Downloading>(updater->status()) ||
                   std::holds_alternative<us::Installing>(updater->status());
        });
        return updater->status();
    }

    // Lists the direct entries of the folder the updater got as `temp_dir`, in no fixed order;
    // empty when an update left nothing there.
    std::vector<fs::path> work_folders() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(root / "tmp")) {
            found.push_back(entry.path());
        }
        return found;
    }

    // Members are destroyed in reverse order, so `updater` goes before the server, runtime and key
    // it was built with, and the folder goes last.
    halvet::testing::TempDir temp;
    const fs::path root = temp.path();
    fs::path app;
    Tree before;
    halvet::testing::SigningKey key;
    rt::TestRuntime runtime;
    std::unique_ptr<HttpLoopbackServer> server;
    std::unique_ptr<Updater> updater;
    int renames = 0;
    // Which rename fails, counted from 1; 0 fails none, since the count is at least 1 when
    // compared.
    int fail_rename = 0;
};

}  // namespace halvet::update_ground
