// The main window's subscriptions and window observers on real database and secrets files: the text-generation key
// check after a saved key or a changed provider, the preferences applied with one redraw, closing while recording,
// idle or quitting, and what activation reloads.
#include "app/core/assistant/chat_controller.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/session_mode_names.h"
#include "app/core/live/window_sessions.h"
#include "app/core/search/search_controller.h"
#include "app/core/shell/preferences.h"
#include "app/core/shell/secrets.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/testing/fake_window_port.h"
#include "app/core/testing/scripted_caption_windows.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/prefs_test_support.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/hud/caption_window_controller.h"
#include "app/core/windows/hud/hud_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/core/windows/main/window_start.h"
#include "app/core/windows/main_window.h"
#include "app/core/windows/main_window_platform.h"
#include "app/core/windows/quit_guard.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QObject>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace halvet::test {
namespace {

// Runs a window on a fake port, a manual clock and a private data home. Tests change the shared
// preferences, the secrets, the port or the live state, call deliver() to let the subscriptions
// run, and then read the controllers' state and the counters kept here. The starting point is
// direct access with DeepSeek chosen and no key stored, so the key warning is on unless a test
// stores a key or changes the mode or provider.
class MainWindowObservers : public MainWindowServicesTest {
protected:
    void SetUp() override {
        MainWindowServicesTest::SetUp();
        secrets::configure({.env = m_home.env(), .log = &m_secrets_log});
        m_previous_log = install_process_log(&m_process_log);
        AppPreferences prefs = AppPreferences::defaults();
        prefs.model_access_mode = ModelAccessMode::Direct;
        prefs.llm_provider = LLMProvider::DeepSeek;
        prefs.ui_locale = "en-US";
        prefs.has_completed_tour_v2 = true;
        services().secrets = std::make_shared<SecretsStore>();
        // Saving reports success without writing anything, so preference changes live only in this
        // store.
        services().prefs = std::make_shared<PreferencesStore>(
            prefs, PreferencesStore::Options{.save = [](const AppPreferences&) -> Result<Ok> { return Ok{}; }});
    }
    void TearDown() override {
        // The window goes first, while the log sink, the secrets configuration and the services it
        // was built with are still in place. The process log must also be put back before
        // m_process_log is destroyed with the fixture.
        delete m_host.release();
        install_process_log(m_previous_log);
        secrets::configure({.env = testing_shell::homeless_env()});
        i18n::set_locale("en-US");
        MainWindowServicesTest::TearDown();
    }

    static GlobalServices& services() { return global_services::get(); }

    MainWindow& build() {
        // A second build() in one test destroys the previous host and its window here. The port,
        // the clock and the global services carry over to the new window.
        m_host = std::make_unique<QObject>();
        m_main = new MainWindow(m_host.get(), {.window = m_port,
                                               .ui_clock = &m_ui_clock,
                                               .open_db = [this]() -> Result<db::Connection> {
                                                   // Checked at each open, so a test can let the window
                                                   // start normally and make the database fail later.
                                                   if (m_database_gone) {
                                                       return err("database gone");
                                                   }
                                                   return db::open();
                                               },
                                               .quit = [this] { ++quits; }});
        // Counts the window's notifications, which stand for redraws. Those caused by building are
        // delivered and then zeroed, so a test counts only what it triggers itself.
        entity::observe(m_main, m_host.get(), [this] { ++notifications; });
        deliver();
        notifications = 0;
        return *m_main;
    }

