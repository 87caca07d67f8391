// Speaker corrections over a real main window's parts (its live session controller, speaker area, viewed meeting
// and meeting management) on a real meeting database, with manual clocks and recorded analytics.
#include "app/core/corrections/speaker_corrections.h"

#include "app/core/corrections/correction_writes.h"
#include "app/core/live/live_session_controller.h"
#include "app/core/live/live_turns.h"
#include "app/core/live/window_sessions.h"
#include "app/core/store/search.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/store/voiceprints.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/testing/channel_rig.h"
#include "app/core/testing/fake_summary_window.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/corrections/corrections_fixture.h"
#include "app/core/tests/summaries/summary_support.h"
#include "app/core/tests/windows/viewed_meeting_support.h"
#include "app/core/tests/windows/window_test_support.h"
#include "app/core/windows/main/corrections_window.h"
#include "app/core/windows/main/full_record/full_record_controller.h"
#include "app/core/windows/main/list/session_list_controller.h"
#include "app/core/windows/main/speaker_roster.h"
#include "base/clock.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace halvet {
namespace {

using test::stored_key;
using test::stored_speaker;
using test::turn;
using SpeakerCorrectionsTest = test::CorrectionsTest;

// ---- Run moves on a saved meeting

TEST_F(SpeakerCorrectionsTest, SavedRunFindingEdgeCases) {
    // Here moved is the label the call must return, with nullopt when no run is found, and shown
    // is the label of each turn afterwards, in the same list order as turns.
    struct Case {
        const char* name;
        std::vector<Turn> turns;  // in list order: by start second
        std::int64_t anchor;
        std::optional<std::string> moved;
        std::vector<std::string> shown;
    };
    const std::vector<Turn> plain = {turn(1, 0, "A"), turn(2, 5, "B"), turn(3, 9, "B"), turn(4, 12, "B"),
                                     turn(5, 20, "A")};
    // Turn 2 comes after turn 4 in time: below the anchor, it neither joins nor ends the run.
    const std::vector<Turn> out_of_order = {turn(1, 0, "A"), turn(4, 5, "B"), turn(2, 7, "B"), turn(5, 9, "B"),
                                            turn(6, 12, "A")};
    // Turn 9 comes before turn 3 in time: at or above the anchor with another speaker, it ends the run at once.
    const std::vector<Turn> ended_early = {turn(1, 0, "A"), turn(2, 5, "B"), turn(9, 7, "A"), turn(3, 9, "B")};
    // The search skips turns numbered below the anchor, and the first remaining turn must already
    // be B's. From anchor 4, turn 4 joins, turn 2 is skipped, turn 5 joins and turn 6 of A ends
    // the run, so turns 4 and 5 move while turn 2 keeps B. From anchor 3, turn 9 of A is met
    // before turn 3, so nothing moves. A split takes C because A and B are in use.
    const std::vector<Case> cases = {
        {"anchor after the last turn", plain, 20, std::nullopt, {"A", "B", "B", "B", "A"}},
        {"another speaker first", plain, 1, std::nullopt, {"A", "B", "B", "B", "A"}},
        {"lower seq later is passed over", out_of_order, 4, "C", {"A", "C", "B", "C", "A"}},
        {"a higher seq earlier ends the run", ended_early, 3, std::nullopt, {"A", "B", "A", "B"}},
        {"a one-turn run", {turn(1, 0, "A"), turn(2, 5, "B"), turn(3, 9, "A")}, 2, "C", {"A", "C", "A"}},
    };
    for (const Case& c : cases) {
        show_saved(c.turns, {}, {stored_speaker("s-a", "A", "Ann"), stored_speaker("s-b", "B", "")});
        auto moved =
            corrections->reassign_run_history("B", c.anchor, RunTarget::new_split(std::nullopt, Provenance::manual()),
                                              /*manual=*/true, /*persist_speakers=*/true);
        EXPECT_EQ(moved, c.moved) << c.name;
        EXPECT_EQ(keys(main->sessions().viewed_extra.turns), c.shown) << c.name;
        // The new speaker must appear only together with a move. A search that finds no run must
        // not leave an empty C in the list.
        EXPECT_EQ(viewed("C") != nullptr, c.moved.has_value()) << c.name;
    }
}

// The order of the two splits matters. The first starts at turn 7 and takes 7 to 10 as A, the
// first unused label. The second starts at turn 5 and stops at turn 7, which is now A's, so it
// takes only 5 and 6. Its label is C, since A and B are in use by then. That leaves B with turns 1
// to 4.
TEST_F(SpeakerCorrectionsTest, TwoSavedSplitsTakeTheNextLabelsAndSidsAndRecountBothStreams) {
    std::vector<Turn> source;
    for (std::uint32_t seq = 1; seq <= 10; ++seq) {
        source.push_back(turn(seq, seq * 10, "B"));
    }
    // The Translation stream is only in the store: its turns within a run's seconds move with it.
    const std::vector<Turn> translation = {turn(101, 10, "B"), turn(102, 50, "B"), turn(103, 95, "B")};
    // The stored split-0 makes the new sids start at split-1, and its label Z leaves A free for
    // the first split.
    const std::string id =
        show_saved(source, translation, {stored_speaker("s-b", "B", "Bob"), stored_speaker("split-0", "Z", "Zed")});

    auto first =
        corrections->reassign_run_history("B", 7, RunTarget::new_split(std::nullopt, Provenance::manual()), true, true);
    auto second = corrections->reassign_run_history(
        "B", 5, RunTarget::new_split("Dora", Provenance::automatic("I am Dora", "s-b")), true, true);
    EXPECT_EQ(first, "A");
    EXPECT_EQ(second, "C");
    ASSERT_TRUE(viewed("A") && viewed("C"));
    EXPECT_EQ(viewed("A")->name, "发言人 A");
    EXPECT_EQ(viewed("A")->provenance_kind, "manual");
    EXPECT_EQ(viewed("C")->name, "Dora");
    EXPECT_EQ(viewed("C")->origin_sid, "s-b");
    // B, Z and A are already listed when C is added, and C is expected to have palette entry 3.
    EXPECT_EQ(viewed("C")->color, windows::shared::speaker_palette_color(3));
    // The shares are taken over the ten Source turns: 4 of 10 for B, 4 for A and 2 for C, which is
    // 0.2.
    EXPECT_EQ(viewed("B")->turns, 4U);
    EXPECT_FLOAT_EQ(viewed("B")->talk_pct, 0.4f);
    EXPECT_EQ(viewed("A")->turns, 4U);
    EXPECT_EQ(viewed("C")->turns, 2U);
    EXPECT_FLOAT_EQ(viewed("C")->talk_pct, 0.2f);

    // The view changes at once but the store is written through a queue for each meeting, so the
    // queue must be emptied before the stored rows are read.
    testing::FakeSummaryWindow::drain_writes(id);
    auto roster = db::load_speakers(id);
    ASSERT_TRUE(roster) << roster.error();
    // The rows are looked up by key, so the test does not depend on the order in which the store
    // returns them.
    std::map<std::string, PersistedSpeaker> by_key;
    for (const PersistedSpeaker& s : *roster) {
        by_key[s.key] = s;
    }
    ASSERT_TRUE(by_key.contains("A") && by_key.contains("C"));
    EXPECT_EQ(by_key["A"].sid, "split-1");
    EXPECT_EQ(by_key["C"].sid, "split-2");
    EXPECT_EQ(by_key["C"].role, "peer");
    EXPECT_EQ(by_key["C"].provenance_kind, "auto");
    EXPECT_EQ(by_key["C"].provenance_evidence, "I am Dora");
    EXPECT_EQ(by_key["B"].turns, 4U);
    EXPECT_FLOAT_EQ(by_key["B"].talk_pct, 0.4f);
    EXPECT_FLOAT_EQ(by_key["C"].talk_pct, 0.2f);
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 4), "B");
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 5), "C");
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 10), "A");
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 101), "B");
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 102), "C");
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 103), "A");
    // The user's move is a manual override over what the turn showed before.
    const SpeakerOverrideLayer& layer = main->sessions().viewed_extra.overrides;
    const TranscriptTurnRef seven{TranscriptSegmentation::Source, 7};
    ASSERT_NE(layer.manual_for(seven), nullptr);
    // Turn 7 had no automatic attribution before the move, so the move recorded the shown speaker
    // as one. An undo needs that record to know whom to give the turn back to.
    EXPECT_EQ(layer.automatic_for(seven)->revision_source, kPreOverrideSource);
    EXPECT_NE(layer.manual_for({TranscriptSegmentation::Translation, 103}), nullptr);
    // This is held by reference so that the wait below sees the text being replaced. A copy would
    // stay "stale" for the whole wait.
    const std::string& listed = main->list().state().stored_sessions.front().search_text;
    ASSERT_TRUE(test::pump_until([&] { return listed != "stale"; }));
}

