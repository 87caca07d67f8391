// Speaker labels for consumers of a stored 3-hour meeting (10,000 timeline revisions, 3,000 turns): building the
// projection must stay under 50 ms, and labelling one turn for an export or a prompt under 10 µs. The same-name
// grouping of 50 speakers, run per redraw, must stay under 20 µs.
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/speakers/speaker_name_grouping.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {
namespace {

// Builds one synthetic meeting from fixed arithmetic, so each run sees the same data: timeline
// revisions, turn associations, automatic and manual speaker choices, and the stored speakers.
// These feed a projection, which is either timed while being built or built once and then asked
// for the label of each turn. The pieces fit only because they share ids and times: speaker_at
// names the speaker for spans and turns alike, and stored_speakers lists the same ids. The
// grouping benchmark at the end stands apart and makes its own members.
constexpr std::uint64_t kMeetingMs = 3 * 60 * 60 * 1000;
constexpr std::uint64_t kConsumerRevisions = 10'000;
constexpr std::uint32_t kConsumerTurns = 3'000;
constexpr std::uint64_t kConsumerWindowMs = 10'000;
constexpr std::uint64_t kSpanMs = 1'500;
constexpr std::uint64_t kGapMs = 100;

// The speaker changes every 7 s and the cycle repeats after 28 s: 6,999 gives speaker-0, 7,000
// gives speaker-1, 28,000 gives speaker-0 again.
std::string speaker_at(std::uint64_t t) {
    return "speaker-" + std::to_string((t / 7000) % 4);
}

// Spans of alternating speakers over [start, end); every fifth one is two speakers at once.
std::vector<SpeakerSpanSpec> spans_over(std::uint64_t start, std::uint64_t end) {
    std::vector<SpeakerSpanSpec> spans;
    std::uint64_t n = 0;
    // Only whole spans are kept, one every 1,600 ms. A 10,000 ms window from 0 gets six, starting
    // at 0 to 8,000, because one at 9,600 would end at 11,100. A range under 1,500 ms gets none.
    for (std::uint64_t t = start; t + kSpanMs <= end; t += kSpanMs + kGapMs, ++n) {
        const std::string speaker = speaker_at(t);
        if (n % 5 == 4) {
            // Looking 7 s ahead lands on the next speaker in the cycle, so with four speakers the
            // two differ. The test below matters if the cycle is ever cut to one.
            const std::string other = speaker_at(t + 7000);
            if (other != speaker) {
                spans.push_back({{t, t + kSpanMs}, {speaker, other}, speaker, 0.7f, EvidenceQuality::Mixed});
                continue;
            }
        }
        spans.push_back({{t, t + kSpanMs}, {speaker}, speaker, 0.9f, EvidenceQuality::Clean});
    }
    return spans;
}

// Live revisions re-stating the last 10 s, then the final reconciliation over the whole meeting.
SpeakerTimelineSnapshot stored_meeting() {
    SpeakerTimelineSnapshot snapshot;
    // 10,800,000 ms over 10,000 revisions is 1,080 ms a step.
    const std::uint64_t step = kMeetingMs / kConsumerRevisions;
    for (std::uint64_t number = 1; number < kConsumerRevisions; ++number) {
        const std::uint64_t now = number * step;
        // The times are unsigned, so early windows are clamped to 0 instead of wrapping. Revision
        // 9 ends at 9,720 and starts at 0; revision 10 ends at 10,800 and starts at 800.
        const std::uint64_t start = now > kConsumerWindowMs ? now - kConsumerWindowMs : 0;
        snapshot.revisions.push_back({number, {start, now}, "live-diarizer", spans_over(start, now)});
    }
    // Takes the number the loop stops short of, so it is the newest revision. Its range of the
    // whole meeting holds 6,750 spans.
    snapshot.revisions.push_back({kConsumerRevisions,
                                  {0, kMeetingMs},
                                  "final-session-reconciliation/v1/system/source_audio/bench-run",
                                  spans_over(0, kMeetingMs)});
    // 3,600 ms a turn, so the 3,000 turns cover the meeting without gaps: turn 2 is 7,200 to
    // 10,800.
    const std::uint64_t turn_ms = kMeetingMs / kConsumerTurns;
    for (std::uint32_t seq = 0; seq < kConsumerTurns; ++seq) {
        snapshot.transcript_associations.push_back(
            {{TranscriptSegmentation::Source, seq}, {seq * turn_ms, (seq + 1) * turn_ms}});
    }
    return snapshot;
}

// Each turn gets the speaker heard at its start, and every fiftieth, 60 in all, is also set to B
// by hand, so both kinds of override are present.
SpeakerOverrideSnapshot stored_overrides() {
    SpeakerOverrideSnapshot overrides{kConsumerTurns, {}, {}};
    for (std::uint32_t seq = 0; seq < kConsumerTurns; ++seq) {
        // The 3600 repeats turn_ms from stored_meeting and must follow it when the meeting length
        // or turn count changes.
        overrides.automatic.push_back(
            {{TranscriptSegmentation::Source, seq}, speaker_at(seq * 3600ull), 1, "provider-final"});
        if (seq % 50 == 0) {
            overrides.manual_overrides.push_back({{TranscriptSegmentation::Source, seq}, "B", 2, "user", "op"});
        }
    }
    return overrides;
}

// The sids match what speaker_at returns, and the keys run from A to D, so the manual B of
// stored_overrides names speaker-1.
std::vector<PersistedSpeaker> stored_speakers() {
    std::vector<PersistedSpeaker> speakers;
    for (int i = 0; i < 4; ++i) {
        const std::string label(1, static_cast<char>('A' + i));
        speakers.push_back({.sid = "speaker-" + std::to_string(i), .key = label, .name = "Person " + label});
    }
    return speakers;
}

// Filled by position with plain strings, so a changed field order in the struct would swap labels
// without a compile error.
const speakers::SpeakerConsumerLabels kLabels{"multiple", "overlap",   "boundary", "unresolved",
                                              "legacy",   " (legacy)", ", "};

speakers::SpeakerConsumerProjection build(const SpeakerTimelineSnapshot& timeline,
                                          const SpeakerOverrideSnapshot& overrides,
                                          const std::vector<PersistedSpeaker>& speakers) {
    return speakers::persisted_speaker_consumer_projection(false, false, timeline, overrides, speakers,
                                                           SegmentationMode::Source, kLabels);
}

// Loading a stored meeting's projection, as a search, export or chat job does per meeting.
void BM_PersistedProjectionOf3HourMeeting(benchmark::State& state) {
    const SpeakerTimelineSnapshot timeline = stored_meeting();
    const SpeakerOverrideSnapshot overrides = stored_overrides();
    const std::vector<PersistedSpeaker> speakers = stored_speakers();
    for (auto _ : state) {
        benchmark::DoNotOptimize(build(timeline, overrides, speakers));
    }
}
BENCHMARK(BM_PersistedProjectionOf3HourMeeting)->Unit(benchmark::kMillisecond);

// Rate and invert together give seconds per turn: 100 passes are 300,000 turns, and 3 s for them
// reads as 10 µs. Call it after the loop, when the iteration count is complete.
void per_turn_counter(benchmark::State& state) {
    state.counters["per_turn"] = benchmark::Counter(static_cast<double>(state.iterations() * kConsumerTurns),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ExportLabelEveryTurn(benchmark::State& state) {
    // Built outside the loop, so only the label lookups are timed.
    const speakers::SpeakerConsumerProjection projection =
        build(stored_meeting(), stored_overrides(), stored_speakers());
    for (auto _ : state) {
        for (std::uint32_t seq = 0; seq < kConsumerTurns; ++seq) {
            benchmark::DoNotOptimize(projection.export_speaker_label(seq, "A"));
        }
    }
    per_turn_counter(state);
}
BENCHMARK(BM_ExportLabelEveryTurn)->Unit(benchmark::kMillisecond);

void BM_PromptLabelEveryTurn(benchmark::State& state) {
    const speakers::SpeakerConsumerProjection projection =
        build(stored_meeting(), stored_overrides(), stored_speakers());
    std::uint32_t detailed = 0;
    for (auto _ : state) {
        // Reset on each pass, so the counter shows the turns of one pass, at most 3,000, and does
        // not grow with the iterations.
        detailed = 0;
        for (std::uint32_t seq = 0; seq < kConsumerTurns; ++seq) {
            auto label = projection.prompt_speaker_label_detailed(seq, "A");
            detailed += label.second ? 1 : 0;
            benchmark::DoNotOptimize(label);
        }
    }
    state.counters["detailed_turns"] = detailed;
    per_turn_counter(state);
}
BENCHMARK(BM_PromptLabelEveryTurn)->Unit(benchmark::kMillisecond);

// 50 live speakers, every other pair sharing a name, as the live view groups them per redraw.
void BM_NamePresentationsOf50Speakers(benchmark::State& state) {
    std::vector<speakers::GroupMember> members;
    for (std::size_t i = 0; i < 50; ++i) {
        // 0 to 25 give A to Z, then 26 gives AA and 49 gives AX. The braces matter: with
        // parentheses, 'A' would be taken as a count of 65 characters.
        const std::string label =
            i < 26 ? std::string(1, static_cast<char>('A' + i)) : std::string{'A', static_cast<char>('A' + (i - 26))};
        // Halving the index gives neighbours one name: 0 and 1 are Person 0, 48 and 49 are Person
        // 24.
        members.push_back({label, "Person " + std::to_string(i / 2), static_cast<std::uint32_t>(i)});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(speakers::presentations(members));
    }
}
BENCHMARK(BM_NamePresentationsOf50Speakers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace halvet
