// A live meeting in a narrow main window as start-up builds it: at 1,280 px and at the window's minimum width, with
// the list or the assistant open, in every locale, density and theme, the toolbar's microphone and status capsules and
// the live view's cycle buttons show their whole labels and stay inside their rows. A child run on the test X server
// saves the toolbar and the live view at 1,280 px with each panel open, light and dark.
#include "app/core/audio/activity.h"
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/shell/preferences.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/frame/frame_controller.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/main/detail/live_control_widgets.h"
#include "app/ui/main/toolbar/recording_controls.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/built_window_test.h"
#include "app/ui/tests/main_window_ground.h"
#include "app/ui/tests/test_display.h"

#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

// Measures the widgets of a live meeting once they are laid out, and fails where a label or button
// has less room than it needs. The fixture starts one meeting; helpers then change the theme,
// panel, width or look and let the window settle before the geometry is read. The locale is set
// before the window is built, but the rest changes on the same window, so a look must also undo
// what the look before it set. The screenshot tests run the same helpers with one fixed look in a
// child process.
constexpr const char* kNarrowShotOut = "HALVET_NARROW_SHOT_OUT";
constexpr const char* kNarrowListShot = "main-window-live-narrow-list.png";
constexpr const char* kNarrowAssistantShot = "main-window-live-narrow-assistant.png";

constexpr std::string_view kNarrowCycleIds[] = {"hv-live-priority", "hv-live-font-scale", "hv-live-hud-toggle",
                                                "hv-live-peer-tts"};

// One look of the live meeting: each of the cycle buttons and the two capsules on one of its labels.
struct NarrowLook {
    std::string_view name;
    // The defaults describe a meeting that has just started, so a look in the table names only the
    // fields in which it differs.
    SessionMode mode = SessionMode::Translate;
    SegmentationMode priority = SegmentationMode::Translation;
    float font_scale = 1.0f;
    bool hud = true;
    bool voice_muted = false;
    bool mic_muted = false;
    bool paused = false;
    bool reconnecting = false;
    // When set, look() places the end times of both the spoken translation and the presenter's
    // speech in the future, so the two overlap.
    bool presenter_talk_lost = false;
};

// The table is built on the first call and kept for the life of the process, so the returned
// reference stays valid.
const std::vector<NarrowLook>& narrow_looks() {
    static const std::vector<NarrowLook> looks = {
        {.name = "just started"},
        {.name = "flipped, muted, reconnecting",
         .priority = SegmentationMode::Source,
         .font_scale = 1.2f,
         .hud = false,
         .voice_muted = true,
         .mic_muted = true,
         .reconnecting = true},
        {.name = "paused while reconnecting", .font_scale = 1.45f, .paused = true, .reconnecting = true},
        {.name = "presenter talking over the translation",
         .mode = SessionMode::Presenter,
         .hud = false,
         .presenter_talk_lost = true},
    };
    return looks;
}

