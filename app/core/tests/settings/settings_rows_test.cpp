/*
 * Checks how feedback and key status become a text line and a badge, then drives a settings view
 * through its feedback fade and through a save that fails. Time moves only when a test advances
 * the manual clock, while job results, device reads and queued notifications arrive only when the
 * event loop is pumped, so the cases alternate the two. The failed save uses its own store and
 * view, because the fixture's store saves into a counter and never touches the disk.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/settings/setting_rows.h"
#include "app/core/shell/preferences.h"
#include "app/core/tests/settings/settings_ground.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace halvet::test {
namespace {

using settings::ColorRole;
using settings::Feedback;
using settings::FeedbackKind;

// Idle ignores its own text, so "stale" gives way to the caller's hint at 0.7; the other kinds
// show their text at 1.0.
TEST(SettingRows, FeedbackLineAndKeyBadgeTables) {
    i18n::set_locale("en-US");
    const struct {
        Feedback feedback;
        settings::TextLine line;
    } lines[] = {
        {{FeedbackKind::Idle, "stale"}, {"hint", ColorRole::Muted, 0.7}},
        {{FeedbackKind::Working, "Installing…"}, {"Installing…", ColorRole::Muted, 1.0}},
        {{FeedbackKind::Success, "Done"}, {"Done", ColorRole::Success, 1.0}},
        {{FeedbackKind::Error, "installer failed: x"}, {"installer failed: x", ColorRole::Danger, 1.0}},
    };
    for (const auto& c : lines) {
        EXPECT_EQ(settings::feedback_line_custom(c.feedback, "hint"), c.line) << c.feedback.text;
    }

    // The four dots are a fixed prefix, not a count of hidden characters: "xyz" gets as many as
    // "abcd". A key that is set but has no known ending reads "Set".
    const struct {
        ApiKeyStatus status;
        settings::BadgeModel badge;
    } badges[] = {
        {{true, "abcd"}, {ColorRole::Success, "••••abcd"}},
        {{true, "xyz"}, {ColorRole::Success, "••••xyz"}},
        {{true, std::nullopt}, {ColorRole::Success, "Set"}},
        {{false, std::nullopt}, {ColorRole::Warning, "Not set"}},
    };
    for (const auto& c : badges) {
        EXPECT_EQ(settings::status_badge(c.status), c.badge) << c.badge.text;
    }
}

// The virtual-microphone card's status line on the view's clock.
TEST_F(SettingsViewTest, FadeIdlesFiveSecondsAfterTheLastResultAndNeverClearsWork) {
    // The second result restarts the fade. Set at 0 and 3000 ms, it is due at 8000: at 7999 the
    // text still stands, one millisecond later it is idle. A surviving first timer would have
    // cleared it at 5000.
    m_view->set_success("first");
    m_clock.advance(3000);
    m_view->set_success("second");
    m_clock.advance(4999);
    EXPECT_EQ(m_view->state().blackhole_feedback, (Feedback{FeedbackKind::Success, "second"}));
    m_clock.advance(1);
    EXPECT_EQ(m_view->state().blackhole_feedback.kind, FeedbackKind::Idle);

    // The click comes while the fade of "installed" is pending. The held job keeps the card in
    // Working, so 10 seconds later a timer left over from that success would show up as Idle.
    m_view->set_success("installed");
    m_clock.advance(1000);
    m_view->install_blackhole_clicked();
    m_clock.advance(10'000);
    EXPECT_EQ(m_view->state().blackhole_feedback.kind, FeedbackKind::Working);
    m_script->install.release(Ok{});
    wait_until([this] { return !m_view->state().installing_blackhole; });
    wait_until([this] { return m_view->state().virtual_mic_present.has_value(); });  // the redraw's device read

    m_view->set_error("broken");
    m_view->set_idle();
    EXPECT_EQ(m_view->state().blackhole_feedback.kind, FeedbackKind::Idle);
    settle();
    // Counted only after settle(), because the notifications of set_error and set_idle are queued
    // and would otherwise land in the comparison below.
    const int notifies = m_notifies;
    m_clock.advance(10'000);
    settle();
    EXPECT_EQ(m_notifies, notifies) << "a cancelled fade notifies nobody";
    EXPECT_EQ(m_clock.pending(), 0u);
}

// An unwritable data folder (a file stands where its parent should be; permissions do not stop root): the row's
// write keeps the value, tells standard error and the user, and still announces the change.
TEST_F(SettingsViewTest, FailedSaveKeepsTheSwitchAnnouncesAndReportsTheFailure) {
    const std::filesystem::path blocker = m_root / "not-a-folder";
    std::filesystem::create_directories(m_root);
    { std::ofstream(blocker) << "x"; }
    testing_shell::FakeEnv env;
    env.variables["XDG_DATA_HOME"] = blocker.string();
    preferences::configure({.files = {.env = env.environment()}});
    int pipe_fds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // With no save hook this store writes to the configured folder, and its standard error goes
    // into the pipe, where the test can read it back.
    auto store = std::make_shared<PreferencesStore>(
        AppPreferences{}, PreferencesStore::Options{.log = &m_prefs_log, .stderr_fd = pipe_fds[1]});
    int events = 0;
    std::vector<std::string> failures;
    QObject context;
    entity::subscribe(store.get(), &context, [&](const PreferencesEvent&) { ++events; });
    entity::subscribe(&store->save_failures(), &context,
                      [&](const PreferencesSaveFailed& f) { failures.push_back(f.error); });
    SettingsView view(nullptr, nullptr, store, services());

    auto page = view.pages()[static_cast<int>(SettingsPage::Voiceprints)];
    // A reference into the local page copy, which must outlive it. The copy keeps its old value
    // after the write, so the later check asks the view for its pages again.
    auto& remember = std::get<settings::SwitchItem>(page.groups[0].items[0]);
    ASSERT_TRUE(remember.value);
    remember.write(false);
    settle();
    // Restored before the assertions below, since a failing ASSERT leaves the test at once and the
    // blocked folder would stay configured for later cases.
    preferences::configure({.files = {.env = testing_shell::FakeEnv{}.environment()}});

    ASSERT_TRUE(store->save_error().has_value());
    const std::string error = *store->save_error();
    EXPECT_FALSE(store->prefs().remember_voiceprints);
    EXPECT_FALSE(std::get<settings::SwitchItem>(view.pages()[3].groups[0].items[0]).value) << "the switch stays";
    EXPECT_EQ(events, 1);
    EXPECT_EQ(failures, std::vector<std::string>{error});
    ::close(pipe_fds[1]);
    char buffer[512] = {};
    // The write end is closed by now, so a missing message gives end of file and an empty string
    // rather than a read that blocks.
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof(buffer) - 1);
    ::close(pipe_fds[0]);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0),
              "halvet: failed to persist preferences: " + error + "\n");
    EXPECT_EQ(m_prefs_log.lines(), std::vector<std::string>{"failed to persist preferences: " + error});
}

}  // namespace
}  // namespace halvet::test