// The full record's rows, and so the menu's anchor, are Source turns; the meeting may show its Translation turns,
// whose numbers are their own. The move and its undo reach every list the window holds, each in its own numbering.
TEST_F(SpeakerCorrectionsTest, ASavedMoveFindsTheSourceRunWhicheverSetTheMeetingShows) {
    const std::vector<Turn> source = {turn(1, 0, "A"), turn(2, 10, "B"), turn(3, 20, "B"), turn(4, 30, "B")};
    // Numbered so that a Source seq names another Translation turn: 2 is A's, 3 and 4 are not there.
    const std::vector<Turn> translation = {turn(2, 0, "A"), turn(7, 10, "B"), turn(8, 20, "B"), turn(9, 30, "B")};
    // Both passes must give the same result. With the full record closed, the Source run can be
    // found only through the store; with it open, the turns it holds must change along with the
    // view.
    for (const bool record_open : {false, true}) {
        SCOPED_TRACE(record_open ? "the full record holds the Source turns" : "only the store holds them");
        const std::string id =
            show_saved(source, translation, {stored_speaker("s-a", "A", "Ann"), stored_speaker("s-b", "B", "Bob")});
        WindowSessions& sessions = main->sessions();
        // The turns and the set are changed together, because the set says which stream the seqs
        // in the list belong to.
        sessions.viewed_extra.turns = translation;
        sessions.viewed_extra.set = SegmentationMode::Translation;
        if (record_open) {
            main->full_record().open_full_record();  // reads the meeting's Source turns
        }
        const auto& record = main->full_record().state();
        // This checks that the setup really produced the case under test, so that the closed pass
        // does not run against Source turns left over from an open record.
        ASSERT_EQ(record.fr_turns_of == id, record_open);

        // Anchor 3 is a Source seq, so the run is Source turns 3 and 4, at seconds 20 to 30. The
        // Translation turns are matched by time and not by number: 8 and 9 move, while 7 at second
        // 10 stays with B. Reading 3 as a Translation seq would find no such turn.
        ASSERT_EQ(corrections->reassign_run_history("B", 3, RunTarget::existing("A"), true, true), "A");
        EXPECT_EQ(keys(sessions.viewed_extra.turns), (std::vector<std::string>{"A", "B", "A", "A"}));
        if (record_open) {
            EXPECT_EQ(keys(record.fr_turns), (std::vector<std::string>{"A", "B", "A", "A"}));
        }
        EXPECT_EQ(viewed("B")->turns, 1U) << "counted over the turns on view";
        EXPECT_EQ(viewed("A")->turns, 3U);
        testing::FakeSummaryWindow::drain_writes(id);
        EXPECT_EQ(stored_key(id, SegmentationMode::Source, 3), "A");
        EXPECT_EQ(stored_key(id, SegmentationMode::Source, 4), "A");
        EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 7), "B");
        EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 9), "A");

        // The move was anchored at turn 3 and the undo names turn 4. Naming one turn of the
        // operation takes back all of it, in both streams.
        corrections->undo_manual_speaker_override(4);
        EXPECT_EQ(keys(sessions.viewed_extra.turns), (std::vector<std::string>{"A", "B", "B", "B"}));
        if (record_open) {
            EXPECT_EQ(keys(record.fr_turns), (std::vector<std::string>{"A", "B", "B", "B"}));
        }
        EXPECT_EQ(viewed("B")->turns, 3U) << "the undo hands the turns back to the counts";
        EXPECT_EQ(viewed("A")->turns, 1U);
        testing::FakeSummaryWindow::drain_writes(id);
        EXPECT_EQ(stored_key(id, SegmentationMode::Source, 4), "B");
        EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 9), "B");
        auto rows = db::load_speakers(id);
        ASSERT_TRUE(rows) << rows.error();
        // Each value pairs the turn count with the share. After the undo B has three of the four
        // turns, 0.75, and A has one, 0.25.
        std::map<std::string, std::pair<std::uint32_t, float>> counts;
        for (const PersistedSpeaker& row : *rows) {
            counts[row.key] = {row.turns, row.talk_pct};
        }
        EXPECT_EQ(counts["B"], std::pair(3U, 0.75F)) << "stored in the undo's own write";
        EXPECT_EQ(counts["A"], std::pair(1U, 0.25F));
    }
}

