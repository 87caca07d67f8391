// The live rows whose text is divided among speakers: only final turns of the other side with two speakers or more,
// with a timeline association, a segment key and timing anchors.
#include "app/core/windows/main/live_view/live_text_ranges.h"

#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvet::windows::main {
namespace {

using test::revision;
using test::source_turn;
using test::span;

// Gives live_text_ranges five rows of which only the first meets every condition. Turn 2 has one
// speaker, turn 3 is the user's own, turn 4 has no segment key and turn 5 is still provisional.
// The anchors callback records the keys it is asked for, which shows that the other rows are
// turned away before any lookup.
TEST(LiveTextRanges, OnlyFinalPeerTurnsOfSeveralSpeakersWithTheirEvidence) {
    SpeakerTimelineSnapshot snapshot{{revision(1, 0, 4000, {span(0, 2000, {"spk-a"}), span(2000, 4000, {"spk-b"})})},
                                     {}};
    // All five turns get an association, so a missing one cannot be why a row is left out.
    for (std::uint32_t seq : {1U, 2U, 3U, 4U, 5U}) {
        snapshot.transcript_associations.push_back({source_turn(seq), {0, 4000}});
    }
    auto timeline = SpeakerTimeline::from_snapshot(snapshot);
    ASSERT_TRUE(timeline.has_value());

    const auto turn = [](std::uint32_t seq, std::vector<std::string> speakers) {
        return Turn{.seq = seq,
                    .speaker = "A",
                    .source_text = "first half second half",
                    .shown_speakers = speakers,
                    .display_state = 1};
    };
    LiveSet committed;
    committed.turns = {turn(1, {"A", "B"}), turn(2, {"A"}), turn(3, {"A", "B"}), turn(4, {"A", "B"})};
    // The list is shorter than the turns, so index 3 lies past its end.
    committed.segment_keys = {"k1", "k2", "k3"};  // turn 4 has no key
    committed.turns[2].role = Role::Me;
    committed.turns[2].self = true;
    Turn partial = turn(5, {"A", "B"});
    partial.provisional = true;
    // Copied after turn 3 was made the user's own, so the row carries that role too.
    std::vector<Turn> rows = committed.turns;
    rows.push_back(partial);

    std::vector<std::string> asked;
    LiveTextRangeSources sources{.timeline = &*timeline,
                                 .committed = &committed,
                                 .anchors = [&](const std::string& key) -> std::optional<TurnTimingAnchors> {
                                     asked.push_back(key);
                                     // "first half " is 11 characters long and the whole text 22,
                                     // so the first anchor falls where the speaker changes at
                                     // 2000.
                                     return TurnTimingAnchors{{{2000, 11}, {4000, 22}}};
                                 },
                                 .label_of = [](std::string_view id) -> std::optional<std::string> {
                                     if (id == "spk-a") {
                                         return "A";
                                     }
                                     return std::nullopt;  // spk-b has no entry in the speaker map
                                 }};
    const auto ranges = live_text_ranges(sources, rows);
    ASSERT_EQ(ranges.size(), 1u);
    // The key is the turn's seq. Row 1 would be turn 2, which has a single speaker.
    ASSERT_TRUE(ranges.contains(1));
    EXPECT_EQ(asked, std::vector<std::string>{"k1"});
    // The turn shows "B" among its speakers, but spk-b resolves to no label, so no ranges are
    // filed under it.
    EXPECT_FALSE(ranges.at(1).by_label.contains("B"));

    sources.timeline = nullptr;
    EXPECT_TRUE(live_text_ranges(sources, rows).empty());
}

}  // namespace
}  // namespace halvet::windows::main
