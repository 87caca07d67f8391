// The speaker corrections in the main window as start-up builds it, on a real data folder: a meeting recorded over
// scripted channels, its rows' names renamed in place (a double click, Enter or Ctrl+Enter, Escape or a click
// elsewhere), the correction menu of a row, and the review banner keeping and undoing an automatic split. Each
// correction from every place that offers it, on the live and on the saved meeting, reaches the store, every view that
// names the speakers, a restart and a resume that ends again. A child run on the test X server saves a screenshot with
// the banner and the open menu for review.
#include "app/core/channel/speaker_state.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/ui/detail/saved_cards.h"
#include "app/ui/detail/speaker_correction_menu.h"
#include "app/ui/detail/speaker_name_label.h"
#include "app/ui/detail/speaker_rename_field.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/tags.h"
#include "app/ui/tests/recording_window_ground.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

// Case tables print their lists as text.
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(" | ").toStdString() << ']';
}

namespace halvet::ui {
namespace {

constexpr const char* kOutVariable = "HALVET_CORRECTIONS_SHOT_OUT";
constexpr const char* kShotFile = "speaker-corrections.png";

class SpeakerCorrectionsWindowTest : public testing::RecordingWindowTest {
protected:
    // A recording meeting whose four Source turns the other side's speakers A, B, B, B said.
    void record_two_speakers(const std::string& a_id = "speaker-1", const std::string& b_id = "speaker-2") {
        QApplication::setActiveWindow(m_window);
        m_window->resize(1280, 800);
        start_meeting();
        say_four_turns();
        ASSERT_TRUE(pump_until([&] { return source_turns().size() == 4; }));
        SpeakerMap& map = m_main->roster().state().speaker_map;
        (void)map.ensure(a_id, windows::shared::kSpeakerPalette);
        (void)map.ensure(b_id, windows::shared::kSpeakerPalette);
        // Both sets, as the diarizer would name them, in memory and in the store.
        const char* keys[] = {"A", "B", "B", "B"};
        for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
            std::vector<Turn>& turns = live_set(m_main->live_state().live_sets, set).turns;
            for (std::size_t i = 0; i < turns.size() && i < 4; ++i) {
                Turn& turn = turns[i];
                turn.role = Role::Peer;
                turn.speaker = keys[i];
                m_main->live_state().overrides.record_automatic({transcript_segmentation(set), turn.seq}, keys[i], 1,
                                                                "provider-final");
                m_main->live().persist_live_turn(turn, set);
            }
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

    // The open menu's entry of that text, clicked as the user clicks it.
    void click_menu_entry(SpeakerCorrectionMenu& menu, const QString& text) {
        for (QAction* action : menu.actions()) {
            if (action->text() == text) {
                QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
                settle();
                return;
            }
        }
        ADD_FAILURE() << "no menu entry " << text.toStdString();
    }

    // The rename field shown anywhere in the window.
    SpeakerRenameField* shown_field() {
        for (auto* field : m_window->findChildren<SpeakerRenameField*>()) {
            if (field->isVisible()) {
                return field;
            }
        }
        return nullptr;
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
    EXPECT_EQ(rename_line()->text(), "Speaker B");
    clock_turn();
    EXPECT_TRUE(rename_line()->hasFocus());
    clock_turn();
    EXPECT_EQ(rename_line()->selectedText(), "Speaker B");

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
    EXPECT_FALSE(menu->actions().front()->isEnabled()) << "the question heads the menu: no entry to choose";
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

// ---- Each correction from each place that offers it, on the live and on the saved meeting: one table. After the
// correction the store, every view that names the speakers, a restart and a resume that ends again agree.

// Where the correction starts.
enum class From {
    LiveRow,          // the live transcript's row menu
    LiveName,         // a double click on a live row's speaker name
    LiveHeader,       // the live meeting header's speaker chip
    RecordRow,        // the full record's row menu
    RecordName,       // a double click on a full record row's speaker name
    SavedHeader,      // the saved meeting header's speaker chip
    RecordFilterBar,  // a double click on the full record's speaker filter chip
};

enum class Correction {
    Rename,       // B is named "Daniel Quintero-Llorente"
    RestoreName,  // B, named "Bea", gets its default name back
};

struct CorrectionCase {
    const char* name;
    From from;
    Correction correction;
    // The case's name, not its bytes, in the listed test names: they stay the same from build to build.
    friend void PrintTo(const CorrectionCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }
};

bool is_live(From from) {
    return from == From::LiveRow || from == From::LiveName || from == From::LiveHeader;
}

class SpeakerCorrectionsStickTest : public SpeakerCorrectionsWindowTest,
                                    public ::testing::WithParamInterface<CorrectionCase> {
protected:
    static constexpr const char* kLongName = "Daniel Quintero-Llorente";

    // Texts of the labels and buttons under an element (none when it is not there).
    QStringList label_texts(QWidget* widget) {
        QStringList texts;
        if (widget != nullptr) {
            for (QLabel* label : widget->findChildren<QLabel*>()) {
                texts << label->text();
            }
            for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
                texts << button->text();
            }
        }
        return texts;
    }

    // The first speaker name of each of the four rows of the full record, or of the live view's first two (the user's
    // own rows follow them there).
    QStringList row_names(bool live) {
        QStringList names;
        for (int row = 0; row <= (live ? 1 : 3); ++row) {
            QWidget* shown = element(live ? fmt::format("hv-live-turn-{}", row) : fmt::format("hv-fr-turn-{}", row));
            auto labels = shown ? shown->findChildren<SpeakerNameLabel*>() : QList<SpeakerNameLabel*>{};
            names << (labels.empty() ? QString("(none)") : labels.front()->text());
        }
        return names;
    }

    std::map<std::string, std::string> stored_names(const std::string& id) {
        std::map<std::string, std::string> names;
        if (auto rows = db::load_speakers(id)) {
            for (const PersistedSpeaker& row : *rows) {
                names[row.key] = row.name;
            }
        }
        return names;
    }
    // Turn seq -> stored speaker key, per set.
    std::map<std::uint32_t, std::string> stored_keys(const std::string& id, SegmentationMode set) {
        std::map<std::uint32_t, std::string> keys;
        if (auto conn = db::open()) {
            if (auto turns = db::load_turns_on(*conn, id, set)) {
                for (const Turn& turn : *turns) {
                    keys[turn.seq] = turn.speaker;
                }
            }
        }
        return keys;
    }
    std::vector<std::string> stored_key_list(const std::string& id, SegmentationMode set) {
        std::vector<std::string> keys;
        for (const auto& [seq, key] : stored_keys(id, set)) {
            keys.push_back(key);
        }
        return keys;
    }
    // The row's menu entry, chosen with the mouse. The menu is built each time it opens: "Reassign to…" is there every
    // time.
    void choose(bool live, int row, const QString& text) {
        QWidget* shown = element(live ? fmt::format("hv-live-turn-{}", row) : fmt::format("hv-fr-turn-{}", row));
        ASSERT_NE(shown, nullptr) << text.toStdString();
        for (int opening = 0; opening < 2; ++opening) {
            right_click(shown);
            SpeakerCorrectionMenu* menu = open_menu();
            ASSERT_NE(menu, nullptr) << text.toStdString();
            EXPECT_EQ(menu->actions().back()->text(), "Reassign to…") << "opening " << opening;
            if (opening == 0) {
                menu->close();
                settle();
            }
        }
        click_menu_entry(*open_menu(), text);
        clock_turn();
        EXPECT_EQ(open_menu(), nullptr) << "the menu closes";
    }

    // Opens B's rename field from where the case starts, types `name` over the selected pre-fill and presses Enter.
    void rename_b(From from, const std::string& b_id, const QString& name) {
        switch (from) {
            case From::LiveRow:
            case From::RecordRow:
                ASSERT_NO_FATAL_FAILURE(choose(is_live(from), 1, "Rename speaker"));
                break;
            case From::LiveName:
            case From::RecordName: {
                QWidget* row = element(is_live(from) ? "hv-live-turn-1" : "hv-fr-turn-1");
                ASSERT_NE(row, nullptr);
                auto names = row->findChildren<SpeakerNameLabel*>();
                ASSERT_FALSE(names.empty());
                QTest::mouseDClick(names.front(), Qt::LeftButton);
                break;
            }
            case From::LiveHeader:
            case From::SavedHeader: {
                QWidget* chip = element(from == From::LiveHeader ? "hv-spk-" + b_id : std::string("hv-hspk-b"));
                ASSERT_NE(chip, nullptr);
                QTest::mouseDClick(chip->findChildren<QLabel*>().back(), Qt::LeftButton);
                break;
            }
            case From::RecordFilterBar: {
                if (element("hv-fr-filter") == nullptr || !element("hv-fr-filter")->isVisible()) {
                    QTest::mouseClick(element("hv-fr-filter-toggle"), Qt::LeftButton);
                    settle();
                }
                auto* chip = element<kit::Chip>("hv-fr-filter-chip-1");
                ASSERT_NE(chip, nullptr);
                QTest::mouseDClick(chip->body(), Qt::LeftButton);
                break;
            }
        }
        clock_turn();
        clock_turn();
        SpeakerRenameField* field = shown_field();
        ASSERT_NE(field, nullptr);
        // Pre-filled with the name the views show, in the UI's language, all selected, all in view while typing.
        EXPECT_EQ(field->line()->selectedText(), field->line()->text());
        QTest::keyClicks(field->line(), name);
        const QFontMetrics metrics(field->line()->font());
        EXPECT_GE(field->line()->width(), metrics.horizontalAdvance(name) + 12) << "the typed name is cut";
        EXPECT_GE(field->line()->height(), metrics.height()) << "the text is cut";
        QTest::keyClick(field->line(), Qt::Key_Return);
        settle();
        EXPECT_EQ(shown_field(), nullptr);
        if (from == From::RecordFilterBar) {
            // The double click chose the chip too: all rows again.
            auto* all = element<kit::Chip>("hv-fr-filter-all");
            ASSERT_NE(all, nullptr);
            QTest::mouseClick(all->body(), Qt::LeftButton);
            settle();
        }
    }

    // Reopens the window on the same data folder and shows the meeting.
    void restart(const std::string& id) {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        m_window->resize(1280, 800);
        m_main->select_row(id);
        settle();
    }
};

const CorrectionCase kCorrectionCases[] = {
    {"live row menu: rename", From::LiveRow, Correction::Rename},
    {"live name: rename", From::LiveName, Correction::Rename},
    {"live header chip: rename", From::LiveHeader, Correction::Rename},
    {"full record row menu: rename", From::RecordRow, Correction::Rename},
    {"full record name: rename", From::RecordName, Correction::Rename},
    {"saved header chip: rename", From::SavedHeader, Correction::Rename},
    {"full record filter chip: rename", From::RecordFilterBar, Correction::Rename},
    {"full record row menu: restore name", From::RecordRow, Correction::RestoreName},
};

INSTANTIATE_TEST_SUITE_P(FromEachPlace, SpeakerCorrectionsStickTest, ::testing::ValuesIn(kCorrectionCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_P(SpeakerCorrectionsStickTest, IsStoredShownEverywhereAndSurvivesARestartAndAResume) {
    const CorrectionCase& c = GetParam();
    {
        SCOPED_TRACE(c.name);
        const bool live = is_live(c.from);
        const std::string b_id = "speaker-2";
        ASSERT_NO_FATAL_FAILURE(record_two_speakers());
        const std::string id = m_main->live_state().live_session->id;
        const bool in_record = !live && c.from != From::SavedHeader;
        auto show_saved = [&] {
            m_main->select_row(id);
            settle();
            if (in_record) {
                m_main->open_full_record();
                settle();
            }
        };
        if (!live) {
            ASSERT_NO_FATAL_FAILURE(end_meeting());
            show_saved();
        }

        // The correction, and what every view and the store show after it.
        QStringList rows;                            // the four rows' speaker names
        std::map<std::string, std::string> b_names;  // stored speaker rows that must read so
        std::vector<std::string> source_keys;        // the stored Source turns' speakers
        switch (c.correction) {
            case Correction::Rename:
                ASSERT_NO_FATAL_FAILURE(rename_b(c.from, b_id, kLongName));
                rows = {"Speaker A", kLongName, kLongName, kLongName};
                b_names = {{"B", kLongName}};
                source_keys = {"A", "B", "B", "B"};
                break;
            case Correction::RestoreName:
                ASSERT_NO_FATAL_FAILURE(rename_b(c.from, b_id, "Bea"));
                EXPECT_EQ(row_names(live), QStringList({"Speaker A", "Bea", "Bea", "Bea"}));
                ASSERT_NO_FATAL_FAILURE(choose(live, 2, "Restore default name"));
                rows = {"Speaker A", "Speaker B", "Speaker B", "Speaker B"};
                b_names = {{"B", "发言人 B"}};
                source_keys = {"A", "B", "B", "B"};
                break;
        }
        const QString b_shown = rows[1];
        auto check_store = [&](const char* when) {
            SCOPED_TRACE(when);
            EXPECT_TRUE(pump_until([&] {
                const auto names = stored_names(id);
                return std::ranges::all_of(b_names,
                                           [&](const auto& kv) {
                                               auto found = names.find(kv.first);
                                               return found != names.end() && found->second == kv.second;
                                           }) &&
                       stored_key_list(id, SegmentationMode::Source) == source_keys;
            })) << fmt::format("{} / {}", stored_names(id), stored_key_list(id, SegmentationMode::Source));
        };
        auto check_views = [&](const char* when) {
            SCOPED_TRACE(when);
            if (in_record || live) {
                EXPECT_EQ(row_names(live), live ? rows.mid(0, 2) : rows);
            }
            if (!live) {
                if (in_record) {
                    QTest::mouseClick(element("hv-fr-filter-toggle"), Qt::LeftButton);
                    settle();
                    EXPECT_TRUE(label_texts(element("hv-fr-filter")).join("|").contains(rows.back()))
                        << label_texts(element("hv-fr-filter")).join("|").toStdString();
                    QTest::mouseClick(element("hv-fr-exit"), Qt::LeftButton);
                    settle();
                }
                EXPECT_TRUE(label_texts(element("hv-hspk-b")).contains(b_shown))
                    << label_texts(element("hv-hspk-b")).join("|").toStdString();
                auto* talk = m_window->findChild<TalkShareCard*>();
                ASSERT_NE(talk, nullptr);
                EXPECT_TRUE(label_texts(talk).contains(rows.back())) << label_texts(talk).join("|").toStdString();
            } else {
                EXPECT_TRUE(label_texts(element("hv-spk-" + b_id)).contains(b_shown))
                    << label_texts(element("hv-spk-" + b_id)).join("|").toStdString();
            }
        };
        check_views("at once");
        check_store("at once");
        if (live) {
            ASSERT_NO_FATAL_FAILURE(end_meeting());
            m_main->select_row(id);
            settle();
            check_store("after the end");
        }

        ASSERT_NO_FATAL_FAILURE(restart(id));
        m_main->open_full_record();
        settle();
        EXPECT_EQ(row_names(false), rows) << "after a restart";
        QTest::mouseClick(element("hv-fr-exit"), Qt::LeftButton);
        settle();
        EXPECT_TRUE(label_texts(element("hv-hspk-b")).contains(b_shown)) << "after a restart";

        // Resume and end: the meeting keeps its speakers, names and turns.
        m_main->reopen_session(id);
        ASSERT_TRUE(pump_until([&] { return m_main->live_state().listening; }));
        ASSERT_NO_FATAL_FAILURE(end_meeting());
        check_store("after a resume and an end");
        const auto names = stored_names(id);
        EXPECT_TRUE(names.contains("A") && names.contains("B")) << fmt::format("{}", names);
        m_main->select_row(id);
        settle();
        EXPECT_TRUE(label_texts(element("hv-hspk-b")).contains(b_shown)) << "after a resume and an end";
    }
}

TEST(SpeakerCorrectionsWindowShot, SavesTheBannerAndTheMenuOnTheTestXServer) {
    ASSERT_NO_FATAL_FAILURE(
        testing::shoot_main_window_in_child("SpeakerCorrectionsWindowChild.*", kOutVariable, kShotFile));
}

class SpeakerCorrectionsWindowChild : public SpeakerCorrectionsWindowTest {
protected:
    // The window with an open popup drawn over it where it stands, saved as `file` beside the main shot.
    void save(const char* out, const QString& file, QWidget* popup = nullptr) {
        settle();
        QImage shot(m_window->size(), QImage::Format_RGB32);
        QPainter painter(&shot);
        painter.drawPixmap(0, 0, m_window->grab());
        if (popup != nullptr) {
            painter.drawPixmap(popup->geometry().topLeft() - m_window->geometry().topLeft(), popup->grab());
        }
        painter.end();
        ASSERT_NO_FATAL_FAILURE(testing::expect_readable_windows(file));
        ASSERT_TRUE(shot.save(QString::fromUtf8(out) + "/" + file));
    }

    // Opens a rename field with a double click, types a long name and saves the shot; Escape then.
    void shoot_field(const char* out, QWidget* name, const QString& file) {
        ASSERT_NE(name, nullptr) << file.toStdString();
        QTest::mouseDClick(name, Qt::LeftButton);
        clock_turn();
        clock_turn();
        SpeakerRenameField* field = shown_field();
        ASSERT_NE(field, nullptr) << file.toStdString();
        QTest::keyClicks(field->line(), "Daniel Quintero-Llorente");
        ASSERT_NO_FATAL_FAILURE(save(out, file));
        QTest::keyClick(field->line(), Qt::Key_Escape);
        settle();
    }
};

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
    // The menu is a popup of its own: drawn over the window where it stands.
    ASSERT_NO_FATAL_FAILURE(save(out, kShotFile, menu));
    menu->close();
    settle();

    // The rename fields while a long name is typed: a row's, the header chip's, then the full record's filter chip.
    ASSERT_NO_FATAL_FAILURE(shoot_field(out, name_of_row(1), "speaker-rename-row.png"));
    QWidget* chip = element("hv-spk-speaker-2");
    ASSERT_NO_FATAL_FAILURE(
        shoot_field(out, chip ? chip->findChildren<QLabel*>().back() : nullptr, "speaker-rename-chip.png"));
    const std::string id = m_main->live_state().live_session->id;
    ASSERT_NO_FATAL_FAILURE(end_meeting());
    m_main->select_row(id);
    m_main->open_full_record();
    settle();
    right_click(element("hv-fr-turn-1"));
    ASSERT_NE(open_menu(), nullptr);
    ASSERT_NO_FATAL_FAILURE(save(out, "speaker-menu-full-record.png", open_menu()));
    open_menu()->close();
    settle();
    QTest::mouseClick(element("hv-fr-filter-toggle"), Qt::LeftButton);
    settle();
    auto* filter_chip = element<kit::Chip>("hv-fr-filter-chip-1");
    ASSERT_NO_FATAL_FAILURE(shoot_field(out, filter_chip ? filter_chip->body() : nullptr, "speaker-rename-filter.png"));
}

}  // namespace
}  // namespace halvet::ui
