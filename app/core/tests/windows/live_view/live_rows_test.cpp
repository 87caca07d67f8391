// The live view's rows kept from frame to frame: the same rows a full rebuild gives, made again only where the set
// changed, at the tail and in sight, and out-of-sight rows made when the view asks for them.
#include "app/core/windows/main/live_view/live_rows.h"

#include "app/core/windows/main/live_view/live_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

// Drives LiveRows over a hand-built source set and pending partials. A test alters the set through
// commit, rewrite or partial, calls frame with the span in sight, and then checks the returned
// change, the dressing count and the rows kept in shown. Every change to a turn must also be
// marked in the set's revisions, because a frame works from those marks. expect_rows_as_rebuilt
// compares each kept row with a full rebuild, and by doing so freshens them all.
class LiveRowsTest : public ::testing::Test {
protected:
    // Turns and segment keys grow together, so they share an index. seq is raised before the key
    // is built: the first turn gets seq 1 and key k1, at index 0.
    void commit(std::string text) {
        LiveSet& set = source();
        set.turns.push_back(Turn{.seq = ++seq, .speaker = "A", .source_text = std::move(text)});
        set.segment_keys.push_back("k" + std::to_string(seq));
        set.revisions.changed(set.turns.size() - 1);
    }
    // The turn keeps its seq and its key, so the revision mark records that its text is new.
    void rewrite(std::size_t turn, std::string text) {
        source().turns[turn].source_text = std::move(text);
        source().revisions.changed(turn);
    }
    // Each channel has one slot, so a second call for the same kind replaces its partial. Adding
    // the kind to 1000 gives the two channels different seqs.
    void partial(ChannelKind kind, std::string text, std::uint32_t start) {
        pending.slot(kind, SegmentationMode::Source) = Turn{.seq = 1000 + static_cast<std::uint32_t>(kind),
                                                            .start_sec = start,
                                                            .source_text = std::move(text),
                                                            .provisional = true};
    }
    LiveSet& source() { return live_set(sets, SegmentationMode::Source); }

    LiveRowSources sources() {
        // The label is read at each call, so a test can change how rows are dressed without
        // touching the set. Ranges come back only for a row that has a key and whose text is
        // exactly "divided".
        return {.committed = source(), .pending = pending, .dress = [this](Turn& row, const std::string* key) {
                    ++dressed;
                    row.shown_speakers = {label};
                    return key != nullptr && row.source_text == "divided"
                               ? std::optional<TurnTextRanges>(TurnTextRanges{.attributed = true})
                               : std::nullopt;
                }};
    }
    // Restarting the count here makes dressed cover this frame and the freshen calls made after
    // it.
    LiveRowsChange frame(RowSpan in_sight) {
        dressed = 0;
        return rows.update(shown, sources(), in_sight);
    }
    // Every row as the view would build it, against a full rebuild dressed the same way.
    void expect_rows_as_rebuilt() {
        std::vector<Turn> expected = live_rows(sets, pending);
        // live_rows does not dress its rows, so the label is set by hand to match what the dress
        // callback does.
        for (Turn& row : expected) {
            row.shown_speakers = {label};
        }
        ASSERT_EQ(shown.rows.size(), expected.size());
        for (std::size_t row = 0; row < expected.size(); ++row) {
            // freshen may make the row again, so after this loop shown holds current rows,
            // including those out of sight.
            EXPECT_EQ(rows.freshen(shown, row, sources()), expected[row]) << "row " << row;
        }
    }

    LiveSets sets;
    PendingTurns pending;
    std::uint32_t seq = 0;
    std::string label = "A";
    int dressed = 0;
    ShownRows shown;
    LiveRows rows;
};

TEST_F(LiveRowsTest, RowsMatchAFullRebuildThroughCommitsRewritesAndPartials) {
    // Leading punctuation belongs to the end of the turn before, so these texts make neighbouring
    // rows depend on each other.
    for (const char* text : {"one", ", two", "three", "。four"}) {
        commit(text);
    }
    EXPECT_TRUE(frame({0, 10}).reset) << "the first frame shows every row anew";
    expect_rows_as_rebuilt();

    partial(ChannelKind::System, "? still", 9);
    partial(ChannelKind::Mic, "me too", 8);
    EXPECT_FALSE(frame({0, 10}).reset);
    expect_rows_as_rebuilt();

    rewrite(2, "! three again");  // its punctuation now ends turn 1
    pending.clear();
    commit("five");
    // The span is empty, so nothing is compared for being in sight. Rows 0 to 3 are the first four
    // commits and row 4, which held a partial, now holds "five".
    const LiveRowsChange change = frame({0, 0});
    EXPECT_FALSE(change.reset);
    EXPECT_EQ(change.changed, (std::vector<std::size_t>{1, 2, 4})) << "the rewrite, the turn it ends, the commit";
    expect_rows_as_rebuilt();
}

