/*
 * Drives a ChannelManager built on a test rig's seams and checks the speaker data it hands out:
 * timeline deltas and snapshots, cannot-link data, timing anchors and identity suggestions. A test
 * calls make(), usually restart() to open a diarized run, writes into that run's shared objects as
 * a diarizer would, then pulls through the manager. The cursor passed to each delta pull carries
 * the reader's position between calls, across archived runs and until a session reset. The restore
 * tests feed stored snapshots in instead, and check what is kept and what is refused.
 */
#include "app/core/channel/channel_manager.h"
#include "app/core/testing/channel_rig.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvet {
namespace {

using test::revision;
using test::span;

constexpr const char* kSpace = "campplus-zhen-192";

class ChannelSpeakerStateTest : public ::testing::Test {
protected:
    // Replaces the manager, so a reference from an earlier call dangles afterwards; the test that
    // loops over both channel kinds takes a new one in each pass.
    ChannelManager& make(ChannelKind kind) {
        manager = std::make_unique<ChannelManager>(kind, rig.seams());
        return *manager;
    }
    // Closes any run and starts a new diarized one.
    void restart() {
        // Tests call restart() straight after make(), so close() also has to work when no run is
        // open.
        manager->close();
        StartSpec request{.kind = manager->kind(), .target_lang = "en-US", .diarizer_engine = "cluster"};
        request.diarize = true;
        // ASSERT_* may only be used in a function returning void, and a failure leaves this helper
        // alone; the calling test continues.
        ASSERT_TRUE(manager->start_listen(request));
        ASSERT_NE(manager->speaker_timeline(), nullptr);
    }
    // with() passes replace_range's result back out of the lambda, so a revision the timeline
    // refuses fails the test at the point of writing.
    void add(SpeakerTimelineRevision r) {
        EXPECT_TRUE(manager->speaker_timeline()->with([&](SpeakerTimeline& t) { return t.replace_range(r); }));
    }
    // Revision n covers n*100 to n*100+100 ms with the single speaker spk-1: add_revisions(1, 3)
    // writes 100-200, 200-300 and 300-400. Numbers are local to the run, so a new run begins at 1
    // again.
    void add_revisions(uint64_t first, uint64_t count) {
        for (uint64_t n = first; n < first + count; ++n) {
            add(revision(n, n * 100, n * 100 + 100, {span(n * 100, n * 100 + 100, {"spk-1"})}));
        }
    }
    // Keeps the delivered order, so comparisons against the result check sequence as well as
    // content.
    static std::vector<uint64_t> numbers(const SpeakerTimelineDelta& delta) {
        std::vector<uint64_t> out;
        for (const auto& r : delta.revisions) {
            out.push_back(r.revision);
        }
        return out;
    }