    // Hands queued events and notifications over, as the event loop would.
    static void deliver() {
        // Handlers that run in one pass may queue further events, so several passes let the
        // follow-up work run too.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    // Waits out what is queued for the meeting's writer, then hands over what it answered.
    static void deliver_after_writes(const std::string& session_id) {
        (void)db::session_writes().submit(session_id, [] { return true; }).blocking_recv();
        deliver();
    }

    // Returns the new row id as text, or an empty string after a recorded failure; the test itself
    // goes on.
    std::string insert_meeting(const std::string& title) {
        PersistedSession record;
        record.title = title;
        record.date = "2026-03-05";
        auto id = db::insert_session(record, 1);
        EXPECT_TRUE(id.has_value()) << (id ? "" : id.error());
        return id ? std::to_string(*id) : std::string();
    }

    // Counts whole lines that match exactly, so a message with additional text does not count.
    std::size_t logged(const std::string& line) const {
        const auto lines = m_process_log.lines();
        return static_cast<std::size_t>(std::ranges::count(lines, line));
    }

    testing_shell::DataHome m_home;
    testing::RecordingLogSink m_secrets_log;
    testing::RecordingLogSink m_process_log;
    LogSink* m_previous_log = nullptr;
    std::shared_ptr<testing::FakeWindowPort> m_port = std::make_shared<testing::FakeWindowPort>();
    entity::ManualUiClock m_ui_clock;
    std::unique_ptr<QObject> m_host;
    MainWindow* m_main = nullptr;  // owned by m_host
    bool m_database_gone = false;
    int notifications = 0;
    int quits = 0;
};

// The key is written through the secrets store, not through the window. The warning can therefore
// change only if the window follows the store, both when a key is set and when it is cleared.
TEST_F(MainWindowObservers, ADeepSeekKeySavedThroughTheStoreTurnsTheKeyWarningOff) {
    MainWindow& main = build();
    EXPECT_TRUE(main.live().state().llm_key_missing) << "own keys, DeepSeek chosen, none stored";

    ASSERT_TRUE(services().secrets->set_deepseek("ds-0000-1111"));
    deliver();
    EXPECT_FALSE(main.live().state().llm_key_missing);
    EXPECT_GE(notifications, 1);

    ASSERT_TRUE(services().secrets->clear_deepseek());
    deliver();
    EXPECT_TRUE(main.live().state().llm_key_missing);
}

TEST_F(MainWindowObservers, ProviderAndAccessChangesRecheckTheKeyWithOneRedraw) {
    // The key and the provider are in place before the window is built, so its very first check
    // already finds the OpenAI key.
    ASSERT_TRUE(secrets::set_api_key("sk-openai-0000-2222"));
    services().prefs->adopt([](AppPreferences& p) { p.llm_provider = LLMProvider::OpenAI; });
    MainWindow& main = build();
    EXPECT_FALSE(main.live().state().llm_key_missing);

    services().prefs->update([](AppPreferences& p) { p.llm_provider = LLMProvider::DeepSeek; });
    deliver();
    EXPECT_TRUE(main.live().state().llm_key_missing) << "no DeepSeek key";
    EXPECT_EQ(main.prefs().llm_provider, LLMProvider::DeepSeek);
    // The change of provider also turns the key warning on, yet both effects must share one
    // notification.
    EXPECT_EQ(notifications, 1);

    services().prefs->update([](AppPreferences& p) { p.model_access_mode = ModelAccessMode::SorviCloud; });
    deliver();
    EXPECT_FALSE(main.live().state().llm_key_missing) << "cloud access brings its own key";

    // The change to cloud access has notified already, so the count starts again before the two
    // updates that must stay silent: one of a field the window does not apply at once, and one
    // that changes nothing.
    notifications = 0;
    services().prefs->update([](AppPreferences& p) { p.priority = SegmentationMode::Source; });
    services().prefs->update([](AppPreferences&) {});
    deliver();
    EXPECT_EQ(notifications, 0) << "nothing the window applies changed";
    EXPECT_EQ(main.prefs().priority, SegmentationMode::Source);
    // The window's copy of the preferences already says Source, while the live configuration keeps
    // Translation.
    EXPECT_EQ(main.live().config().priority, SegmentationMode::Translation);
}

TEST_F(MainWindowObservers, ALanguageChangeRebuildsTheMenusPlaceholdersAndRowsAndKeepsTheLiveRowFirst) {
    insert_meeting("Weekly");
    MainWindow& main = build();
    ASSERT_EQ(main.list().state().session_rows.size(), 1u);

    // A live meeting's row stays first, in the new language; the stored rows are built again.
    testing::set_up(main.live()).live_session = Session{.id = "live"};
    // A reference into the list's state, so the checks below see the rebuilt rows without fetching
    // them again.
    const auto& rows = main.list().state().session_rows;
    // Gives the stored row a title the database does not have. When "Weekly" returns, the row was
    // built again from the database and not just relabelled in place.
    main.list().update_row(rows.front().id, [](SessionListItem& row) { row.title = "as shown"; });
    main.list().put_live_row(SessionListItem{.id = "live",
                                             .title = "Live one",
                                             .date_label = i18n::format_md("2026-03-08"),
                                             .date = "2026-03-08",
                                             .mode_label = mode_label(main.live().config().mode),
                                             .live = true});
    // Copied by value, because the row behind the reference is replaced by the language change.
    const std::string english_mode = rows.front().mode_label;
    services().prefs->update([](AppPreferences& p) { p.ui_locale = "ja-JP"; });
    deliver();
    EXPECT_EQ(i18n::current_locale_code(), "ja-JP");
    EXPECT_EQ(m_port->menus_rebuilt, 1u);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].live);
    EXPECT_EQ(rows[0].title, "Live one");
    EXPECT_EQ(rows[0].date_label, "3月8日");
    EXPECT_EQ(rows[0].mode_label, mode_label(main.live().config().mode));
    EXPECT_NE(rows[0].mode_label, english_mode);
    EXPECT_EQ(rows[1].title, "Weekly") << "rebuilt from the stored meetings";
    // The inputs' placeholders follow at once, also while a meeting records.
    const std::string search = i18n::tr("main.placeholder.search");
    EXPECT_NE(search, *i18n::try_translate("en-US", "main.placeholder.search"));
    EXPECT_EQ(main.search().state().placeholder, search);
    EXPECT_EQ(main.chat().state().chat_placeholder, i18n::tr("main.placeholder.chat"));
    EXPECT_EQ(main.meetings().state().tag_field_placeholder, i18n::tr("main.placeholder.new_tag"));

