// The meeting header in the main window as start-up builds it, offscreen: the title edit (a double click, all
// selected; Escape and focus loss save nothing; Enter renames), the tag field (opens empty and focused, commits on
// blur), the caret keys, the language popover's pick and the resume guard's buttons.
#include "app/ui/main/detail/detail_header.h"

#include "app/core/live/live_session_controller.h"
#include "app/core/live/window_sessions.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/testing/fake_session_list.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/detail/header_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/meetings.h"
#include "app/core/windows/main_window.h"
#include "app/ui/kit/button.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/popover.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/shared/element_id.h"
#include "app/ui/startup_host.h"
#include "app/ui/tests/built_window_test.h"

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

class DetailHeaderTest : public testing::BuiltWindowTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(BuiltWindowTest::SetUp());
        QApplication::setActiveWindow(m_window);
        PersistedSession record;
        record.id = "7";
        record.title = "Budget review";
        halvet::testing::list_saved(m_main->list(), {record});
        m_main->list().mark_selected("7");
        m_main->sessions().viewed = Session{.id = "7", .title = "Budget review", .tags = {"Ops"}};
        m_main->notify();
        settle();
        auto* slot = element("hv-centre-history-header");
        ASSERT_NE(slot, nullptr);
        m_header = slot->findChild<DetailHeader*>();
        ASSERT_NE(m_header, nullptr);
        ASSERT_TRUE(m_header->isVisible());
    }

    // The event loop and the window's clock, a few turns.
    void settle() {
        for (int turn = 0; turn < 3; ++turn) {
            QApplication::processEvents();
            m_clock.advance(0);
        }
        QApplication::processEvents();
    }

    // The saved meeting's header first: the live one, hidden, holds the same ids.
    template <typename T = QWidget>
    T* element(std::string_view id) {
        T* own = m_header != nullptr ? find_element<T>(*m_header, id) : nullptr;
        return own != nullptr ? own : find_element<T>(*m_window, id);
    }

    bool editing() { return m_main->summary().state().title_edit_active; }

    void key(QWidget* target, Qt::Key code) {
        QTest::keyClick(target, code);
        settle();
    }

    DetailHeader* m_header = nullptr;
};

// Cut with "…" only while its room is too narrow: the window growing or shrinking alone (no new frame of the
// window) measures it again, so it is neither left cut beside free room nor cut without its ellipsis.
TEST_F(DetailHeaderTest, TheTitleIsCutOnlyWhileItsRoomIsTooNarrow) {
    auto* title = element<QLabel>("hv-detail-title");
    ASSERT_NE(title, nullptr);
    const QString whole = "Quarterly planning with finance";
    m_main->sessions().viewed.title = whole.toStdString();
    m_main->notify();
    settle();
    const auto fits = [&] { return title->fontMetrics().horizontalAdvance(title->text()) <= title->width(); };
    for (const int width : {1900, m_window->minimumWidth(), 1900}) {
        SCOPED_TRACE(width);
        m_window->resize(width, m_window->height());
        settle();
        const bool room = title->fontMetrics().horizontalAdvance(whole) <= title->width();
        EXPECT_EQ(title->text(), room ? whole : title->fontMetrics().elidedText(whole, Qt::ElideRight, title->width()));
        EXPECT_TRUE(fits());
        EXPECT_EQ(title->toolTip(), whole);
        EXPECT_EQ(room, width == 1900) << "the case needs both a wide and a narrow room";
    }
}

TEST_F(DetailHeaderTest, TitleEditsOnADoubleClickWithAllSelected) {
    auto* title = element<QLabel>("hv-detail-title");
    ASSERT_NE(title, nullptr);
    QTest::mouseClick(title, Qt::LeftButton);
    settle();
    EXPECT_FALSE(editing());

    QTest::mouseDClick(title, Qt::LeftButton);
    settle();
    ASSERT_TRUE(editing());
    QLineEdit* line = m_header->title_input()->line();
    EXPECT_TRUE(line->hasFocus());
    EXPECT_EQ(line->selectedText(), "Budget review");

    // Up and Down move the caret to the ends and stop there.
    key(line, Qt::Key_Up);
    EXPECT_EQ(line->cursorPosition(), 0);
    key(line, Qt::Key_Down);
    EXPECT_EQ(line->cursorPosition(), line->text().size());

    // Escape saves nothing, even after typing.
    QTest::keyClicks(line, " 2027");
    key(line, Qt::Key_Escape);
    EXPECT_FALSE(editing());
    EXPECT_EQ(m_main->sessions().viewed.title, "Budget review");

    // Focus loss saves nothing either.
    QTest::mouseDClick(title, Qt::LeftButton);
    settle();
    QTest::keyClicks(line, "Other");
    m_root->setFocus();
    settle();
    EXPECT_FALSE(editing());
    EXPECT_EQ(m_main->sessions().viewed.title, "Budget review");

    // Enter renames.
    QTest::mouseDClick(title, Qt::LeftButton);
    settle();
    line->selectAll();
    QTest::keyClicks(line, "Budget 2027");
    key(line, Qt::Key_Return);
    EXPECT_FALSE(editing());
    EXPECT_EQ(m_main->sessions().viewed.title, "Budget 2027");
    EXPECT_EQ(title->toolTip(), "Budget 2027");
}