TEST_F(LiveRowsTest, AFrameMakesOnlyWhatChangedTheTailAndTheRowsInSight) {
    // The turns fill rows 0 to 4999, so the partial added below becomes row 5000.
    for (int i = 0; i < 5000; ++i) {
        commit("turn " + std::to_string(i));
    }
    (void)frame({4990, 5000});
    partial(ChannelKind::System, "so", 20);
    (void)frame({4990, 5000});
    for (const char* text : {"so we", "so we go", "so we go on"}) {
        partial(ChannelKind::System, text, 20);
        const LiveRowsChange change = frame({4990, 5001});
        EXPECT_EQ(change.changed, std::vector<std::size_t>{5000}) << "only the partial shows a change";
        // The span 4990 to 5001 excludes its end and holds 11 rows. The bound allows one more, out
        // of 5001 rows in all.
        EXPECT_LE(dressed, 12);
    }
    commit("a new turn");
    pending.clear();
    const LiveRowsChange change = frame({4990, 5001});
    EXPECT_EQ(change.changed, std::vector<std::size_t>{5000}) << "the partial's row is now the committed turn";
    EXPECT_LE(dressed, 12);

    (void)rows.freshen(shown, 17, sources());  // the view showed it once
    rewrite(17, "far above the view");
    rewrite(30, "never shown");
    EXPECT_EQ(frame({4990, 5001}).changed, std::vector<std::size_t>{17}) << "a row never shown shows no change";
    // The bound is the 11 rows in sight plus four for the rewritten turns.
    EXPECT_LE(dressed, 15);
    EXPECT_EQ(rows.freshen(shown, 30, sources()).source_text, "never shown");
}

TEST_F(LiveRowsTest, ARowOutOfSightIsMadeAgainWhenTheViewAsksForIt) {
    for (const char* text : {"one", "divided", "three", "four"}) {
        commit(text);
    }
    (void)frame({3, 4});
    expect_rows_as_rebuilt();
    // Ranges are keyed by seq, not by row: "divided" is row 1 with seq 2.
    EXPECT_TRUE(shown.text_ranges.contains(2)) << "turn 2's text is divided";

    label = "B";  // the speakers moved: nothing in the set changed
    EXPECT_EQ(frame({3, 4}).changed, std::vector<std::size_t>{3}) << "only the row in sight is compared";
    // Row 0 is out of sight, so the frame left its old speakers in place until freshen is called
    // for it.
    EXPECT_EQ(shown.rows[0].shown_speakers, std::vector<std::string>{"A"});
    EXPECT_EQ(rows.freshen(shown, 0, sources()).shown_speakers, std::vector<std::string>{"B"});
    dressed = 0;
    (void)rows.freshen(shown, 0, sources());
    EXPECT_EQ(dressed, 0) << "made once a frame";

    // The span below covers all four rows, so row 1 is dressed again and its entry under seq 2
    // goes.
    rewrite(1, "plain");
    (void)frame({0, 4});
    EXPECT_FALSE(shown.text_ranges.contains(2)) << "an undivided row drops its ranges";
}

TEST_F(LiveRowsTest, AReplacedOrShrunkSetShowsEveryRowAnew) {
    for (const char* text : {"one", "two", "three"}) {
        commit(text);
    }
    (void)frame({0, 3});
    source() = LiveSet{};
    // Restarting seq gives the new turns the seqs, keys and count of the old ones, so none of
    // these can tell the two sets apart.
    seq = 0;
    for (const char* text : {"uno", "dos", "tres"}) {
        commit(text);
    }
    EXPECT_TRUE(frame({0, 1}).reset) << "the same count, another set";
    expect_rows_as_rebuilt();

    source().turns.pop_back();
    source().segment_keys.pop_back();
    // With the last turn gone from both vectors, index 1 is the new last turn.
    source().revisions.changed(1);
    EXPECT_TRUE(frame({0, 1}).reset);
    expect_rows_as_rebuilt();
}

}  // namespace
}  // namespace halvet::windows::main
