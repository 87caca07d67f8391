// The speaker corrections in the main window as start-up builds it, on a real data folder: a meeting recorded over
// scripted channels, its rows' names renamed in place (a double click, Enter or Ctrl+Enter, Escape or a click
// elsewhere), the correction menu of a row, and the review banner keeping and undoing an automatic split. Each
// correction from every place that offers it, on the live and on the saved meeting, reaches the store, every view that
// names the speakers, a restart and a resume that ends again. A child run on the test X server saves a screenshot with
// the banner and the open menu for review.
#include "app/core/channel/channel_speaker_state.h"
#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/search/search_controller.h"
#include "app/core/session_io/session_io_controller.h"
#include "app/core/session_io/transcript_export.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/testing/fake_path_prompt.h"
#include "app/core/testing/state_setup.h"
#include "app/core/windows/main/detail/header_speakers.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/speaker_roster.h"
#include "app/ui/kit/chips.h"
#include "app/ui/kit/root_view.h"
#include "app/ui/kit/text_input.h"
#include "app/ui/main/detail/saved_cards.h"
#include "app/ui/main/detail/speaker_correction_menu.h"
#include "app/ui/main/detail/speaker_name_label.h"
#include "app/ui/main/detail/speaker_rename_field.h"
#include "app/ui/tests/recording_window_ground.h"
#include "diarization/tests/timeline_fixtures.h"

#include <QtCore/QRegularExpression>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

// Case tables print their lists as text.
inline void PrintTo(const QStringList& list, std::ostream* os) {
    *os << '[' << list.join(" | ").toStdString() << ']';
}

namespace halvet::ui {
namespace {

using halvet::testing::set_up;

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
        SpeakerMap& map = m_main->roster().speaker_map();
        (void)map.ensure(a_id, windows::shared::kSpeakerPalette);
        (void)map.ensure(b_id, windows::shared::kSpeakerPalette);
        // Both sets, as the diarizer would name them, in memory and in the store.
        // Five seconds apart, so that a run's seconds hold its own turns of the other set only.
        const char* keys[] = {"A", "B", "B", "B"};
        for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
            std::vector<Turn>& turns = live_set(set_up(m_main->live()).live_sets, set).turns;
            for (std::size_t i = 0; i < turns.size() && i < 4; ++i) {
                Turn& turn = turns[i];
                turn.role = Role::Peer;
                turn.self = false;
                turn.speaker = keys[i];
                turn.start_sec = static_cast<std::uint32_t>(5 * i);
                set_up(m_main->live())
                    .overrides.record_automatic({transcript_segmentation(set), turn.seq}, keys[i], 1, "provider-final");
                m_main->live().persist_live_turn(turn, set);
            }
        }
        m_main->notify();
        settle();
    }

    // The diarizer's timeline of the live meeting: A's voice over the first turn, B's over the rest. The live rows
    // show what it says until a correction overrides it. The turns from `placed` on have no audio in it yet.
    void hear_two_voices(const std::string& a_id = "speaker-1", const std::string& b_id = "speaker-2",
                         std::size_t placed = 4) {
        m_main->roster().replace_live_timeline(two_voices(a_id, b_id, placed));
        m_main->notify();
        settle();
    }
    SpeakerTimeline two_voices(const std::string& a_id, const std::string& b_id, std::size_t placed = 4) {
        SpeakerTimeline timeline;
        EXPECT_TRUE(timeline.replace_range(
            test::revision(1, 0, 20000, {test::span(0, 5000, {a_id}), test::span(5000, 20000, {b_id})})));
        const std::vector<Turn>& said = source_turns();
        for (std::size_t i = 0; i < said.size() && i < placed; ++i) {
            EXPECT_TRUE(
                timeline.associate_transcript_turn(test::source_turn(said[i].seq), {5000 * i, 5000 * i + 4000}));
        }
        return timeline;
    }

    // Turn 4 (or B's run from `row`) on its own split speaker, as the system would split it: the banner's row.
    void split_b_automatically(std::size_t row = 3) {
        const auto split = m_main->corrections().reassign_run_live(
            "B", source_turns().at(row).seq, SegmentationMode::Source,
            RunTarget::new_split(std::nullopt, Provenance::automatic("quoted words", "speaker-2")), false);
        ASSERT_EQ(split, "C");
        m_main->notify();
        settle();
    }

    const std::vector<Turn>& source_turns() const {
        return live_set(m_main->live().state().live_sets, SegmentationMode::Source).turns;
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
    // The first speaker name of each of the four rows of the full record, or of the live view's first two (the user's
    // own rows follow them there).
    QStringList row_names(bool live) {
        QStringList names;
        for (int row = 0; row <= (live ? 1 : 3); ++row) {
            names << first_name(live ? fmt::format("hv-live-turn-{}", row) : fmt::format("hv-fr-turn-{}", row));
        }
        return names;
    }
    QString first_name(const std::string& row_id) {
        QWidget* shown = element(row_id);
        auto labels = shown ? shown->findChildren<SpeakerNameLabel*>() : QList<SpeakerNameLabel*>{};
        return labels.empty() ? QString("(none)") : labels.front()->text();
    }
    // The texts of a review banner's lines.
    QString banner_text(std::string_view id) {
        QStringList texts;
        QWidget* banner = element(id);
        for (QLabel* label : banner ? banner->findChildren<QLabel*>() : QList<QLabel*>{}) {
            if (label->isVisibleTo(banner)) {
                texts << label->text();
            }
        }
        return texts.join(" | ");
    }

    // The names on the live header's speaker chips, in order.
    QStringList live_chip_names() {
        // The chips of an earlier frame go with the deferred deletes.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList names;
        for (const SpeakerMapEntry& entry : m_main->roster().state().speaker_map.entries_sorted()) {
            const std::string id = windows::main::detail::chip_element_id("hv-spk-", entry.id);
            if (QWidget* chip = element(id); chip != nullptr && chip->isVisibleTo(m_window)) {
                const QList<QLabel*> labels = chip->findChildren<QLabel*>();
                names << (labels.empty() ? QString("(no name)") : labels.back()->text());
            }
        }
        return names;
    }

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
    SpeakerMap& map = m_main->roster().speaker_map();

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
    ASSERT_NO_FATAL_FAILURE(split_b_automatically());
    ASSERT_TRUE(element("hv-speaker-review")->isVisible());
    QTest::mouseClick(element("hv-speaker-review-undo-split-0"), Qt::LeftButton);
    settle();
    EXPECT_EQ(source_turns().back().speaker, "B");
    EXPECT_FALSE(element("hv-speaker-review")->isVisible());

    // The undone split's id is free again, so the next split may take it. The turn the user gave back to B stays
    // B's: the system's next split does not take it again.
    ASSERT_NO_FATAL_FAILURE(split_b_automatically(2));
    const auto splits = m_main->roster().state().speaker_map.split_speakers();
    ASSERT_EQ(splits.size(), 1u);
    const std::string split_id = splits.front().id;
    ASSERT_NE(element("hv-speaker-review-keep-" + split_id), nullptr);
    QTest::mouseClick(element("hv-speaker-review-keep-" + split_id), Qt::LeftButton);
    settle();
    EXPECT_EQ(source_turns()[2].speaker, "C");
    EXPECT_EQ(source_turns().back().speaker, "B");
    EXPECT_FALSE(m_main->roster().state().speaker_map.find(split_id)->provenance);
    EXPECT_FALSE(element("hv-speaker-review")->isVisible());
}