TEST_F(DetailHeaderTest, TagFieldOpensEmptyAndFocusedAndCommitsOnBlur) {
    auto* add = element<kit::Pill>("hv-tag-add");
    ASSERT_NE(add, nullptr);
    m_main->meetings().set_tag_field_text("left over");
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    ASSERT_TRUE(element("hv-tag-add-field")->isVisible());
    QLineEdit* line = m_header->tag_input()->line();
    EXPECT_TRUE(line->hasFocus());
    EXPECT_TRUE(line->text().isEmpty());

    QTest::keyClicks(line, "Sales");
    m_root->setFocus();
    settle();
    EXPECT_FALSE(m_main->meetings().state().tag_field_open);
    EXPECT_EQ(m_main->sessions().viewed.tags, (std::vector<std::string>{"Ops", "Sales"}));
    EXPECT_NE(element("hv-tag-1"), nullptr);

    // Escape closes the field and adds nothing.
    QTest::mouseClick(add, Qt::LeftButton);
    settle();
    QTest::keyClicks(line, "Dropped");
    key(line, Qt::Key_Escape);
    EXPECT_FALSE(element("hv-tag-add-field")->isVisible());
    EXPECT_EQ(m_main->sessions().viewed.tags.size(), 2U);
}

TEST_F(DetailHeaderTest, LanguagePopoverPicksAPair) {
    // The user speaks English with a Chinese-speaking peer.
    m_main->live().config_owner().choose_pair("en-US", "zh-CN");
    m_main->notify();
    settle();
    auto* chip = element("hv-lang-chip");
    ASSERT_NE(chip, nullptr);
    QString shown;
    for (const QLabel* label : chip->findChildren<QLabel*>()) {
        shown += label->text();
    }
    ASSERT_TRUE(shown.contains(">EN<") && shown.contains(">ZH<")) << shown.toStdString();
    EXPECT_LT(shown.indexOf(">EN<"), shown.indexOf(">ZH<")) << "my language comes first";
    QTest::mouseClick(chip, Qt::LeftButton);
    settle();
    EXPECT_TRUE(m_main->header().state().header_popover_open);
    auto* popover = element("hv-lang-popover");
    ASSERT_NE(popover, nullptr);
    EXPECT_TRUE(popover->isVisible());

    // "JA" in my row changes my language only.
    QTest::mouseClick(element<kit::Button>("hv-lang-mine-2"), Qt::LeftButton);
    settle();
    EXPECT_EQ(m_main->live().config().peer_target_lang, "ja-JP");
    EXPECT_EQ(m_main->live().config().self_target_lang, "zh-CN");

    // The outside layer closes it and clears the flag.
    QTest::mouseClick(element("hv-lang-popover-catcher"), Qt::LeftButton, {}, QPoint(2, 2));
    settle();
    EXPECT_FALSE(m_main->header().state().header_popover_open);
    EXPECT_FALSE(popover->isVisible());
}

TEST_F(DetailHeaderTest, ResumeGuardCancelsOnItsButtonAndOutside) {
    set_up(m_main->live()).pending_resume = "7";
    m_main->notify();
    settle();
    auto* guard = element("hv-resume-guard");
    ASSERT_NE(guard, nullptr);
    EXPECT_TRUE(guard->isVisible());
    QTest::mouseClick(element<kit::Button>("hv-resume-no"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(m_main->live().state().pending_resume.has_value());
    EXPECT_FALSE(guard->isVisible());

    set_up(m_main->live()).pending_resume = "7";
    m_main->notify();
    settle();
    QTest::mouseClick(element("hv-resume-guard-catcher"), Qt::LeftButton, {}, QPoint(2, 2));
    settle();
    EXPECT_FALSE(m_main->live().state().pending_resume.has_value());
    EXPECT_FALSE(m_main->live().state().listening);
}

}  // namespace
}  // namespace halvet::ui
