/*
 * Checks the functions that merge a channel's runs into one timeline snapshot, one cannot-link
 * snapshot and the seed for the diarizer sidecar, without a ChannelManager. Small helpers build
 * captures and graphs in memory, and the tests pass them in run order. Merging renumbers
 * revisions, puts microphone ids in the mic- namespace and ties transcript turns to audio ranges;
 * the seed goes the other way and strips the prefix. Two tests compare the serialized text in
 * full, so a change in the stored format shows up here.
 */
#include "app/core/channel/combined_snapshots.h"

#include "diarization/tests/timeline_fixtures.h"
#include "diarization/timeline_codec.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using test::revision;
using test::span;

// Revisions go in one by one in the given order, and each must be accepted by the timeline. An
// empty list gives a capture whose timeline holds no revisions, which the tests use for a run that
// produced nothing.
SpeakerTimelineCapture capture_of(std::vector<SpeakerTimelineRevision> revisions, SegmentAudioRanges ranges = {}) {
    SpeakerTimeline timeline;
    for (auto& r : revisions) {
        EXPECT_TRUE(timeline.replace_range(std::move(r)));
    }
    // The fields after the range map stay null or empty; combining timelines has to work from the
    // timeline and the ranges alone.
    return SpeakerTimelineCapture{std::make_shared<LiveTimeline>(std::move(timeline)),
                                  std::make_shared<Locked<SegmentAudioRanges>>(std::move(ranges)), nullptr, nullptr,
                                  std::nullopt};
}

// The defaults suit graph_of: confidence 0.8 is above its minimum of 0.5, so two plain speaker ids
// give evidence. Any other number of usable ids gives only a decision without a pair.
CannotLinkCandidate candidate(std::vector<std::string> ids, std::string source = "diarizer",
                              AudioRange range = {1000, 2000}) {
    return CannotLinkCandidate{range, std::move(source),      std::move(ids),
                               0.8f,  EvidenceQuality::Mixed, IndependentCoactivity{}};
}

SharedCannotLinkGraph graph_of(const std::vector<CannotLinkCandidate>& candidates) {
    CannotLinkGraph graph;
    for (const auto& c : candidates) {
        // observe() returns true for an excluded candidate as well, such as one with three ids; it
        // is recorded as a decision but adds no evidence.
        EXPECT_TRUE(graph.observe(c, 0.5f));
    }
    return std::make_shared<Locked<CannotLinkGraph>>(std::move(graph));
}

// Keeps the snapshot's evidence order, so the comparisons also check sorting.
std::vector<SpeakerPair> pairs_of(const CannotLinkSnapshot& snapshot) {
    std::vector<SpeakerPair> pairs;
    for (const auto& e : snapshot.evidence) {
        pairs.push_back(e.pair);
    }
    return pairs;
}

TEST(ChannelSpeakerIds, MicrophoneRule) {
    struct Case {
        bool mic;
        std::optional<std::string> id;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {true, "spk-1", "mic-spk-1"}, {true, "mic-spk-1", "mic-spk-1"}, {true, std::nullopt, std::nullopt},
        {false, "spk-1", "spk-1"},    {true, "mic", "mic-mic"},  // only the four characters with the dash count
    };
    for (const Case& c : cases) {
        // A missing id stays missing and is not turned into a bare prefix; the system channel
        // leaves ids as they are.
        EXPECT_EQ(channel::namespaced_speaker_id(c.mic, c.id), c.expected) << c.id.value_or("(none)");
    }
    // Applying the rule twice must equal applying it once: "a" becomes "mic-a" and then stays so.
    EXPECT_EQ(channel::namespaced_mic_timeline_id(channel::namespaced_mic_timeline_id("a")), "mic-a");
}