// ---- A split the system made (a live beat's, say) of a run the diarizer hears as B's: the rows show B, as the
// diarizer's verdict outranks the system's split. The banner offers the split only while a row shows its speaker,
// live and once saved, and the end of the meeting offers no merge back for a speaker no row showed.
TEST_F(SpeakerCorrectionsWindowTest, TheBannerOffersAnAutomaticSplitOnlyWhileARowShowsIt) {
    ASSERT_NO_FATAL_FAILURE(record_two_speakers());
    const std::string id = m_main->live().state().live_session->id;
    ASSERT_NO_FATAL_FAILURE(hear_two_voices());
    ASSERT_NO_FATAL_FAILURE(split_b_automatically());
    ASSERT_EQ(source_turns()[3].speaker, "C") << "the split holds B's last turn";
    const std::string split_id = m_main->roster().state().speaker_map.split_speakers().at(0).id;
    const std::string keep = "hv-speaker-review-keep-" + split_id;
    const QStringList both{"Speaker A", "Speaker B"};
    EXPECT_EQ(first_name("hv-live-turn-3"), "Speaker B");
    EXPECT_FALSE(element("hv-speaker-review")->isVisible()) << banner_text("hv-speaker-review").toStdString();
    EXPECT_EQ(live_chip_names(), both) << "the header names whom the rows show";

    // The diarizer has not placed the last turn: its row falls back on the split, and the banner offers it.
    ASSERT_NO_FATAL_FAILURE(hear_two_voices("speaker-1", "speaker-2", 3));
    EXPECT_EQ(first_name("hv-live-turn-3"), "Speaker C");
    EXPECT_TRUE(element("hv-speaker-review")->isVisible());
    EXPECT_NE(element(keep), nullptr);
    EXPECT_TRUE(banner_text("hv-speaker-review").contains("Speaker C"))
        << banner_text("hv-speaker-review").toStdString();
    EXPECT_EQ(live_chip_names(), both + QStringList{"Speaker C"});

    // Placed as B's: off the rows, off the banner, off the header.
    ASSERT_NO_FATAL_FAILURE(hear_two_voices());
    EXPECT_EQ(first_name("hv-live-turn-3"), "Speaker B");
    EXPECT_FALSE(element("hv-speaker-review")->isVisible());
    EXPECT_EQ(live_chip_names(), both);

    // As the meeting's diarizer stores it: both sets' turns bound to their audio.
    SpeakerTimeline heard = two_voices("speaker-1", "speaker-2");
    const std::vector<Turn>& translated =
        live_set(m_main->live().state().live_sets, SegmentationMode::Translation).turns;
    for (std::size_t i = 0; i < translated.size() && i < 4; ++i) {
        ASSERT_TRUE(heard.associate_transcript_turn({TranscriptSegmentation::Translation, translated[i].seq},
                                                    {5000 * i, 5000 * i + 4000}));
    }
    ASSERT_NO_FATAL_FAILURE(end_meeting());
    EXPECT_TRUE(m_main->live().state().review.history_merges.empty()) << "no merge of a speaker no row showed";
    m_main->list().select_row(id);
    m_main->full_record().open_full_record();
    settle();
    // Saved, the rows and the banner agree: first as the rig's channels stored the meeting (no timeline, so the rows
    // fall back on the split), then with the diarizer's timeline, as a meeting it heard is stored.
    const bool split_shown = row_names(false).contains("Speaker C");
    EXPECT_EQ(element("hv-fr-speaker-review")->isVisible(), split_shown)
        << row_names(false).join(", ").toStdString() << " / " << banner_text("hv-fr-speaker-review").toStdString();
    m_main->sessions().viewed_extra.timeline = heard;
    m_main->full_record().open_full_record();
    m_main->notify();
    settle();
    EXPECT_EQ(row_names(false), (QStringList{"Speaker A", "Speaker B", "Speaker B", "Speaker B"}));
    EXPECT_FALSE(element("hv-fr-speaker-review")->isVisible()) << banner_text("hv-fr-speaker-review").toStdString();
}