    // With the live session and its row gone, the stored meeting is the front row again and can be
    // given a false title for the second round.
    testing::set_up(main.live()).live_session.reset();
    main.list().remove_row("live");
    main.list().update_row(rows.front().id, [](SessionListItem& row) { row.title = "as shown"; });
    // Asking for de-DE ends in en-US. Coming from ja-JP that is still a change of language, so the
    // menus are rebuilt a second time and the stored rows are read again.
    services().prefs->update([](AppPreferences& p) { p.ui_locale = "de-DE"; });
    deliver();
    EXPECT_EQ(i18n::current_locale_code(), "en-US");
    EXPECT_EQ(m_port->menus_rebuilt, 2u);
    EXPECT_EQ(rows.front().title, "Weekly") << "rebuilt from the stored meetings";
}

TEST_F(MainWindowObservers, ARecordingWindowRefusesTheCloseUnlessTheApplicationQuits) {
    MainWindow& main = build();
    testing::set_up(main.live()).listening = true;
    // The refused close minimises the window instead, which is the one minimise counted at the end
    // of the test.
    EXPECT_FALSE(m_port->request_close());
    deliver();
    EXPECT_GE(notifications, 1) << "the minimised window's verdict runs again";

    testing::set_up(main.live()).listening = false;
    // Nothing records at this moment, so the quit goes through at once and the guard counts the
    // application as quitting from here on. Recording is then switched on again to show that
    // quitting outweighs it.
    main.quit_guard().request_quit();
    EXPECT_EQ(quits, 1) << "nothing to save";
    testing::set_up(main.live()).listening = true;
    EXPECT_TRUE(m_port->request_close()) << "a quitting application closes its windows";
    EXPECT_EQ(m_port->minimized, 1u);
    testing::set_up(main.live()).listening = false;
}

