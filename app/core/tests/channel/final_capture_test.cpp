/*
 * Checks how the handle on a session's speaker runs becomes one snapshot: it waits for the
 * diarizers to exit, merges their timelines and learning decisions, and passes on an alias
 * proposal under narrow conditions. run() builds one capture, capture_of() wraps several with an
 * audio fingerprint, and the tests call wait_and_snapshot with a time limit. The runs are held
 * through shared pointers, so a timeline can still change after the handle is made and the
 * snapshot reflects it. The last test gets its handle from a ChannelManager instead of the
 * helpers.
 */
#include "app/core/channel/channel_manager.h"
#include "app/core/channel/final_reconciliation_capture.h"
#include "app/core/testing/channel_rig.h"
#include "diarization/tests/timeline_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
using test::revision;
using test::span;

const AcousticAliasBackfillProposal kProposal{.source_acoustic_fingerprint = "fp-1"};

// Two calls with the same start and weight give equal decisions, which the duplicate check relies
// on; a different weight alone makes them differ.
LearningDecision decision(uint64_t start, float weight) {
    return LearningDecision{.range = {start, start + 500}, .speaker_ids = {"spk-1"}, .learning_weight = weight};
}

// One run: a timeline with one revision, its completion (none for a restored run) and a proposal slot.
SpeakerTimelineCapture run(std::optional<DiarizerCompletion> completion, std::vector<LearningDecision> decisions = {},
                           bool with_proposal = true) {
    SpeakerTimeline timeline;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A refused
    // revision would also upset the revision counts checked later.
    EXPECT_TRUE(timeline.replace_range(revision(1, 0, 100, {span(0, 100, {"spk-1"})})));
    // Initialised by position: timeline, segment audio ranges, decisions, proposal slot,
    // completion. Without a proposal the slot itself is null, not a slot holding an empty
    // optional.
    return SpeakerTimelineCapture{
        std::make_shared<LiveTimeline>(std::move(timeline)), std::make_shared<Locked<SegmentAudioRanges>>(),
        std::make_shared<Locked<std::vector<LearningDecision>>>(std::move(decisions)),
        with_proposal ? std::make_shared<Locked<std::optional<AcousticAliasBackfillProposal>>>(kProposal) : nullptr,
        std::move(completion)};
}

DiarizerCompletion exited(DiarizerExit exit) {
    DiarizerCompletion completion;
    completion.store(exit);
    return completion;
}

const DiarizerExit kSuccess{0, true};

FinalSessionReconciliationCapture capture_of(ChannelKind kind, std::vector<SpeakerTimelineCapture> captures) {
    auto fingerprint = std::make_shared<DiarizerAudioFingerprint>();
    const std::uint8_t bytes[] = {1, 2, 3};
    // The digest covers these three bytes, so the test compares a digest of real input.
    fingerprint->update(bytes);
    return FinalSessionReconciliationCapture{std::move(captures), {}, {}, std::move(fingerprint), kind};
}

TEST(FinalSessionCapture, FinishedOnlyWhenEveryAwaitedRunSucceeded) {
    struct Case {
        const char* name;
        ChannelKind kind;
        std::vector<std::optional<DiarizerExit>> exits;  // per run; none: a restored run without completion
        bool finished;
        bool alias;
    };
    // The alias proposal survives only for a single system run that succeeded. Two successful runs
    // drop it although both carry one, and so does the microphone. A restored run counts as
    // finished because there is no exit to await.
    const Case cases[] = {
        {"one system run exited", ChannelKind::System, {kSuccess}, true, true},
        {"microphone", ChannelKind::Mic, {kSuccess}, true, false},
        {"two runs", ChannelKind::System, {kSuccess, kSuccess}, true, false},
        {"exit code 3", ChannelKind::System, {DiarizerExit{3, false}}, false, false},
        {"signal", ChannelKind::System, {DiarizerExit{std::nullopt, false}}, false, false},
        {"restored only", ChannelKind::System, {std::nullopt}, true, false},
    };
    for (const Case& c : cases) {
        std::vector<SpeakerTimelineCapture> runs;
        for (const auto& exit : c.exits) {
            // A restored run has no completion and no proposal slot.
            runs.push_back(exit ? run(exited(*exit)) : run(std::nullopt, {}, false));
        }
        const auto snapshot = capture_of(c.kind, std::move(runs)).wait_and_snapshot(1h);  // none of them waits
        ASSERT_TRUE(snapshot) << c.name;
        EXPECT_EQ(snapshot->diarizer_finished, c.finished) << c.name;
        EXPECT_EQ(snapshot->alias_proposal.has_value(), c.alias) << c.name;
        EXPECT_EQ(snapshot->kind, c.kind) << c.name;
        // Each run brings one revision, and a failed diarizer does not remove its run's timeline:
        // the exit code 3 case still counts 1.
        EXPECT_EQ(snapshot->timeline.revisions.size(), c.exits.size()) << c.name;
    }
}