// ---- A merge the diarizer made: its last turn of B given to A. The banner offers it back; Keep accepts it, Undo gives
// B its turns and its place as the last speaker heard, in the window and in the store, also after the meeting ends.

enum class MergeAnswer { Keep, Undo };

class DiarizerMergeTest : public SpeakerCorrectionsWindowTest, public ::testing::WithParamInterface<MergeAnswer> {
protected:
    // The diarizer gives every turn of B, in both sets, to A's id.
    void merge_b_into_a() {
        for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
            const LiveSet& turns = live_set(m_main->live().state().live_sets, set);
            for (std::size_t i = 1; i < turns.turns.size() && i < turns.segment_keys.size(); ++i) {
                m_main->live().handle_channel_event(ChannelKind::System, ChannelEvent{channel_event::SpeakerRelabel{
                                                                             set, "speaker-1", turns.segment_keys[i]}});
            }
        }
        m_main->notify();
        settle();
    }
    std::vector<std::string> keys_of(SegmentationMode set) {
        std::vector<std::string> keys;
        for (const Turn& turn : live_set(m_main->live().state().live_sets, set).turns) {
            keys.push_back(turn.speaker);
        }
        return keys;
    }
    std::vector<std::string> stored_keys(const std::string& id) {
        std::vector<std::string> keys;
        if (auto conn = db::open()) {
            if (auto turns = db::load_turns_on(*conn, id, SegmentationMode::Source)) {
                std::ranges::sort(*turns, {}, &Turn::seq);
                std::ranges::transform(*turns, std::back_inserter(keys), &Turn::speaker);
            }
        }
        return keys;
    }
};

INSTANTIATE_TEST_SUITE_P(KeepOrUndo, DiarizerMergeTest, ::testing::Values(MergeAnswer::Keep, MergeAnswer::Undo),
                         [](const auto& info) { return info.param == MergeAnswer::Keep ? "Keep" : "Undo"; });

TEST_P(DiarizerMergeTest, IsOfferedOnTheBannerAndKeptOrUndone) {
    const bool undo = GetParam() == MergeAnswer::Undo;
    ASSERT_NO_FATAL_FAILURE(record_two_speakers());
    const std::string id = m_main->live().state().live_session->id;
    ASSERT_NO_FATAL_FAILURE(merge_b_into_a());
    // The diarizer now hears every turn in A's voice.
    ASSERT_NO_FATAL_FAILURE(hear_two_voices("speaker-1", "speaker-1"));
    const std::vector<std::string> merged{"A", "A", "A", "A"};
    ASSERT_EQ(keys_of(SegmentationMode::Source), merged);
    EXPECT_EQ(m_main->roster().state().speaker_map.find("speaker-2"), nullptr) << "B left the speaker map";
    EXPECT_EQ(m_main->live().state().peer_fallback_label, "A");

    QWidget* banner = element("hv-speaker-review");
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(banner->isVisible()) << "the merge is offered for review";
    QStringList texts;
    for (QLabel* label : banner->findChildren<QLabel*>()) {
        texts << label->text();
    }
    EXPECT_TRUE(texts.join("|").contains("Speaker B merged into Speaker A · Rename merge"))
        << texts.join(" | ").toStdString();

    QWidget* button = element(undo ? "hv-speaker-review-undo-speaker-2" : "hv-speaker-review-keep-speaker-2");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_FALSE(element("hv-speaker-review")->isVisible()) << "the row is answered";
    EXPECT_TRUE(m_main->live().state().review.merges.empty());

    const std::vector<std::string> expected = undo ? std::vector<std::string>{"A", "B", "B", "B"} : merged;
    EXPECT_EQ(keys_of(SegmentationMode::Source), expected);
    EXPECT_EQ(keys_of(SegmentationMode::Translation), expected);
    // The last turn is B's again: a turn that comes without a speaker goes to B.
    EXPECT_EQ(m_main->live().state().peer_fallback_label, undo ? "B" : "A");
    const SpeakerInfo* b = m_main->roster().state().speaker_map.find("speaker-2");
    EXPECT_EQ(b != nullptr, undo);
    if (b != nullptr) {
        EXPECT_EQ(b->label, "B");
    }
    // The user's Undo shows on its rows at once, over what the diarizer hears.
    const QStringList names = undo ? QStringList{"Speaker A", "Speaker B", "Speaker B", "Speaker B"}
                                   : QStringList{"Speaker A", "Speaker A", "Speaker A", "Speaker A"};
    EXPECT_EQ(row_names(true), names.mid(0, 2));
    EXPECT_TRUE(pump_until([&] { return stored_keys(id) == expected; })) << fmt::format("{}", stored_keys(id));

    ASSERT_NO_FATAL_FAILURE(end_meeting());
    EXPECT_EQ(stored_keys(id), expected) << "after the end";
    m_main->list().select_row(id);
    settle();
    EXPECT_EQ(element("hv-hspk-b") != nullptr, undo) << "the saved header names B only when the merge was undone";
    m_main->full_record().open_full_record();
    settle();
    EXPECT_EQ(row_names(false), names) << "the full record after the end";
}

