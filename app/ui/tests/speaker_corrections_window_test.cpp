// The speaker corrections in the main window as start-up builds it, on a real data folder: a meeting recorded over
// scripted channels, its rows' names renamed in place (a double click, Enter or Ctrl+Enter, Escape or a click
// elsewhere), the correction menu of a row, and the review banner keeping and undoing an automatic split. A child run
// on the test X server saves a screenshot with the banner and the open menu for review.
#include "app/ui/detail/speaker_correction_menu.h"
#include "app/ui/detail/speaker_rename_field.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/tests/recording_window_ground.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <gtest/gtest.h>

#include <cstdlib>

namespace halvet::ui {
namespace {

constexpr const char* kOutVariable = "HALVET_CORRECTIONS_SHOT_OUT";
constexpr const char* kShotFile = "speaker-corrections.png";

class SpeakerCorrectionsWindowTest : public testing::RecordingWindowTest {
protected:
    // A recording meeting whose four Source turns the other side's speakers A, B, B, B said.
    void record_two_speakers() {
        QApplication::setActiveWindow(m_window);
        m_window->resize(1280, 800);
        start_meeting();
        say_four_turns();
        ASSERT_TRUE(pump_until([&] { return source_turns().size() == 4; }));
        SpeakerMap& map = m_main->roster().state().speaker_map;
        (void)map.ensure("speaker-1", windows::shared::kSpeakerPalette);
        (void)map.ensure("speaker-2", windows::shared::kSpeakerPalette);
        const char* keys[] = {"A", "B", "B", "B"};
        for (std::size_t i = 0; i < source_turns().size(); ++i) {
            Turn& turn = source_turns()[i];
            turn.role = Role::Peer;
            turn.speaker = keys[i];
            m_main->live_state().overrides.record_automatic({TranscriptSegmentation::Source, turn.seq}, keys[i], 1,
                                                            "provider-final");
        }
        m_main->notify();
        settle();
    }

    // Turn 4 on on its own split speaker, as the system would split it: the banner's row.
    void split_last_turn_automatically() {
        const auto split = m_main->corrections().reassign_run_live(
            "B", source_turns().back().seq, SegmentationMode::Source,
            RunTarget::new_split(std::nullopt, Provenance::automatic("quoted words", "speaker-2")), false);
        ASSERT_EQ(split, "C");
        m_main->notify();
        settle();
    }

    std::vector<Turn>& source_turns() {
        return live_set(m_main->live_state().live_sets, SegmentationMode::Source).turns;
    }

    void settle() {
        m_rig.rt.settle();
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    }

    template <typename T = QWidget>
    T* element(std::string_view id) {
        return find_element<T>(*m_window, id);
    }

    QWidget* name_of_row(int row) { return element(fmt::format("hv-live-turn-{}-speaker-0", row)); }
    QLineEdit* rename_line() {
        QWidget* field = element("hv-live-rename");
        return field ? field->findChild<QLineEdit*>() : nullptr;
    }

    // The event loop, then the UI clock's next turn.
    void clock_turn() {
        settle();
        m_ui_clock.advance(0);
        settle();
    }

    // The open correction menu, if any.
    SpeakerCorrectionMenu* open_menu() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (auto* menu = qobject_cast<SpeakerCorrectionMenu*>(window); menu && menu->isVisible()) {
                return menu;
            }
        }
        return nullptr;
    }

    void right_click(QWidget* widget) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(4, 4), widget->mapToGlobal(QPoint(4, 4)));
        QApplication::sendEvent(widget, &event);
        settle();
    }
};