TEST_F(SpeakerCorrectionsTest, AnUnstoredMeetingOnViewMovesNothing) {
    show_saved({turn(1, 0, "B")}, {}, {stored_speaker("s-b", "B", "")});
    // The meeting stays on view but the list no longer has a record of it. The move must then
    // return nothing and leave the shown turn alone, so that the view does not show a change that
    // has no stored meeting behind it.
    testing::forget_records(main->list());
    EXPECT_FALSE(corrections->reassign_run_history("B", 1, RunTarget::existing("A"), true, true));
    EXPECT_EQ(main->sessions().viewed_extra.turns[0].speaker, "B");
}

// ---- Run moves on the live meeting

TEST_F(SpeakerCorrectionsTest, LiveSplitMovesTheRunInBothStreamsThePartialsAndTheStore) {
    // The run from turn 2 is Source turns 2 and 3, at seconds 5 to 8. Turn 4 of A ends it, so turn
    // 5 stays with B although it has the same speaker. Translation turns 11 and 12 start within
    // those seconds and move too.
    const std::vector<Turn> source = {turn(1, 0, "A"), turn(2, 5, "B"), turn(3, 8, "B"), turn(4, 12, "A"),
                                      turn(5, 15, "B")};
    const std::vector<Turn> translation = {turn(11, 5, "B"), turn(12, 8, "B"), turn(13, 12, "A")};
    const std::string id = start_live(source, translation, {"speaker-1", "mic-speaker-2"});
    LiveSessionState& live = testing::set_up(main->live());
    // The two partials sit on either side of the run's end. The one starting at second 8 is still
    // inside and moves to C, while the one at second 30 is outside and stays with B.
    live.pending.slot(ChannelKind::Mic, SegmentationMode::Source) = turn(6, 8, "B");
    live.pending.slot(ChannelKind::System, SegmentationMode::Source) = turn(7, 30, "B");

    auto moved = corrections->reassign_run_live("B", 2, SegmentationMode::Source,
                                                RunTarget::new_split(std::nullopt, Provenance::manual()), true);
    ASSERT_EQ(moved, "C");
    // The speaker being split has a sid that starts with "mic-", and the split's sid keeps that
    // prefix.
    EXPECT_NE(main->roster().state().speaker_map.find("mic-split-0"), nullptr);
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "C", "C", "A", "B"}));
    EXPECT_EQ(keys(live_turns(SegmentationMode::Translation)), (std::vector<std::string>{"C", "C", "A"}));
    EXPECT_EQ(live.pending.slot(ChannelKind::Mic, SegmentationMode::Source)->speaker, "C");
    EXPECT_EQ(live.pending.slot(ChannelKind::System, SegmentationMode::Source)->speaker, "B");
    // The counts cover finished turns only, two in each stream. The partial that moved is not
    // among them.
    EXPECT_TRUE(logged("[calib] reassign_run_live 'B'→'C' seg=Source: rekeyed 2 in primary + 2 in other segmentation"));
    // One operation for the four turns.
    const auto* a = live.overrides.manual_for({TranscriptSegmentation::Source, 2});
    const auto* b = live.overrides.manual_for({TranscriptSegmentation::Translation, 12});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->operation_id, b->operation_id);
    EXPECT_TRUE(a->operation_id.starts_with("manual:"));

    testing::FakeSummaryWindow::drain_writes(id);
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 3), "C");
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 5), "B");
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 11), "C");
    auto overrides = db::load_speaker_overrides(id);
    ASSERT_TRUE(overrides && *overrides);
    // Two Source and two Translation turns make four. The moved partial adds no stored override.
    EXPECT_EQ((*overrides)->manual_overrides.size(), 4U);
}