// ---- Each correction from each place that offers it, on the live and on the saved meeting: one table. After the
// correction the store and every view that names the speakers agree (rows, header chips, talk share, the filter bar,
// the exports, the search hits), then again after a restart and after a resume that ends again.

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
    Rename,         // B is named "Daniel Quintero-Llorente"
    RestoreName,    // B, named "Bea", gets its default name back
    NotThisPerson,  // a click on the menu's heading changes nothing
    Reassign,       // B's run from the row goes to A
    Split,          // B's run from the row goes to a new speaker, named "Carla" in the field that opens on the row
    Disown,         // B, linked to the person Pat and named so, is not Pat
    UndoOverride,   // B's run from the row goes to A, then the move is undone from the moved row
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

// What the meeting shows and stores after a correction.
struct Outcome {
    QStringList names;                          // the four Source turns' speakers as every view names them
    std::vector<std::string> source_keys;       // the stored Source turns' speakers, in the same order
    std::map<std::string, std::string> stored;  // key -> stored speaker name, for the keys that must read so
    bool manual_overrides = false;              // the stored overrides hold the user's moves
    QString gone;                               // a name no view shows any more
};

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

    std::vector<PersistedSpeaker> stored_speakers(const std::string& id) {
        auto rows = db::load_speakers(id);
        return rows ? *rows : std::vector<PersistedSpeaker>{};
    }
    std::map<std::string, std::string> stored_names(const std::string& id) {
        std::map<std::string, std::string> names;
        for (const PersistedSpeaker& row : stored_speakers(id)) {
            names[row.key] = row.name;
        }
        return names;
    }
    std::vector<std::string> stored_key_list(const std::string& id, SegmentationMode set) {
        std::vector<std::string> keys;
        if (auto conn = db::open()) {
            if (auto turns = db::load_turns_on(*conn, id, set)) {
                std::ranges::sort(*turns, {}, &Turn::seq);
                for (const Turn& turn : *turns) {
                    keys.push_back(turn.speaker);
                }
            }
        }
        return keys;
    }
    // Every write of the meeting queued so far has landed. A correction that gives the meeting back its stored state
    // (a restored name, an undone move) cannot be told from its writes not having run yet by reading the store.
    void await_queued_writes(const std::string& id) {
        auto landed = db::session_writes().submit(id, [] { return true; });
        EXPECT_TRUE(pump_until([&] { return landed.try_recv() != std::unexpected(rt::TryRecvError::Empty); }))
            << "the meeting's writes";
    }
    bool stored_manual_overrides(const std::string& id) {
        auto stored = db::load_speaker_overrides(id);
        return stored && *stored && !(*stored)->manual_overrides.empty();
    }

    // The row's menu, opened twice as the user opens it: "Reassign to…" is there every time it is offered.
    SpeakerCorrectionMenu* open_row_menu(bool live, int row, bool reassign_offered) {
        QWidget* shown = element(live ? fmt::format("hv-live-turn-{}", row) : fmt::format("hv-fr-turn-{}", row));
        EXPECT_NE(shown, nullptr) << "row " << row;
        if (shown == nullptr) {
            return nullptr;
        }
        for (int opening = 0; opening < 2; ++opening) {
            right_click(shown);
            SpeakerCorrectionMenu* menu = open_menu();
            EXPECT_NE(menu, nullptr) << "opening " << opening;
            if (menu == nullptr) {
                return nullptr;
            }
            if (reassign_offered) {
                EXPECT_EQ(menu->actions().back()->text(), "Reassign to…") << "opening " << opening;
            }
            if (opening == 0) {
                menu->close();
                settle();
            }
        }
        return open_menu();
    }

    // The row's menu entry, chosen with the mouse.
    void choose(bool live, int row, const QString& text, bool reassign_offered = true) {
        SpeakerCorrectionMenu* menu = open_row_menu(live, row, reassign_offered);
        ASSERT_NE(menu, nullptr) << text.toStdString();
        click_menu_entry(*menu, text);
        clock_turn();
        EXPECT_EQ(open_menu(), nullptr) << "the menu closes";
    }

    // "Reassign to…" and then the target's entry of its submenu, as the user reaches them.
    void reassign(bool live, int row, const QString& target) {
        SpeakerCorrectionMenu* menu = open_row_menu(live, row, true);
        ASSERT_NE(menu, nullptr);
        QAction* entry = menu->actions().back();
        ASSERT_NE(entry->menu(), nullptr);
        menu->setActiveAction(entry);
        QTest::keyClick(menu, Qt::Key_Right);
        QMenu* targets = entry->menu();
        ASSERT_TRUE(pump_until([&] { return targets->isVisible(); })) << "the submenu opens";
        QAction* chosen = nullptr;
        QStringList offered;
        for (QAction* action : targets->actions()) {
            offered << action->text();
            chosen = action->text() == target ? action : chosen;
        }
        ASSERT_NE(chosen, nullptr) << offered.join(" | ").toStdString();
        QTest::mouseClick(targets, Qt::LeftButton, {}, targets->actionGeometry(chosen).center());
        clock_turn();
        EXPECT_EQ(open_menu(), nullptr) << "the menu closes";
    }

    // The field that is open (its pre-fill all selected), `name` typed and Enter.
    void type_into_field(const QString& name) {
        clock_turn();
        clock_turn();
        SpeakerRenameField* field = shown_field();
        ASSERT_NE(field, nullptr);
        // Pre-filled with the name the views show, in the UI's language, all selected, all in view while typing.
        EXPECT_EQ(field->line()->selectedText(), field->line()->text());
        EXPECT_TRUE(field->line()->hasFocus());
        QTest::keyClicks(field->line(), name);
        EXPECT_EQ(field->line()->text(), name);
        const QFontMetrics metrics(field->line()->font());
        EXPECT_GE(field->line()->width(), metrics.horizontalAdvance(name) + 12) << "the typed name is cut";
        EXPECT_GE(field->line()->height(), metrics.height()) << "the text is cut";
        QTest::keyClick(field->line(), Qt::Key_Return);
        settle();
        EXPECT_EQ(shown_field(), nullptr);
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
        ASSERT_NO_FATAL_FAILURE(type_into_field(name));
        if (from == From::RecordFilterBar) {
            // The double click chose the chip too: all rows again.
            auto* all = element<kit::Chip>("hv-fr-filter-all");
            ASSERT_NE(all, nullptr);
            QTest::mouseClick(all->body(), Qt::LeftButton);
            settle();
        }
    }

    // B as the speaker the person Pat was confirmed for: linked and named after the person.
    void link_b_to_pat(const std::string& b_id) {
        auto conn = db::open();
        ASSERT_TRUE(conn) << conn.error();
        ASSERT_TRUE(conn->exec("INSERT INTO persons (name, created_at, updated_at) VALUES ('Pat', 1, 1)"));
        const std::int64_t pat = conn->last_insert_rowid();
        ASSERT_TRUE(m_main->roster().speaker_map().confirm_identity_suggestion(b_id, pat, "Pat"));
        m_main->live().persist_live_snapshot();
        m_main->notify();
        settle();
    }

    // The transcript as the window exports it.
    std::string exported_text(const std::string& id) {
        const std::filesystem::path destination =
            std::filesystem::path(m_data.path().toStdString()) / fmt::format("export-{}.txt", ++m_exports);
        auto prompt = std::make_unique<FakePathPrompt>();
        prompt->script.push_back(destination);
        m_main->set_path_prompt(std::move(prompt));
        m_main->session_io().export_script(id, session_io::ScriptFormat::Txt);
        EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(destination); })) << destination;
        std::ifstream file(destination, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    }
    // The speaker of each exported line ("00:00:05 Speaker A：words").
    QStringList exported_names(const std::string& id) {
        QStringList names;
        for (const QString& line : QString::fromStdString(exported_text(id)).split('\n', Qt::SkipEmptyParts)) {
            const qsizetype space = line.indexOf(' ');
            names << line.mid(space + 1, line.indexOf(QString::fromUtf8("：")) - space - 1);
        }
        return names;
    }

    // The search hits of a word of the last turn: they name its speaker as the views do.
    void expect_search_names(const std::string& id, const QString& name) {
        auto* input = element<kit::TextInput>("hv-search-input");
        ASSERT_NE(input, nullptr);
        input->line()->setFocus();
        QTest::keyClicks(input->line(), "tomorrow");
        const QRegularExpression hit_id("^" + QRegularExpression::escape(QString::fromStdString("hv-hit-" + id + "-")));
        QStringList texts;
        EXPECT_TRUE(pump_until([&] {
            texts.clear();
            for (QLabel* hit : m_window->findChildren<QLabel*>(hit_id)) {
                texts << hit->text();
            }
            return !texts.isEmpty() && texts.join("|").contains(name + QString::fromUtf8("："));
        })) << texts.join(" | ").toStdString();
        m_main->search().clear_search();
        settle();
    }

    // Reopens the window on the same data folder and shows the meeting.
    void restart(const std::string& id) {
        ASSERT_TRUE(m_host.open_main_window(std::nullopt));
        m_window = m_host.main_window();
        m_main = m_window->findChild<MainWindow*>();
        ASSERT_NE(m_main, nullptr);
        m_window->resize(1280, 800);
        m_main->list().select_row(id);
        settle();
    }

    // The live meeting's every turn of B given to A, then saved and shown in its full record: B has no turns left,
    // and the view leaves it out while its stored row stays.
    void save_with_every_turn_of_b_given_to_a(std::string& id) {
        ASSERT_NO_FATAL_FAILURE(record_two_speakers());
        id = m_main->live().state().live_session->id;
        ASSERT_NO_FATAL_FAILURE(reassign(true, 1, "Speaker A · A"));
        ASSERT_NO_FATAL_FAILURE(end_meeting());
        m_main->list().select_row(id);
        settle();
        m_main->full_record().open_full_record();
        settle();
    }

    int m_exports = 0;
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
    {"live row menu: not this person?", From::LiveRow, Correction::NotThisPerson},
    {"full record row menu: not this person?", From::RecordRow, Correction::NotThisPerson},
    {"live row menu: reassign", From::LiveRow, Correction::Reassign},
    {"full record row menu: reassign", From::RecordRow, Correction::Reassign},
    {"live row menu: split", From::LiveRow, Correction::Split},
    {"full record row menu: split", From::RecordRow, Correction::Split},
    {"live row menu: disown", From::LiveRow, Correction::Disown},
    {"full record row menu: disown", From::RecordRow, Correction::Disown},
    {"live row menu: undo a reassignment", From::LiveRow, Correction::UndoOverride},
    {"full record row menu: undo a reassignment", From::RecordRow, Correction::UndoOverride},
};

