/*
 * Exercises the settings view as a whole: the guard against overlapping actions, page opening, and
 * its reactions to preference, routing and updater changes. Cases that need extra hooks or a probe
 * build a second view on the fixture's preferences store, and settle() delivers the queued events
 * before anything is counted. The locale and the global services outlive a single test, so the
 * cases that change them put them back at the end.
 */
#include "app/core/i18n/i18n.h"
#include "app/core/shell/global_services.h"
#include "app/core/testing/fake_audio_system.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/settings/settings_ground.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace halvet::test {
namespace {

// A single raised flag must be enough to make the view busy. The clicks are then tried while an
// unrelated key test is running, which shows that the guard covers the whole view and not just the
// driver buttons.
TEST_F(SettingsViewTest, EachLongActionMakesTheViewBusyAndABusyClickOnlyLogs) {
    bool SettingsViewState::*const flags[] = {
        &SettingsViewState::testing_openai,         &SettingsViewState::testing_doubao,
        &SettingsViewState::testing_llm_openai,     &SettingsViewState::testing_deepseek,
        &SettingsViewState::sorvi_login_pending,    &SettingsViewState::installing_blackhole,
        &SettingsViewState::uninstalling_blackhole,
    };
    EXPECT_FALSE(m_view->busy());
    for (auto flag : flags) {
        // Writes the state directly, without starting an action. The flag is lowered again below
        // so that the next round proves its own flag and not this one.
        halvet::testing::set_up(*m_view).*flag = true;
        EXPECT_TRUE(m_view->busy());
        halvet::testing::set_up(*m_view).*flag = false;
    }

    halvet::testing::set_up(*m_view).testing_doubao = true;
    m_view->install_blackhole_clicked();
    m_view->uninstall_blackhole_clicked();
    EXPECT_EQ(m_view->state().blackhole_feedback.kind, settings::FeedbackKind::Idle);
    EXPECT_FALSE(m_view->state().installing_blackhole || m_view->state().uninstalling_blackhole);
    // Compares the whole log: an ignored click leaves its one line and no "clicked" line before
    // it.
    EXPECT_EQ(m_log.lines(),
              (std::vector<std::string>{"install BlackHole click ignored: another settings action is in progress",
                                        "uninstall BlackHole click ignored: another settings action is in progress"}));
    EXPECT_FALSE(m_script->install.started());
}

// Opening the page that is already open still counts: two calls for ModelAccess take the id from 0
// to 2.
TEST_F(SettingsViewTest, OpeningAPageRaisesTheGenerationEachTime) {
    EXPECT_EQ(m_view->element_id(), "halvet-settings-0");
    EXPECT_EQ(m_view->state().initial_page, SettingsPage::General);
    m_view->open_page(SettingsPage::ModelAccess);
    m_view->open_page(SettingsPage::ModelAccess);
    EXPECT_EQ(m_view->state().initial_page, SettingsPage::ModelAccess);
    EXPECT_EQ(m_view->element_id(), "halvet-settings-2");

    // The order is a contract: other cases pick pages by position, such as pages()[1] for Audio or
    // an index cast from SettingsPage::Voiceprints.
    const auto pages = m_view->pages();
    std::vector<SettingsPage> order;
    for (const auto& page : pages) {
        order.push_back(page.page);
    }
    EXPECT_EQ(order, (std::vector<SettingsPage>{SettingsPage::General, SettingsPage::Audio, SettingsPage::ModelAccess,
                                                SettingsPage::Voiceprints, SettingsPage::VirtualMic}));
}

TEST_F(SettingsViewTest, PreferencesEventSwitchesTheLocaleAppliesTheThemeAndRebuildsMenus) {
    std::vector<std::string> themes;
    int menus = 0;
    // The fixture's own view listens to the same store but has neither hook, so the counts below
    // come from the local view alone.
    SettingsServices hooks = services();
    hooks.apply_theme = [&](const AppPreferences& p) { themes.push_back(p.color_theme); };
    hooks.rebuild_menus = [&] { ++menus; };
    SettingsView view(nullptr, nullptr, m_prefs, std::move(hooks));
    // An unknown locale such as "xx" falls back to en-US, while the theme hook still receives the
    // stored string unchanged.
    const struct {
        const char* stored;
        const char* locale;
    } cases[] = {{"ja-JP", "ja-JP"}, {"zh-TW", "zh-TW"}, {"zh-CN", "zh-CN"}, {"xx", "en-US"}, {"", "en-US"}};
    for (const auto& c : cases) {
        m_prefs->update([&](AppPreferences& p) {
            p.ui_locale = c.stored;
            p.color_theme = c.stored;
        });
        settle();
        EXPECT_EQ(i18n::current_locale_code(), c.locale) << c.stored;
        EXPECT_EQ(themes.back(), c.stored);
    }
    // One rebuild for each of the five updates, even for the last one, where the resolved locale
    // stays en-US.
    EXPECT_EQ(menus, 5);
    EXPECT_EQ(view.pages()[1].title, "Audio & routing");
    i18n::set_locale("en-US");
}

// The main window saves its bounds on each resize: with the settings window open, that must not restyle the whole
// application; a change to the look does.
TEST_F(SettingsViewTest, OnlyAChangedLookAppliesTheThemeAgain) {
    int applied = 0;
    SettingsServices hooks = services();
    hooks.apply_theme = [&](const AppPreferences&) { ++applied; };
    SettingsView view(nullptr, nullptr, m_prefs, std::move(hooks));
    // The first event applies the theme whatever field changed, so a width is spent here to give
    // the view a look to compare with. From then on the count moves only with the look.
    m_prefs->update([](AppPreferences& p) { p.chat_panel_width = 400.0f; });
    settle();
    ASSERT_EQ(applied, 1) << "the first change applies what is stored";

    const struct {
        const char* change;
        std::function<void(AppPreferences&)> edit;
        bool applies;
    } cases[] = {
        {"window bounds",
         [](AppPreferences& p) {
             p.main_window_bounds = std::array<float, 4>{0, 0, 900, 600};
         },
         false},
        {"chat panel width", [](AppPreferences& p) { p.chat_panel_width = 420.0f; }, false},
        {"language", [](AppPreferences& p) { p.ui_locale = "ja-JP"; }, false},
        {"appearance", [](AppPreferences& p) { p.appearance_mode = AppearanceMode::Dark; }, true},
        {"colour theme", [](AppPreferences& p) { p.color_theme = "other"; }, true},
        {"density", [](AppPreferences& p) { p.density = Density::Compact; }, true},
        {"title font", [](AppPreferences& p) { p.title_font = TitleFont::Serif; }, true},
    };
    // The edits pile up on one store, so each case is compared with the look the previous one left
    // behind. Reading the count anew each time keeps a failure in one case from spoiling the next.
    for (const auto& c : cases) {
        const int before = applied;
        m_prefs->update(c.edit);
        settle();
        EXPECT_EQ(applied - before, c.applies ? 1 : 0) << c.change;
    }
    i18n::set_locale("en-US");
}

TEST_F(SettingsViewTest, RoutingAndUpdaterChangesRedrawTheView) {
    auto fake = std::make_shared<platform::FakeAudioSystem>();
    entity::ManualUiClock probe_clock;
    std::shared_ptr<RoutingProbe> probe(RoutingProbe::create(fake, probe_clock));
    SettingsView view(nullptr, probe, m_prefs, services());
    int notifies = 0;
    QObject::connect(&view, &entity::Entity::notified, [&] { ++notifies; });

    platform::AudioDevice blackhole;
    blackhole.name = blackhole.description = "BlackHole 2ch";
    fake->set_sinks({blackhole});
    probe->refresh_now();
    // The refresh reports back through the event loop. Absent to present is one change and must
    // give exactly one redraw.
    wait_until([&] { return probe->virtual_mic_present(); });
    EXPECT_EQ(notifies, 1);

    view.ensure_updater_observe();
    // A call that finds no services leaves the flag down, so a later call can still attach.
    EXPECT_FALSE(view.state().updater_observed) << "no GlobalServices yet";
    auto updater = std::make_shared<Updater>();
    entity::globals::set(GlobalServices{.updater = updater});
    view.ensure_updater_observe();
    // The second call must not subscribe again: one notify() takes the count from 1 to 2, and a
    // double subscription would make it 3.
    view.ensure_updater_observe();
    EXPECT_TRUE(view.state().updater_observed);
    updater->notify();
    settle();
    EXPECT_EQ(notifies, 2);
    // The check above for missing services holds only if no earlier case leaves them registered.
    entity::globals::remove<GlobalServices>();
}

}  // namespace
}  // namespace halvet::test