// The automatic run is found by the attributions under the user's choices and not by what is
// displayed. Turns 2 and 3 display D but are still B's underneath, so the system's move from turn
// 1 covers all three, and only turn 1 changes on screen.
TEST_F(SpeakerCorrectionsTest, AnAutomaticLiveMoveNeverDisplacesTheUsersOverride) {
    start_live({turn(1, 0, "B"), turn(2, 5, "B"), turn(3, 9, "B")}, {}, {"speaker-1", "speaker-2", "speaker-4"});
    // The user put turn 2 on D.
    ASSERT_EQ(corrections->reassign_run_live("B", 2, SegmentationMode::Source, RunTarget::existing("D"), true), "D");
    // A move onto the speaker who already has the run still returns that label, and the shown
    // speakers stay as they were.
    ASSERT_EQ(corrections->reassign_run_live("D", 2, SegmentationMode::Source, RunTarget::existing("D"), true), "D");
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"B", "D", "D"}));
    // The system still sees B's run from turn 1 on: the automatic attributions move, the user's choice stays.
    auto moved = corrections->reassign_run_live("B", 1, SegmentationMode::Source, RunTarget::existing("A"), false);
    ASSERT_EQ(moved, "A");
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "D", "D"}));
    // Turn 2 displays D, so its label alone cannot show that the system's move reached it. The
    // automatic attribution, now A, does.
    const auto* automatic = main->live().state().overrides.automatic_for({TranscriptSegmentation::Source, 2});
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->speaker_id, "A");
    EXPECT_EQ(automatic->revision_source, kAutomaticRunSource);
}

TEST_F(SpeakerCorrectionsTest, AnExplicitRunMovesWithoutFindingOne) {
    start_live({turn(1, 0, "A"), turn(2, 5, "B"), turn(3, 9, "A")}, {}, {"speaker-1", "speaker-2"});
    // Seqs 1 and 3 are not neighbours: turn 2 of B lies between them and would end a run that was
    // searched for. Giving the seqs directly moves both in one call.
    windows::shared::RunTimeRange run{.seqs = {1, 3}, .first_time = 0, .last_time = 9};
    EXPECT_EQ(corrections->reassign_run_live("A", run, SegmentationMode::Source, RunTarget::existing("B"), false), "B");
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"B", "B", "B"}));
    // A run that names no turns moves nothing, and the result is empty rather than the target's
    // label.
    EXPECT_FALSE(corrections->reassign_run_live("A", windows::shared::RunTimeRange{}, SegmentationMode::Source,
                                                RunTarget::existing("B"), false));
}

// ---- Rename