INSTANTIATE_TEST_SUITE_P(FromEachPlace, SpeakerCorrectionsStickTest, ::testing::ValuesIn(kCorrectionCases),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_P(SpeakerCorrectionsStickTest, IsStoredShownEverywhereAndSurvivesARestartAndAResume) {
    const CorrectionCase& c = GetParam();
    SCOPED_TRACE(c.name);
    const bool live = is_live(c.from);
    const std::string b_id = "speaker-2";
    ASSERT_NO_FATAL_FAILURE(record_two_speakers());
    if (live) {
        ASSERT_NO_FATAL_FAILURE(hear_two_voices());
    }
    if (c.correction == Correction::Disown) {
        ASSERT_NO_FATAL_FAILURE(link_b_to_pat(b_id));
    }
    const std::string id = m_main->live().state().live_session->id;
    if (!live) {
        ASSERT_NO_FATAL_FAILURE(end_meeting());
        m_main->list().select_row(id);
        settle();
        if (c.from != From::SavedHeader) {
            m_main->full_record().open_full_record();
            settle();
        }
    }
    // Live, only the first two rows are the other side's: a run starts at the second there, at the third in the full
    // record.
    const int run_row = live ? 1 : 2;

    Outcome after;
    switch (c.correction) {
        case Correction::Rename:
            ASSERT_NO_FATAL_FAILURE(rename_b(c.from, b_id, kLongName));
            after = {.names = {"Speaker A", kLongName, kLongName, kLongName},
                     .source_keys = {"A", "B", "B", "B"},
                     .stored = {{"B", kLongName}},
                     .gone = "Speaker B"};
            break;
        case Correction::RestoreName:
            ASSERT_NO_FATAL_FAILURE(rename_b(c.from, b_id, "Bea"));
            EXPECT_EQ(row_names(live), QStringList({"Speaker A", "Bea", "Bea", "Bea"}));
            ASSERT_NO_FATAL_FAILURE(choose(live, 2, "Restore default name"));
            after = {.names = {"Speaker A", "Speaker B", "Speaker B", "Speaker B"},
                     .source_keys = {"A", "B", "B", "B"},
                     .stored = {{"B", "发言人 B"}},
                     .gone = "Bea"};
            break;
        case Correction::NotThisPerson: {
            SpeakerCorrectionMenu* menu = open_row_menu(live, 1, true);
            ASSERT_NE(menu, nullptr);
            QAction* heading = menu->actions().front();
            ASSERT_EQ(heading->text(), "Not this person?");
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(heading).center());
            settle();
            if (open_menu() != nullptr) {
                open_menu()->close();
                settle();
            }
            EXPECT_EQ(shown_field(), nullptr) << "the heading starts nothing";
            after = {.names = {"Speaker A", "Speaker B", "Speaker B", "Speaker B"},
                     .source_keys = {"A", "B", "B", "B"}};
            break;
        }
        case Correction::Reassign:
            ASSERT_NO_FATAL_FAILURE(reassign(live, run_row, "Speaker A · A"));
            after = live ? Outcome{.names = {"Speaker A", "Speaker A", "Speaker A", "Speaker A"},
                                   .source_keys = {"A", "A", "A", "A"},
                                   .manual_overrides = true}
                         : Outcome{.names = {"Speaker A", "Speaker B", "Speaker A", "Speaker A"},
                                   .source_keys = {"A", "B", "A", "A"},
                                   .manual_overrides = true};
            break;
        case Correction::Split:
            ASSERT_NO_FATAL_FAILURE(choose(live, run_row, "Different speaker from here"));
            // The field opens on the row for the new speaker: the typed name replaces its default.
            ASSERT_NO_FATAL_FAILURE(type_into_field("Carla"));
            after = live ? Outcome{.names = {"Speaker A", "Carla", "Carla", "Carla"},
                                   .source_keys = {"A", "C", "C", "C"},
                                   .stored = {{"C", "Carla"}},
                                   .manual_overrides = true,
                                   .gone = "Speaker C"}
                         : Outcome{.names = {"Speaker A", "Speaker B", "Carla", "Carla"},
                                   .source_keys = {"A", "B", "C", "C"},
                                   .stored = {{"B", "发言人 B"}, {"C", "Carla"}},
                                   .manual_overrides = true,
                                   .gone = "Speaker C"};
            break;
        case Correction::Disown:
            EXPECT_EQ(row_names(live).mid(0, 2), QStringList({"Speaker A", "Pat"}));
            ASSERT_NO_FATAL_FAILURE(choose(live, 1, "Not the same person (unlink voiceprint)"));
            after = {.names = {"Speaker A", "Speaker B", "Speaker B", "Speaker B"},
                     .source_keys = {"A", "B", "B", "B"},
                     .stored = {{"B", "发言人 B"}},
                     .gone = "Pat"};
            break;
        case Correction::UndoOverride:
            ASSERT_NO_FATAL_FAILURE(reassign(live, run_row, "Speaker A · A"));
            EXPECT_EQ(row_names(live)[run_row], "Speaker A");
            ASSERT_NO_FATAL_FAILURE(choose(live, run_row, "Undo manual reassignment", false));
            after = {.names = {"Speaker A", "Speaker B", "Speaker B", "Speaker B"},
                     .source_keys = {"A", "B", "B", "B"},
                     .stored = live ? std::map<std::string, std::string>{}
                                    : std::map<std::string, std::string>{{"B", "发言人 B"}}};
            break;
    }
    if (HasFatalFailure()) {
        return;
    }

    // The name each key is shown under.
    std::map<std::string, QString> shown;
    for (std::size_t i = 0; i < after.source_keys.size(); ++i) {
        shown[after.source_keys[i]] = after.names[static_cast<int>(i)];
    }
    auto expect_gone = [&](QWidget* widget, const char* where) {
        if (!after.gone.isEmpty()) {
            EXPECT_FALSE(label_texts(widget).join("|").contains(after.gone))
                << where << ": " << label_texts(widget).join("|").toStdString();
        }
    };
    auto check_store = [&](const char* when) {
        SCOPED_TRACE(when);
        await_queued_writes(id);
        EXPECT_TRUE(pump_until([&] {
            const auto names = stored_names(id);
            return std::ranges::all_of(after.stored,
                                       [&](const auto& kv) {
                                           auto found = names.find(kv.first);
                                           return found != names.end() && found->second == kv.second;
                                       }) &&
                   stored_key_list(id, SegmentationMode::Source) == after.source_keys &&
                   stored_manual_overrides(id) == after.manual_overrides;
        })) << fmt::format("{} / {} / manual overrides: {}", stored_names(id),
                           stored_key_list(id, SegmentationMode::Source), stored_manual_overrides(id));
        for (const PersistedSpeaker& row : stored_speakers(id)) {
            EXPECT_FALSE(row.person_id) << row.key << " is still linked";
        }
    };
    auto check_live_views = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(row_names(true), after.names.mid(0, 2));
        for (const SpeakerMapEntry& entry : m_main->roster().state().speaker_map.entries_sorted()) {
            auto name = shown.find(entry.info.label);
            if (name != shown.end()) {
                EXPECT_TRUE(label_texts(element("hv-spk-" + entry.id)).contains(name->second))
                    << entry.id << ": " << label_texts(element("hv-spk-" + entry.id)).join("|").toStdString();
            }
        }
        expect_gone(element("hv-live-feed"), "live rows");
    };
    // The saved meeting's header chips and talk share, its full record's rows and filter bar, its exports and search.
    auto check_saved_views = [&](const char* when) {
        SCOPED_TRACE(when);
        m_main->list().select_row(id);
        settle();
        if (QWidget* exit = element("hv-fr-exit"); exit != nullptr && exit->isVisible()) {
            QTest::mouseClick(exit, Qt::LeftButton);
            settle();
        }
        for (const auto& [key, name] : shown) {
            const std::string chip = "hv-hspk-" + QString::fromStdString(key).toLower().toStdString();
            EXPECT_TRUE(label_texts(element(chip)).contains(name))
                << chip << ": " << label_texts(element(chip)).join("|").toStdString();
        }
        auto* talk = m_window->findChild<TalkShareCard*>();
        ASSERT_NE(talk, nullptr);
        for (const auto& [key, name] : shown) {
            EXPECT_TRUE(label_texts(talk).contains(name)) << label_texts(talk).join("|").toStdString();
        }
        for (QWidget* chip : m_window->findChildren<QWidget*>(QRegularExpression("^hv-hspk-"))) {
            expect_gone(chip, "header chips");
        }
        expect_gone(talk, "talk share");

        m_main->full_record().open_full_record();
        settle();
        EXPECT_EQ(row_names(false), after.names);
        QTest::mouseClick(element("hv-fr-filter-toggle"), Qt::LeftButton);
        settle();
        // The filter bar offers a choice between speakers only.
        const QString filter = label_texts(element("hv-fr-filter")).join("|");
        for (const auto& [key, name] : shown) {
            EXPECT_TRUE(filter.contains(name) || shown.size() < 2) << filter.toStdString();
        }
        expect_gone(element("hv-fr-filter"), "filter bar");
        QTest::mouseClick(element("hv-fr-exit"), Qt::LeftButton);
        settle();

        EXPECT_EQ(exported_names(id), after.names) << "the export";
        ASSERT_NO_FATAL_FAILURE(expect_search_names(id, after.names.back()));
    };

    if (live) {
        check_live_views("at once");
        check_store("at once");
        ASSERT_NO_FATAL_FAILURE(end_meeting());
        check_store("after the end");
    } else {
        check_store("at once");
    }
    check_saved_views(live ? "after the end" : "at once");

    ASSERT_NO_FATAL_FAILURE(restart(id));
    check_saved_views("after a restart");

    // Resume and end: the meeting keeps its speakers, names and turns.
    m_main->live().reopen_session(id);
    ASSERT_TRUE(pump_until([&] { return m_main->live().state().listening; }));
    ASSERT_NO_FATAL_FAILURE(end_meeting());
    check_store("after a resume and an end");
    const auto names = stored_names(id);
    for (const auto& [key, name] : shown) {
        EXPECT_TRUE(names.contains(key)) << key << " after a resume and an end: " << fmt::format("{}", names);
    }
    check_saved_views("after a resume and an end");
}