    // Declared before the manager so that it is destroyed after it; the manager is built from this
    // rig's seams.
    test::ChannelRig rig;
    std::unique_ptr<ChannelManager> manager;
};

TEST_F(ChannelSpeakerStateTest, ChannelWithoutAnyRunHasNothingToTell) {
    ChannelManager& m = make(ChannelKind::System);
    SpeakerTimelineCursor cursor;
    EXPECT_TRUE(m.timeline_captures().empty());
    EXPECT_FALSE(m.speaker_timeline_delta({}, cursor));
    // A pull that yields nothing must not mark the cursor as belonging to a channel.
    EXPECT_FALSE(cursor.channel);
    EXPECT_FALSE(m.speaker_timeline_snapshot({}));
    EXPECT_FALSE(m.speaker_cannot_link_snapshot());
    EXPECT_FALSE(m.speaker_cannot_link_sidecar_seed());
    EXPECT_FALSE(m.transcript_timing_anchors(TranscriptSegmentation::Source, "seg-1"));
}

TEST_F(ChannelSpeakerStateTest, CursorFollowsRunsAndRestartsAfterAReset) {
    ChannelManager& m = make(ChannelKind::System);
    restart();
    add_revisions(1, 3);
    m.segment_audio_ranges()->with([](SegmentAudioRanges& ranges) {
        ranges[{TranscriptSegmentation::Source, "seg-1"}] = AudioRange{100, 180};
    });
    // Both bindings name seg-1, but the range above is stored under Source only. Turn 4 therefore
    // gets 100-180 and the Translation turn 5 gets no association.
    const std::vector<TranscriptTurnBinding> bindings = {{"seg-1", 4, SegmentationMode::Source},
                                                         {"seg-1", 5, SegmentationMode::Translation}};
    const std::vector<TranscriptAssociation> bound = {{test::source_turn(4), {100, 180}}};

    SpeakerTimelineCursor cursor;
    auto delta = m.speaker_timeline_delta(bindings, cursor);
    ASSERT_TRUE(delta);
    EXPECT_EQ(numbers(*delta), (std::vector<uint64_t>{1, 2, 3}));
    // A cursor that has never been used is told to reset, so the reader discards whatever it held
    // before applying the revisions.
    EXPECT_TRUE(delta->reset);
    EXPECT_EQ(delta->associations, bound);
    EXPECT_EQ(cursor.channel, ChannelKind::System);

    // With nothing new written, the revisions are empty but the associations come again in full:
    // they are resolved from the bindings on every pull, not tracked by the cursor.
    delta = m.speaker_timeline_delta(bindings, cursor);
    ASSERT_TRUE(delta);
    EXPECT_TRUE(delta->revisions.empty());
    EXPECT_FALSE(delta->reset);
    EXPECT_EQ(delta->associations, bound);

    // A restart archives the run; the new run's revisions are numbered after the delivered ones.
    restart();
    add_revisions(1, 2);
    delta = m.speaker_timeline_delta(bindings, cursor);
    ASSERT_TRUE(delta);
    // Three revisions were delivered from the archived run, so the new run's 1 and 2 arrive as
    // 3+1=4 and 3+2=5, and the reader needs no reset.
    EXPECT_EQ(numbers(*delta), (std::vector<uint64_t>{4, 5}));
    EXPECT_FALSE(delta->reset);
    EXPECT_EQ(delta->associations, bound);  // the new run's map holds nothing for the binding

    // After a reset the old cursor starts over, whatever address the new timeline has.
    m.reset_speaker_timeline_session();
    // The pull after the reset finds no run and must leave capture_ids alone; the cursor still
    // refers to the dropped runs when the next one starts.
    SpeakerTimelineCursor untouched = cursor;
    EXPECT_FALSE(m.speaker_timeline_delta(bindings, cursor));
    EXPECT_EQ(cursor.capture_ids, untouched.capture_ids);
    restart();
    add_revisions(1, 1);
    delta = m.speaker_timeline_delta(bindings, cursor);
    ASSERT_TRUE(delta);
    EXPECT_TRUE(delta->reset);
    // Runs from before the reset no longer count towards the numbering, so this is 1 and not 6.
    // The range of seg-1 went with them, which leaves the associations empty.
    EXPECT_EQ(numbers(*delta), (std::vector<uint64_t>{1}));
    EXPECT_TRUE(delta->associations.empty());

    // A cursor of the other channel starts over too.
    SpeakerTimelineCursor foreign = cursor;
    // Only the channel differs from a cursor that is fully up to date, so the reset below can come
    // from nothing else.
    foreign.channel = ChannelKind::Mic;
    delta = m.speaker_timeline_delta({}, foreign);
    ASSERT_TRUE(delta);
    EXPECT_TRUE(delta->reset);
}

TEST_F(ChannelSpeakerStateTest, MicrophoneRevisionsAreNamespaced) {
    ChannelManager& m = make(ChannelKind::Mic);
    restart();
    // Covers an id without the prefix, one that already has it and must not get a second, and a
    // span with no speakers, which has to come out as Uncertain.
    add(revision(1, 0, 200, {span(0, 100, {"spk-1", "mic-spk-2"}), span(100, 200, {})}));
    SpeakerTimelineCursor cursor;
    auto delta = m.speaker_timeline_delta({}, cursor);
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->revisions.at(0).spans.at(0).speaker_ids, (std::vector<std::string>{"mic-spk-1", "mic-spk-2"}));
    EXPECT_EQ(delta->revisions.at(0).spans.at(0).dominant_speaker_id, "mic-spk-1");
    EXPECT_EQ(delta->revisions.at(0).spans.at(1).evidence_quality, EvidenceQuality::Uncertain);
    const auto snapshot = m.speaker_timeline_snapshot({});
    ASSERT_TRUE(snapshot);
    // The delta and the snapshot must agree on the renamed spans, or a reader would see different
    // speaker ids depending on how it asked.
    EXPECT_EQ(snapshot->revisions.at(0).spans, delta->revisions.at(0).spans);
}