TEST_F(SpeakerCorrectionsTest, LiveRenameOpensPrefilledSelectsOnTheNextTurnsAndNamesTheSpeaker) {
    start_live({turn(1, 0, "A")}, {}, {"speaker-1"});
    std::vector<RenameFieldRequest> requests;
    // The callback records the requests in order, so the test can check both when they arrive and
    // that focus comes before selecting the text.
    corrections->set_rename_field_requests([&](RenameFieldRequest r) { requests.push_back(r); });
    const auto target = corrections->rename_target_id("A");
    ASSERT_EQ(target, "speaker-1");
    corrections->begin_speaker_rename_scoped(*target, true, {.anchored = true, .inline_row = true, .seq = 1});
    EXPECT_EQ(corrections->rename().text, "Speaker A") << "the name the views show, in the UI's language";
    EXPECT_EQ(main->editing_speaker_transcript_row(), (std::pair<std::uint32_t, std::string>{1, "A"}));
    // Nothing may be requested during the call itself. The requests wait for the UI clock, and
    // advancing it by 0 is enough to deliver them, so they are deferred to a later turn and not by
    // a length of time.
    EXPECT_TRUE(requests.empty());
    ui_clock.advance(0);
    EXPECT_EQ(requests, (std::vector<RenameFieldRequest>{RenameFieldRequest::Focus, RenameFieldRequest::SelectAll}));

    // The spaces and the tab are trimmed before the name is stored, so only "Host" remains.
    corrections->rename().text = "  Host \t";
    corrections->submit_speaker_rename();
    const SpeakerInfo* info = main->roster().state().speaker_map.find("speaker-1");
    EXPECT_EQ(info->display_name, "Host");
    EXPECT_TRUE(info->display_name_user_set);
    EXPECT_FALSE(corrections->rename().target);
    ASSERT_EQ(tracked.size(), 1U);
    EXPECT_EQ(tracked[0].first, "speaker_rename");
    EXPECT_EQ(tracked[0].second, (analytics::Params{{"view", "live"}, {"scope", "single"}, {"members", "1"}}));

    // A blank name gives the default back and sends nothing.
    corrections->begin_speaker_rename_scoped("speaker-1", true, {});
    EXPECT_EQ(corrections->rename().text, "Host");
    corrections->rename().text = "   ";
    corrections->submit_speaker_rename();
    EXPECT_FALSE(main->roster().state().speaker_map.find("speaker-1")->display_name);
    EXPECT_EQ(tracked.size(), 1U);

    // The default name pre-filled and kept as it is names nobody: no "Speaker A" stored as a name of its own.
    corrections->begin_speaker_rename_scoped("speaker-1", true, {});
    EXPECT_EQ(corrections->rename().text, "Speaker A");
    corrections->submit_speaker_rename();
    EXPECT_FALSE(main->roster().state().speaker_map.find("speaker-1")->display_name);
    EXPECT_EQ(tracked.size(), 1U);
}

TEST_F(SpeakerCorrectionsTest, ASecondBeginReplacesTheFirstAndCancelDropsIt) {
    show_saved({turn(1, 0, "B")}, {}, {stored_speaker("s-b", "B", "Bob"), stored_speaker("s-c", "C", "Cy")});
    corrections->begin_speaker_rename_scoped("B", true, {.anchored = true, .inline_row = true, .seq = 1});
    corrections->begin_speaker_rename_scoped("C", true, {});
    EXPECT_EQ(corrections->rename().text, "Cy");
    // The second rename was begun without a row, so the row of the first must be cleared.
    // Otherwise the editor would stay on turn 1 of B while the text belonged to C.
    EXPECT_FALSE(main->editing_speaker_transcript_row());
    corrections->cancel_speaker_rename();
    EXPECT_FALSE(corrections->rename().target);
    corrections->submit_speaker_rename();  // nothing pending: nothing renamed
    EXPECT_EQ(viewed("C")->name, "Cy");
    EXPECT_TRUE(tracked.empty());
}

// A group rename covers the speakers who show the same name as the one chosen. Starting from B,
// that is B and D, both "Host", while C keeps "Cy" and its unset user flag. The analytics event
// therefore reports two members.
TEST_F(SpeakerCorrectionsTest, SavedGroupRenameWritesEveryMemberAndTheSearchText) {
    const std::string id = show_saved(
        {turn(1, 0, "B")}, {},
        {stored_speaker("s-b", "B", "Host"), stored_speaker("s-c", "C", "Cy"), stored_speaker("s-d", "D", "Host")});
    corrections->begin_speaker_rename_scoped("B", false, {});
    corrections->rename().text = " Chair ";
    corrections->submit_speaker_rename();
    EXPECT_EQ(viewed("B")->name, "Chair");
    EXPECT_EQ(viewed("D")->name, "Chair");
    EXPECT_EQ(viewed("C")->name, "Cy");
    EXPECT_EQ(tracked.at(0).second, (analytics::Params{{"view", "history"}, {"scope", "group"}, {"members", "2"}}));
    const std::string& listed = main->list().state().stored_sessions.front().search_text;
    // The list's search text is refreshed later than the view, so the test pumps until it changes.
    ASSERT_TRUE(test::pump_until([&] { return listed != "stale"; }));
    // The search text is compared in lower case, so "Chair" is found as "chair".
    EXPECT_NE(listed.find("chair"), std::string::npos);
    auto roster = db::load_speakers(id);
    ASSERT_TRUE(roster);
    for (const PersistedSpeaker& s : *roster) {
        EXPECT_EQ(s.name, s.key == "C" ? "Cy" : "Chair") << s.key;
        EXPECT_EQ(s.display_name_user_set, s.key != "C") << s.key;
    }

    // Blank: the default labels, marked as the user's.
    corrections->begin_speaker_rename_scoped("C", true, {});
    corrections->rename().text = "";
    corrections->submit_speaker_rename();
    testing::FakeSummaryWindow::drain_writes(id);
    // The roster is loaded again because the earlier copy predates this rename.
    roster = db::load_speakers(id);
    auto c = std::ranges::find(*roster, "C", &PersistedSpeaker::key);
    EXPECT_EQ(c->name, "发言人 C");
    EXPECT_TRUE(c->display_name_user_set);
}