// A speaker whose every turn went to another is left off the saved view, yet its stored row keeps its label: a split
// takes a label free in the store, so no two stored speakers share one.
TEST_F(SpeakerCorrectionsStickTest, ASplitAfterASpeakerLostEveryTurnTakesALabelFreeInTheStore) {
    std::string id;
    ASSERT_NO_FATAL_FAILURE(save_with_every_turn_of_b_given_to_a(id));
    ASSERT_NO_FATAL_FAILURE(choose(false, 2, "Different speaker from here", false));
    ASSERT_NO_FATAL_FAILURE(type_into_field("Carla"));

    const std::vector<std::string> keys = {"A", "A", "C", "C"};
    EXPECT_TRUE(pump_until([&] {
        return stored_key_list(id, SegmentationMode::Source) == keys && stored_names(id)["C"] == "Carla";
    })) << fmt::format("{} / {}", stored_key_list(id, SegmentationMode::Source), stored_names(id));
    std::vector<std::string> labels;
    for (const PersistedSpeaker& row : stored_speakers(id)) {
        labels.push_back(row.key);
    }
    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size()) << fmt::format("{}", labels);
    EXPECT_EQ(row_names(false), QStringList({"Speaker A", "Speaker A", "Carla", "Carla"}));
}

// A speaker whose turns all went to another is saved with none and left off the view; undoing the move in the saved
// meeting gives the turns back, and from then on the speaker is shown again, after a restart too, and renamed there.
TEST_F(SpeakerCorrectionsStickTest, ASpeakerWhoseTurnsCameBackIsShownAndRenamedAfterARestart) {
    std::string id;
    ASSERT_NO_FATAL_FAILURE(save_with_every_turn_of_b_given_to_a(id));
    ASSERT_NO_FATAL_FAILURE(choose(false, 1, "Undo manual reassignment", false));
    const std::vector<std::string> keys = {"A", "B", "B", "B"};
    ASSERT_TRUE(pump_until([&] { return stored_key_list(id, SegmentationMode::Source) == keys; }))
        << fmt::format("{}", stored_key_list(id, SegmentationMode::Source));

    ASSERT_NO_FATAL_FAILURE(restart(id));
    EXPECT_TRUE(label_texts(element("hv-hspk-b")).contains("Speaker B"))
        << label_texts(element("hv-hspk-b")).join("|").toStdString();
    m_main->full_record().open_full_record();
    settle();
    ASSERT_NO_FATAL_FAILURE(rename_b(From::RecordFilterBar, "speaker-2", "Bea"));
    EXPECT_TRUE(pump_until([&] { return stored_names(id)["B"] == "Bea"; })) << fmt::format("{}", stored_names(id));
    EXPECT_EQ(row_names(false), QStringList({"Speaker A", "Bea", "Bea", "Bea"}));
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
    ASSERT_NO_FATAL_FAILURE(split_b_automatically());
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
    const std::string id = m_main->live().state().live_session->id;
    ASSERT_NO_FATAL_FAILURE(end_meeting());
    m_main->list().select_row(id);
    m_main->full_record().open_full_record();
    // Under load the full record's rows and the menu come a few turns of the loop later.
    ASSERT_TRUE(pump_until([&] { return element("hv-fr-turn-1") != nullptr; }));
    settle();
    right_click(element("hv-fr-turn-1"));
    ASSERT_TRUE(pump_until([&] { return open_menu() != nullptr; }));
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
