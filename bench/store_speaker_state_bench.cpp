// The speaker-state tables and the end-of-meeting save. Goals: loading and saving a 10,000-revision timeline each
// under 100 ms; the end-of-meeting save of a 3-hour meeting (2 x 3,000 turns, 10,000 revisions, 3,000 override
// entries) under 500 ms, with its encoding and validation shares measured apart (the rest is SQL); rewriting one
// turn's shown speaker on a 3,000-turn meeting under 20 ms.
#include "app/core/store/db.h"
#include "app/core/store/final_save.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/sqlite.h"
#include "app/core/store/turns.h"
#include "bench/bench_database.h"
#include "bench/live_speaker_revisions.h"
#include "diarization/override_codec.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline_codec.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {
namespace {

// Turns per segmentation. The end-of-meeting save writes a translation and a source set, 6,000
// turns in all.
constexpr std::uint32_t kStoredTurns = 3000;
constexpr std::uint64_t kStoredRevisions = 10000;

// 10,000 live revisions a second apart, each re-stating the last 10 s, and one association per turn.
SpeakerTimelineSnapshot long_revision_timeline() {
    SpeakerTimelineSnapshot snapshot;
    // Counting starts at 1 because the number also gives the time: revision 1 is at 1,000 ms and
    // the last one at 10,000,000 ms.
    for (std::uint64_t n = 1; n <= kStoredRevisions; ++n) {
        snapshot.revisions.push_back(bench::live_revision(n, n * 1000));
    }
    for (std::uint32_t seq = 0; seq < kStoredTurns; ++seq) {
        // A turn starts every 3 s and lasts 2.5 s, which leaves a gap of 500 ms. Turn 2 covers
        // 6,000 to 8,500 ms, and the last one ends at 8,999,500 ms, before the final revision's
        // time.
        snapshot.transcript_associations.push_back(
            {{TranscriptSegmentation::Translation, seq}, {seq * 3000ull, seq * 3000ull + 2500}});
    }
    return snapshot;
}

// One automatic attribution per translation turn.
SpeakerOverrideSnapshot turn_overrides(std::uint64_t version) {
    SpeakerOverrideSnapshot snapshot;
    snapshot.version = version;
    for (std::uint32_t seq = 0; seq < kStoredTurns; ++seq) {
        // Four speakers take turns, and the number after the name is the turn's start in
        // milliseconds, the same as in the timeline's associations. Turn 1500 gives speaker-0 and
        // 4,500,000. No manual overrides are set here; BM_MaterializeOneTurn adds its own.
        snapshot.automatic.push_back({{TranscriptSegmentation::Translation, seq},
                                      "speaker-" + std::to_string(seq % 4),
                                      seq * 3000ull,
                                      "live-diarizer"});
    }
    return snapshot;
}

std::array<db::TurnSet, 2> stored_turn_sets() {
    std::vector<Turn> turns;
    for (std::uint32_t seq = 0; seq < kStoredTurns; ++seq) {
        Turn t;
        // The sequence number ties the data together: associations and overrides name a turn by
        // its segmentation and this number, so all three builders must count from 0 to the same
        // limit.
        t.seq = seq;
        t.speaker = "A";
        // Seconds here, milliseconds in the timeline: turn 2 starts at 6 s, which matches 6,000 ms
        // there.
        t.start_sec = seq * 3;
        t.dur_sec = 3;
        // The number at the end makes each sentence different, in the source and in the target
        // text.
        t.source_text = "我们下周把上线计划和预算再过一遍，然后发给客户确认。第" + std::to_string(seq) + "句";
        t.target_text = "We will go over the rollout plan and budget next week, then send it to the customer. #" +
                        std::to_string(seq);
        turns.push_back(std::move(t));
    }
    // Both segmentations get the same turns, but the associations and overrides above name only
    // the translation set.
    return {db::TurnSet{SegmentationMode::Translation, turns}, db::TurnSet{SegmentationMode::Source, turns}};
}

PersistedSession meeting_record() {
    PersistedSession record;
    // The benchmarks that save this record and then address the meeting directly use the id "42",
    // so the two must stay the same.
    record.id = "42";
    record.title = "Quarterly planning";
    record.date = "2024-05-01";
    record.created_at = 1'700'000'000;
    record.search_text = "quarterly planning rollout budget";
    return record;
}

ReconciliationInput reconciliation_input(const SpeakerTimelineSnapshot& timeline) {
    // The key is made from constants, so it does not change with the timeline passed in.
    auto key = ReconciliationRunKey::make("audio-fingerprint", "diarizer@0.8.5:model", "config", {});
    return ReconciliationInput{*key, timeline, {}, {}, CannotLinkSnapshot{}};
}

void BM_SpeakerTimelineSave(benchmark::State& state) {
    bench::BenchDatabase database("timeline-save");
    const auto timeline = long_revision_timeline();
    auto conn = db::open();
    for (auto _ : state) {
        // The id is the same in each pass, so after the first pass the save meets a timeline that
        // is already stored.
        auto saved = db::save_speaker_timeline_on(*conn, "42", timeline);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_SpeakerTimelineSave)->Unit(benchmark::kMillisecond);

// The save's SQL share: the upsert of the already encoded text.
void BM_SpeakerTimelineUpsertOnly(benchmark::State& state) {
    bench::BenchDatabase database("timeline-upsert");
    // Encoded before the loop, so that the time below holds no encoding.
    const std::string text = timeline_codec::serialize(long_revision_timeline());
    auto conn = db::open();
    for (auto _ : state) {
        // The first pass inserts the row and later ones take the conflict branch, which rewrites
        // only the text. No transaction is open on the connection, so each statement commits by
        // itself and the commit is part of the time.
        auto saved = db::execute(*conn,
                                 "INSERT INTO speaker_timelines (session_id, data, created_at, updated_at) VALUES (42, "
                                 "?1, 0, 0) ON CONFLICT(session_id) DO UPDATE SET data = excluded.data;",
                                 text);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_SpeakerTimelineUpsertOnly)->Unit(benchmark::kMillisecond);

void BM_SpeakerTimelineLoad(benchmark::State& state) {
    bench::BenchDatabase database("timeline-load");
    {
        // The block closes the seeding connection before the first timed load.
        auto conn = db::open();
        if (!conn || !db::save_speaker_timeline_on(*conn, "42", long_revision_timeline())) {
            state.SkipWithError("seed failed");
            return;
        }
    }
    for (auto _ : state) {
        // Only the id is passed, not a connection, so the time includes whatever the call needs to
        // reach the database.
        auto loaded = db::load_speaker_timeline("42");
        // Two checks: the load itself may fail, or it may succeed and find no timeline. The second
        // would look like a very fast load, so it also ends the run.
        if (!loaded || !loaded->has_value()) {
            state.SkipWithError("load failed");
            break;
        }
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_SpeakerTimelineLoad)->Unit(benchmark::kMillisecond);

// The load's decoding share, and the size of the stored text.
void BM_SpeakerTimelineDecode(benchmark::State& state) {
    const std::string text = timeline_codec::serialize(long_revision_timeline());
    for (auto _ : state) {
        auto decoded = timeline_codec::deserialize_snapshot(text);
        if (!decoded) {
            state.SkipWithError(decoded.error().c_str());
            break;
        }
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["json_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_SpeakerTimelineDecode)->Unit(benchmark::kMillisecond);

// The whole end-of-meeting save of a 3-hour meeting.
void BM_EndOfMeetingSave(benchmark::State& state) {
    bench::BenchDatabase database("final-save");
    const auto record = meeting_record();
    const auto turns = stored_turn_sets();
    const auto timeline = long_revision_timeline();
    const auto overrides = turn_overrides(1);
    const CannotLinkSnapshot cannot_links;
    const auto input = reconciliation_input(timeline);
    for (auto _ : state) {
        // No session is stored beforehand, so the first pass relies on Insert to create meeting
        // 42. Later passes save the same data over it, again with override version 1.
        auto saved = db::save_session_full_with_speaker_data_and_reconciliation(
            record, turns, &timeline, &overrides, &cannot_links, &input, db::MissingSession::Insert);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_EndOfMeetingSave)->Unit(benchmark::kMillisecond);

// Its encoding share: the record, the timeline, the overrides and the reconciliation input, once each.
void BM_EndOfMeetingSaveEncoding(benchmark::State& state) {
    const auto record = meeting_record();
    const auto timeline = long_revision_timeline();
    const auto overrides = turn_overrides(1);
    const auto input = reconciliation_input(timeline);
    for (auto _ : state) {
        benchmark::DoNotOptimize(json::write_compact(record));
        benchmark::DoNotOptimize(timeline_codec::serialize(timeline));
        benchmark::DoNotOptimize(override_codec::serialize(overrides));
        // The input carries the same timeline, so its 10,000 revisions are encoded a second time
        // here. That is part of the real cost and should not be folded into the call above.
        benchmark::DoNotOptimize(reconciliation::write_input(input));
    }
}
BENCHMARK(BM_EndOfMeetingSaveEncoding)->Unit(benchmark::kMillisecond);

// Its validation share: the timeline rebuilt once, the override layer twice (the save and the materialisation).
void BM_EndOfMeetingSaveValidation(benchmark::State& state) {
    const auto timeline = long_revision_timeline();
    const auto overrides = turn_overrides(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SpeakerTimeline::from_snapshot(timeline));
        benchmark::DoNotOptimize(SpeakerOverrideLayer::from_snapshot(overrides));
        benchmark::DoNotOptimize(SpeakerOverrideLayer::from_snapshot(overrides));
        // Empty, like the cannot-link snapshot that BM_EndOfMeetingSave passes, so that both
        // measure the same work.
        benchmark::DoNotOptimize(CannotLinkGraph::from_snapshot(CannotLinkSnapshot{}));
    }
}
BENCHMARK(BM_EndOfMeetingSaveValidation)->Unit(benchmark::kMillisecond);

// A manual override put on and taken off one turn of a 3,000-turn meeting, a snapshot at a time.
void BM_MaterializeOneTurn(benchmark::State& state) {
    bench::BenchDatabase database("materialize");
    const auto record = meeting_record();
    const auto turns = stored_turn_sets();
    auto base = turn_overrides(1);
    // Stores the turns and the automatic attributions as version 1. The timeline, the cannot-links
    // and the reconciliation input are left out as null.
    if (!db::save_session_full_with_speaker_data_and_reconciliation(record, turns, nullptr, &base, nullptr, nullptr,
                                                                    db::MissingSession::Insert)) {
        state.SkipWithError("seed failed");
        return;
    }
    auto conn = db::open();
    std::uint64_t version = 1;
    for (auto _ : state) {
        // Starting from a fresh copy of the base keeps manual overrides from piling up: a snapshot
        // has one or none. Copying the 3,000 automatic entries is inside the timed region.
        auto next = base;
        next.version = ++version;
        // The version rises by one in each pass and its parity picks the action. Version 2 puts
        // the override on turn 1500, version 3 leaves it out, version 4 puts it on again. Each
        // pass therefore changes the attribution of just that turn, between speaker-manual and its
        // automatic speaker-0, and the reported time is the mean of both directions.
        if (version % 2 == 0) {
            next.manual_overrides.push_back({{TranscriptSegmentation::Translation, 1500},
                                             "speaker-manual",
                                             version,
                                             "user-speaker-correction",
                                             "op-" + std::to_string(version)});
        }
        auto saved = db::save_and_materialize_speaker_overrides_on(*conn, "42", next);
        if (!saved) {
            state.SkipWithError(saved.error().c_str());
            break;
        }
    }
}
BENCHMARK(BM_MaterializeOneTurn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
