/*
 * Checks how transcript segments are given a speaker from a live map of who spoke when, and how
 * that answer is revised as the map fills in. A test writes the map, feeds a segment through
 * on_partial, on_final and after_final in that order, then calls tick() to run the delayed work.
 * Immediate answers come back as return values, later ones as SpeakerRelabel events, and timing
 * anchors and audio ranges land in maps shared with the fixture. Segment times are passed in by
 * hand, while waits and expiries follow the test runtime's clock, which moves when a test advances
 * it.
 */
#include "app/core/channel/speaker_attribution.h"

#include "base/rt/channel.h"
#include "base/rt/test_runtime.h"
#include "model-sdk/queued_session.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
using Relabel = runtime_event::SpeakerRelabel;
using Speaker = std::optional<std::string>;

constexpr std::uint64_t kS = 100'000;  // where the test segments start, in the map's time base

// A provider session that counts the boundaries it is asked for.
class BoundaryCountingSession final : public QueuedSession {
public:
    // Keeps the writer's sender and the events' receiver. The opposite halves are destroyed with
    // the by-value parameters, so this session can count boundaries but has no working peer.
    BoundaryCountingSession(rt::Channel<WriterCmd> writer, rt::Channel<TranslateEvent> events,
                            std::shared_ptr<std::atomic<int>> boundaries)
        : QueuedSession(std::move(writer.sender), std::move(events.receiver)), m_boundaries(std::move(boundaries)) {}
    void request_segment_boundary() override { ++*m_boundaries; }

private:
    // Shared with the test, because the session itself disappears into a slot.
    std::shared_ptr<std::atomic<int>> m_boundaries;
};

class SpeakerAttributionTest : public ::testing::Test {
protected:
    struct Options {
        std::string label = "mic";
        bool with_map = true;
        // Three situations differ here: no slot at all, a slot holding no session, and a slot with
        // a session.
        std::optional<SessionSlot> session;
    };

    // The result holds plain pointers to the fixture's clock and log and shares its map, anchors,
    // ranges and event channel. It must not outlive the fixture, and instances made in one test
    // see each other's recorded ranges.
    SpeakerAttribution make(Options options) {
        return SpeakerAttribution(SpeakerAttributionSetup{
            .label = std::move(options.label),
            .intervals = options.with_map ? live : nullptr,
            .timing_anchors = anchors,
            .segment_audio_ranges = ranges,
            .session = std::move(options.session),
            .events = events.sender,
            .clock = &runtime.clock(),
            .log = &log,
        });
    }
    SpeakerAttribution make() { return make(Options{}); }

    // The whole map: (start, end, speaker) each.
    void set_map(const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::string>>& intervals) {
        map::Intervals replaced;
        for (const auto& [start, end, id] : intervals) {
            replaced.insert_or_assign(start, map::SpeakerInterval{end, id});
        }
        live->replace(std::move(replaced));
    }

    // Runs the tick coroutine to its end on the test runtime. A failed ASSERT is recorded but
    // returns from this helper only.
    void tick(SpeakerAttribution& speakers) { ASSERT_TRUE(runtime.block_on(speakers.tick()).has_value()); }

    std::uint64_t wall() { return static_cast<std::uint64_t>(runtime.clock().unix_ms()); }

    // Empties the event queue, so a second call reports only what was sent since the first. An
    // event of another type makes std::get throw.
    std::vector<Relabel> relabels() {
        std::vector<Relabel> out;
        while (auto event = events.receiver.try_recv()) {
            out.push_back(std::get<Relabel>(event->value));
        }
        return out;
    }

    // A segment without a recorded range makes at() throw, so tests that expect none look at a
    // copy of the map instead.
    AudioRange range_of(TranscriptSegmentation segmentation, const std::string& key) {
        return ranges->read([&](const SegmentAudioRanges& all) { return all.at({segmentation, key}); });
    }

    rt::TestRuntime runtime;
    map::SharedLiveSpeakerMap live = std::make_shared<map::LiveSpeakerMap>();
    SharedTimingAnchors anchors = std::make_shared<Locked<TimingAnchorMap>>();
    SharedSegmentAudioRanges ranges = std::make_shared<Locked<SegmentAudioRanges>>();
    rt::Channel<RuntimeEvent> events = rt::channel<RuntimeEvent>();
    testing::RecordingLogSink log;
};