TEST_F(SpeakerCorrectionsTest, QuickSavedRenamesLandInTheOrderTheyWereMade) {
    const std::string id = show_saved({turn(1, 0, "B")}, {}, {stored_speaker("s-b", "B", "")});
    // The first write waits behind a slow job of the same meeting; the second must still land last.
    std::promise<void> release;
    // A shared future can be copied, which lets the queued job hold its own handle on the gate.
    auto gate = release.get_future().share();
    (void)db::session_writes().submit(id, [gate] {
        gate.wait();
        return true;
    });
    // Both submits must return while the gate is still closed. If a rename waited for its own
    // write, the loop would never reach the release and the test would hang.
    for (const char* name : {"X", "Y"}) {
        corrections->begin_speaker_rename_scoped("B", true, {});
        corrections->rename().text = name;
        corrections->submit_speaker_rename();
    }
    release.set_value();
    testing::FakeSummaryWindow::drain_writes(id);
    auto roster = db::load_speakers(id);
    ASSERT_TRUE(roster);
    EXPECT_EQ(roster->front().name, "Y");
}

TEST_F(SpeakerCorrectionsTest, ASavedRenameWhoseStoreCannotOpenWarnsAndKeepsTheView) {
    const std::string id = show_saved({turn(1, 0, "B")}, {}, {stored_speaker("s-b", "B", "")});
    // Reading the meeting here confirms that the store works beforehand, so the later warning
    // comes from break_store and not from the setup.
    auto stored_text = db::get_search_text(id);
    ASSERT_TRUE(stored_text);
    corrections::write_speaker_renames("not-a-meeting", {}, log);  // no pairs: nothing at all
    EXPECT_TRUE(log.entries().empty());
    break_store();
    corrections->begin_speaker_rename_scoped("B", true, {});
    corrections->rename().text = "Host";
    corrections->submit_speaker_rename();
    // The view takes the new name without waiting for the store, and the failed write does not
    // take it back.
    EXPECT_EQ(viewed("B")->name, "Host");
    testing::FakeSummaryWindow::drain_writes(id);
    // The failure appears only in the log, as a warning that names the meeting. The log is
    // searched rather than counted because other entries may be there too.
    EXPECT_TRUE(std::ranges::any_of(log.entries(), [&](const auto& e) {
        return e.level == LogLevel::Warn && e.message.starts_with("rename speaker display " + id + ": ");
    }));
}

// ---- Restore, disown, undo

TEST_F(SpeakerCorrectionsTest, RestoringALiveNameKeepsLaterIdentityConfirmationsFromNamingIt) {
    start_live({turn(1, 0, "A")}, {}, {"speaker-1"});
    SpeakerMap& map = main->roster().speaker_map();
    map.rename_display("speaker-1", "Host");
    const auto redraws = main->sessions().redraws;
    corrections->reset_speaker_display_name("Q");  // no such speaker
    // The redraw count shows that an unknown label returns early instead of redrawing an unchanged
    // view.
    EXPECT_EQ(main->sessions().redraws, redraws);
    corrections->reset_speaker_display_name("A");
    EXPECT_FALSE(map.find("speaker-1")->display_name);
    EXPECT_TRUE(map.find("speaker-1")->display_name_user_set);
    ASSERT_TRUE(map.confirm_identity_suggestion("speaker-1", 5, "Eve"));
    EXPECT_EQ(map.find("speaker-1")->person_id, 5);
    EXPECT_FALSE(map.find("speaker-1")->display_name);
}

