/*
 * Exercises the map from interval start to speaker and end, both as a plain Intervals value and
 * behind the locking LiveSpeakerMap. The edit functions change Intervals in place, and
 * LiveSpeakerMap::edit runs them under its lock; the queries then read the result. Beside the
 * intervals, the map keeps the longest interval length, which lets reads skip entries too far
 * back, so several tests check that it keeps up after each way of changing the content. Others
 * compare windowed updates with a full rebuild from a timeline and run a writer against a reader.
 */
#include "diarization/map.h"

#include "diarization/tests/timeline_fixtures.h"
#include "diarization/timeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace halvet::map {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

Intervals make(std::initializer_list<std::tuple<uint64_t, uint64_t, const char*>> list) {
    Intervals intervals;
    for (const auto& [start, end, speaker] : list) {
        // Starts are the keys, so a later entry with the same start replaces the earlier one, and
        // the order of the list does not matter.
        intervals[start] = SpeakerInterval{end, speaker};
    }
    return intervals;
}

// Passes through the constructor, which has to work out the longest interval for itself, just as
// the later changes must.
LiveSpeakerMap live_of(Intervals intervals) {
    return LiveSpeakerMap(std::move(intervals));
}

struct UpsertCase {
    const char* name;
    Intervals before;
    uint64_t start;
    uint64_t end;
    const char* speaker;
    Intervals after;
};