TEST(ChannelSpeakerIds, MicrophoneSpans) {
    const auto spans = channel::namespace_mic_revision_spans(
        {span(0, 100, {"a", "mic-b"}, "a", 0.7f, EvidenceQuality::Mixed), span(100, 200, {}, std::nullopt, 0.4f)});
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 2u);
    // The dominant id is renamed together with the list, so it still names one of the span's
    // speakers.
    EXPECT_EQ((*spans)[0], span(0, 100, {"mic-a", "mic-b"}, "mic-a", 0.7f, EvidenceQuality::Mixed));
    EXPECT_EQ((*spans)[1], test::raw_span(100, 200, {}, std::nullopt, 0.4f, EvidenceQuality::Uncertain));

    // Speaker ids without a dominant one make the span invalid, and one such span rejects the
    // whole list although the first span is fine.
    const auto ids_without_dominant = test::raw_span(0, 100, {"a"}, std::nullopt, 0.9f, EvidenceQuality::Clean);
    EXPECT_FALSE(channel::namespace_mic_revision_spans({span(0, 50, {"a"}), ids_without_dominant}));
}

// The first run has revisions 1 and 4, the second 1, 2 and 3. Combined they become 1, 2 and then
// 3, 4, 5: the gap closes and the second run continues the count.
TEST(ChannelCombinedTimeline, RunsRenumberedAfterEachOther) {
    const std::vector<SpeakerTimelineCapture> captures = {
        capture_of({revision(1, 0, 100, {span(0, 100, {"a"})}), revision(4, 100, 200, {span(100, 200, {"b"})})}),
        capture_of({revision(1, 0, 50, {span(0, 50, {"c"})}), revision(2, 50, 90, {}),
                    revision(3, 90, 120, {span(90, 120, {"a"})})}),
    };
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        const auto combined = channel::combined_timeline_snapshot(kind, captures, {});
        ASSERT_TRUE(combined);
        ASSERT_EQ(combined->revisions.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(combined->revisions[i].revision, i + 1);
        }
        const std::string expected = kind == ChannelKind::Mic ? "mic-c" : "c";
        // Index 2 is the first revision of the second run, which shows that runs are joined in the
        // order passed and not sorted by time.
        EXPECT_EQ(combined->revisions[2].spans.at(0).dominant_speaker_id, expected);
    }
    // Runs without any revision give no snapshot, just as an empty list of runs does.
    EXPECT_FALSE(channel::combined_timeline_snapshot(ChannelKind::System, {capture_of({}), capture_of({})}, {}));
    EXPECT_FALSE(channel::combined_timeline_snapshot(ChannelKind::System, {}, {}));
}

TEST(ChannelCombinedTimeline, BoundTurnsTiedToTheirRun) {
    const std::vector<SpeakerTimelineCapture> captures = {
        capture_of({revision(1, 0, 100, {span(0, 100, {"a"})})},
                   {{{TranscriptSegmentation::Source, "seg-1"}, AudioRange{10, 60}}}),
        capture_of({revision(1, 0, 100, {span(0, 100, {"b"})})},
                   {{{TranscriptSegmentation::Translation, "seg-2"}, AudioRange{20, 80}},
                    {{TranscriptSegmentation::Source, "seg-2"}, AudioRange{30, 90}}}),
    };
    // A binding matches on key and segmentation together. Turn 8 takes the Translation range 20-80
    // and not the Source range 30-90 of the same key, and turn 10 finds nothing because seg-1
    // exists only as Source.
    const std::vector<TranscriptTurnBinding> bindings = {
        {"seg-1", 7, SegmentationMode::Source},
        {"seg-2", 8, SegmentationMode::Translation},
        {"seg-9", 9, SegmentationMode::Source},  // in no run's map
        {"seg-1", 10, SegmentationMode::Translation},
    };
    const auto combined = channel::combined_timeline_snapshot(ChannelKind::Mic, captures, bindings);
    ASSERT_TRUE(combined);
    const std::vector<TranscriptAssociation> expected = {
        {test::source_turn(7), {10, 60}},
        {test::translation_turn(8), {20, 80}},
    };
    EXPECT_EQ(combined->transcript_associations, expected);
}