// The lead is counted from the segment's start at kS. Coverage up to kS + 1199 is one millisecond
// short and shows nobody; kS + 1200 locks A. The label decides the shown form: "mic" gives
// "mic-A", while "system" leaves the plain id.
TEST_F(SpeakerAttributionTest, APartialShowsTheSpeakerOnceTheFirst1200MsAreCoveredAndKeepsIt) {
    struct Case {
        std::string label;
        Speaker locked;
    };
    for (const auto& c : {Case{"mic", "mic-A"}, Case{"system", "A"}}) {
        auto speakers = make({.label = c.label});
        set_map({{kS, kS + 1000, "A"}});
        EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k1", kS, "hi"), std::nullopt);
        EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k1", kS + 1100, "hi there"), std::nullopt);
        set_map({{kS, kS + 1199, "A"}});
        EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k1", kS + 1150, "hi there"), std::nullopt);
        set_map({{kS, kS + 1200, "A"}});
        EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k1", kS + 1300, "hi there you"), c.locked);
        // B dominates the segment by now, but the lock holds.
        set_map({{kS, kS + 1200, "A"}, {kS + 1200, kS + 6000, "B"}});
        EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k1", kS + 6000, "hi there you all"), c.locked);
        EXPECT_EQ(speakers.track(SegmentationMode::Source).locked_speaker, "A") << "raw ids in the track";
        EXPECT_EQ(speakers.track(SegmentationMode::Source).first_speaker, "A");
        // Source and translation have separate tracks; feeding one leaves the other at its
        // defaults.
        EXPECT_EQ(speakers.track(SegmentationMode::Translation), SegmentTrack{});
    }
}

TEST_F(SpeakerAttributionTest, ALockThatFindsNoSpeakerInTheSegmentIsTriedAgain) {
    auto speakers = make();
    // Covered well past the lead, but nobody speaks inside the segment yet.
    set_map({{kS + 1300, kS + 1400, "C"}});
    EXPECT_EQ(speakers.on_partial(SegmentationMode::Translation, "k", kS, "a"), std::nullopt);
    // The map reaches kS + 1400, past the 1200 ms lead, but the segment ends at kS + 100 so far
    // and C starts at kS + 1300. The failed attempt must not be stored as a lock.
    EXPECT_EQ(speakers.on_partial(SegmentationMode::Translation, "k", kS + 100, "ab"), std::nullopt);
    // The segment now runs to kS + 1500 and contains all of C's 100 ms.
    EXPECT_EQ(speakers.on_partial(SegmentationMode::Translation, "k", kS + 1500, "abc"), "mic-C");
}

TEST_F(SpeakerAttributionTest, ANewKeyStartsAFreshTrackAndTheOldSegmentGetsNoRange) {
    auto speakers = make();
    set_map({{kS, kS + 2000, "A"}});
    speakers.on_partial(SegmentationMode::Source, "k1", kS, "one");
    EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k1", kS + 1500, "one two"), "mic-A");
    // A new key alone ends k1's track, lock included. No final came for k1, and the range is
    // written on the final.
    EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k2", kS + 3000, "three"), std::nullopt);
    const auto& track = speakers.track(SegmentationMode::Source);
    EXPECT_EQ(track.segment_key, "k2");
    EXPECT_EQ(track.start_ms, kS + 3000);
    EXPECT_EQ(track.locked_speaker, std::nullopt);
    speakers.on_partial(SegmentationMode::Source, "k2", kS + 3200, "three four");
    speakers.on_final(SegmentationMode::Source, "k2", kS + 3400);
    const auto recorded = ranges->copy();
    // The range ends at the last partial, kS + 3200, and not at the final's own time, kS + 3400.
    EXPECT_EQ(recorded,
              (SegmentAudioRanges{{{TranscriptSegmentation::Source, "k2"}, AudioRange{kS + 3000, kS + 3200}}}));
}

