// A channel's speaker state at the end of a 3-hour meeting: the delta the main window pulls at each timeline change
// (UI thread; goal well under 5 ms) and the combined snapshot stored with the meeting (goal under 100 ms), both
// with 2,000 bound turns.
#include "app/core/channel/channel_manager.h"
#include "app/core/channel/combined_snapshots.h"
#include "app/core/testing/channel_rig.h"
#include "bench/live_speaker_revisions.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace halvet {
namespace {

constexpr std::uint32_t kBoundTurns = 2000;

std::string segment_key(std::uint32_t n) {
    return "segment-" + std::to_string(n);
}

std::vector<TranscriptTurnBinding> bindings() {
    std::vector<TranscriptTurnBinding> out;
    for (std::uint32_t n = 0; n < kBoundTurns; ++n) {
        out.push_back(TranscriptTurnBinding{segment_key(n), n, SegmentationMode::Translation});
    }
    return out;
}

// The audio range of every bound turn, spread over the meeting.
SharedSegmentAudioRanges bound_ranges() {
    auto ranges = std::make_shared<Locked<SegmentAudioRanges>>();
    ranges->with([](SegmentAudioRanges& map) {
        const std::uint64_t step = bench::kMeetingMs / kBoundTurns;
        for (std::uint32_t n = 0; n < kBoundTurns; ++n) {
            map[{TranscriptSegmentation::Translation, segment_key(n)}] = AudioRange{n * step, n * step + step / 2};
        }
    });
    return ranges;
}

// A run that took `revisions`; earlier runs keep their own numbering, as each diarizer process does.
SpeakerTimelineCapture capture_of(const std::vector<SpeakerTimelineRevision>& revisions,
                                  SharedSegmentAudioRanges ranges) {
    auto timeline = std::make_shared<LiveTimeline>();
    timeline->with([&](SpeakerTimeline& t) {
        for (const auto& revision : revisions) {
            (void)t.replace_range(revision);
        }
        return true;
    });
    return SpeakerTimelineCapture{timeline, std::move(ranges), nullptr, nullptr, std::nullopt};
}

// Two runs (a reconnect halfway), each renumbered from 1.
std::vector<SpeakerTimelineCapture> two_runs() {
    auto revisions = bench::meeting_revisions();
    const std::size_t half = revisions.size() / 2;
    std::vector<SpeakerTimelineRevision> first(revisions.begin(), revisions.begin() + half);
    std::vector<SpeakerTimelineRevision> second(revisions.begin() + half, revisions.end());
    for (std::size_t i = 0; i < second.size(); ++i) {
        second[i].revision = i + 1;
    }
    auto ranges = bound_ranges();
    return {capture_of(first, ranges), capture_of(second, ranges)};
}

void BM_CombinedTimelineSnapshot(benchmark::State& state) {
    const auto captures = two_runs();
    const auto turns = bindings();
    for (auto _ : state) {
        auto snapshot = channel::combined_timeline_snapshot(ChannelKind::Mic, captures, turns);
        if (!snapshot) {
            state.SkipWithError("the meeting did not combine");
            return;
        }
        benchmark::DoNotOptimize(snapshot);
    }
}
BENCHMARK(BM_CombinedTimelineSnapshot)->Unit(benchmark::kMillisecond);

// The pull after one new revision, from a cursor that has seen everything before it.
void BM_SpeakerTimelineDeltaPull(benchmark::State& state) {
    test::ChannelRig rig;
    ChannelManager manager(ChannelKind::Mic, rig.seams());
    auto revisions = bench::meeting_revisions();
    const SpeakerTimelineRevision last = revisions.back();
    revisions.pop_back();
    SpeakerTimeline stored;
    for (const auto& revision : revisions) {
        (void)stored.replace_range(revision);
    }
    manager.restore_speaker_timeline_session(stored.snapshot());
    const auto turns = bindings();
    const auto& capture = manager.archived_timeline_captures().at(0);
    capture.segment_audio_ranges->with(
        [&](SegmentAudioRanges& map) { map = bound_ranges()->read([](auto& m) { return m; }); });
    SpeakerTimelineCursor before;
    if (!manager.speaker_timeline_delta(turns, before)) {
        state.SkipWithError("no first delta");
        return;
    }
    if (!capture.timeline->with([&](SpeakerTimeline& t) { return t.replace_range(last); })) {
        state.SkipWithError("the last revision did not apply");
        return;
    }
    for (auto _ : state) {
        SpeakerTimelineCursor cursor = before;
        auto delta = manager.speaker_timeline_delta(turns, cursor);
        if (!delta || delta->revisions.size() != 1) {
            state.SkipWithError("the pull did not deliver the one new revision");
            return;
        }
        benchmark::DoNotOptimize(delta);
    }
}
BENCHMARK(BM_SpeakerTimelineDeltaPull)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