// Keeps one live meeting open in the built window and offers helpers to restyle, resize and
// measure it. The helpers that change something settle the window themselves, so a check can
// follow directly.
class LiveNarrowWindowTest : public testing::BuiltWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuiltWindowTest::SetUp());
        // style() switches between light and dark later on, so both themes have to be loaded
        // before the first switch.
        m_host.load_all_themes();
        testing::begin_live_meeting(*m_main);
        m_main->notify();
        settle();
    }

    void TearDown() override {
        // These two times belong to the process-wide audio activity, not to the window. Left set,
        // they would make the next test start with speech that seems to be still running.
        audio_output::activity().self_tts_audible_until_ms.store(0);
        audio_output::activity().presenter_speaking_until_ms.store(0);
        set_up(m_main->live()).listening = false;
        BuiltWindowTest::TearDown();
    }

    void settle() {
        // Handling one event can post another, such as a layout request, so the queue is drained
        // several times instead of once.
        for (int i = 0; i < 6; ++i) {
            QApplication::processEvents();
        }
    }

    void style(Density density, AppearanceMode appearance) {
        // Starts from the saved preferences and overrides two fields in a local copy. Nothing is
        // written back, so the next call starts from the same base.
        AppPreferences prefs = preferences::load();
        prefs.density = density;
        prefs.appearance_mode = appearance;
        m_host.apply_theme(prefs);
        settle();
    }

    // The assistant opens as its toggle opens it: the list closes.
    void show_panel(bool assistant) {
        auto& panels = m_main->frame().panels();
        // The toggle only flips the current state, so it is called just when the panel differs
        // from what is wanted. Asking twice for the same panel leaves it alone.
        if (panels.assistant_shown != assistant) {
            (void)m_main->frame().toggle_assistant();
        }
        // One frame beyond the slide's length lets the last step run, so widths are measured with
        // the panels at rest.
        m_clock.advance(windows::main::kSlideMs + windows::main::kSlideFrameMs);
        settle();
    }

    void look(const NarrowLook& look) {
        MainConfigOwner& configs = m_main->live().config_owner();
        // This is a copy of the window's current preferences; only the HUD switch changes, and the
        // configuration takes it over through follow_preferences().
        AppPreferences prefs = m_main->window_state().prefs;
        prefs.hud_enabled = look.hud;
        configs.follow_preferences(prefs);
        configs.set_mode(look.mode);
        configs.set_priority(look.priority);
        configs.choose_font_scale(look.font_scale);
        // This call too can only flip the value, so the present one is compared first. Two looks
        // in a row with the same setting then cause one flip at most.
        if (configs.config().live_view_toggle != look.voice_muted) {
            configs.toggle_peer_voice();
        }
        LiveSessionState& live = set_up(m_main->live());
        live.record_mic_muted = look.mic_muted;
        live.paused = look.paused;
        live.active_time_ms = 125ULL * 60 * 1000;  // the longest timer a meeting usually shows: 125:00
        // The run start is cleared so that the timer rests on the fixed active time: 125 × 60 ×
        // 1,000 = 7,500,000 ms.
        live.running_since_ms.reset();
        for (AutoReconnect& reconnect : live.reconnect) {
            // Each entry is replaced whole, so a look without reconnection also clears the
            // attempts of the look before it. The 11 attempts make a two-digit count.
            reconnect = AutoReconnect{.attempts = look.reconnecting ? 11u : 0u, .active = look.reconnecting};
        }
        // The end lies 600,000 ms, or ten minutes, ahead on the audio clock, which the manual
        // window clock does not move. A look without the overlap stores 0, which ends any earlier
        // speech at once.
        const std::uint64_t until = look.presenter_talk_lost ? audio_output::now_ms() + 600'000 : 0;
        audio_output::activity().self_tts_audible_until_ms.store(until);
        audio_output::activity().presenter_speaking_until_ms.store(until);
        m_main->notify();
        settle();
    }

    void resize_to(int width) {
        m_window->resize(width, 800);
        settle();
        // A window may end up wider than asked, for example when its minimum is larger. Stopping
        // here keeps later checks from passing at a width that was never tested. The stop leaves
        // only this function, so callers wrap the call.
        ASSERT_EQ(m_window->width(), width);
    }

    template <typename T = QWidget>
    T* element(std::string_view id) {
        return find_element<T>(*m_window, id);
    }

    static QRect in_window(const QWidget& widget) {
        // Both rectangles of a comparison are expressed in the coordinates of the top-level
        // window, so widgets at different depths can be compared directly.
        return QRect(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    }

    // Inside its parent, and inside every ancestor up to `row`, so that nothing hides part of it.
    static void expect_inside(const QWidget& widget, const QWidget& row, const std::string& where) {
        const QRect rect = in_window(widget);
        // The walk starts at the parent and includes the row itself. Checking just the row would
        // overlook a smaller container in between that clips the widget.
        for (const QWidget* up = widget.parentWidget(); up != nullptr; up = up->parentWidget()) {
            EXPECT_TRUE(in_window(*up).contains(rect))
                << where << ": " << widget.objectName().toStdString() << " lies outside "
                << up->objectName().toStdString() << " (" << up->metaObject()->className() << ")";
            if (up == &row) {
                break;
            }
        }
    }

    // A label's or a button's text needs no more room, in the font it paints with, than the widget has.
    static void expect_whole_text(const QWidget& widget, const std::string& where) {
        if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
            // A label is measured from its text and the room inside its margins. Other widgets are
            // compared with their size hint, which allows for padding and icons as well as text.
            const int needed = label->fontMetrics().horizontalAdvance(label->text());
            EXPECT_GE(label->contentsRect().width(), needed)
                << where << ": \"" << label->text().toStdString() << "\" is cut";
        } else {
            EXPECT_GE(widget.width(), widget.sizeHint().width())
                << where << ": " << widget.objectName().toStdString() << " is narrower than its text";
        }
    }

    // The one text of the recording group that may give way, and only once the search box has: cut with "…", whole
    // in the tooltip.
    void expect_mute_label(const MuteButton& mute, const std::string& where) {
        // The label is either whole, with enough width and no tooltip, or shortened. A shortened
        // label must pass three further checks: the ellipsis, the full text in the tooltip, and a
        // search box that has already given up its spare width.
        if (mute.text() == mute.full_label()) {
            EXPECT_GE(mute.width(), mute.sizeHint().width()) << where;
            EXPECT_TRUE(mute.toolTip().isEmpty()) << where;
            return;
        }
        EXPECT_TRUE(mute.text().endsWith(QChar(0x2026))) << where << ": " << mute.text().toStdString();
        EXPECT_EQ(mute.toolTip(), mute.full_label()) << where;
        QWidget* search = element("hv-search-box");
        ASSERT_NE(search, nullptr);
        // A hidden search box has no width to give, so its size is only tested while it shows.
        if (search->isVisible()) {
            EXPECT_EQ(search->width(), search->minimumWidth())
                << where << ": the label is cut while the search box could give way";
        }
    }

    void expect_capsules_whole(const std::string& where) {
        QWidget* row = element("hv-toolbar-row");
        ASSERT_NE(row, nullptr);
        for (const char* id : {"hv-mic-capsule", "hv-rec-capsule"}) {
            QWidget* capsule = element(id);
            ASSERT_NE(capsule, nullptr) << id;
            // A look may hide a capsule, so a hidden one is skipped. The check of the recording
            // status after the loop keeps the test from passing with everything hidden.
            if (!capsule->isVisible()) {
                continue;
            }
            expect_inside(*capsule, *row, where);
            for (QWidget* part : capsule->findChildren<QWidget*>()) {
                if (!part->isVisible()) {
                    continue;
                }
                expect_inside(*part, *capsule, where);
                // The mute button is picked out first because it may be shortened. The whole-text
                // rule for labels and buttons would reject its ellipsis form.
                if (auto* mute = qobject_cast<MuteButton*>(part)) {
                    expect_mute_label(*mute, where);
                } else if (qobject_cast<QLabel*>(part) != nullptr || qobject_cast<kit::Button*>(part) != nullptr) {
                    expect_whole_text(*part, where);
                }
            }
        }
        ASSERT_TRUE(element("hv-rec-status")->isVisible()) << where;
    }

    void expect_cycle_buttons_whole(const std::string& where) {
        QWidget* centre = element("hv-centre");
        ASSERT_NE(centre, nullptr);
        int shown = 0;
        for (std::string_view id : kNarrowCycleIds) {
            auto* button = element<CycleButton>(id);
            ASSERT_NE(button, nullptr) << id;
            if (!button->isVisible()) {
                continue;
            }
            ++shown;
            // A cut text would differ from the label in the button's state. Two empty strings
            // would be equal, though, so the next check also requires the label to have content.
            EXPECT_EQ(button->shown_text().toStdString(), button->state().label) << where << ": " << id;
            EXPECT_FALSE(button->state().label.empty()) << where << ": " << id;
            expect_inside(*button, *centre, where);
        }
        // One of the four buttons may be hidden in a look. Without this lower bound, a view that
        // hid them all would pass.
        EXPECT_GE(shown, 3) << where;
    }
};