TEST_F(SpeakerCorrectionsWindowTest, ADoubleClickOnANameOpensItsRenameField) {
    ASSERT_NO_FATAL_FAILURE(record_two_speakers());
    SpeakerMap& map = m_main->roster().state().speaker_map;

    QTest::mouseClick(name_of_row(1), Qt::LeftButton);
    settle();
    EXPECT_EQ(rename_line(), nullptr) << "a single click does nothing";
    QTest::mouseDClick(name_of_row(1), Qt::RightButton);
    settle();
    EXPECT_EQ(rename_line(), nullptr) << "a right double click does nothing";

    QTest::mouseDClick(name_of_row(1), Qt::LeftButton);
    settle();
    ASSERT_NE(rename_line(), nullptr);
    EXPECT_EQ(rename_line()->text(), "发言人 B");
    clock_turn();
    EXPECT_TRUE(rename_line()->hasFocus());
    clock_turn();
    EXPECT_EQ(rename_line()->selectedText(), "发言人 B");

    QTest::keyClicks(rename_line(), "Bea");
    QTest::keyClick(rename_line(), Qt::Key_Return);
    settle();
    EXPECT_EQ(rename_line(), nullptr);
    EXPECT_EQ(map.find("speaker-2")->display_name, "Bea");

    QTest::mouseDClick(name_of_row(0), Qt::LeftButton);
    clock_turn();
    clock_turn();
    QTest::keyClicks(rename_line(), "Ann");
    QTest::keyClick(rename_line(), Qt::Key_Return, Qt::ControlModifier);
    settle();
    EXPECT_EQ(map.find("speaker-1")->display_name, "Ann");

    // Escape and a click elsewhere drop what was typed.
    QTest::mouseDClick(name_of_row(0), Qt::LeftButton);
    clock_turn();
    clock_turn();
    QTest::keyClicks(rename_line(), "Nope");
    QTest::keyClick(rename_line(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(rename_line(), nullptr);
    QTest::mouseDClick(name_of_row(0), Qt::LeftButton);
    clock_turn();
    clock_turn();
    QTest::keyClicks(rename_line(), "Nope");
    m_window->centralWidget()->setFocus(Qt::MouseFocusReason);
    settle();
    EXPECT_EQ(rename_line(), nullptr);
    EXPECT_FALSE(m_main->corrections().rename().target);
    EXPECT_EQ(map.find("speaker-1")->display_name, "Ann");
}

TEST_F(SpeakerCorrectionsWindowTest, TheHeadersSpeakerChipRenamesOnEnter) {
    ASSERT_NO_FATAL_FAILURE(record_two_speakers());
    QWidget* chip = element("hv-spk-speaker-2");
    ASSERT_NE(chip, nullptr);
    // The badge, then the name.
    const QList<QLabel*> labels = chip->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 2);
    QLabel* name = labels.back();
    QTest::mouseDClick(name, Qt::LeftButton);
    clock_turn();
    chip = element("hv-spk-speaker-2");
    auto* field = chip != nullptr ? chip->findChild<SpeakerRenameField*>() : nullptr;
    ASSERT_NE(field, nullptr);
    field->line()->selectAll();
    QTest::keyClicks(field->line(), "Bea");
    QTest::keyClick(field->line(), Qt::Key_Return);
    settle();
    EXPECT_EQ(m_main->roster().state().speaker_map.find("speaker-2")->display_name, "Bea");
    EXPECT_FALSE(m_main->corrections().rename().target);
}

TEST_F(SpeakerCorrectionsWindowTest, ANamesMenuAndTheBannerCorrectTheMeeting) {
    ASSERT_NO_FATAL_FAILURE(record_two_speakers());
    right_click(element("hv-live-turn-1"));
    SpeakerCorrectionMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts,
              (QStringList{"Not this person?", "Rename speaker", "Different speaker from here", "Reassign to…"}));
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    // "Reassign to…" lists the other speaker.
    QMenu* reassign = menu->actions().back()->menu();
    ASSERT_NE(reassign, nullptr);
    ASSERT_EQ(reassign->actions().size(), 1);
    EXPECT_EQ(reassign->actions().front()->text(), "Speaker A · A");
    menu->actions()[1]->trigger();  // rename
    menu->close();
    settle();
    ASSERT_NE(rename_line(), nullptr);
    QTest::keyClick(rename_line(), Qt::Key_Escape);
    settle();

    // The banner keeps and undoes an automatic split.
    EXPECT_FALSE(element("hv-speaker-review")->isVisible());
    ASSERT_NO_FATAL_FAILURE(split_last_turn_automatically());
    ASSERT_TRUE(element("hv-speaker-review")->isVisible());
    QTest::mouseClick(element("hv-speaker-review-undo-split-0"), Qt::LeftButton);
    settle();
    EXPECT_EQ(source_turns().back().speaker, "B");
    EXPECT_FALSE(element("hv-speaker-review")->isVisible());

    // The undone split's id is free again, so the next split may take it.
    ASSERT_NO_FATAL_FAILURE(split_last_turn_automatically());
    const auto splits = m_main->roster().state().speaker_map.split_speakers();
    ASSERT_EQ(splits.size(), 1u);
    const std::string split_id = splits.front().id;
    ASSERT_NE(element("hv-speaker-review-keep-" + split_id), nullptr);
    QTest::mouseClick(element("hv-speaker-review-keep-" + split_id), Qt::LeftButton);
    settle();
    EXPECT_EQ(source_turns().back().speaker, "C");
    EXPECT_FALSE(m_main->roster().state().speaker_map.find(split_id)->provenance);
    EXPECT_FALSE(element("hv-speaker-review")->isVisible());
}

TEST(SpeakerCorrectionsWindowShot, SavesTheBannerAndTheMenuOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("SpeakerCorrectionsWindowChild.*", kOutVariable, kShotFile));
}

class SpeakerCorrectionsWindowChild : public SpeakerCorrectionsWindowTest {};

TEST_F(SpeakerCorrectionsWindowChild, WritesTheShot) {
    const char* out = std::getenv(kOutVariable);
    if (out == nullptr || QGuiApplication::platformName() != "xcb") {
        GTEST_SKIP() << "runs as the child of SpeakerCorrectionsWindowShot";
    }
    m_host.load_all_themes();
    m_host.apply_theme(preferences::load());
    ASSERT_NO_FATAL_FAILURE(record_two_speakers());
    ASSERT_NO_FATAL_FAILURE(split_last_turn_automatically());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window));
    right_click(element("hv-live-turn-2"));
    SpeakerCorrectionMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::qWait(100);
    // The menu is a popup of its own: drawn over the window where it stands.
    QImage shot(m_window->size(), QImage::Format_RGB32);
    QPainter painter(&shot);
    painter.drawPixmap(0, 0, m_window->grab());
    painter.drawPixmap(menu->geometry().topLeft() - m_window->geometry().topLeft(), menu->grab());
    painter.end();
    ASSERT_TRUE(shot.save(QString::fromUtf8(out) + "/" + kShotFile));
}

}  // namespace
}  // namespace halvet::ui