// An other speaker's interval is dropped when both its start and its end fit the 500 ms margin.
// For 1000 to 2000, B starting at 1300 goes if it ends at 2400 and stays if it ends at 2600, past
// 2500. The same speaker is extended across a gap of up to 1500 ms: 2500 to 4000 joins, 2499 to
// 4000 does not. Near 0 and near the largest uint64_t the margins must clamp, because wrapped
// arithmetic would miss the neighbour.
TEST(LiveSpeakerMapEdit, Upsert) {
    const std::vector<UpsertCase> cases = {
        {"nearby other speaker ending within 500 ms is removed", make({{1300, 2400, "B"}}), 1000, 2000, "A",
         make({{1000, 2000, "A"}})},
        {"nearby other speaker ending later stays", make({{1300, 2600, "B"}}), 1000, 2000, "A",
         make({{1000, 2000, "A"}, {1300, 2600, "B"}})},
        {"gap of 1500 ms extends", make({{1000, 2500, "A"}}), 4000, 5000, "A", make({{1000, 5000, "A"}})},
        {"gap of 1501 ms starts anew", make({{1000, 2499, "A"}}), 4000, 5000, "A",
         make({{1000, 2499, "A"}, {4000, 5000, "A"}})},
        {"larger end wins", make({{0, 3000, "A"}}), 1000, 1500, "A", make({{0, 3000, "A"}})},
        {"same start, other speaker kept because it ends late, then replaced", make({{1000, 9000, "B"}}), 1000, 2000,
         "A", make({{1000, 2000, "A"}})},
        {"removal window saturates at 0", make({{0, 100, "B"}}), 200, 300, "A", make({{200, 300, "A"}})},
        {"bounds saturate at the top", make({{kMax - 10, kMax, "B"}}), kMax - 5, kMax, "A",
         make({{kMax - 5, kMax, "A"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The edit works in place and the table is const, so each case changes its own copy.
        Intervals intervals = c.before;
        upsert_interval(intervals, c.start, c.end, c.speaker);
        EXPECT_EQ(intervals, c.after);
    }
}

struct RelabelCase {
    const char* name;
    Intervals before;
    uint64_t t0;
    uint64_t t1;
    const char* speaker;
    Intervals after;
};

// Pieces inside the range take the new speaker and the rest of a cut interval keeps the old one.
// Joining then looks at neighbours with the new speaker, up to 1500 ms away: after relabelling
// 2000 to 3000, a Q starting at 4000 is joined, and one at 4501 is not. Joining depends on
// something having been relabelled, so two Q intervals 500 ms apart stay separate when the range
// between them is empty.
TEST(LiveSpeakerMapEdit, Relabel) {
    const std::vector<RelabelCase> cases = {
        {"split into three, nothing merged", make({{0, 3000, "B"}}), 1000, 2000, "Q",
         make({{0, 1000, "B"}, {1000, 2000, "Q"}, {2000, 3000, "B"}})},
        {"joins the Q neighbours on both sides", make({{0, 1000, "Q"}, {2000, 3000, "B"}, {4000, 5000, "Q"}}), 2000,
         3000, "Q", make({{0, 5000, "Q"}})},
        {"neighbour starting after t1 + 1500 is not joined",
         make({{0, 1000, "Q"}, {2000, 3000, "B"}, {4501, 5000, "Q"}}), 2000, 3000, "Q",
         make({{0, 3000, "Q"}, {4501, 5000, "Q"}})},
        {"t0 == t1 changes nothing", make({{0, 3000, "B"}}), 1000, 1000, "Q", make({{0, 3000, "B"}})},
        {"no overlapping interval: no merge pass", make({{0, 1000, "Q"}, {1500, 2000, "Q"}}), 1000, 1500, "Q",
         make({{0, 1000, "Q"}, {1500, 2000, "Q"}})},
        {"interval inside the range is relabelled whole", make({{1200, 1800, "B"}}), 1000, 2000, "Q",
         make({{1200, 1800, "Q"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Intervals intervals = c.before;
        relabel_range(intervals, c.t0, c.t1, c.speaker);
        EXPECT_EQ(intervals, c.after);
    }
    // Relabelling never creates an interval: with nothing in the range, the map stays empty.
    Intervals empty;
    relabel_range(empty, 0, 10, "Q");
    EXPECT_TRUE(empty.empty());
}

TEST(LiveSpeakerMapQuery, CoveringAndMostRecent) {
    const LiveSpeakerMap live = live_of(make({{1000, 2000, "A"}, {5000, 6000, "B"}}));
    EXPECT_EQ(speaker_covering(live, 2000), "A");  // the end counts as covered
    EXPECT_EQ(speaker_covering(live, 2001), std::nullopt);
    EXPECT_EQ(speaker_covering(live, 999), std::nullopt);
    // Measured back from the interval's end: 3000 - 2000 is exactly the allowed 1000, and one
    // millisecond more is too far.
    EXPECT_EQ(speaker_most_recent_within(live, 3000, 1000), "A");
    EXPECT_EQ(speaker_most_recent_within(live, 3001, 1000), std::nullopt);
    // Inside B the distance is 0, so even a zero allowance finds it.
    EXPECT_EQ(speaker_most_recent_within(live, 5500, 0), "B");
}

TEST(LiveSpeakerMapQuery, Near) {
    const LiveSpeakerMap live = live_of(make({{1000, 2000, "A"}, {3000, 4000, "B"}}));
    EXPECT_EQ(speaker_near(live, 3000, 0), "B");  // starts exactly at T
    EXPECT_EQ(speaker_near(live, 1500, 0), "A");  // the interval before T still runs
    EXPECT_EQ(speaker_near(live, 2500, 0), std::nullopt);
    EXPECT_EQ(speaker_near(live, 2500, 500), "B");  // equal distance 500: the windowed B before the extra A
    // B starts 400 ms ahead and A ended 600 ms ago, so the nearer B wins.
    EXPECT_EQ(speaker_near(live, 2600, 500), "B");
    // B's start is 600 ms away and outside the window, while A ended 400 ms ago. A is found
    // although its own start lies far before the window.
    EXPECT_EQ(speaker_near(live, 2400, 500), "A");
    EXPECT_EQ(speaker_near(live_of({}), 10, 10), std::nullopt);
}

TEST(LiveSpeakerMapQuery, DominantInRange) {
    const LiveSpeakerMap live = live_of(make({{0, 400, "a"}, {400, 800, "b"}}));
    // Both speakers cover 400 ms, so this fixes the tie: "b" is returned, with 400 / 800 as its
    // share.
    EXPECT_EQ(speaker_dominant_in_range(live, 0, 800), (DominantSpeaker{"b", 0.5}));
    EXPECT_EQ(speaker_dominant_in_range(live, 800, 900), std::nullopt);  // touches only at an end
    EXPECT_EQ(speaker_dominant_in_range(live, 500, 500), std::nullopt);
    const LiveSpeakerMap overlapping = live_of(make({{0, 1000, "a"}, {500, 1000, "b"}}));
    auto dominant = speaker_dominant_in_range(overlapping, 0, 1000);
    ASSERT_TRUE(dominant);
    EXPECT_EQ(dominant->speaker_id, "a");
    // The share is taken of the summed speaker time, 1000 + 500, not of the 1000 ms range, so
    // overlapping speech lowers it.
    EXPECT_DOUBLE_EQ(dominant->share, 1000.0 / 1500.0);
}

// B holds the tail from 5200 to 9000, which is 3800 ms. That satisfies a minimum of 1000 but not
// 4000, and B is no takeover when it is already the current speaker. The last argument is how far
// before the end of the range the tail may stop.
TEST(LiveSpeakerMapQuery, TakeoverAtTail) {
    const LiveSpeakerMap live = live_of(make({{0, 5000, "A"}, {5200, 9000, "B"}}));
    EXPECT_EQ(speaker_takeover_at_tail(live, 0, 9000, "A", 1000, 500, 0), "B");
    EXPECT_EQ(speaker_takeover_at_tail(live, 0, 9000, std::nullopt, 1000, 500, 0), "B");
    EXPECT_EQ(speaker_takeover_at_tail(live, 0, 9000, "B", 1000, 500, 0), std::nullopt);
    EXPECT_EQ(speaker_takeover_at_tail(live, 0, 9000, "A", 4000, 500, 0), std::nullopt);
    EXPECT_EQ(speaker_takeover_at_tail(live, 0, 9500, "A", 1000, 500, 0), std::nullopt);  // tail short of E
    EXPECT_EQ(speaker_takeover_at_tail(live, 0, 9500, "A", 1000, 500, 500), "B");         // within tolerance
    const LiveSpeakerMap chained = live_of(make({{0, 2000, "B"}, {2500, 5000, "A"}, {5200, 9000, "B"}}));
    EXPECT_EQ(speaker_takeover_at_tail(chained, 0, 9000, "A", 1000, 500, 0), "B");  // chain broken by A
    // The 200 ms gap does not break B's run, which therefore reaches back to the start of the
    // range. B held the floor throughout, so nobody took over, even though the caller names A.
    const LiveSpeakerMap back_to_start = live_of(make({{0, 5000, "B"}, {5200, 9000, "B"}}));
    EXPECT_EQ(speaker_takeover_at_tail(back_to_start, 0, 9000, "A", 1000, 500, 0), std::nullopt);
}

TEST(LiveSpeakerMapQuery, LatestEndIsTheMaximum) {
    EXPECT_EQ(latest_interval_end(live_of({})), std::nullopt);
    // The interval with the last start ends at 6000, so reading only the final map entry would
    // give the wrong answer.
    EXPECT_EQ(latest_interval_end(live_of(make({{0, 9000, "A"}, {5000, 6000, "B"}}))), 9000u);
    // The latest end two intervals back from the last start, and an interval that ends before it starts.
    EXPECT_EQ(
        latest_interval_end(live_of(make({{0, 1000, "A"}, {2000, 9000, "B"}, {3000, 4000, "C"}, {5000, 10, "D"}}))),
        9000u);
}

// A long interval that began far back still reaches the stretch asked about, however the map came to hold it: the
// reads that skip intervals too far back to reach must know the longest one after every kind of change.
TEST(LiveSpeakerMapQuery, AnEarlyLongIntervalStillCounts) {
    struct Case {
        const char* name;
        std::function<void(LiveSpeakerMap&)> fill;
    };
    const std::vector<Case> cases = {
        {"replaced",
         [](LiveSpeakerMap& live) {
             // The asked stretch begins 59000 ms after "a" starts. A remembered length smaller
             // than that would skip "a" and leave "b" as the only speaker.
             live.replace(make({{0, 60000, "a"}, {59000, 59400, "b"}}));
         }},
        {"assigned from a timeline's list",
         [](LiveSpeakerMap& live) {
             live.assign({{0, SpeakerInterval{60000, "a"}}, {59000, SpeakerInterval{59400, "b"}}});
         }},
        {"grown by a merging edit",
         [](LiveSpeakerMap& live) {
             live.edit([](Intervals& intervals) {
                 upsert_interval(intervals, 0, 1000, "a");
                 upsert_interval(intervals, 30000, 31000, "c");
                 upsert_interval(intervals, 59000, 59400, "b");
             });
             // Same speaker within the merge gap: the first interval now runs to 60000.
             live.edit([](Intervals& intervals) { upsert_interval(intervals, 2000, 60000, "a"); });
         }},
        {"joined by a relabel",
         [](LiveSpeakerMap& live) {
             live.edit([](Intervals& intervals) {
                 upsert_interval(intervals, 0, 30000, "a");
                 upsert_interval(intervals, 30000, 60000, "b");
             });
             // Two intervals of 30000 ms become one of 60000, a length that neither edit was ever
             // given as an argument.
             live.edit([](Intervals& intervals) { relabel_range(intervals, 30000, 60000, "a"); });
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Begins with a 100 ms interval, so a remembered length left over from construction would
        // be far too small and the query below would miss "a".
        LiveSpeakerMap live(make({{0, 100, "x"}}));
        c.fill(live);
        auto dominant = speaker_dominant_in_range(live, 59000, 60000);
        ASSERT_TRUE(dominant);
        EXPECT_EQ(dominant->speaker_id, "a");
        EXPECT_EQ(latest_interval_end(live), 60000u);
    }
    const LiveSpeakerMap built = live_of(make({{0, 60000, "a"}, {59000, 59400, "b"}}));
    // Overlap with 59000 to 60000 is 1000 ms for "a" and 400 ms for "b", hence 1000 / 1400.
    EXPECT_EQ(speaker_dominant_in_range(built, 59000, 60000), (DominantSpeaker{"a", 1000.0 / 1400.0}));
}

TEST(LiveSpeakerMapEdit, RebuildFromTimelineKeepsDominantSpans) {
    SpeakerTimeline timeline;
    // The middle span names no speaker, and the last names two with "C" as dominant, so only the
    // first and last can yield an interval.
    ASSERT_TRUE(timeline.replace_range(test::revision(
        1, 0, 3000,
        {test::span(0, 1000, {"A"}), test::raw_span(1000, 2000, {}, std::nullopt, 0.5f, EvidenceQuality::Mixed),
         test::span(2000, 3000, {"B", "C"}, "C")})));
    LiveSpeakerMap live(
        make({{0, 500, "X"}, {500, 800, "Y"}, {2000, 3000, "C"}, {2500, 2600, "D"}, {9000, 9100, "E"}}));
    // Replaces everything: X, Y and D lie inside the timeline's extent and E far beyond it, yet
    // none of them survives.
    live.assign(intervals_from_timeline(timeline));
    EXPECT_EQ(live.copy(), make({{0, 1000, "A"}, {2000, 3000, "C"}}));
    // An empty list clears the map, and the assignment after it shows that the map can be filled
    // again.
    live.assign({});
    EXPECT_TRUE(live.copy().empty());
    live.assign(intervals_from_timeline(timeline));
    EXPECT_EQ(live.copy(), make({{0, 1000, "A"}, {2000, 3000, "C"}}));
}

// A map kept by each revision's window holds what a rebuild from the whole timeline gives, through revisions that cut
// spans at either edge, fall inside one span, leave gaps, touch their neighbours or name no dominant speaker.
TEST(LiveSpeakerMapEdit, WindowOfEachRevisionKeepsTheRebuiltMap) {
    // Exposes the length the map remembers, so it can be compared as well as the intervals
    // themselves.
    auto longest_reach = [](const LiveSpeakerMap& live) {
        return live.read_reaching([](const Intervals&, uint64_t longest) { return longest; });
    };
    // Chosen by hand for the edges: revision 2 reaches into both spans of revision 1 and leaves
    // gaps around C, revision 3 empties a stretch inside C, and revision 4 begins exactly where
    // earlier content ends.
    std::vector<SpeakerTimelineRevision> revisions = {
        test::revision(1, 0, 3000, {test::span(0, 1000, {"A"}), test::span(1000, 3000, {"B"})}),
        test::revision(2, 500, 2500, {test::span(600, 900, {"C"})}),
        test::revision(3, 700, 800, {}),
        test::revision(4, 3000, 4000, {test::span(3000, 4000, {"A"})}),
        test::revision(5, 2000, 3500,
                       {test::raw_span(2000, 3000, {}, std::nullopt, 0.5f, EvidenceQuality::Mixed),
                        test::span(3000, 3500, {"B", "C"}, "C")}),
    };
    // The fixed seed repeats the engine's sequence on each run, so a failing revision number can
    // be reproduced.
    std::mt19937_64 rng(7);
    for (uint64_t n = 6; n <= 400; ++n) {
        revisions.push_back(test::random_revision(rng, n, 5000));
    }
    SpeakerTimeline timeline;
    LiveSpeakerMap windowed;
    LiveSpeakerMap rebuilt;
    for (auto& revision : revisions) {
        // Range and number are copied first because the revision is moved into the timeline below.
        const AudioRange range = revision.replace_range;
        const uint64_t number = revision.revision;
        ASSERT_TRUE(timeline.replace_range(std::move(revision)).has_value()) << number;
        // Must follow replace_range, since the window is read from the timeline as it stands after
        // the revision.
        windowed.assign_window(intervals_around(timeline, range.start_ms, range.end_ms));
        rebuilt.assign(intervals_from_timeline(timeline));
        ASSERT_EQ(windowed.copy(), rebuilt.copy()) << "revision " << number;
        // Greater is allowed: a remembered length that is too large only makes reads look further
        // back, while one that is too small would make them skip intervals that count.
        ASSERT_GE(longest_reach(windowed), longest_reach(rebuilt)) << "revision " << number;
    }
}

// One writer editing under the lock while a reader queries: readers must only ever see whole edits. Meant to run
// under ThreadSanitizer as well.
TEST(LiveSpeakerMapThreads, WriterAndReaderShareTheMap) {
    auto live = std::make_shared<LiveSpeakerMap>();
    std::atomic<bool> done{false};
    std::thread writer([live, &done] {
        for (uint64_t i = 0; i < 2000; ++i) {
            const uint64_t start = i * 1000;
            // Both changes share one edit, so they happen under one lock. Split in two, a reader
            // could see the interval before its middle is relabelled.
            live->edit([&](Intervals& m) {
                upsert_interval(m, start, start + 800, i % 2 ? "A" : "B");
                relabel_range(m, start + 200, start + 400, "C");
            });
            // Clears after each 500 edits, so readers also meet an empty map. The last clear comes
            // at i = 1999, the final pass.
            if (i % 500 == 499) {
                live->clear();
            }
        }
        done = true;
    });
    uint64_t reads = 0;
    // Keeps reading until the writer is done, but makes at least 100 reads in case the writer
    // finishes first.
    while (!done || reads < 100) {
        // The stride scatters the queries over the 2,000 × 1000 ms that the writer covers.
        const uint64_t t = (reads * 7919) % 2'000'000;
        (void)speaker_covering(*live, t);
        (void)speaker_near(*live, t, 300);
        (void)speaker_dominant_in_range(*live, t, t + 5000);
        (void)speaker_takeover_at_tail(*live, t, t + 5000, "A", 100, 500, 100);
        // After each whole edit the relabelled middle of an interval is "C", flanked by its own speaker.
        const Intervals copy = live->copy();
        // Walks a private copy, so the writer cannot change it during the loop.
        for (const auto& [start, interval] : copy) {
            if (interval.speaker_id == "C") {
                // Each edit relabels start + 200 to start + 400. Successive C stretches are only
                // 800 ms apart, so the length stays 200 only because the A or B pieces between
                // them prevent joining.
                ASSERT_EQ(interval.end_ms - start, 200u);
            }
        }
        ++reads;
    }
    // The writer refers to the local done flag, so it has to finish before this function returns.
    writer.join();
    EXPECT_TRUE(live->copy().empty() || latest_interval_end(*live).has_value());
}

}  // namespace
}  // namespace halvet::map
