// The updates panel: what each updater state shows and offers, a build without a number, and the restart that
// starts the installed build and then quits.
#include "app/core/i18n/i18n.h"
#include "app/core/settings/update_element.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/services/installed_build_ground.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <unistd.h>

namespace halvet::test {
namespace {

using settings::UpdateAction;
using settings::UpdateButton;
using settings::UpdatePanel;
namespace us = update_status;

// Feeds update_panel plain values, so no updater has to be brought into each state. States with
// work in progress offer no button. A failure offers the same check as idle, under its own id.
TEST(UpdatePanel, EachStateShowsItsTextAndItsOneButton) {
    i18n::set_locale("en-US");
    const struct {
        const char* name;
        UpdateStatus status;
        std::string text;
        std::optional<UpdateButton> button;
    } cases[] = {
        {"idle", us::Idle{}, "", UpdateButton{"upd-check", "Check for updates", UpdateAction::Check}},
        {"checking", us::Checking{}, "Checking for updates…", std::nullopt},
        {"up to date", us::UpToDate{}, "You're up to date",
         UpdateButton{"upd-check", "Check for updates", UpdateAction::Check}},
        {"available", us::Available{.version = "0.9.0", .build = "58"}, "New version 0.9.0 (build 58) available",
         UpdateButton{"upd-install", "Update now", UpdateAction::Install}},
        {"downloading", us::Downloading{}, "Downloading update…", std::nullopt},
        {"downloading 42", us::Downloading{42}, "Downloading update 42%", std::nullopt},
        {"installing", us::Installing{}, "Installing update…", std::nullopt},
        {"ready", us::Ready{}, "Update ready — restart to finish",
         UpdateButton{"upd-restart", "Restart", UpdateAction::Restart}},
        {"failed", us::Failed{"feed HTTP 503 Service Unavailable"}, "Update failed: feed HTTP 503 Service Unavailable",
         UpdateButton{"upd-retry", "Check for updates", UpdateAction::Check}},
    };
    for (const auto& c : cases) {
        const UpdatePanel panel = settings::update_panel(true, "0.8.5 (57)", c.status);
        EXPECT_EQ(panel, (UpdatePanel{true, "Current version 0.8.5 (57)", c.text, c.button})) << c.name;
    }
    // Without a build number no state offers an action.
    for (const auto& c : cases) {
        // The false flag overrides the status: even Ready, which offers Restart above, gives the
        // notice and no button.
        const UpdatePanel panel = settings::update_panel(false, "0.8.5 (dev)", c.status);
        EXPECT_EQ(panel, (UpdatePanel{true, "Current version 0.8.5 (dev)", "Dev build — auto-update unavailable", {}}))
            << c.name;
    }
    // Without an updater the panel is hidden altogether, unlike a dev build, which stays visible
    // with its notice.
    EXPECT_FALSE(settings::update_element(nullptr).shown);
}

// Goes through update_element, so the version text and the notice are derived from the updater's
// own options.
TEST(UpdatePanel, ABuildWithoutANumberShowsItsTextAndTheDevNotice) {
    i18n::set_locale("en-US");
    const Updater dev;
    EXPECT_EQ(settings::update_element(&dev),
              (UpdatePanel{true, "Current version 0.8.5 (dev)", "Dev build — auto-update unavailable", {}}));
    // A build name that is not a number is still shown in the brackets, but it counts as having
    // none.
    const Updater lettered(UpdaterOptions{.own_build = "nightly-7"});
    EXPECT_EQ(settings::update_element(&lettered),
              (UpdatePanel{true, "Current version 0.8.5 (nightly-7)", "Dev build — auto-update unavailable", {}}));
    // Numbered, but built without the key that verifies archives: nothing to check for.
    const Updater keyless(UpdaterOptions{.own_build = "57"});
    EXPECT_EQ(settings::update_element(&keyless),
              (UpdatePanel{true, "Current version 0.8.5 (57)", "Dev build — auto-update unavailable", {}}));
}

// Runs the panel's actions in the order a user would press them, against a scripted server.
// Restart must start the new build before it quits, and must not quit when there is nothing to
// start.
TEST(UpdatePanel, RestartInReadyStartsTheInstalledBuildAndThenQuits) {
    update_ground::Install install;
    testing::RecordingLogSink log;
    int quits = 0;
    const auto quit = [&] { ++quits; };
    settings::run_update_action(*install.updater, UpdateAction::Restart, quit, log);
    EXPECT_EQ(quits, 0) << "nothing installed: no restart, no quit";
    EXPECT_EQ(log.lines(), std::vector<std::string>{"relaunch after update: no installed update to start"});

    // A copy, so the shared release stays as it is for other tests. The second entry becomes a
    // script that writes its first argument to a file one folder above its own, which is how the
    // test sees that the build was started and with what.
    auto entries = update_ground::kNewRelease;
    entries[1].content = "#!/bin/sh\nprintf '%s' \"$1\" > \"$(dirname \"$0\")/../relaunched\"\n";
    const std::string archive = halvet::testing::build_zip(entries);
    // Replies are queued in the order they are asked for: the feed, then the archive. The
    // signature covers the very bytes served below, so the archive must not change after this
    // point.
    install.server->push(update_ground::HttpReply::with_status(
        200, install.feed(install.server->url("/dl/Halvet.zip"), install.key.sign(archive))));
    install.server->push(update_ground::HttpReply::with_status(200, archive));
    // The panel's own buttons: check, then install.
    settings::run_update_action(*install.updater, UpdateAction::Check, quit, log);
    install.wait_while([&] { return std::holds_alternative<us::Checking>(install.updater->status()); });
    // Asserts on the button instead of the status, so the next call is one the panel really offers
    // at this moment.
    ASSERT_EQ(settings::update_element(install.updater.get()).button->action, UpdateAction::Install);
    settings::run_update_action(*install.updater, UpdateAction::Install, quit, log);
    // Both states belong to one install. Waiting on Downloading alone would return as soon as
    // unpacking begins, before Restart is offered.
    install.wait_while([&] {
        return std::holds_alternative<us::Downloading>(install.updater->status()) ||
               std::holds_alternative<us::Installing>(install.updater->status());
    });
    ASSERT_EQ(settings::update_element(install.updater.get()).button->id, "upd-restart");

    settings::run_update_action(*install.updater, UpdateAction::Restart, quit, log);
    // Checked without any waiting: quit is called before run_update_action returns, and only once
    // although Restart was also tried earlier.
    EXPECT_EQ(quits, 1);
    // The started build is another process: wait for what it writes, then read what it was told.
    const std::string expected = "--after-update=" + std::to_string(::getpid());
    // Compares the content rather than the file's existence, because the shell creates the file
    // empty before printf fills it. The script prints no newline, so the match is exact, and the
    // number is this process's own id.
    EXPECT_TRUE(testing_shell::eventually([&] {
        std::ifstream in(install.app / "relaunched");
        return std::string(std::istreambuf_iterator<char>(in), {}) == expected;
    }));
}

}  // namespace
}  // namespace halvet::test