// One speaker is restored and the other disowned. Both end with the default label, marked as the
// user's choice, and the disowned one also loses its link to person 4.
TEST_F(SpeakerCorrectionsTest, RestoringAndDisowningASavedSpeakerReachTheStore) {
    PersistedSpeaker b = stored_speaker("s-b", "B", "Bob");
    b.person_id = 4;
    const std::string id = show_saved({turn(1, 0, "A")}, {}, {stored_speaker("s-a", "A", "Ann"), b});
    corrections->reset_speaker_display_name("A");
    corrections->disown_speaker_identity("B");
    EXPECT_EQ(viewed("A")->name, "发言人 A");
    EXPECT_EQ(viewed("B")->name, "发言人 B");
    EXPECT_FALSE(viewed("B")->person_id);
    testing::FakeSummaryWindow::drain_writes(id);
    auto roster = db::load_speakers(id);
    ASSERT_TRUE(roster) << roster.error();
    for (const PersistedSpeaker& s : *roster) {
        EXPECT_EQ(s.name, "发言人 " + s.key) << s.key;
        EXPECT_TRUE(s.display_name_user_set) << s.key;
        EXPECT_FALSE(s.person_id) << s.key;
    }
}

TEST_F(SpeakerCorrectionsTest, DisowningASavedSpeakerOnTwoRowsUnlinksBothAndDeletesOnlyTheFirstsVoiceprint) {
    auto conn = db::open();
    ASSERT_TRUE(conn) << conn.error();
    // The person is stored first because both voiceprints below are enrolled under id 4.
    ASSERT_TRUE(db::execute(*conn, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (4, 'Bo', 0, 0)"));
    for (std::int64_t voiceprint : {1, 2}) {
        ASSERT_TRUE(db::enroll_voiceprint_on(*conn, voiceprint, 4, R"({"emb":[1]})", "system", 1, "m"));
    }
    // The sid carries the person and the voiceprint: speaker-vp-4-1 is person 4, voiceprint 1. The
    // second row shares the key B and the person but names voiceprint 2, so one disown call meets
    // two rows.
    PersistedSpeaker first = stored_speaker("speaker-vp-4-1", "B", "Bo");
    first.person_id = 4;
    PersistedSpeaker second = first;
    second.sid = "speaker-vp-4-2";
    const std::string id = show_saved({turn(1, 0, "B")}, {}, {first, second});
    corrections->disown_speaker_identity("B");
    for (const Speaker& speaker : main->sessions().viewed.speakers) {
        EXPECT_FALSE(speaker.person_id) << speaker.sid;
        EXPECT_EQ(speaker.name, "发言人 B") << speaker.sid;
    }
    testing::FakeSummaryWindow::drain_writes(id);
    auto roster = db::load_speakers(id);
    ASSERT_TRUE(roster && roster->size() == 2U);
    for (const PersistedSpeaker& s : *roster) {
        EXPECT_FALSE(s.person_id) << s.sid;
        EXPECT_EQ(s.name, "发言人 B") << s.sid;
    }
    auto deleted = db::load_full_voiceprint(4, 1);
    auto kept = db::load_full_voiceprint(4, 2);
    // Two levels are checked here: the load must succeed for both, and only then does the inner
    // value say whether the voiceprint exists. A failed load must not pass for a deleted
    // voiceprint.
    ASSERT_TRUE(deleted && kept);
    EXPECT_FALSE(*deleted);
    EXPECT_TRUE(*kept);
}

TEST_F(SpeakerCorrectionsTest, DisowningALiveSpeakerForgetsThePersonItWasSeededFrom) {
    // The first sid names person 12 and voiceprint 7. That is the only trace of the person, since
    // no link is set here, and the disown must read 12 from it.
    start_live({turn(1, 0, "A"), turn(2, 5, "B")}, {}, {"speaker-vp-12-7", "speaker-2"});
    SpeakerMap& map = main->roster().speaker_map();
    map.rename("speaker-vp-12-7", "Gus");
    map.rename_display("speaker-2", "Bea");
    corrections->disown_speaker_identity("A");
    corrections->disown_speaker_identity("B");  // neither linked nor seeded: no person to forget
    EXPECT_EQ(main->roster().state().disowned_persons, (std::set<std::int64_t>{12}));
    for (const char* id : {"speaker-vp-12-7", "speaker-2"}) {
        const SpeakerInfo* info = map.find(id);
        EXPECT_FALSE(info->person_id) << id;
        EXPECT_FALSE(info->display_name) << id;
        EXPECT_TRUE(info->display_name_user_set) << id;
        // The end state is the same for both speakers, seeded or not: no person, no name, no
        // pending suggestion, and the flag that keeps later automatic names away.
        EXPECT_FALSE(info->identity_suggested) << id;
    }
}

TEST_F(SpeakerCorrectionsTest, UndoingASavedMoveGivesBothStreamsTheirSpeakersBack) {
    std::vector<Turn> source;
    std::vector<Turn> translation;
    for (std::uint32_t seq = 1; seq <= 5; ++seq) {
        source.push_back(turn(seq, seq * 10, "B"));
        translation.push_back(turn(100 + seq, seq * 10, "B"));
    }
    const std::string id =
        show_saved(source, translation, {stored_speaker("s-a", "A", ""), stored_speaker("s-b", "B", "")});
    const auto redraws = main->sessions().redraws;
    corrections->undo_manual_speaker_override(3);  // nothing to undo yet: not even a redraw
    EXPECT_EQ(main->sessions().redraws, redraws);

    // Anchor 1 moves all five turns in each stream. The undo further down names turn 3, in the
    // middle, and must still restore all five.
    ASSERT_EQ(corrections->reassign_run_history("B", 1, RunTarget::existing("A"), true, false), "A");
    testing::FakeSummaryWindow::drain_writes(id);
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 104), "A");
    corrections->undo_manual_speaker_override(3);
    EXPECT_EQ(keys(main->sessions().viewed_extra.turns), (std::vector<std::string>(5, "B")));
    // The overrides themselves must go, not just the labels. A leftover entry would still count as
    // the user's choice for that turn.
    EXPECT_TRUE(main->sessions().viewed_extra.overrides.snapshot().manual_overrides.empty());
    testing::FakeSummaryWindow::drain_writes(id);
    for (std::uint32_t seq = 1; seq <= 5; ++seq) {
        EXPECT_EQ(stored_key(id, SegmentationMode::Source, seq), "B") << seq;
        EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 100 + seq), "B") << seq;
    }

    // A newer layer in the store wins: the next undo writes neither overrides nor turns.
    ASSERT_EQ(corrections->reassign_run_history("B", 1, RunTarget::existing("A"), true, false), "A");
    testing::FakeSummaryWindow::drain_writes(id);
    {
        auto conn = db::open();
        ASSERT_TRUE(conn);
        SpeakerOverrideSnapshot newer;
        newer.version = 1000;
        // The value says whether the snapshot was accepted. Version 1000 is far above what the few
        // moves here reach, so the undo's own layer is the older one.
        ASSERT_TRUE(db::save_speaker_overrides_on(*conn, id, newer).value());
    }
    corrections->undo_manual_speaker_override(1);
    testing::FakeSummaryWindow::drain_writes(id);
    // The layer and the turns are written together or not at all. Storing B here while the newer
    // overrides stayed would leave the turns and the layer disagreeing.
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 1), "A");
    EXPECT_EQ(db::load_speaker_overrides(id).value()->version, 1000U);
    // Losing to a newer layer is an expected outcome and not an error, so the undo logs nothing
    // about it.
    EXPECT_TRUE(log.entries().empty() || std::ranges::none_of(log.entries(), [](const auto& e) {
                    return e.message.starts_with("undo manual speaker override");
                }));
}

