// UI-thread work of the voiceprint enrolment with 100 stored voiceprints: a live meeting's start (the session and
// its seed file) and its end's preparation with 20 seeded speakers, one look-up each (goal: under 10 ms each).
#include "app/core/store/db.h"
#include "app/core/store/sqlite.h"
#include "app/core/voiceprint/finalize.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;

constexpr int kPersons = 20;
constexpr int kVoiceprints = 100;

// A stored speaker object of the CAM++ engine: 192 floats and a little evidence, about 2.5 KB.
std::string speaker_json(int person, int id) {
    std::string embedding;
    for (int i = 0; i < 192; ++i) {
        embedding += fmt::format("{}{:.6f}", i == 0 ? "" : ",", 0.001 * ((i * 37 + id) % 997) - 0.5);
    }
    return fmt::format(R"({{"id":"vp-{}-{}","name":"Person {}","halvetVoiceprintModelSpace":"campplus-zh-192",)"
                       R"("halvetVoiceprintEvidence":[{{"observation_id":"o1","speaker_id":"speaker-3","source_range":)"
                       R"({{"start_ms":0,"end_ms":1500}},"evidence":"clean_single","model_space":"campplus-zh-192"}}],)"
                       R"("currentEmbedding":[{}],"count":12}})",
                       person, id, person, embedding);
}

class VoiceprintBench {
public:
    VoiceprintBench()
        : m_db("voiceprint"), m_files(fs::temp_directory_path() / fmt::format("halvet-bench-vp-{}", ::getpid())) {
        voiceprint::configure(
            {.model_space = [] { return voiceprint::model_space_for(DiarizerEngine::CamPlusPlus, "campplus"); },
             .files_dir = [dir = m_files]() -> Result<fs::path> { return dir; }});
        auto conn = db::open();
        for (int p = 1; p <= kPersons; ++p) {
            (void)execute(*conn, "INSERT INTO persons (id, name, created_at, updated_at) VALUES (?1, 'P', 0, 0);", p);
        }
        for (int id = 1; id <= kVoiceprints; ++id) {
            const int person = (id - 1) % kPersons + 1;
            (void)execute(*conn,
                          "INSERT INTO voiceprints (id, person_id, speaker, source, dim, model, created_at, "
                          "updated_at) VALUES (?1, ?2, ?3, 'system', 192, 'campplus-zh-192', ?1, ?1);",
                          id, person, speaker_json(person, id));
        }
        // A settled database, as at a meeting's start: nothing waiting in the write-ahead log.
        (void)conn->exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    ~VoiceprintBench() {
        voiceprint::configure({});
        std::error_code ec;
        fs::remove_all(m_files, ec);
    }

    // The session's files go; the benchmark would otherwise fill the folder.
    void drop_files(const VoiceprintSession& session) {
        std::error_code ec;
        if (session.seed_path) {
            fs::remove(*session.seed_path, ec);
        }
    }

private:
    bench::BenchDatabase m_db;
    fs::path m_files;
};

void BM_VoiceprintSessionBegin(benchmark::State& state) {
    VoiceprintBench fixture;
    for (auto _ : state) {
        auto session = VoiceprintSession::begin(false);
        state.PauseTiming();
        if (!session || !session->seed_path) {
            state.SkipWithError("no seed written");
            break;
        }
        fixture.drop_files(*session);
        session.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VoiceprintSessionBegin)->Unit(benchmark::kMillisecond);

void BM_VoiceprintFinalizationPreparation(benchmark::State& state) {
    VoiceprintBench fixture;
    voiceprint::SpeakerLinks links;
    for (int person = 1; person <= kPersons; ++person) {
        // Every seeded speaker's voiceprint still exists: each costs one look-up and is dropped.
        links[fmt::format("speaker-vp-{}-{}", person, person)] = person;
        links[fmt::format("mic-speaker-{}", person)] = person;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto session = VoiceprintSession::begin(false);
        if (!session) {
            state.SkipWithError("no session");
            break;
        }
        fixture.drop_files(*session);
        state.ResumeTiming();
        auto job = voiceprint::prepare_finalization(std::move(session), links, {}, {}, "42");
        benchmark::DoNotOptimize(job);
        if (!job || job->speaker_links.size() != static_cast<std::size_t>(kPersons)) {
            state.SkipWithError("seeded speakers were not dropped");
            break;
        }
    }
}
BENCHMARK(BM_VoiceprintFinalizationPreparation)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvet
