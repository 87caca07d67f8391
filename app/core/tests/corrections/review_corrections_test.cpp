// The review banner's rows, Keep and Undo of automatic splits and merges, on the live meeting and on a saved meeting
// held by a real main window over a real meeting database.
#include "app/core/corrections/review_corrections.h"

#include "app/core/store/final_save.h"
#include "app/core/store/sessions.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/voiceprints.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/corrections/corrections_fixture.h"
#include "app/core/windows/main/speaker_display.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

using test::stored_key;
using test::stored_speaker;
using test::turn;

// Exercises the review of automatic splits and merges: which rows it lists, and what Keep and Undo
// do to turns, roster, override layer and store. Splits are found by a speaker's provenance, in
// the live map or the saved roster; merges come from the records in the review's own state. A test
// sets up a meeting, then passes a listed row to keep_review_row or undo_review_row, or calls the
// method for that kind directly. The window is checked right after the action, the store only once
// its writes are drained. The last two tests save the meeting again after an undo.
PersistedSpeaker auto_split(std::string sid, std::string key, std::string name, std::string origin) {
    PersistedSpeaker speaker = stored_speaker(std::move(sid), std::move(key), std::move(name));
    speaker.provenance_kind = "auto";
    speaker.provenance_evidence = "I am " + speaker.name;
    speaker.origin_sid = std::move(origin);
    return speaker;
}

// The position gives number and time: {"A", "C"} becomes turn 1 at 10 seconds for A and turn 2 at
// 20 seconds for C. Numbers start at 1, so turn n is at index n - 1.
std::vector<Turn> turns_of(const std::vector<std::string>& keys) {
    std::vector<Turn> turns;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto seq = static_cast<std::uint32_t>(i + 1);
        turns.push_back(turn(seq, seq * 10, keys[i]));
    }
    return turns;
}

// Adds the review on top of the corrections fixture. It works on the same port as the corrections,
// so a split made through corrections shows up in the review's rows.
class ReviewCorrectionsTest : public test::CorrectionsTest {
protected:
    void SetUp() override {
        CorrectionsTest::SetUp();
        // Clock and log are the fixture's own, so logged() finds the review's messages as well.
        review = std::make_unique<SpeakerReview>(*port, *corrections, CorrectionServices{.clock = &clock, .log = &log});
    }
    void TearDown() override {
        // Built on port and corrections, so it goes before the base teardown destroys corrections.
        review.reset();
        CorrectionsTest::TearDown();
    }
    // Loads the roster again on each call and keeps it in stored_rows. The pointer goes into that
    // vector, so the next call makes it stale. Returns null when the sid is not stored.
    const PersistedSpeaker* stored(const std::string& id, const std::string& sid) {
        auto roster = db::load_speakers(id);
        EXPECT_TRUE(roster) << roster.error();
        stored_rows = roster ? *roster : std::vector<PersistedSpeaker>{};
        auto found = std::ranges::find(stored_rows, sid, &PersistedSpeaker::sid);
        return found == stored_rows.end() ? nullptr : &*found;
    }
    // A merge of Bob (B) into Alice (A) in the saved meeting `id`, having moved source turns `seqs`.
    HistoryMergeRecord history_merge(const std::string& id, std::vector<std::uint32_t> seqs) {
        // Makes the record only. A test that undoes it must set up the meeting as the merge left
        // it: Bob off the roster and his turns on A. Moved translation turns start out empty, and
        // a test that needs some adds them.
        return {.session_id = id,
                .merged = stored_speaker("s-bob", "B", "Bob"),
                .target_key = "A",
                .target_name = "Alice",
                .moved = {.translation = {}, .source = std::move(seqs)},
                .voiceprints = {},
                .rejected_person = std::nullopt};
    }
    std::vector<PersistedSpeaker> stored_rows;
    std::unique_ptr<SpeakerReview> review;
};

TEST_F(ReviewCorrectionsTest, ASavedMeetingShowsItsAutomaticSplitsThenItsMerges) {
    const std::string id =
        show_saved(turns_of({"A", "C", "D", "A"}), {},
                   {stored_speaker("s-a", "A", "Alice"), auto_split("split-0", "C", "Carl", "s-a"),
                    stored_speaker("s-m", "M", "Manual"), auto_split("Split-X", "D", "Dana", "s-a")});
    // The second record belongs to another meeting and gives no row here.
    review->state().history_merges = {history_merge(id, {2}), history_merge("other", {1})};

    const auto rows = review->review_rows();
    // Two automatic splits and one merge. The speaker named Manual has no provenance and so does
    // not count as a split.
    ASSERT_EQ(rows.size(), 3U);
    // For a split, the related id is the sid of the speaker it came from, and the detail is the
    // stored evidence text.
    EXPECT_EQ(rows[0], (SpeakerReviewRow{.speaker_id = "split-0",
                                         .related_id = "s-a",
                                         .label = "Carl",
                                         .detail = "I am Carl",
                                         .kind = SpeakerReviewKind::Split}));
    EXPECT_EQ(rows[1].speaker_id, "Split-X");
    EXPECT_EQ(rows[2].label, "Bob merged into Alice");
    EXPECT_EQ(rows[2].detail, "Rename merge");
    EXPECT_EQ(rows[2].kind, SpeakerReviewKind::Merge);
    EXPECT_EQ(speaker_review_element_id("keep", rows[0]), "hv-speaker-review-keep-split-0");
    // Upper case cannot stand in an element id: the id's bytes in hex instead.
    EXPECT_EQ(speaker_review_element_id("undo", rows[1]), "hv-speaker-review-undo-53706c69742d58");

    // Speakers without a name of their own, as the meeting's end stores them: named in the interface language.
    HistoryMergeRecord unnamed = history_merge(id, {2});
    unnamed.merged = stored_speaker("s-b", "B", "发言人 B");
    unnamed.target_name = "发言人 A";
    review->state().history_merges = {unnamed};
    ASSERT_EQ(review->review_rows().size(), 3U);
    EXPECT_EQ(review->review_rows()[2].label, "Speaker B merged into Speaker A");
}

TEST_F(ReviewCorrectionsTest, KeepDropsOnlyTheRowsSource) {
    // Live: the split stays with its turns, only its provenance goes.
    start_live(turns_of({"A", "B", "B"}), {}, {"speaker-1", "speaker-2"});
    // Splits the run of B at turn 3 with automatic provenance, the mark that makes review_rows
    // list a speaker. It gets the id split-0 and names speaker-2 as its origin.
    auto split = corrections->reassign_run_live(
        "B", 3, SegmentationMode::Source, RunTarget::new_split(std::nullopt, Provenance::automatic("hi", "speaker-2")),
        false);
    // The call returns the new speaker's label, while the review row and the map lookup below go
    // by its id.
    ASSERT_EQ(split, "C");
    auto rows = review->review_rows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].speaker_id, "split-0");
    review->keep_review_row(rows[0]);
    const SpeakerInfo* kept = main->roster().state().speaker_map.find("split-0");
    ASSERT_NE(kept, nullptr);
    // With the provenance gone the speaker looks like any other, so its row disappears although
    // the speaker and turn 3 stay as they are.
    EXPECT_FALSE(kept->provenance);
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(review->review_rows().empty());

    // Saved: the three columns go NULL for that speaker only; a merge's Keep writes nothing.
    testing::set_up(main->live()).listening = false;
    const std::string id = show_saved(turns_of({"A", "C", "D"}), {},
                                      {stored_speaker("s-a", "A", "Alice"), auto_split("split-0", "C", "Carl", "s-a"),
                                       auto_split("split-1", "D", "Dana", "s-a")});
    review->state().history_merges = {history_merge(id, {1})};
    rows = review->review_rows();
    // Index 0 is split-0, 1 is split-1 and 2 is the merge.
    ASSERT_EQ(rows.size(), 3U);
    review->keep_review_row(rows[0]);
    // rows is a list taken before the first Keep, so index 2 is still the merge even though the
    // review itself now has one row fewer.
    review->keep_review_row(rows[2]);
    EXPECT_TRUE(review->state().history_merges.empty());
    testing::FakeSummaryWindow::drain_writes(id);
    ASSERT_NE(stored(id, "split-0"), nullptr);
    EXPECT_EQ(stored(id, "split-0")->provenance_kind, std::nullopt);
    EXPECT_EQ(stored(id, "split-0")->origin_sid, std::nullopt);
    EXPECT_EQ(stored(id, "split-0")->provenance_evidence, std::nullopt);
    EXPECT_EQ(stored(id, "split-1")->provenance_kind, "auto");
    // stored_rows was filled by the stored() call just above. Alice and both splits are there, so
    // Keep removed no speaker.
    EXPECT_EQ(stored_rows.size(), 3U);
    // Only split-1 is left to decide on.
    EXPECT_EQ(review->review_rows().size(), 1U);

    // An sid that is not on the roster is logged and otherwise ignored.
    review->keep_split_history("gone");
    EXPECT_TRUE(logged("keep_split_history: split sid 'gone' not on roster"));
}

TEST_F(ReviewCorrectionsTest, UndoingASavedSplitRecountsTheOriginInViewAndStore) {
    // Ten turns: B keeps two, its split C holds two; folded back, B has 4 of 10.
    const std::string id = show_saved(turns_of({"A", "B", "A", "C", "A", "B", "C", "A", "A", "A"}),
                                      {turn(101, 40, "C"), turn(102, 50, "A")},
                                      {stored_speaker("s-a", "A", "Alice"), stored_speaker("s-b", "B", "Bob"),
                                       auto_split("split-0", "C", "Carl", "s-b")});
    review->undo_review_row(review->review_rows().at(0));
    const Speaker* bob = viewed("B");
    ASSERT_NE(bob, nullptr);
    EXPECT_EQ(bob->turns, 4U);
    // The share counts Source turns only. With the two translation turns included, B would have 5
    // of 12, about 0.42.
    EXPECT_FLOAT_EQ(bob->talk_pct, 0.4f);
    EXPECT_EQ(viewed("C"), nullptr);
    testing::FakeSummaryWindow::drain_writes(id);
    ASSERT_NE(stored(id, "s-b"), nullptr);
    EXPECT_EQ(stored(id, "s-b")->turns, 4U);
    EXPECT_FLOAT_EQ(stored(id, "s-b")->talk_pct, 0.4f);
    EXPECT_EQ(stored(id, "split-0"), nullptr);
    // Turn 4 was C's before the undo.
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 4), "B");
    // The window holds no translation turns, so the undo has to rekey this one in the store
    // itself.
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 101), "B");
}

TEST_F(ReviewCorrectionsTest, ASavedSplitUndoThatCannotActChangesNothing) {
    struct Case {
        const char* name;
        PersistedSpeaker split;
        std::string sid;
        std::string message;
    };
    PersistedSpeaker no_origin = auto_split("split-0", "C", "Carl", "");
    // auto_split fills in an origin every time, so it is taken out again here to get a split
    // without one.
    no_origin.origin_sid.reset();
    const std::vector<Case> cases = {
        {"origin deleted", auto_split("split-0", "C", "Carl", "s-gone"), "split-0",
         "undo_split_history: origin 's-gone' no longer on roster — skip"},
        {"no origin", no_origin, "split-0", "undo_split_history: split 'split-0' has no origin_sid"},
        {"no such split", auto_split("split-0", "C", "Carl", "s-b"), "split-7",
         "undo_split_history: split sid 'split-7' not on roster"},
    };
    // Each pass shows a new meeting in the same window. The log keeps growing, but the three
    // messages differ, so a case cannot pass on the message of an earlier one.
    for (const Case& c : cases) {
        show_saved(turns_of({"B", "C"}), {}, {stored_speaker("s-b", "B", "Bob"), c.split});
        // Called by sid, not through a row, because the last case asks for a split that no row
        // stands for.
        review->undo_split_history(c.sid);
        EXPECT_TRUE(logged(c.message)) << c.name;
        // The undo gives up before it touches anything: turn 2 stays with C, and C stays on the
        // roster.
        EXPECT_EQ(keys(main->sessions().viewed_extra.turns), (std::vector<std::string>{"B", "C"})) << c.name;
        EXPECT_NE(viewed("C"), nullptr) << c.name;
    }
}

TEST_F(ReviewCorrectionsTest, ALiveMergeUndoRekeysOnlyTurnsStillOnTheTarget) {
    start_live(turns_of({"A", "B", "B", "B"}), turns_of({"B", "A"}), {"speaker-1", "speaker-2"});
    SpeakerMap& map = main->roster().speaker_map();
    // Copied before the merge below changes the map, because the undo restores the speaker from
    // this copy.
    const SpeakerInfo bob = *map.find("speaker-2");
    // Building the record also performs the merge: merge_reporting points speaker-2 at speaker-1
    // and returns the redirects it moved, which the undo needs back. The moved lists name the
    // turns that were B's, 1 in translation and 2, 3 and 4 in source.
    MergeRecord record{.merged_id = "speaker-2",
                       .merged_label = "B",
                       .merged_info = bob,
                       .target_id = "speaker-1",
                       .target_label = "A",
                       .moved_redirects = map.merge_reporting("speaker-2", "speaker-1"),
                       .moved = {.translation = {1}, .source = {2, 3, 4}},
                       .voiceprints = {},
                       .rejected_person = 7};
    // The merge moved B's turns onto A; turn 3 was moved on to another speaker since.
    for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
        for (Turn& t : live_turns(set)) {
            t.speaker = "A";
        }
    }
    // Index 2 is turn 3. It is on the record's moved list but no longer on A, so the undo must
    // leave it alone.
    live_turns(SegmentationMode::Source)[2].speaker = "D";
    // Person 7 is the record's rejected person and 9 has nothing to do with the merge. The undo
    // takes back the first rejection and keeps the second.
    main->roster().disown_person(7);
    main->roster().disown_person(9);
    testing::set_up(main->live()).peer_fallback_label = "A";
    review->state().merges = {record};
    const auto rows = review->review_rows();
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].label, "Speaker B merged into Speaker A");

    review->undo_review_row(rows[0]);
    // B spoke last again: a turn that comes without a speaker is B's, as before the merge.
    EXPECT_EQ(main->live().state().peer_fallback_label, "B");
    // Turns 2 and 4 go back to B, turn 3 stays with D, and turn 1 was A's all along.
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "B", "D", "B"}));
    EXPECT_EQ(keys(live_turns(SegmentationMode::Translation)), (std::vector<std::string>{"B", "A"}));
    // The three are source turns 2 and 4 and translation turn 1.
    EXPECT_TRUE(logged("[merge-undo] 'speaker-2' restored off 'speaker-1' as 'B': 3 turns rekeyed"));
    // The redirect is gone, so the id stands for itself again.
    EXPECT_EQ(map.resolve("speaker-2"), "speaker-2");
    EXPECT_EQ(main->roster().state().disowned_persons, (std::set<std::int64_t>{9}));
    EXPECT_TRUE(review->state().merges.empty());
    // Nothing left to undo.
    review->undo_rename_merge("speaker-2");
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "B", "D", "B"}));

    // Merged again, with A heard last this time: A stays the remembered speaker.
    record.moved_redirects = map.merge_reporting("speaker-2", "speaker-1");
    for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
        for (Turn& t : live_turns(set)) {
            t.speaker = "A";
        }
    }
    live_turns(SegmentationMode::Source).back().seq = 9;  // not a moved turn: it stays A's
    live_turns(SegmentationMode::Translation).back().seq = 9;
    testing::set_up(main->live()).peer_fallback_label = "A";
    review->state().merges = {record};
    // This time the source turns end up as A, B, B and then turn 9, still A's. The last turn heard
    // is A's, so the remembered label has no reason to change.
    review->undo_rename_merge("speaker-2");
    EXPECT_EQ(main->live().state().peer_fallback_label, "A");
}

TEST_F(ReviewCorrectionsTest, AMergeUndoRestoresItsVoiceprintsUnderTheirOldIdOrWarnsOfANewOne) {
    auto conn = db::open();
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::execute(*conn, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (5, 'Bob', 0, 0)"));
    // Without an id the store picks one. The later enrolment passes the id of the second
    // voiceprint instead, to occupy it.
    auto first = db::enroll_voiceprint_on(*conn, std::nullopt, 5, R"({"emb":[1]})", "system", 1, "m");
    auto second = db::enroll_voiceprint_on(*conn, std::nullopt, 5, R"({"emb":[2]})", "system", 1, "m");
    ASSERT_TRUE(first && second);
    // Full copies are taken before the rows are deleted, since the record has to carry everything
    // needed to put them back.
    auto kept_first = db::load_full_voiceprint(5, *first);
    auto kept_second = db::load_full_voiceprint(5, *second);
    ASSERT_TRUE(kept_first && *kept_first && kept_second && *kept_second);
    // This id stays free, so the undo can restore the first voiceprint under it.
    ASSERT_TRUE(db::delete_voiceprint(5, *first));
    // The second's id was taken meanwhile: it is deleted and its id reused by another voiceprint.
    ASSERT_TRUE(db::delete_voiceprint(5, *second));
    ASSERT_TRUE(db::enroll_voiceprint_on(*conn, *second, 5, R"({"emb":[3]})", "system", 1, "m"));

    const std::string id = show_saved(turns_of({"A", "A"}), {}, {stored_speaker("s-a", "A", "Alice")});
    HistoryMergeRecord record = history_merge(id, {2});
    // One voiceprint whose old id is free and one whose id is taken, so a single undo goes through
    // both outcomes.
    record.voiceprints = {{**kept_first}, {**kept_second}};
    review->state().history_merges = {record};
    review->undo_rename_merge(record.merged.sid);

    EXPECT_TRUE(logged(
        fmt::format("[merge-undo][history] restored voiceprint person=5 id={} (original id preserved)", *first)));
    // Kept in a variable because warned is an iterator into this list and is compared with its
    // end.
    const auto entries = log.entries();
    const auto warned = std::ranges::find_if(
        entries, [](const auto& e) { return e.message.find("landed under a NEW id") != std::string::npos; });
    ASSERT_NE(warned, entries.end());
    // The warning names the id that was expected, so the voiceprint that moved can be told from
    // the log.
    EXPECT_NE(warned->message.find(fmt::format("(expected original {})", *second)), std::string::npos);
    // Only turn 2 is on the record's moved list, so turn 1 stays with A.
    EXPECT_EQ(keys(main->sessions().viewed_extra.turns), (std::vector<std::string>{"A", "B"}));
    ASSERT_NE(viewed("B"), nullptr);
    // Bob was not on the roster before the undo. He is back with 1 of 2 turns, which is 0.5.
    EXPECT_FLOAT_EQ(viewed("B")->talk_pct, 0.5f);
    testing::FakeSummaryWindow::drain_writes(id);
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 2), "B");
    ASSERT_NE(stored(id, "s-bob"), nullptr);
    EXPECT_EQ(stored(id, "s-bob")->turns, 1U);
    // The target is recounted too: A had both turns and keeps one.
    EXPECT_EQ(stored(id, "s-a")->turns, 1U);
}

// The Undo is the user's correction: its rows show the merged speaker again over the voice the diarizer heard, in the
// window and once the meeting is read again from the store, in both streams.
TEST_F(ReviewCorrectionsTest, AnUndoneSavedMergeShowsOverWhatTheDiarizerHeardAfterAReloadToo) {
    const std::string id =
        show_saved(turns_of({"A", "A", "A"}), {turn(101, 20, "A")}, {stored_speaker("s-a", "A", "Alice")});
    SpeakerTimeline timeline;
    // One span over the whole 40 seconds, heard as s-a. By the timeline alone, every row in this
    // test would show A.
    ASSERT_TRUE(timeline.replace_range(test::revision(1, 0, 40000, {test::span(0, 40000, {"s-a"})})));
    for (std::uint32_t seq : {1U, 2U, 3U}) {
        // The ranges follow turns_of, where turn 2 starts at 20 seconds and so gets 20000 to 24000
        // here.
        ASSERT_TRUE(timeline.associate_transcript_turn(test::source_turn(seq), {seq * 10000, seq * 10000 + 4000}));
    }
    ASSERT_TRUE(timeline.associate_transcript_turn(test::translation_turn(101), {20000, 24000}));
    // The window gets its own copy; the local one is used again below for the rows read from the
    // store.
    main->sessions().viewed_extra.timeline = timeline;
    HistoryMergeRecord record = history_merge(id, {2, 3});
    // history_merge fills in source turns only, so the translation turn the merge moved is added
    // by hand.
    record.moved.translation = {101};
    review->state().history_merges = {record};
    review->undo_rename_merge(record.merged.sid);

    // Takes the turns by value because the projection rewrites their speaker keys in place. The
    // window's list and the stored one stay as they are.
    auto shown = [&](std::vector<Turn> turns, const std::vector<Speaker>& speakers, const SpeakerOverrideLayer& layer,
                     TranscriptSegmentation segmentation) {
        speaker_display::project_meeting_rows(turns, speakers, timeline, layer, segmentation, 0);
        return keys(turns);
    };
    const WindowSessions& sessions = main->sessions();
    // The timeline hears only A, so B on turns 2 and 3 means the undo's correction outranks it.
    // Turn 1 was not moved by the merge and still shows A.
    EXPECT_EQ(shown(sessions.viewed_extra.turns, sessions.viewed.speakers, sessions.viewed_extra.overrides,
                    TranscriptSegmentation::Source),
              (std::vector<std::string>{"A", "B", "B"}));

    testing::FakeSummaryWindow::drain_writes(id);
    auto conn = db::open();
    ASSERT_TRUE(conn) << conn.error();
    auto rows = db::load_speakers(id);
    auto stored_overrides = db::load_speaker_overrides(id);
    // Two levels can be empty: the load may fail, or the meeting may have no overrides stored. The
    // undo must have written some.
    ASSERT_TRUE(rows && stored_overrides && *stored_overrides);
    std::vector<Speaker> speakers;
    std::ranges::transform(*rows, std::back_inserter(speakers), db::speaker_to_model);
    // Rebuilds the layer from its stored form, as the speakers above are rebuilt from their rows,
    // so nothing below depends on what the window still holds.
    auto layer = SpeakerOverrideLayer::from_snapshot(**stored_overrides);
    ASSERT_TRUE(layer);
    // Both streams are read here. The translation turn can be checked only this way, since the
    // window holds Source turns alone.
    for (const auto& [segmentation, stream, expected] :
         {std::tuple{SegmentationMode::Source, TranscriptSegmentation::Source, std::vector<std::string>{"A", "B", "B"}},
          std::tuple{SegmentationMode::Translation, TranscriptSegmentation::Translation,
                     std::vector<std::string>{"B"}}}) {
        auto stored = db::load_turns_on(*conn, id, segmentation);
        ASSERT_TRUE(stored) << stored.error();
        EXPECT_EQ(shown(*stored, speakers, *layer, stream), expected) << "read again from the store";
    }
}