TEST_F(SpeakerAttributionTest, AnchorsDropWhatAShrunkTextNoLongerReachesAndAreCorrectedAtAnEqualTime) {
    auto speakers = make({.with_map = false});
    speakers.on_partial(SegmentationMode::Source, "k", 1000, "hello");
    speakers.on_partial(SegmentationMode::Source, "k", 2000, "hello world");
    speakers.on_partial(SegmentationMode::Source, "k", 3000, "hello world again");
    // The anchors so far are (1000, 5), (2000, 11) and (3000, 17). This text has 9 characters, so
    // the anchors at 11 and 17 are dropped and (4000, 9) is added.
    speakers.on_partial(SegmentationMode::Source, "k", 4000, "hello wor");
    // An equal time corrects the last anchor instead of adding one: (4000, 9) becomes (4000, 10).
    speakers.on_partial(SegmentationMode::Source, "k", 4000, "hello worl");
    // Characters, not bytes; the other stream keeps anchors of its own under the same key.
    speakers.on_partial(SegmentationMode::Translation, "k", 1500, "你好世界");
    const auto all = anchors->copy();
    EXPECT_EQ(all.at({TranscriptSegmentation::Source, "k"}).anchors,
              (std::vector<TranscriptTimingAnchor>{{1000, 5}, {4000, 10}}));
    EXPECT_EQ(all.at({TranscriptSegmentation::Translation, "k"}).anchors,
              (std::vector<TranscriptTimingAnchor>{{1500, 4}}));
}

TEST_F(SpeakerAttributionTest, WithoutAMapNothingIsAttributedButRangesAreRecorded) {
    auto speakers = make({.with_map = false});
    EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k", kS, "a"), std::nullopt);
    speakers.on_partial(SegmentationMode::Source, "k", kS + 900, "ab");
    EXPECT_EQ(speakers.on_final(SegmentationMode::Source, "k", kS + 1000), std::nullopt);
    EXPECT_EQ(range_of(TranscriptSegmentation::Source, "k"), (AudioRange{kS, kS + 900}));
    // With no map nothing is queued to resolve, so even advancing past the eight-second limit
    // below produces no relabel.
    EXPECT_TRUE(speakers.pending_resolves().empty());
    runtime.advance(9s);
    tick(speakers);
    EXPECT_TRUE(relabels().empty());
}

TEST_F(SpeakerAttributionTest, AFinalWithoutPartialsHasNoRangeNoSpeakerAndIsResolvedAtItsEnd) {
    auto speakers = make();
    set_map({{kS - 500, kS + 2000, "A"}});
    EXPECT_EQ(speakers.on_final(SegmentationMode::Translation, "k", kS + 1000), std::nullopt);
    EXPECT_TRUE(ranges->copy().empty());
    // With no partial to supply a start, the start and the end are both the final's time.
    // Comparing with wall() is exact because the clock stands still between advances.
    EXPECT_EQ(speakers.pending_resolves(),
              (std::vector<PendingResolve>{{"k", kS + 1000, kS + 1000, wall(), SegmentationMode::Translation}}));
    speakers.after_final(SegmentationMode::Translation);
    tick(speakers);
    // An empty range has no dominant speaker: the speaker covering its end decides.
    EXPECT_EQ(relabels(), (std::vector<Relabel>{{SegmentationMode::Translation, "mic-A", "k"}}));
    EXPECT_TRUE(speakers.pending_resolves().empty());
    // Resolving a segment puts it under watch. The watch holds the raw id "A", although the
    // relabel carried "mic-A".
    EXPECT_EQ(speakers.rechecks(), (std::vector<RecheckResolve>{{"k", "A", std::nullopt, kS + 1000, kS + 1000, wall(),
                                                                 SegmentationMode::Translation, 0}}));
}