TEST_F(MainWindowObservers, ActivationReloadsTheViewedSpeakersKeepsThemOnAFailedReadAndLogsVisibilityOnce) {
    const std::string id = insert_meeting("Weekly");
    {
        // The connection lives only in this block, so it is closed before the window opens its
        // own.
        db::Connection c = conn();
        exec(c,
             "INSERT INTO speakers (session_id, cluster_sid, label, name, role, color, turns, talk_pct, created_at,"
             " updated_at) VALUES (" +
                 id + ", 'sid-A', 'A', 'Ann', 'peer', 0, 3, 100, 1, 1)");
    }
    MainWindow& main = build();
    ASSERT_EQ(main.sessions().viewed.id, id);
    ASSERT_EQ(main.sessions().viewed.speakers.size(), 1u);
    SpeakerMap& live_speakers = main.roster().speaker_map();
    // Both live speakers belong to person 7, but only s2 carries a name the user set. When the
    // person is renamed to Beatrix, s1 must follow and s2 must keep "Mine".
    live_speakers.insert("s1", SpeakerInfo{.person_id = 7, .label = "A", .display_name = "Bea"});
    live_speakers.insert(
        "s2", SpeakerInfo{.person_id = 7, .label = "B", .display_name = "Mine", .display_name_user_set = true});

    // A recording window covered by others counts as hidden.
    testing::set_up(main.live()).listening = true;
    // The listening flag was set directly in the state, so the window has to be notified before it
    // acts on the recording.
    main.notify();
    deliver();
    m_port->obscured = 0.95F;
    // The port's coverage is sampled on the clock: one step of 50 ms with 95 % covered is enough
    // for the hidden verdict.
    m_ui_clock.advance(50);
    ASSERT_FALSE(main.main_visible());

    // Renamed elsewhere: picked up on activation, which also shows the window at once.
    {
        // Written through a separate connection and not through the window, so only the reload on
        // activation can bring the new names in.
        db::Connection c = conn();
        exec(c, "UPDATE speakers SET name = 'Anna' WHERE session_id = " + id);
        exec(c, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (7, 'Beatrix', 0, 0)");
    }
    m_port->activate(true);
    deliver_after_writes(id);
    ASSERT_EQ(main.sessions().viewed.speakers.size(), 1u);
    EXPECT_EQ(main.sessions().viewed.speakers.front().name, "Anna");
    EXPECT_EQ(live_speakers.find("s1")->display_name, "Beatrix");
    EXPECT_EQ(live_speakers.find("s2")->display_name, "Mine") << "the user's own naming stays";
    EXPECT_TRUE(main.window_state().window_active);
    EXPECT_TRUE(main.main_visible());

    // The read fails: the speakers stay.
    m_database_gone = true;
    // The window has to lose activation first, so that the next call is a new activation and tries
    // the reload again, this time without a database.
    m_port->activate(false);
    m_port->activate(true);
    deliver_after_writes(id);
    ASSERT_EQ(main.sessions().viewed.speakers.size(), 1u);
    EXPECT_EQ(main.sessions().viewed.speakers.front().name, "Anna");
    EXPECT_EQ(logged("main window activated -> visible"), 1u) << "already visible the second time";
    testing::set_up(main.live()).listening = false;
}

// Coming back from hidden to visible is slower while a caption window is open, so a short
// uncovering does not close it. The table gives the number of uncovered samples after which the
// main window counts as visible again.
TEST_F(MainWindowObservers, AnOpenCaptionWindowHoldsTheHiddenVerdictForTwelveVisibleSamples) {
    struct Case {
        const char* name;
        bool hud_enabled;
        int samples_to_visible;
    };
    const std::vector<Case> cases = {{"caption window open", true, 12}, {"none open or pending", false, 1}};
    for (const Case& c : cases) {
        // Each case gets a new window, but the preferences store is shared between the cases, so
        // hud_enabled is set explicitly in both.
        MainWindow& main = build();
        auto windows = std::make_shared<testing::ScriptedCaptionWindows>();
        main.caption().set_windows(windows);
        services().prefs->update([&c](AppPreferences& p) { p.hud_enabled = c.hud_enabled; });
        deliver();
        testing::set_up(main.live()).listening = true;
        main.notify();
        deliver();
        m_port->obscured = 0.95F;
        m_ui_clock.advance(50);
        deliver();
        ASSERT_FALSE(main.main_visible()) << c.name;
        // The main window being hidden during a recording opens the caption window, but only where
        // the preference allows it.
        EXPECT_EQ(main.caption().state().hud_window.has_value(), c.hud_enabled) << c.name;

        m_port->obscured = 0.0F;
        // Covers the samples that must still read as hidden. With 12 needed, these are samples 1
        // to 11, or 550 ms, and the step after the loop is the twelfth. With 1 needed the loop
        // does not run, and that step is the first.
        for (int sample = 1; sample < c.samples_to_visible; ++sample) {
            m_ui_clock.advance(50);
            deliver();
            EXPECT_FALSE(main.main_visible()) << c.name << ", sample " << sample;
        }
        m_ui_clock.advance(50);
        deliver();
        EXPECT_TRUE(main.main_visible()) << c.name;

        // The end of the recording, not the return of the main window, is what this last part
        // checks: no caption window may be left in the state or in the scripted set.
        testing::set_up(main.live()).listening = false;
        main.notify();
        deliver();
        EXPECT_FALSE(main.caption().state().hud_window) << c.name << ": closed once nothing records";
        EXPECT_TRUE(windows->windows.empty()) << c.name;
    }
}

}  // namespace
}  // namespace halvet::test