// The diarizer's reader thread writes while the UI thread pulls; every revision arrives once, in order.
TEST_F(ChannelSpeakerStateTest, PullsWhileTheDiarizerWrites) {
    ChannelManager& m = make(ChannelKind::Mic);
    restart();
    constexpr uint64_t kRevisions = 300;
    const SharedTimeline timeline = m.speaker_timeline();
    const SharedCannotLinkGraph graph = m.cannot_link_graph();
    // The writer captures its own copies of the shared handles, so it never calls into the manager
    // that this thread is reading.
    std::thread writer([timeline, graph] {
        for (uint64_t n = 1; n <= kRevisions; ++n) {
            EXPECT_TRUE(timeline->with([n](SpeakerTimeline& t) {
                return t.replace_range(revision(n, n * 10, n * 10 + 10, {span(n * 10, n * 10 + 10, {"spk-1"})}));
            }));
            EXPECT_TRUE(graph->with([n](CannotLinkGraph& g) {
                // The pair and source are the same each time but the range moves with n, so every
                // observation leaves its own evidence entry. Confidence 0.8 clears the minimum of
                // 0.5.
                return g.observe(
                    CannotLinkCandidate{{n * 10, n * 10 + 10}, "d", {"a", "b"}, 0.8f, EvidenceQuality::Mixed, {}},
                    0.5f);
            }));
        }
    });
    SpeakerTimelineCursor cursor;
    std::vector<uint64_t> seen;
    while (seen.size() < kRevisions) {
        if (auto delta = m.speaker_timeline_delta({}, cursor)) {
            // A reset is acceptable only before the first revision has arrived; a later one would
            // mean the cursor lost its place while the run was being written.
            ASSERT_FALSE(delta->reset && !seen.empty());
            for (const auto& r : delta->revisions) {
                seen.push_back(r.revision);
                ASSERT_EQ(r.spans.at(0).dominant_speaker_id, "mic-spk-1");
            }
        }
        (void)m.speaker_timeline_snapshot({});
        (void)m.speaker_cannot_link_sidecar_seed();
        std::this_thread::yield();
    }
    // The writer updates the timeline before the graph, so the loop can end with revision 300 seen
    // and its observation still pending. Joining first makes the evidence count below exact.
    writer.join();
    for (uint64_t i = 0; i < kRevisions; ++i) {
        ASSERT_EQ(seen[i], i + 1);
    }
    const auto seed = m.speaker_cannot_link_sidecar_seed();
    ASSERT_TRUE(seed);
    EXPECT_EQ(seed->evidence.size(), kRevisions);
    // The seed carries the diarizer's own ids, without the mic- prefix that this channel's
    // timeline revisions show.
    EXPECT_EQ(seed->evidence.front().pair, (SpeakerPair{"a", "b"}));
}

TEST_F(ChannelSpeakerStateTest, RestoredTimelineIsAnEarlierRun) {
    ChannelManager& m = make(ChannelKind::System);
    SpeakerTimelineSnapshot stored{{revision(1, 0, 100, {span(0, 100, {"a"})}), revision(2, 100, 200, {})},
                                   {{test::source_turn(1), {0, 50}}}};
    m.restore_speaker_timeline_session(stored);
    ASSERT_EQ(m.timeline_captures().size(), 1u);
    // A restored capture has no diarizer behind it, hence no completion.
    EXPECT_FALSE(m.timeline_captures()[0].diarizer_completion);

    restart();
    add_revisions(1, 1);
    SpeakerTimelineCursor cursor;
    auto delta = m.speaker_timeline_delta({}, cursor);
    ASSERT_TRUE(delta);
    // The stored revisions 1 and 2 come first, and the live run's revision 1 follows as 3.
    EXPECT_EQ(numbers(*delta), (std::vector<uint64_t>{1, 2, 3}));
    // No bindings were passed, so this association can only come from the stored snapshot itself.
    EXPECT_EQ(delta->associations, stored.transcript_associations);
    const auto snapshot = m.speaker_timeline_snapshot({});
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->revisions.size(), 3u);

    // Turn 1 now has two ranges, 0-50 and 60-90. Such a snapshot is refused as a whole, and the
    // captures held until then are gone too.
    auto duplicated = stored;
    duplicated.transcript_associations.push_back({test::source_turn(1), {60, 90}});
    m.restore_speaker_timeline_session(duplicated);
    EXPECT_TRUE(m.timeline_captures().empty());
}