// A and B take turns; each sentence's translation arrives while the other one speaks. A translation segment is
// attributed over the speech it translates (a settled sentence's, or the open one's as heard so far), live and in the
// range the meeting's end reads again; one that names no timed sentence keeps its own.
TEST_F(SpeakerAttributionTest, ATranslationTakesTheSpeakerOfTheSentencesItTranslates) {
    auto speakers = make();
    set_map({{kS, kS + 3000, "A"}, {kS + 3000, kS + 6000, "B"}, {kS + 6000, kS + 9000, "A"}});
    constexpr auto kSource = SegmentationMode::Source;
    constexpr auto kTranslation = SegmentationMode::Translation;
    // A's sentence, settled.
    speakers.on_partial(kSource, "s1", kS + 100, "Good");
    // This last partial sets the end of s1's timed speech at kS + 2800, the value the range checks
    // below rely on; the final at kS + 2900 does not extend it.
    speakers.on_partial(kSource, "s1", kS + 2800, "Good morning.");
    speakers.on_final(kSource, "s1", kS + 2900);
    speakers.after_final(kSource);
    tick(speakers);
    ASSERT_EQ(relabels(), (std::vector<Relabel>{{kSource, "mic-A", "s1"}}));
    // B's sentence, still open when its translation ends.
    speakers.on_partial(kSource, "s2", kS + 3100, "Let us");
    speakers.on_partial(kSource, "s2", kS + 5800, "Let us look");

    struct Case {
        const char* name;
        std::string key;
        std::vector<std::string> translates;
        std::uint64_t arrives_ms;  // during the other voice's speech
        Speaker shown;
        AudioRange range;
    };
    // The first two arrive during the other voice, so using arrival time would name the wrong
    // speaker. For t3 the joined span is kS + 100 to kS + 5800: A has 2900 ms of it and B 2800 ms,
    // so A wins by 100 ms. The last one falls back to its own span, which lies in A's second turn.
    const Case cases[] = {
        {"a settled sentence", "t1", {"s1"}, kS + 3500, "mic-A", {kS + 100, kS + 2800}},
        {"the open sentence", "t2", {"s2"}, kS + 6800, "mic-B", {kS + 3100, kS + 5800}},
        {"both: the one who said more", "t3", {"s1", "s2"}, kS + 6800, "mic-A", {kS + 100, kS + 5800}},
        {"no timed sentence", "t4", {"unheard"}, kS + 7000, "mic-A", {kS + 6500, kS + 7000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opens the track 500 ms earlier without naming a sentence, which sets the segment's own
        // start: kS + 6500 for t4. The sentences are named from the next call on.
        speakers.on_partial(kTranslation, c.key, c.arrives_ms - 500, "", {});
        EXPECT_EQ(speakers.on_partial(kTranslation, c.key, c.arrives_ms, "", c.translates), c.shown);
        EXPECT_EQ(speakers.on_final(kTranslation, c.key, c.arrives_ms + 100, c.translates), c.shown);
        speakers.after_final(kTranslation);
        EXPECT_EQ(range_of(TranscriptSegmentation::Translation, c.key), c.range);
        tick(speakers);
        // The relabel is sent even when it repeats the speaker already shown. Earlier segments are
        // still being watched, but the map has not changed, so they add nothing.
        EXPECT_EQ(relabels(), (std::vector<Relabel>{{kTranslation, c.shown, c.key}}));
    }
}

TEST_F(SpeakerAttributionTest, AResolutionWaitsForTheMapToCoverTheSegmentOrForEightSeconds) {
    struct Case {
        const char* name;
        bool map_catches_up;
    };
    // The segment spans kS to kS + 500 while the map stops at kS + 400, so neither case can be
    // resolved at its final.
    for (const auto& c : {Case{"covered", true}, Case{"timed out", false}}) {
        auto speakers = make();
        set_map({{kS, kS + 400, "A"}});
        speakers.on_partial(SegmentationMode::Source, "k", kS, "a");
        EXPECT_EQ(speakers.on_partial(SegmentationMode::Source, "k", kS + 500, "ab"), std::nullopt);
        speakers.on_final(SegmentationMode::Source, "k", kS + 900);
        speakers.after_final(SegmentationMode::Source);
        EXPECT_EQ(range_of(TranscriptSegmentation::Source, "k"), (AudioRange{kS, kS + 500}));
        runtime.advance(1s);
        tick(speakers);
        EXPECT_TRUE(relabels().empty()) << c.name;
        if (c.map_catches_up) {
            // Coverage now reaches the segment's end. A has 400 ms against B's 100 ms, so the
            // resolution goes to A without waiting for the limit.
            set_map({{kS, kS + 400, "A"}, {kS + 400, kS + 500, "B"}});
            tick(speakers);
            EXPECT_EQ(relabels(), (std::vector<Relabel>{{SegmentationMode::Source, "mic-A", "k"}})) << c.name;
            continue;
        }
        // Together with the second above this makes 7999 ms of waiting, one short of the limit;
        // the later 1 ms completes it.
        runtime.advance(6999ms);
        tick(speakers);
        EXPECT_TRUE(relabels().empty()) << c.name;
        // Emptied so that the resolution at the limit has nobody to find. With the old map in
        // place it could still have named A.
        set_map({});
        runtime.advance(1ms);
        tick(speakers);
        // Found nobody: the relabel still goes out, with no speaker.
        EXPECT_EQ(relabels(), (std::vector<Relabel>{{SegmentationMode::Source, std::nullopt, "k"}})) << c.name;
        // A segment resolved to nobody is watched as well.
        EXPECT_EQ(speakers.rechecks().size(), 1U);
    }
}

// One final resolved to A, then the candidate of each later tick (none: the map is empty).
TEST_F(SpeakerAttributionTest, ARecheckRelabelsOnlyACandidateSeenOnTwoTicksInARowAtMostThreeTimes) {
    struct Case {
        std::vector<Speaker> candidates;
        std::vector<Speaker> relabelled;
        bool still_watched;
    };
    // A change needs the same new candidate on two ticks running. Going back to A, moving on to C,
    // or finding nobody each breaks the row, so the middle three cases relabel nothing. In the
    // last case B, C and A are each confirmed, which uses up the three relabels and ends the
    // watch, so the closing pair of B goes unreported.
    const std::vector<Case> cases = {
        {{"B", "B"}, {"mic-B"}, true},
        {{"B", "A", "B", "A", "B", "A"}, {}, true},
        {{"B", "C", "B", "C", "B", "C"}, {}, true},
        {{"B", std::nullopt, "B", std::nullopt}, {}, true},
        {{"B", "B", "C", "C", "A", "A", "B", "B"}, {"mic-B", "mic-C", "mic-A"}, false},
    };
    for (const auto& c : cases) {
        auto speakers = make();
        set_map({{kS, kS + 1000, "A"}});
        speakers.on_partial(SegmentationMode::Source, "k", kS, "a");
        speakers.on_partial(SegmentationMode::Source, "k", kS + 1000, "ab");
        speakers.on_final(SegmentationMode::Source, "k", kS + 1100);
        speakers.after_final(SegmentationMode::Source);
        tick(speakers);
        ASSERT_EQ(relabels(), (std::vector<Relabel>{{SegmentationMode::Source, "mic-A", "k"}}));
        std::vector<Speaker> seen;
        for (const auto& candidate : c.candidates) {
            if (candidate) {
                set_map({{kS, kS + 1000, *candidate}});
            } else {
                set_map({});
            }
            // The longest case has eight ticks, two seconds in all. That is far below the
            // twenty-second life of a watch, so only the number of relabels can end it here.
            runtime.advance(250ms);
            tick(speakers);
            for (const auto& relabel : relabels()) {
                EXPECT_EQ(relabel.segment_id, "k");
                seen.push_back(relabel.speaker);
            }
        }
        EXPECT_EQ(seen, c.relabelled) << c.candidates.size() << " ticks";
        EXPECT_EQ(!speakers.rechecks().empty(), c.still_watched) << c.candidates.size() << " ticks";
    }
    EXPECT_EQ(log.lines().at(0), "[mic] speaker re-resolve: segment k Some(\"A\") -> Some(\"B\")");
}

TEST_F(SpeakerAttributionTest, ARecheckIsGoneTwentySecondsAfterItsFirstResolution) {
    auto speakers = make({.label = "system"});
    set_map({{kS, kS + 1000, "A"}});
    // The final falls exactly on the end of A's interval, and A still counts as covering it.
    speakers.on_final(SegmentationMode::Translation, "k", kS + 1000);
    tick(speakers);
    ASSERT_EQ(relabels(), (std::vector<Relabel>{{SegmentationMode::Translation, "A", "k"}}));
    // The watch survives at 19999 ms and is gone at 20000 ms, counted from the tick that resolved
    // the segment.
    runtime.advance(19999ms);
    tick(speakers);
    EXPECT_EQ(speakers.rechecks().size(), 1U);
    runtime.advance(1ms);
    tick(speakers);
    EXPECT_TRUE(speakers.rechecks().empty());
    // A change now is never reported.
    set_map({{kS, kS + 1000, "B"}});
    // Two ticks, because one would not confirm B even if the segment were still watched.
    tick(speakers);
    tick(speakers);
    EXPECT_TRUE(relabels().empty());
}

TEST_F(SpeakerAttributionTest, TakeoversAtTheTailAreAtLeastOneSecondApart) {
    enum class Slot { Session, Empty, None };
    struct Case {
        Slot slot;
        int boundaries;
    };
    // The same takeovers must happen in all three cases; only the number of boundary requests
    // differs.
    for (const auto& c : {Case{Slot::Session, 2}, Case{Slot::Empty, 0}, Case{Slot::None, 0}}) {
        auto requested = std::make_shared<std::atomic<int>>(0);
        std::optional<SessionSlot> slot;
        if (c.slot == Slot::Session) {
            slot.emplace(std::make_unique<BoundaryCountingSession>(rt::channel<WriterCmd>(),
                                                                   rt::channel<TranslateEvent>(), requested));
        } else if (c.slot == Slot::Empty) {
            slot.emplace(std::unique_ptr<TranslateSession>());
        }
        auto speakers = make({.session = slot});
        const std::uint64_t t0 = wall();
        // These times are tied to the clock, unlike the kS tests, because a takeover is judged at
        // the tail of the speech as of now. The segment opens 3000 ms back under A, and B holds
        // the last 1500 ms.
        const std::uint64_t start = t0 - 3000;
        set_map({{start, t0 - 1500, "A"}, {t0 - 1500, t0, "B"}});
        speakers.on_partial(SegmentationMode::Source, "k", start, "hello");
        ASSERT_EQ(speakers.track(SegmentationMode::Source).first_speaker, "A");

        tick(speakers);
        EXPECT_EQ(speakers.track(SegmentationMode::Source).first_speaker, "B");
        EXPECT_EQ(speakers.last_takeover_ms(), t0);
        // C takes over too, but within the cooldown.
        for (auto step : {500ms, 499ms}) {
            runtime.advance(step);
            // C's interval is stretched to the current time on every step, so C holds the tail and
            // the cooldown alone keeps B in place.
            set_map({{start, t0 - 1500, "A"}, {t0 - 1500, t0 - 1000, "B"}, {t0 - 1000, wall(), "C"}});
            tick(speakers);
            EXPECT_EQ(speakers.track(SegmentationMode::Source).first_speaker, "B");
        }
        // Exactly 1000 ms after the last takeover the next one is allowed.
        runtime.advance(1ms);
        set_map({{start, t0 - 1500, "A"}, {t0 - 1500, t0 - 1000, "B"}, {t0 - 1000, wall(), "C"}});
        tick(speakers);
        EXPECT_EQ(speakers.track(SegmentationMode::Source).first_speaker, "C");
        EXPECT_EQ(speakers.last_takeover_ms(), t0 + 1000);
        // B's and C's takeovers each ask a present session for one boundary. Without a session the
        // track still changes, but no request is made.
        EXPECT_EQ(requested->load(), c.boundaries);
        // A takeover moves the open track to another speaker and sends no relabel.
        EXPECT_TRUE(relabels().empty());
    }
}

TEST_F(SpeakerAttributionTest, OnlyAnOpenSourceSegmentIsCutAtATakeover) {
    auto speakers = make();
    const std::uint64_t t0 = wall();
    // The same map made B take over at the first tick in the test above, so what prevents it here
    // is the kind or state of the segment.
    set_map({{t0 - 3000, t0 - 1500, "A"}, {t0 - 1500, t0, "B"}});
    speakers.on_partial(SegmentationMode::Translation, "k", t0 - 3000, "hello");
    // Only a translation segment is open at this tick.
    tick(speakers);
    speakers.on_partial(SegmentationMode::Source, "s", t0 - 3000, "hello");
    speakers.on_final(SegmentationMode::Source, "s", t0 - 100);
    speakers.after_final(SegmentationMode::Source);
    // The source segment has had its final and after_final, so this tick finds no open source
    // segment to cut.
    tick(speakers);
    EXPECT_EQ(speakers.last_takeover_ms(), std::nullopt);
}

}  // namespace
}  // namespace halvet