TEST(ChannelCombinedTimeline, StoredBytes) {
    const std::vector<SpeakerTimelineCapture> captures = {
        capture_of(
            {revision(3, 0, 100, {span(0, 60, {"a", "mic-b"}, "a", 0.75f), span(60, 100, {}, std::nullopt, 0.5f)})},
            {{{TranscriptSegmentation::Source, "seg-1"}, AudioRange{0, 40}}}),
        capture_of({revision(1, 100, 200, {span(100, 200, {"c"}, std::nullopt, 0.25f)}, "final")}),
    };
    const auto combined =
        channel::combined_timeline_snapshot(ChannelKind::Mic, captures, {{"seg-1", 2, SegmentationMode::Source}});
    ASSERT_TRUE(combined);
    // Pins key order and spelling along with the values: a span without speakers writes its
    // dominant id as null instead of leaving the key out, and each revision keeps its own source.
    // The literal has to stay on one line, since a raw string would include any line break.
    EXPECT_EQ(
        timeline_codec::serialize(*combined),
        R"({"revisions":[{"revision":1,"replace_range":{"start_ms":0,"end_ms":100},"source":"live-diarizer","spans":[{"range":{"start_ms":0,"end_ms":60},"speaker_ids":["mic-a","mic-b"],"dominant_speaker_id":"mic-a","confidence":0.75,"evidence_quality":"mixed"},{"range":{"start_ms":60,"end_ms":100},"speaker_ids":[],"dominant_speaker_id":null,"confidence":0.5,"evidence_quality":"uncertain"}]},{"revision":2,"replace_range":{"start_ms":100,"end_ms":200},"source":"final","spans":[{"range":{"start_ms":100,"end_ms":200},"speaker_ids":["mic-c"],"dominant_speaker_id":"mic-c","confidence":0.25,"evidence_quality":"clean"}]}],"transcript_associations":[{"turn":{"segmentation":"source","sequence":2},"audio_range":{"start_ms":0,"end_ms":40}}]})");
}

TEST(ChannelCombinedCannotLink, MicrophoneNamespaceAndStoredBytes) {
    // The second candidate has three ids, of which only "3" is an ordinary speaker id, so it
    // yields a decision without a pair.
    const auto graph =
        graph_of({candidate({"3", "4"}), candidate({"unresolved-3", " ", "3"}, "halvet-track/system/x")});
    const auto combined = channel::combined_cannot_link_snapshot(ChannelKind::Mic, {graph});
    ASSERT_TRUE(combined);
    EXPECT_EQ(pairs_of(*combined), (std::vector<SpeakerPair>{{"mic-3", "mic-4"}}));
    ASSERT_EQ(combined->decisions.size(), 2u);
    EXPECT_EQ(combined->decisions[0].candidate.speaker_ids, (std::vector<std::string>{"mic-3", "mic-4"}));
    // The unresolved id and the blank one pass through without a prefix; only "3" is renamed.
    EXPECT_EQ(combined->decisions[1].candidate.speaker_ids, (std::vector<std::string>{"unresolved-3", " ", "mic-3"}));
    EXPECT_EQ(combined->decisions[1].candidate.source, "halvet-track/mic/x");
    // The established decision keeps its source "diarizer", while the excluded one has its source
    // moved to the mic track. The excluded decision stays in the output with a null pair and a
    // reason.
    EXPECT_EQ(
        cannot_link::write_snapshot(*combined),
        R"({"version":1,"evidence":[{"pair":{"first":"mic-3","second":"mic-4"},"source_range":{"start_ms":1000,"end_ms":2000},"source":"diarizer","confidence":0.8}],"decisions":[{"candidate":{"source_range":{"start_ms":1000,"end_ms":2000},"source":"diarizer","speaker_ids":["mic-3","mic-4"],"confidence":0.8,"evidence_quality":"mixed","integrity":{"kind":"independent"}},"pair":{"first":"mic-3","second":"mic-4"},"outcome":"established","reason":"trusted_independent_coactivity","minimum_confidence":0.5},{"candidate":{"source_range":{"start_ms":1000,"end_ms":2000},"source":"halvet-track/mic/x","speaker_ids":["unresolved-3"," ","mic-3"],"confidence":0.8,"evidence_quality":"mixed","integrity":{"kind":"independent"}},"pair":null,"outcome":"excluded","reason":"not_exactly_two_stable_speakers","minimum_confidence":0.5}]})");

    // Undoes the renaming: "mic-3" goes back to "3", and ids that never had the prefix are left
    // unchanged. The excluded decision is carried over too.
    const auto seed = channel::cannot_link_sidecar_seed(ChannelKind::Mic, *combined);
    ASSERT_TRUE(seed);
    EXPECT_EQ(pairs_of(*seed), (std::vector<SpeakerPair>{{"3", "4"}}));
    ASSERT_EQ(seed->decisions.size(), 2u);
    EXPECT_EQ(seed->decisions[1].candidate.speaker_ids, (std::vector<std::string>{"unresolved-3", " ", "3"}));
}