TEST_F(SpeakerCorrectionsTest, UndoingALiveMoveStoresTheTurnsAndTheLayerAtOnce) {
    const std::string id =
        start_live({turn(1, 0, "B"), turn(2, 5, "B")}, {turn(11, 5, "B")}, {"speaker-1", "speaker-2"});
    // Turn 2 and Translation turn 11 both start at second 5, so the move takes 11 along and the
    // undo has a turn to restore in each stream.
    ASSERT_EQ(corrections->reassign_run_live("B", 2, SegmentationMode::Source, RunTarget::existing("A"), true), "A");
    corrections->undo_manual_speaker_override(2);
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"B", "B"}));
    EXPECT_EQ(keys(live_turns(SegmentationMode::Translation)), (std::vector<std::string>{"B"}));
    testing::FakeSummaryWindow::drain_writes(id);
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 2), "B");
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 11), "B");
    EXPECT_TRUE(db::load_speaker_overrides(id).value()->manual_overrides.empty());
}

// ---- Through the window: a beat's split (the tail flush's: tail_flush_window_test)

TEST_F(SpeakerCorrectionsTest, ABeatSplitMovesItsRunThroughTheWindow) {
    // With Source as the priority stream, the split's start_seq of 3 is matched to Source turn 3.
    main->live().config_owner().set_priority(SegmentationMode::Source);
    start_live({turn(1, 0, "A"), turn(2, 5, "B"), turn(3, 9, "B"), turn(4, 12, "B")}, {}, {"speaker-1", "speaker-2"});
    summaries::SummaryOutcome outcome;
    outcome.gist = "Planning";
    // The split asks for B's run from turn 3 on. Turn 2 is B's too but lies below the start, so it
    // stays, and turns 3 and 4 become C.
    outcome.splits = {{.label = "B", .evidence = "I am Dora", .name = "Dora", .start_seq = 3}};
    main->beats().apply_summary_outcome(outcome, 0, 12);
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "B", "C", "C"}));
    const SpeakerInfo* split = main->roster().state().speaker_map.find("split-0");
    ASSERT_NE(split, nullptr);
    EXPECT_EQ(split->display_name, "Dora");
    // The split is recorded as automatic and keeps the sid of the speaker it was taken from, so
    // B's speaker-2 can still be traced from the new one.
    ASSERT_TRUE(split->provenance && split->provenance->as_auto());
    EXPECT_EQ(split->provenance->as_auto()->origin_sid, "speaker-2");
}

}  // namespace
}  // namespace halvet
