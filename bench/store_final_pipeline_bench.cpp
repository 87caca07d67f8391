// Committing a final speaker reconciliation. Goals: the commit transaction of a 2-hour meeting (5,000 live revisions,
// 50 speakers) and of a 3-hour one (7,500) under 250 ms; a db::open plus one read on another thread during that commit
// (the open writes, so it waits for the commit's lock) far below the 5,000 ms busy timeout.
#include "app/core/store/db.h"
#include "app/core/store/final_pipeline.h"
#include "app/core/store/reconciliation_jobs.h"
#include "app/core/store/speaker_state.h"
#include "bench/bench_database.h"
#include "diarization/reconciliation.h"
#include "diarization/tests/timeline_fixtures.h"
#include "diarization/timeline_codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace halvet {
namespace {

constexpr std::uint64_t kPipelineRevisions = 5000;
constexpr std::uint64_t kSpeakers = 50;
constexpr const char* kLease = "bench-lease";

SpeakerTimelineSnapshot live_timeline(std::uint64_t revisions = kPipelineRevisions) {
    return test::rolling_live_timeline(revisions, kSpeakers);
}

struct PreparedJob {
    std::string session_id;
    std::string run_id;
};

// A saved meeting whose job is claimed and holds its candidate, as the worker leaves it before committing.
Result<PreparedJob> prepare_job(int index, const SpeakerTimelineSnapshot& live) {
    const std::string id = std::to_string(1000 + index);
    auto conn = db::open();
    if (!conn) {
        return err(conn.error());
    }
    if (auto saved = db::save_speaker_timeline_on(*conn, id, live); !saved) {
        return err(saved.error());
    }
    auto key = ReconciliationRunKey::make("audio-" + id, "diarizer@0.8.5:model", "config", {});
    const ReconciliationInput input{*key, live, live, {}, {}};
    if (auto scheduled = db::schedule_final_session_reconciliation_on(*conn, id, input); !scheduled) {
        return err(scheduled.error());
    }
    auto claimed = db::claim_final_session_reconciliation_on(*conn, id, key->run_id(), kLease);
    if (!claimed || !*claimed) {
        return err("claim failed");
    }
    auto final_key = ReconciliationRunKey::make("final-" + id, "diarizer@0.8.5:model", "config", {});
    auto run = db::preserve_claimed_final_session_pipeline_candidate_on(*conn, id, key->run_id(), kLease,
                                                                        {*final_key, live, live, {}, {}}, {});
    if (!run) {
        return err(run.error());
    }
    return PreparedJob{id, *run};
}

// The transaction, from its first read to COMMIT. SQLite then check-points the log on the same connection, after
// the write lock is released and without stopping other connections; that step is timed apart ("checkpoint_ms",
// the mean per commit), so the call as the worker makes it takes Time plus checkpoint_ms. "log_pages" counts the
// pages the commit wrote to the log.
void BM_FinalPipelineCommit(benchmark::State& state) {
    bench::BenchDatabase database("final-pipeline");
    const auto live = live_timeline(static_cast<std::uint64_t>(state.range(0)));
    int index = 0;
    double checkpoint_ms = 0;
    double log_pages = 0;  // pages the commit wrote to the log
    for (auto _ : state) {
        state.PauseTiming();
        auto job = prepare_job(index++, live);
        auto conn = db::open();
        if (!job || !conn || !conn->exec("PRAGMA wal_autocheckpoint = 0;")) {
            state.SkipWithError("prepare failed");
            break;
        }
        state.ResumeTiming();
        auto outcome = db::complete_final_session_pipeline_on(*conn, job->session_id, job->run_id, kLease);
        state.PauseTiming();
        if (!outcome) {
            state.SkipWithError(outcome.error().c_str());
            break;
        }
        const auto begin = std::chrono::steady_clock::now();
        auto checkpoint = conn->prepare("PRAGMA wal_checkpoint(PASSIVE);");
        if (!checkpoint || !checkpoint->step().value_or(false)) {
            state.SkipWithError("checkpoint failed");
            break;
        }
        checkpoint_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        log_pages += static_cast<double>(checkpoint->column_int64(1));
        state.ResumeTiming();
    }
    state.counters["checkpoint_ms"] = benchmark::Counter(checkpoint_ms, benchmark::Counter::kAvgIterations);
    state.counters["log_pages"] = benchmark::Counter(log_pages, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FinalPipelineCommit)
    ->ArgName("revisions")
    ->Arg(kPipelineRevisions)
    ->Arg(kPipelineRevisions * 3 / 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The time another thread takes for db::open plus one read while the commit holds the write lock.
void BM_OpenAndReadDuringFinalPipelineCommit(benchmark::State& state) {
    bench::BenchDatabase database("final-pipeline-open");
    const auto live = live_timeline();
    int index = 0;
    double worst_ms = 0;
    for (auto _ : state) {
        auto job = prepare_job(index++, live);
        auto conn = db::open();
        if (!job || !conn) {
            state.SkipWithError("prepare failed");
            break;
        }
        std::atomic<bool> started{false};
        std::thread commit([&] {
            started = true;
            benchmark::DoNotOptimize(
                db::complete_final_session_pipeline_on(*conn, job->session_id, job->run_id, kLease));
        });
        while (!started) {
            std::this_thread::yield();
        }
        const auto begin = std::chrono::steady_clock::now();
        auto reader = db::open();
        auto loaded = reader ? db::load_speaker_roster_version_on(*reader, job->session_id) : err("open failed");
        const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        commit.join();
        if (!loaded) {
            state.SkipWithError(loaded.error().c_str());
            break;
        }
        state.SetIterationTime(elapsed);
        worst_ms = std::max(worst_ms, elapsed * 1000);
    }
    state.counters["worst_ms"] = worst_ms;
}
BENCHMARK(BM_OpenAndReadDuringFinalPipelineCommit)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The commit's share that is not SQL: every decode, validation, fingerprint and encode it makes of the timelines,
// and the reconciler itself, here on one thread (the commit decodes the input beside the stored timeline's load and
// encodes it again while it reconciles).
// Each timeline is validated and written once and each text hashed once: the stored timeline by its load, the
// input's live timeline by its fingerprint (whose check the reconciler takes as done), the reconciled one by the
// save's check (whose text is fingerprinted and stored, and whose built timeline names the roster); the result is
// written without that timeline. The input is hashed whole and, being the text this build wrote, not encoded again.
void BM_FinalPipelineCommitModelShare(benchmark::State& state) {
    const auto live = live_timeline();
    auto key = ReconciliationRunKey::make("final", "diarizer@0.8.5:model", "config", {});
    const std::string stored_text = timeline_codec::serialize(live);
    const std::string input_text = reconciliation::write_input({*key, live, live, {}, {}});
    for (auto _ : state) {
        auto stored = timeline_codec::deserialize_snapshot(stored_text);
        benchmark::DoNotOptimize(SpeakerTimeline::from_snapshot(*stored));  // the load's check
        const std::string current = reconciliation::timeline_text_fingerprint(timeline_codec::serialize(*stored));
        benchmark::DoNotOptimize(db::job_input_digest(input_text));
        auto input = reconciliation::read_input(input_text);
        auto live_built = SpeakerTimeline::from_snapshot(input->live_timeline);
        const std::string pre =
            reconciliation::timeline_text_fingerprint(timeline_codec::serialize(input->live_timeline));
        auto host =
            FinalSessionReconciliationHost::finish(*stored, current, std::move(*input), pre, std::move(*live_built));
        const auto& reconciled = host->result->timeline;
        auto checked = db::CheckedSpeakerTimeline::check(reconciled);  // the save's check and text
        benchmark::DoNotOptimize(reconciliation::timeline_text_fingerprint(checked->text()));
        benchmark::DoNotOptimize(reconciliation::write_result_without_timeline(*host->result));
    }
    state.counters["timeline_bytes"] = static_cast<double>(stored_text.size());
}
BENCHMARK(BM_FinalPipelineCommitModelShare)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
