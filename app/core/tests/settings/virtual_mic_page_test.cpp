/*
 * Tests the virtual-microphone card from the inside out: first the plain functions that choose its
 * badge and button and recognise a cancelled prompt, then the view with scripted jobs and reads,
 * and last a driver install and removal on a test sound server. In the view cases a click shows
 * Working at once and hands the job to a worker, whose result comes back through the event loop. A
 * held job therefore has to be released before the test waits for the view to stop being busy.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/platform/audio_system.h"
#include "app/core/settings/blackhole_card.h"
#include "app/core/tests/settings/settings_ground.h"

#include <gtest/gtest.h>

namespace halvet::test {
namespace {

using settings::BlackholeAction;
using settings::FeedbackKind;

// The badge and the button's action follow the device's presence alone. A running job changes the
// label only if it belongs to the button on show, and busy disables either button.
TEST(BlackholeCard, FourSituations) {
    i18n::set_locale("en-US");
    const struct {
        settings::BlackholeFacts facts;
        const char* badge;
        BlackholeAction action;
        const char* id;
        const char* label;
        bool enabled;
    } cases[] = {
        {{.present = false},
         "Not installed",
         BlackholeAction::Install,
         "settings-install-blackhole",
         "Install BlackHole 2ch",
         true},
        {{.present = false, .installing = true, .busy = true},
         "Not installed",
         BlackholeAction::Install,
         "settings-install-blackhole",
         "Installing…",
         false},
        {{.present = true},
         "Installed",
         BlackholeAction::Uninstall,
         "settings-uninstall-blackhole",
         "Uninstall BlackHole 2ch",
         true},
        {{.present = true, .uninstalling = true, .busy = true},
         "Installed",
         BlackholeAction::Uninstall,
         "settings-uninstall-blackhole",
         "Uninstalling…",
         false},
        // The device went away while the uninstall still runs: the install button, disabled, with its own label.
        {{.present = false, .uninstalling = true, .busy = true},
         "Not installed",
         BlackholeAction::Install,
         "settings-install-blackhole",
         "Install BlackHole 2ch",
         false},
    };
    for (const auto& c : cases) {
        const auto card = settings::blackhole_card(c.facts, {});
        EXPECT_EQ(card.badge.text, c.badge) << c.label;
        EXPECT_EQ(card.action, c.action) << c.label;
        EXPECT_EQ(card.button_id, c.id) << c.label;
        EXPECT_EQ(card.button_label, c.label);
        EXPECT_EQ(card.button_enabled, c.enabled) << c.label;
        // The note goes with an installed device only, whatever job is running.
        EXPECT_EQ(card.note.empty(), !c.facts.present) << c.label;
        EXPECT_EQ(card.feedback.text, "") << "idle shows no text";
    }
}

// Letter case and the one-l or two-l spelling do not matter, and the code -128 is enough by
// itself. The word order does matter: "cancelled by the user" stays an ordinary error.
TEST(BlackholeCard, CancellationWords) {
    const struct {
        const char* error;
        bool cancelled;
    } cases[] = {
        {"execution error: User canceled. (-128)", true},
        {"USER CANCELLED", true},
        {"user cancel", true},
        {"-128", true},
        {"cancelled by the user", false},
        {"installer failed: x", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(settings::is_user_cancelled(c.error), c.cancelled) << c.error;
    }
}

// A cancelled prompt is not a failure: the card goes back to empty feedback and only the log tells
// what happened. Other errors are shown with their text unchanged.
TEST_F(SettingsViewTest, DriverJobResultsReachTheCardAndFade) {
    const struct {
        const char* name;
        BlackholeAction action;
        Result<Ok> result;
        settings::Feedback shown;
        const char* log;
    } cases[] = {
        {"install",
         BlackholeAction::Install,
         Ok{},
         {FeedbackKind::Success, "BlackHole installed."},
         "BlackHole install succeeded"},
        {"uninstall",
         BlackholeAction::Uninstall,
         Ok{},
         {FeedbackKind::Success, "BlackHole uninstalled."},
         "BlackHole uninstall succeeded"},
        {"cancel code",
         BlackholeAction::Install,
         err("installer failed: -128"),
         {},
         "BlackHole install cancelled at the password prompt"},
        {"cancel words",
         BlackholeAction::Uninstall,
         err("User Cancelled"),
         {},
         "BlackHole uninstall cancelled at the password prompt"},
        {"failure",
         BlackholeAction::Install,
         err("installer failed: x"),
         {FeedbackKind::Error, "installer failed: x"},
         "BlackHole install failed: installer failed: x"},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh view and script, because a HeldJob stays released once it has
        // been let go. TearDown comes first so that the old jobs are freed before the script is
        // replaced.
        TearDown();
        SetUp();
        const bool install = c.action == BlackholeAction::Install;
        install ? m_view->install_blackhole_clicked() : m_view->uninstall_blackhole_clicked();
        // Read before the event loop runs, so Working has to come from the click itself and not
        // from the worker.
        EXPECT_EQ(m_view->state().blackhole_feedback.kind, FeedbackKind::Working) << c.name;
        EXPECT_TRUE(m_view->busy());
        (install ? m_script->install : m_script->uninstall).release(c.result);
        wait_until([this] { return !m_view->busy(); });
        EXPECT_EQ(m_view->state().blackhole_feedback, c.shown)
            << c.name << ": " << m_view->state().blackhole_feedback.text;
        EXPECT_TRUE(logged(c.log)) << c.name;
        EXPECT_TRUE(logged(install ? "install BlackHole clicked" : "uninstall BlackHole clicked")) << c.name;
        // The full fade time takes a success or an error back to idle. For the cancelled cases it
        // shows that nothing reappears later.
        m_clock.advance(kFeedbackFadeMs);
        EXPECT_EQ(m_view->state().blackhole_feedback.kind, FeedbackKind::Idle) << c.name;
    }
}

TEST_F(SettingsViewTest, AViewReleasedMidJobDropsTheReportButTheJobRuns) {
    m_view->install_blackhole_clicked();
    // Makes sure the worker is inside the job before the view goes; otherwise the test might
    // release the view before the job had begun.
    wait_until([this] { return m_script->install.started(); });
    m_view.reset();
    m_script->install.release(Ok{});
    // The count rises only after the release, so 1 means that the job ran to its end without a
    // view. The worker's own share of the script keeps the job object alive.
    ASSERT_TRUE(eventually([this] { return m_script->install.runs() == 1; }));
    // Pumps the loop so that a result still addressed to the released view would surface here,
    // inside this test.
    settle();
}

TEST_F(SettingsViewTest, ADeviceListingThatNeverAnswersLeavesSyncsAndClicksWorking) {
    // From here a microphone read blocks its worker until TearDown releases hung_read.
    m_script->hang_reads = true;
    // Repeated syncs must return at once even though the first read has not answered.
    m_view->sync();
    m_view->sync();
    m_view->sync();
    // No value means not read yet, which is different from a list that was read and came back
    // empty.
    EXPECT_FALSE(m_view->state().microphones.has_value());
    EXPECT_EQ(std::get<settings::DropdownItem>(m_view->pages()[1].groups[2].items[0]).options.size(), 1u)
        << "only Automatic until the microphones arrive";
    m_view->install_blackhole_clicked();
    // The release may come before the worker reaches the job. That is fine, since run() checks the
    // released flag before it sleeps. The job finishing at all shows that it does not queue behind
    // the stuck read.
    m_script->install.release(Ok{});
    wait_until([this] { return !m_view->busy(); });
    EXPECT_EQ(m_view->state().blackhole_feedback.kind, FeedbackKind::Success);
}

TEST_F(SettingsViewTest, DeviceReadsArriveAndOnlyAChangeRedraws) {
    {
        // The workers read this list from their own threads, so each change to it takes the
        // script's lock.
        std::lock_guard lock(m_script->mutex);
        m_script->mics = {{"USB Mic", "usb", true}};
    }
    m_script->present = true;
    read_devices();
    EXPECT_EQ(m_view->blackhole_card().badge.text, "Installed");
    const auto mic = std::get<settings::DropdownItem>(m_view->pages()[1].groups[2].items[0]);
    // The third field marks the system default and adds the suffix to the label.
    EXPECT_EQ(mic.options.back().label, "USB Mic · system default");
    const int notifies = m_notifies;
    m_view->sync();
    {
        std::lock_guard lock(m_script->mutex);
        m_script->mics.push_back({"Headset", "bt", false});
    }
    m_view->sync();
    wait_until([this] { return m_view->state().microphones->size() == 2; });
    // Two syncs but one redraw: the first read that sees both devices causes it, and an equal
    // answer adds nothing.
    EXPECT_EQ(m_notifies, notifies + 1) << "the same devices again redraw nothing";
}

// On the test sound server: the real driver stand-in through the card's two actions.
TEST_F(SettingsViewTest, RealServerInstallThenUninstallFlipTheBadge) {
    HALVET_REQUIRE_TEST_PULSE();
    auto audio = platform::make_audio_system();
    // Keeps the standard reads and driver jobs and replaces only the clock and the log, so the
    // feedback cannot fade on real time while the test is looking at it.
    SettingsServices real = SettingsServices::standard(audio);
    real.clock = &m_clock;
    real.log = &m_log;
    SettingsView view(nullptr, nullptr, m_prefs, real);
    // The badge follows a device read and not the job's result, so a sync is started first and the
    // loop is pumped until the answer shows. An ASSERT inside a lambda leaves only the lambda,
    // which is why the callers wrap it in ASSERT_NO_FATAL_FAILURE.
    auto settle_card = [&](const char* badge) {
        view.sync();
        ASSERT_TRUE(eventually([&] {
            QCoreApplication::processEvents();
            return view.blackhole_card().badge.text == badge;
        })) << badge;
    };
    // The test needs a server without the device; otherwise the install below would prove nothing.
    ASSERT_NO_FATAL_FAILURE(settle_card("Not installed"));
    view.install_blackhole_clicked();
    wait_until([&] { return !view.busy(); });
    EXPECT_EQ(view.state().blackhole_feedback.text, "BlackHole installed.");
    ASSERT_NO_FATAL_FAILURE(settle_card("Installed"));
    view.uninstall_blackhole_clicked();
    wait_until([&] { return !view.busy(); });
    EXPECT_EQ(view.state().blackhole_feedback.text, "BlackHole uninstalled.");
    // Ends where it began, with no device on the server, so the case can run again.
    ASSERT_NO_FATAL_FAILURE(settle_card("Not installed"));
}

}  // namespace
}  // namespace halvet::test
