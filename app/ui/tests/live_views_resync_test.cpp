// The views around a live meeting, re-synced frame after frame as the window's tick does: with nothing changed they
// keep what they show, and each change still reaches them (the live header's title and language chip, the summary bar's
// countdown and a new theme's colours, the status pill's time).
#include "app/core/i18n/i18n.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/live_view/summary_bar.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/style.h"
#include "app/ui/main/detail/detail_header.h"
#include "app/ui/main/detail/live_summary_bar.h"
#include "app/ui/menus.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/tests/built_window_test.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <gtest/gtest.h>

#include <string>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

class LiveViewsResyncTest : public testing::BuiltWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuiltWindowTest::SetUp());
        m_window->resize(1280, 800);
        m_window->show();
        testing::begin_live_meeting(*m_main, /*select=*/false);
        set_up(m_main->live()).active_time_ms = 10'000;
        m_main->list().select_row("live-1");
        frame();
        QWidget* slot = find_element<QWidget>(*m_window, "hv-centre-live-header");
        ASSERT_NE(slot, nullptr);
        m_header = slot->findChild<DetailHeader*>();
        ASSERT_NE(m_header, nullptr);
        ASSERT_TRUE(m_header->isVisible());
        m_bar = m_window->findChild<LiveSummaryBar*>();
        ASSERT_NE(m_bar, nullptr);
        ASSERT_TRUE(m_bar->isVisible());
    }

    void TearDown() override {
        menus::set_appearance(AppearanceMode::Light, *static_cast<QApplication*>(QCoreApplication::instance()));
        set_up(m_main->live()).listening = false;
        set_up(m_main->live()).live_session.reset();
        BuiltWindowTest::TearDown();
    }

    // One notification of the window and its delivery.
    void frame() {
        m_main->notify();
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
            m_clock.advance(0);
        }
    }

    QString chip_html() {
        QWidget* chip = find_element<QWidget>(*m_header, "hv-lang-chip");
        if (chip == nullptr) {
            return {};
        }
        for (QLabel* label : chip->findChildren<QLabel*>()) {
            if (label->textFormat() == Qt::RichText) {
                return label->text();
            }
        }
        return {};
    }

    DetailHeader* m_header = nullptr;
    LiveSummaryBar* m_bar = nullptr;
};

TEST_F(LiveViewsResyncTest, TheLiveHeaderKeepsItsTitleAndChipAndFollowsTheirChanges) {
    auto* title = find_element<QLabel>(*m_header, "hv-detail-title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), "Weekly sync");
    const QString chip = chip_html();
    ASSERT_FALSE(chip.isEmpty());
    frame();
    frame();
    EXPECT_EQ(title->text(), "Weekly sync");
    EXPECT_EQ(chip_html(), chip);

    m_main->sessions().viewed.title = "Budget review";
    frame();
    EXPECT_EQ(title->text(), "Budget review");
    EXPECT_EQ(title->toolTip(), "Budget review");

    const std::string theirs = m_main->live().config().peer_target_lang == "ja-JP" ? "ko-KR" : "ja-JP";
    m_main->live().config_owner().choose_pair(theirs, m_main->live().config().self_target_lang);
    frame();
    EXPECT_NE(chip_html(), chip);
    EXPECT_TRUE(chip_html().contains(QString::fromStdString(i18n::lang_glyph(theirs)).toHtmlEscaped()))
        << chip_html().toStdString();
}

TEST_F(LiveViewsResyncTest, TheSummaryBarCountsDownAndTakesANewTheme) {
    QLabel* status = m_bar->status();
    const QString at_ten = status->text();
    ASSERT_FALSE(at_ten.isEmpty());
    frame();
    EXPECT_EQ(status->text(), at_ten);

    set_up(m_main->live()).active_time_ms = 40'000;
    frame();
    EXPECT_NE(status->text(), at_ten);
    const windows::main::SummaryBarView expected =
        windows::main::summary_bar({.beats = m_main->live().state().beats, .elapsed = m_main->live().elapsed()});
    EXPECT_EQ(status->text().toStdString(), expected.status);

    // The status line is drawn in the theme's muted colour: a theme applied while recording recolours it at once,
    // not only when the next frame draws the bar again.
    m_host.load_all_themes();
    menus::set_appearance(AppearanceMode::Dark, *static_cast<QApplication*>(QCoreApplication::instance()));
    EXPECT_EQ(status->styleSheet(), kit::color_css(kit::role({"muted.foreground", "foreground"})));
}

TEST_F(LiveViewsResyncTest, TheStatusPillsTimeMovesOnAndPausingRestylesIt) {
    QWidget* status = find_element<QWidget>(*m_window, "hv-rec-status");
    ASSERT_NE(status, nullptr);
    const auto label_with = [status](const QString& text) -> QLabel* {
        for (QLabel* label : status->findChildren<QLabel*>()) {
            if (label->text().contains(text)) {
                return label;
            }
        }
        return nullptr;
    };
    QLabel* time = label_with("00:10");
    ASSERT_NE(time, nullptr);
    auto* pause = find_element<kit::IconButton>(*m_window, "hv-rec-pause");
    ASSERT_NE(pause, nullptr);
    set_up(m_main->live()).active_time_ms = 71'000;
    frame();
    EXPECT_EQ(time->text(), "01:11");
    EXPECT_EQ(pause->state().icon, "pause");

    // Paused: the label says so and the button offers to resume, which only a whole restyle of the pill sets (the
    // capsule's colours come from the theme's roles, which this window's test ground leaves unset).
    set_up(m_main->live()).paused = true;
    frame();
    EXPECT_TRUE(time->text().contains("01:11")) << time->text().toStdString();
    EXPECT_NE(time->text(), "01:11");
    EXPECT_EQ(pause->state().icon, "play");
}

}  // namespace
}  // namespace halvet::ui