class LiveNarrowLocaleTest : public LiveNarrowWindowTest, public ::testing::WithParamInterface<const char*> {
protected:
    // The locale must be in place before the window is built, so that its labels are created in
    // the language under test.
    void before_open() override { i18n::set_locale(GetParam()); }
};

// Three densities, two appearances, four window cases and four looks give 96 combinations for each
// locale, all on a single window.
TEST_P(LiveNarrowLocaleTest, CapsulesAndCycleButtonsShowTheirWholeLabels) {
    struct WindowCase {
        std::string_view name;
        int width = 0;
        bool assistant = false;
    };
    const WindowCase windows[] = {{"1280 px, list open", 1280, false},
                                  {"1280 px, assistant open", 1280, true},
                                  {"minimum width, list open", m_window->minimumWidth(), false},
                                  {"minimum width, assistant open", m_window->minimumWidth(), true}};
    // The two minimum-width cases take their width from the window itself, so the expected number
    // is pinned here. A changed minimum then fails openly instead of silently moving the test.
    ASSERT_EQ(m_window->minimumWidth(), 980);
    for (Density density : {Density::Compact, Density::Regular, Density::Comfy}) {
        for (AppearanceMode appearance : {AppearanceMode::Light, AppearanceMode::Dark}) {
            style(density, appearance);
            for (const WindowCase& window : windows) {
                show_panel(window.assistant);
                ASSERT_NO_FATAL_FAILURE(resize_to(window.width));
                for (const NarrowLook& shown : narrow_looks()) {
                    look(shown);
                    // The helpers mostly record failures without stopping, so the message has to
                    // name the exact combination by itself.
                    const std::string where =
                        fmt::format("{}, density {}, {}, {}, {}", GetParam(), static_cast<int>(density),
                                    appearance == AppearanceMode::Dark ? "dark" : "light", window.name, shown.name);
                    expect_capsules_whole(where);
                    expect_cycle_buttons_whole(where);
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, LiveNarrowLocaleTest, ::testing::Values("en-US", "ja-JP", "zh-CN", "zh-TW"));

// The shots: the live toolbar at 1,280 px with the list open and with the assistant open.
TEST(LiveNarrowWindowShot, SavesTheNarrowLiveToolbarsOnTheTestXServer) {
    // The child process is chosen by suite and test name, so these strings must match the fixture
    // and the tests further down.
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child_in_both_themes(
        "LiveNarrowWindowChild.WritesTheListShot", kNarrowShotOut, kNarrowListShot));
    ASSERT_NO_FATAL_FAILURE(testing::shoot_main_window_in_child_in_both_themes(
        "LiveNarrowWindowChild.WritesTheAssistantShot", kNarrowShotOut, kNarrowAssistantShot));
}

class LiveNarrowWindowChild : public LiveNarrowWindowTest {
protected:
    void shoot(bool assistant, const char* file) {
        const char* out = std::getenv(kNarrowShotOut);
        // In an ordinary run the variable is unset or the platform is not X11, and the test skips
        // itself. Only the child started by the shot test has both.
        if (out == nullptr || QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "runs as the child of LiveNarrowWindowShot";
        }
        m_host.apply_theme(preferences::load());
        show_panel(assistant);
        ASSERT_NO_FATAL_FAILURE(resize_to(1280));
        look({.name = "recording"});
        // These values come after look(), which would otherwise put the timer back to 125:00. Here
        // 720,000 + 34,000 = 754,000 ms shows as 12:34.
        LiveSessionState& live = set_up(m_main->live());
        live.active_time_ms = 12ULL * 60 * 1000 + 34 * 1000;
        live.input_level = 0.6f;
        live.mic_level = 0.4f;
        m_main->notify();
        settle();
        // The screen is captured for real, so the window must have been exposed before the shot;
        // otherwise its area could still be blank.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
        ASSERT_NO_FATAL_FAILURE(expect_capsules_whole(file));
        ASSERT_NO_FATAL_FAILURE(expect_cycle_buttons_whole(file));
        ASSERT_NO_FATAL_FAILURE(testing::save_screen_shot(out, file));
        ASSERT_NO_FATAL_FAILURE(testing::save_dark_screen_shot(out, file));
    }
};

TEST_F(LiveNarrowWindowChild, WritesTheListShot) {
    shoot(false, kNarrowListShot);
}

TEST_F(LiveNarrowWindowChild, WritesTheAssistantShot) {
    shoot(true, kNarrowAssistantShot);
}

}  // namespace
}  // namespace halvet::ui