// ---- The undone key does not come back with a later save that rewrites turns from the override layer

TEST_F(ReviewCorrectionsTest, AnUndoneLiveSplitStaysUndoneThroughTheEndOfMeetingSave) {
    const std::string id = start_live(turns_of({"A", "B", "B"}), turns_of({"B"}), {"speaker-1", "speaker-2"});
    // The run of B starts at turn 2, so turns 2 and 3 both go to the new speaker C.
    ASSERT_EQ(corrections->reassign_run_live(
                  "B", 2, SegmentationMode::Source,
                  RunTarget::new_split(std::nullopt, Provenance::automatic("hi", "speaker-2")), false),
              "C");
    // A live split is undone by its id, split-0; C is only its label.
    review->undo_split("split-0");
    EXPECT_EQ(keys(live_turns(SegmentationMode::Source)), (std::vector<std::string>{"A", "B", "B"}));
    EXPECT_EQ(keys(live_turns(SegmentationMode::Translation)), (std::vector<std::string>{"B"}));
    // The writes of the split and the undo must land before the full save below. One that arrived
    // later could overwrite what the save stored.
    testing::FakeSummaryWindow::drain_writes(id);

    auto record = db::load_session(id);
    ASSERT_TRUE(record && *record);
    // The save rewrites turns from this layer. If the undo had put back the window's turns but
    // left C recorded here, C would return in the store.
    const SpeakerOverrideSnapshot overrides = main->live().state().overrides.snapshot();
    ASSERT_TRUE(db::save_session_full_with_speaker_data_and_reconciliation(
        **record,
        {{{SegmentationMode::Translation, live_turns(SegmentationMode::Translation)},
          {SegmentationMode::Source, live_turns(SegmentationMode::Source)}}},
        nullptr, &overrides, nullptr, nullptr, db::MissingSession::Refuse));
    // Both turns of the former split are checked in the store, where a leftover record for either
    // of them would show as C.
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 2), "B");
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 3), "B");
    EXPECT_EQ(stored_key(id, SegmentationMode::Translation, 1), "B");
}

TEST_F(ReviewCorrectionsTest, AnUndoneSavedSplitStaysUndoneThroughARecordAndTurnsSave) {
    const std::string id = show_saved(turns_of({"A", "B", "B"}), {},
                                      {stored_speaker("s-a", "A", "Alice"), stored_speaker("s-b", "B", "Bob")});
    // Only turn 3 is split off, so B keeps turn 2. A saved meeting names the origin by its sid,
    // s-b, where the live test uses the map id speaker-2.
    ASSERT_EQ(corrections->reassign_run_history(
                  "B", 3, RunTarget::new_split(std::nullopt, Provenance::automatic("hi", "s-b")), false, true),
              "C");
    // The split has to be in the store before it is undone, so that the undo has stored data to
    // reverse.
    testing::FakeSummaryWindow::drain_writes(id);
    auto rows = review->review_rows();
    ASSERT_EQ(rows.size(), 1U);
    review->undo_review_row(rows[0]);
    testing::FakeSummaryWindow::drain_writes(id);

    auto record = db::load_session(id);
    ASSERT_TRUE(record && *record);
    // No override layer is passed, unlike in the live test; the turns come from the window as the
    // undo left them.
    ASSERT_TRUE(db::save_session_full_with_speaker_data_and_reconciliation(
        **record,
        {{{SegmentationMode::Translation, {}}, {SegmentationMode::Source, main->sessions().viewed_extra.turns}}},
        nullptr, nullptr, nullptr, nullptr, db::MissingSession::Refuse));
    // Turn 3 is the one that was C's, so a split that came back would show here.
    EXPECT_EQ(stored_key(id, SegmentationMode::Source, 3), "B");
}

}  // namespace
}  // namespace halvet