TEST(FinalSessionCapture, WaitsForAnotherThreadUnderOneDeadline) {
    DiarizerCompletion late;
    // Copies of a completion share one state: the thread stores through its own copy and the
    // handle sees it. The store may land before or during the wait, and both must end it.
    std::thread exiting([late] { late.store(kSuccess); });
    const auto snapshot = capture_of(ChannelKind::System, {run(late)}).wait_and_snapshot(1h);
    exiting.join();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->diarizer_finished);
    EXPECT_EQ(snapshot->alias_proposal, kProposal);

    // Never exits: the short limit runs out, the snapshot is taken anyway without the proposal.
    const auto stuck = capture_of(ChannelKind::System, {run(DiarizerCompletion{})}).wait_and_snapshot(30ms);
    ASSERT_TRUE(stuck);
    EXPECT_FALSE(stuck->diarizer_finished);
    EXPECT_FALSE(stuck->alias_proposal);
}

TEST(FinalSessionCapture, DecisionsOnceAndTheFingerprintDigest) {
    const float weight = 0.3f;
    // Four decisions over two runs, three of them equal: the snapshot keeps one of the three and
    // the 0.4 one, in the order first met.
    auto capture = capture_of(ChannelKind::Mic, {run(exited(kSuccess), {decision(0, weight), decision(0, weight)}),
                                                 run(exited(kSuccess), {decision(0, weight), decision(0, 0.4f)})});
    // A zero limit is enough because both exits are already stored.
    const auto snapshot = capture.wait_and_snapshot(0ms);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->learning_decisions, (std::vector<LearningDecision>{decision(0, weight), decision(0, 0.4f)}));
    EXPECT_EQ(snapshot->audio_fingerprint, capture.audio_fingerprint->digest());
    EXPECT_EQ(snapshot->audio_fingerprint.size(), 64u);
    EXPECT_EQ(snapshot->cannot_link, CannotLinkSnapshot{});

    // Writes after the handle was taken are seen.
    ASSERT_TRUE(capture.captures[0].timeline->with(
        [](SpeakerTimeline& t) { return t.replace_range(revision(2, 100, 200, {span(100, 200, {"spk-2"})})); }));
    // One revision from each of the two runs plus the one just added make 3. The same handle can
    // be snapshotted again, since the first call did not use it up.
    EXPECT_EQ(capture.wait_and_snapshot(0ms)->timeline.revisions.size(), 3u);

    // A handle whose only run has a timeline without revisions gives no snapshot at all, rather
    // than an empty one.
    const auto empty = capture_of(ChannelKind::Mic, {SpeakerTimelineCapture{
                                                        std::make_shared<LiveTimeline>(),
                                                        std::make_shared<Locked<SegmentAudioRanges>>(),
                                                        nullptr,
                                                        nullptr,
                                                        std::nullopt,
                                                    }});
    EXPECT_FALSE(empty.wait_and_snapshot(0ms));
}

TEST(FinalSessionCapture, TakenFromTheChannel) {
    test::ChannelRig rig;
    ChannelManager manager(ChannelKind::System, rig.seams());
    // Before any timeline exists the manager has no handle to give.
    EXPECT_FALSE(manager.final_session_reconciliation_capture({}));

    // A restored timeline has no diarizer behind it, so the snapshot below reports finished
    // without waiting out its hour.
    manager.restore_speaker_timeline_session(SpeakerTimelineSnapshot{{revision(1, 0, 100, {span(0, 100, {"a"})})}, {}});
    const auto capture = manager.final_session_reconciliation_capture({{"seg-1", 1, SegmentationMode::Source}});
    ASSERT_TRUE(capture);
    manager.reset_speaker_timeline_session();  // the handle keeps what it holds
    const auto snapshot = capture->wait_and_snapshot(1h);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->diarizer_finished);
    EXPECT_FALSE(snapshot->alias_proposal);
    EXPECT_EQ(snapshot->timeline.revisions.size(), 1u);
    EXPECT_EQ(capture->bindings.size(), 1u);
}

}  // namespace
}  // namespace halvet