TEST(ChannelCombinedCannotLink, TrackPrefixOfReobservedDecisions) {
    struct Case {
        ChannelKind kind;
        std::string source;
        std::string expected;
    };
    // A track prefix of the other channel is replaced and not stacked, a source without one gains
    // it, and a matching one stays as it is.
    const Case cases[] = {
        {ChannelKind::Mic, "halvet-track/system/x", "halvet-track/mic/x"},
        {ChannelKind::Mic, "x", "halvet-track/mic/x"},
        {ChannelKind::Mic, "halvet-track/mic/x", "halvet-track/mic/x"},
        {ChannelKind::System, "halvet-track/mic/x", "halvet-track/system/x"},
    };
    for (const Case& c : cases) {
        const auto combined =
            channel::combined_cannot_link_snapshot(c.kind, {graph_of({candidate({"a", "b", "c"}, c.source)})});
        ASSERT_TRUE(combined) << c.source;
        ASSERT_EQ(combined->decisions.size(), 1u);
        EXPECT_EQ(combined->decisions[0].candidate.source, c.expected);
    }
}

TEST(ChannelCombinedCannotLink, RunsMergedAndEmptyGraphs) {
    const auto first = graph_of({candidate({"a", "b"})});
    // The first candidate repeats the one in the other run exactly and must merge into a single
    // evidence entry. The second is given as c, a and comes out as the ordered pair a, c; its
    // range 0-500 puts it before 1000-2000.
    const auto second = graph_of({candidate({"a", "b"}), candidate({"c", "a"}, "diarizer", {0, 500})});
    const auto combined = channel::combined_cannot_link_snapshot(ChannelKind::System, {first, second});
    ASSERT_TRUE(combined);
    // Canonical order: by range first.
    EXPECT_EQ(pairs_of(*combined), (std::vector<SpeakerPair>{{"a", "c"}, {"a", "b"}}));

    EXPECT_FALSE(channel::combined_cannot_link_snapshot(ChannelKind::System, {}));
    // Unlike the timeline, graphs that exist but hold nothing give an empty snapshot; only an
    // empty list of graphs gives none.
    const auto empty = channel::combined_cannot_link_snapshot(ChannelKind::Mic, {graph_of({}), graph_of({})});
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, CannotLinkSnapshot{});
}

TEST(ChannelCannotLinkSeed, KeepsOnlyTheChannelsOwnPairs) {
    // One pair with the prefix on both ids, one with it on a single id, one without it, and one
    // candidate that forms no pair.
    const auto stored = graph_of({candidate({"mic-a", "mic-b"}), candidate({"mic-a", "x"}), candidate({"x", "y"}),
                                  candidate({"a", "b", "c"})})
                            ->copy()
                            .snapshot();
    const auto mic = channel::cannot_link_sidecar_seed(ChannelKind::Mic, stored);
    ASSERT_TRUE(mic);
    EXPECT_EQ(pairs_of(*mic), (std::vector<SpeakerPair>{{"a", "b"}}));
    ASSERT_EQ(mic->decisions.size(), 2u);  // the own pair and the one without a pair
    EXPECT_FALSE(mic->decisions[1].pair);

    // The mixed pair of mic-a and x is in neither channel's seed. The candidate without a pair
    // belongs to no channel in particular, so both seeds keep it, which makes two decisions here
    // as well.
    const auto system = channel::cannot_link_sidecar_seed(ChannelKind::System, stored);
    ASSERT_TRUE(system);
    EXPECT_EQ(pairs_of(*system), (std::vector<SpeakerPair>{{"x", "y"}}));
    EXPECT_EQ(system->decisions.size(), 2u);

    // A stored decision the graph refuses (minimum confidence 1.5) gives no seed.
    auto refused = stored;
    // One refused decision discards the entire seed; it is not skipped while the rest goes
    // through.
    refused.decisions.back().minimum_confidence = 1.5f;
    EXPECT_FALSE(channel::cannot_link_sidecar_seed(ChannelKind::System, refused));
}

}  // namespace
}  // namespace halvet