TEST_F(ChannelSpeakerStateTest, TimingAnchorsByStreamAndKey) {
    ChannelManager& m = make(ChannelKind::System);
    const TurnTimingAnchors anchors{{{1000, 3}, {1500, 9}}};
    // No run has been started here: the anchors can be written and read without one. A lookup has
    // to match both the segmentation and the key.
    m.timing_anchors()->with([&](TimingAnchorMap& map) { map[{TranscriptSegmentation::Source, "seg-1"}] = anchors; });
    EXPECT_EQ(m.transcript_timing_anchors(TranscriptSegmentation::Source, "seg-1"), anchors);
    EXPECT_FALSE(m.transcript_timing_anchors(TranscriptSegmentation::Translation, "seg-1"));
    EXPECT_FALSE(m.transcript_timing_anchors(TranscriptSegmentation::Source, "seg-2"));
    m.reset_speaker_timeline_session();
    EXPECT_FALSE(m.transcript_timing_anchors(TranscriptSegmentation::Source, "seg-1"));
}

TEST_F(ChannelSpeakerStateTest, IdentitySuggestionsInTheChannelsIdSpace) {
    const auto observation = [](std::string id, AudioRange range, std::string speaker) {
        return VoiceprintObservation{std::move(id), std::move(speaker), range, AcousticEvidence::CleanSingle, kSpace};
    };
    // The speaker id appears in the suggestion and again in each observation; both places have to
    // be renamed together for the microphone.
    const IdentitySuggestionRevision suggestions{
        3,
        kSpace,
        {IdentitySuggestion{7,
                            "spk-2",
                            kSpace,
                            0.8f,
                            {observation("o1", {0, 1000}, "spk-2"), observation("o2", {1000, 2500}, "spk-2")}}}};
    for (ChannelKind kind : {ChannelKind::Mic, ChannelKind::System}) {
        ChannelManager& m = make(kind);
        EXPECT_FALSE(m.speaker_identity_suggestions());
        restart();
        EXPECT_FALSE(m.speaker_identity_suggestions());  // an empty slot
        m.identity_suggestions()->set(suggestions);
        const auto seen = m.speaker_identity_suggestions();
        ASSERT_TRUE(seen);
        const std::string expected = kind == ChannelKind::Mic ? "mic-spk-2" : "spk-2";
        EXPECT_EQ(seen->suggestions.at(0).speaker_id, expected);
        EXPECT_EQ(seen->suggestions.at(0).evidence.at(1).speaker_id, expected);

        auto broken = suggestions;
        // A similarity of 1.5 makes the pull return nothing; the valid revision set earlier does
        // not stand in for it.
        broken.suggestions[0].similarity = 1.5f;
        m.identity_suggestions()->set(broken);
        EXPECT_FALSE(m.speaker_identity_suggestions());
        manager->close();
    }
}

TEST_F(ChannelSpeakerStateTest, CannotLinkRestoreAndSeed) {
    ChannelManager& m = make(ChannelKind::System);
    CannotLinkGraph graph;
    // One id has the microphone prefix and the other has not, so this pair does not belong wholly
    // to the system channel. The snapshot keeps it, and the seed below leaves it out.
    const CannotLinkCandidate foreign{{0, 1000}, "d", {"mic-a", "x"}, 0.8f, EvidenceQuality::Mixed, {}};
    const CannotLinkCandidate own{{0, 1000}, "d", {"x", "y"}, 0.8f, EvidenceQuality::Mixed, {}};
    ASSERT_TRUE(graph.observe(foreign, 0.5f));
    ASSERT_TRUE(graph.observe(own, 0.5f));
    m.restore_speaker_cannot_link_session(graph.snapshot());
    const auto combined = m.speaker_cannot_link_snapshot();
    ASSERT_TRUE(combined);
    EXPECT_EQ(combined->evidence.size(), 2u);
    const auto seed = m.speaker_cannot_link_sidecar_seed();
    ASSERT_TRUE(seed);
    ASSERT_EQ(seed->evidence.size(), 1u);
    EXPECT_EQ(seed->evidence[0].pair, (SpeakerPair{"x", "y"}));

    auto unsupported = graph.snapshot();
    // An unknown version is refused, and the session restored above is dropped as well, so both
    // reads return nothing.
    unsupported.version = 99;
    m.restore_speaker_cannot_link_session(unsupported);
    EXPECT_FALSE(m.speaker_cannot_link_snapshot());
    EXPECT_FALSE(m.speaker_cannot_link_sidecar_seed());
}

}  // namespace
}  // namespace halvet
