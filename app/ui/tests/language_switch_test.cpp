// The language check over every window a person can have open when switching the interface language in Settings:
// the main window empty, recording, showing a saved meeting, its full record and the assistant; the settings window;
// the caption window. After each switch every shown text is the new language's (or the meetings' titles).
#include "app/core/i18n/i18n.h"
#include "app/core/shell/global_services.h"
#include "app/core/shell/preferences.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/tick.h"
#include "app/core/windows/main_window.h"
#include "app/ui/hud/caption_window.h"
#include "app/ui/menus.h"
#include "app/ui/shared/actions.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/language_check.h"
#include "app/ui/tests/readability_check.h"
#include "app/ui/tests/recording_window_ground.h"

#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::ui {
namespace {

// The locales in an order where each switch changes the script or the wording of most texts.
constexpr const char* kSwitches[] = {"ja-JP", "zh-TW", "zh-CN", "en-US"};

class LanguageSwitchTest : public testing::RecordingWindowTest {
protected:
    void TearDown() override {
        i18n::set_locale("en-US");
        testing::RecordingWindowTest::TearDown();
    }

    // Switches through every locale as the settings' language choice does; after each switch the shown texts in
    // another language, with the state's name.
    void expect_every_switch_relabels(std::string_view state) {
        for (const char* locale : kSwitches) {
            const std::string before(i18n::current_locale_code());
            global_services::get().prefs->update([locale](AppPreferences& p) { p.ui_locale = locale; });
            settle();
            ASSERT_EQ(i18n::current_locale_code(), locale);
            std::set<QString> titles;
            for (const SessionListItem& row : m_main->list().state().session_rows) {
                titles.insert(QString::fromStdString(row.title));
            }
            const std::vector<std::string> stale = check(locale).stale_texts(testing::visible_texts(), titles);
            std::string listed;
            for (const std::string& text : stale) {
                listed += "\n  " + text;
            }
            EXPECT_TRUE(stale.empty()) << state << ", " << before << " -> " << locale << ":" << listed;
        }
    }

    void settle() {
        (void)pump_until([] { return true; });
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }

    // A meeting recorded and saved, shown, and the settings window opened over it.
    void open_settings_over_a_saved_meeting() {
        ASSERT_NO_FATAL_FAILURE(start_meeting());
        say_four_turns();
        ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
        ASSERT_NO_FATAL_FAILURE(end_meeting());
        m_main->list().select_row(m_main->list().state().session_rows.front().id);
        settle();
        ASSERT_NO_FATAL_FAILURE(dispatch(menus::action::kOpenSettings));
    }

    void dispatch(std::string_view action) {
        ASSERT_TRUE(action_registry().dispatch(action, find_element<QWidget>(*m_window, "hv-shell")));
        settle();
    }

    static const testing::LanguageCheck& check(const std::string& locale) {
        static std::map<std::string, testing::LanguageCheck> checks;
        auto at = checks.find(locale);
        if (at == checks.end()) {
            at = checks.emplace(locale, testing::LanguageCheck(locale)).first;
        }
        return at->second;
    }
};

TEST_F(LanguageSwitchTest, TheMainWindowInEachStateFollowsTheSwitch) {
    settle();
    ASSERT_NO_FATAL_FAILURE(expect_every_switch_relabels("empty"));

    ASSERT_NO_FATAL_FAILURE(start_meeting());
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
    ASSERT_NO_FATAL_FAILURE(expect_every_switch_relabels("recording"));

    ASSERT_NO_FATAL_FAILURE(end_meeting());
    const std::string saved = m_main->list().state().session_rows.front().id;
    m_main->list().select_row(saved);
    settle();
    ASSERT_NO_FATAL_FAILURE(expect_every_switch_relabels("saved meeting"));

    m_main->full_record().open_full_record();
    settle();
    ASSERT_TRUE(m_main->full_record().state().full_record_open);
    ASSERT_NO_FATAL_FAILURE(expect_every_switch_relabels("full record"));
    m_main->full_record().close_full_record();
    settle();

    ASSERT_NO_FATAL_FAILURE(dispatch(menus::action::kToggleAssistant));
    ASSERT_TRUE(m_main->frame().panels().assistant_shown);
    ASSERT_NO_FATAL_FAILURE(expect_every_switch_relabels("assistant"));
}

TEST_F(LanguageSwitchTest, TheSettingsWindowFollowsTheSwitch) {
    // A saved meeting behind it: its header and action bar are switched from the settings window too.
    ASSERT_NO_FATAL_FAILURE(open_settings_over_a_saved_meeting());
    QObject* settings = global_services::get().settings_window.data();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(qobject_cast<QWidget*>(settings)->isVisible());
    ASSERT_NO_FATAL_FAILURE(expect_every_switch_relabels("settings"));
}

// Switched from the settings window, the main window's buttons take the width of their new labels, as they do when the
// switch starts anywhere else: nothing is left squashed at the old language's width.
TEST_F(LanguageSwitchTest, ASwitchFromTheSettingsWindowLeavesNoButtonAtTheOldWidth) {
    m_host.load_all_themes();
    m_host.apply_theme(global_services::get().prefs->prefs());
    ASSERT_NO_FATAL_FAILURE(open_settings_over_a_saved_meeting());
    // Japanese after Chinese and after English, English after Japanese: labels that need more room than before.
    for (const char* locale : {"zh-CN", "ja-JP", "en-US", "zh-TW", "ja-JP"}) {
        global_services::get().prefs->update([locale](AppPreferences& p) { p.ui_locale = locale; });
        settle();
        ASSERT_EQ(i18n::current_locale_code(), locale);
        for (const QSize size : {m_window->minimumSize(), QSize(1600, 1000)}) {
            m_window->resize(size);
            settle();
            EXPECT_EQ(testing::unexpected_findings(*m_window, locale), "") << size.width() << "x" << size.height();
        }
    }
}

TEST_F(LanguageSwitchTest, TheCaptionWindowFollowsTheSwitch) {
    // A saved meeting in view while another records opens the caption window.
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    say_four_turns();
    ASSERT_TRUE(pump_until([&] { return committed_turns() == 4; }));
    ASSERT_NO_FATAL_FAILURE(end_meeting());
    ASSERT_NO_FATAL_FAILURE(start_meeting());
    const auto& rows = m_main->list().state().session_rows;
    ASSERT_EQ(rows.size(), 2U);
    m_main->list().select_row(rows[1].id);
    ASSERT_TRUE(pump_until([&] {
        tick_for(windows::main::kFastTickMs);
        return std::ranges::any_of(QApplication::topLevelWidgets(), [](QWidget* top) {
            return top->isVisible() && qobject_cast<CaptionWindow*>(top) != nullptr;
        });
    }));
    ASSERT_NO_FATAL_FAILURE(expect_every_switch_relabels("caption window"));
}

}  // namespace
}  // namespace halvet::ui
