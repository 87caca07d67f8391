// Meeting bundles: exporting a three-hour meeting (10,000 turns, four 100 MB tracks), the import transaction of
// 20,000 turns (goal: under 1 s), and staging four tracks against a plain copy with fsync (goal: within 2x).
#include "app/core/session_io/bundle_import.h"
#include "app/core/session_io/bundle_reader.h"
#include "app/core/session_io/bundle_writer.h"
#include "app/core/store/audio_dirs.h"
#include "bench/bench_database.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace halvet::bench {
namespace {

namespace fs = std::filesystem;

// The byte counters and the JSON size estimate all assume a track of exactly this length. It must
// stay a multiple of the 512 KiB block that write_track emits: 104,857,600 / 524,288 = 200 blocks,
// with no overshoot.
constexpr std::size_t kTrackBytes = std::size_t{100} * 1024 * 1024;

std::vector<Turn> turns(std::uint32_t count) {
    std::vector<Turn> out;
    out.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        Turn t;
        t.seq = i;
        // Labels cycle A, B, C, D, matching the keys of the four speakers that meeting() adds.
        t.speaker = std::string(1, static_cast<char>('A' + i % 4));
        t.role = i % 2 == 0 ? Role::Me : Role::Peer;
        // Multiplying before dividing spreads the starts over three hours (10,800 s): with 5,000
        // turns, turn 1 starts at second 2 and turn 2,500 at 5,400. The product is 32-bit unsigned
        // and wraps once i exceeds 397,682, so far larger counts need a wider type. A count of
        // zero never reaches the division.
        t.start_sec = i * 10800 / count;
        t.dur_sec = 4;
        t.source_text = "这是第" + std::to_string(i) + "句话，我们讨论一下下一个季度的计划和预算安排。";
        t.target_text = "This is sentence " + std::to_string(i) + ", about next quarter's plan and budget.";
        out.push_back(std::move(t));
    }
    return out;
}

// The argument counts the turns of one set, and both sets are filled, so meeting(5000) holds
// 10,000 turns in total. Use a multiple of 4, or the per-speaker counts below round down and no
// longer add up to a set.
SessionBundle meeting(std::uint32_t turns_per_set) {
    SessionBundle b;
    b.session.id = "1";
    b.session.title = "Quarterly planning";
    b.session.date = "2025-03-04";
    b.translation_turns = turns(turns_per_set);
    b.source_turns = turns(turns_per_set);
    for (char c = 'A'; c <= 'D'; ++c) {
        b.speakers.push_back({.sid = std::string("s-") + c,
                              .key = std::string(1, c),
                              .name = std::string(1, c),
                              .role = "peer",
                              .turns = turns_per_set / 4,
                              .talk_pct = 0.25f,
                              .color = 1});
    }
    // 108,000 equal values, ten for each of the 10,800 seconds that the turns span.
    b.peaks.assign(10800 * 10, 0.5f);
    return b;
}

void write_track(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    // The fixed seed makes every run, and each of the four tracks, carry the same bytes.
    // Pseudo-random words also leave next to nothing for compression to remove, so a track keeps
    // its size wherever it is stored.
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t done = 0; done < kTrackBytes; done += block.size() * sizeof(std::uint64_t)) {
        for (auto& word : block) {
            word = random();
        }
        out.write(reinterpret_cast<const char*>(block.data()),
                  static_cast<std::streamsize>(block.size() * sizeof(std::uint64_t)));
    }
}

// Four tracks, made once per process and removed at its exit.
struct Tracks {
    // The process id keeps two benchmark processes running at once from writing to, or deleting,
    // each other's tracks.
    fs::path dir = fs::temp_directory_path() / ("halvet-bench-tracks-" + std::to_string(::getpid()));
    Tracks() {
        fs::create_directories(dir);
        for (auto name : session_io::kAudioNames) {
            write_track(dir / name);
        }
    }
    ~Tracks() {
        // The error_code overload reports a failed removal without throwing, which matters in a
        // destructor that runs during process exit.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& tracks() {
    // Built on the first call, so a benchmark must call tracks() before its timed loop, or the
    // first pass would also pay for writing 400 MB.
    static const Tracks made;
    return made.dir;
}

// On Linux ru_maxrss is in KiB and is a high-water mark that never falls, so a difference of two
// readings shows only growth beyond the earlier peak of the whole process.
long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_ExportThreeHourMeeting(benchmark::State& state) {
    const fs::path audio = tracks();
    BenchDatabase database("session-io-export");
    auto conn = db::open();
    // The install callback returns an empty outcome and touches no files; the audio for the export
    // comes straight from tracks().
    auto id = db::import_session_bundle_on(*conn, meeting(5000),
                                           [](std::int64_t) -> Result<InstallOutcome> { return InstallOutcome{}; });
    auto loaded = session_io::load_export(std::to_string(*id));
    const fs::path out = fs::temp_directory_path() / ("halvet-bench-export-" + std::to_string(::getpid()));
    fs::create_directories(out);
    // Read after the meeting is loaded, so building and loading it do not count as growth caused
    // by the export.
    const long rss_before = max_rss_kib();
    for (auto _ : state) {
        auto written = session_io::write_bundle(out / "m.halvet", loaded->bundle, audio, 0);
        if (!written) {
            state.SkipWithError(written.error().c_str());
            break;
        }
    }
    const auto size = fs::file_size(out / "m.halvet");
    // What remains after the four tracks is the JSON plus any container overhead: a bundle of
    // 424,430,400 bytes gives 5.0. The subtraction is unsigned, so it needs a bundle at least as
    // large as its tracks.
    state.counters["json_MB"] = static_cast<double>(size - 4 * kTrackBytes) / 1e6;
    state.counters["rss_growth_MB"] = static_cast<double>(max_rss_kib() - rss_before) / 1024.0;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    fs::remove_all(out);
}
BENCHMARK(BM_ExportThreeHourMeeting)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportTransaction20kTurns(benchmark::State& state) {
    BenchDatabase database("session-io-import");
    // 10,000 turns in each of two sets make the 20,000; the bundle is built once, outside the
    // timing.
    const SessionBundle bundle = meeting(10000);
    auto conn = db::open();
    for (auto _ : state) {
        auto id = db::import_session_bundle_on(*conn, bundle,
                                               [](std::int64_t) -> Result<InstallOutcome> { return InstallOutcome{}; });
        if (!id) {
            state.SkipWithError(id.error().c_str());
            break;
        }
    }
}
// Nothing is deleted between passes, so a fixed count also bounds how often the bundle goes into
// the same database.
BENCHMARK(BM_ImportTransaction20kTurns)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_StageFourTracks(benchmark::State& state) {
    const fs::path audio = tracks();
    const fs::path root = fs::temp_directory_path() / ("halvet-bench-stage-" + std::to_string(::getpid()));
    fs::create_directories(root);
    // Hardly any session data goes in, so the time is almost wholly that of the audio.
    SessionBundle b;
    b.session.id = "1";
    const fs::path bundle = root / "m.halvet";
    if (auto written = session_io::write_bundle(bundle, b, audio, 0); !written) {
        state.SkipWithError(written.error().c_str());
        return;
    }
    const std::vector<std::string> names(session_io::kAudioNames.begin(), session_io::kAudioNames.end());
    for (auto _ : state) {
        // The result lives for one pass, so its destruction is timed along with the staging.
        auto staged = session_io::stage_audio(root / "import", bundle, names);
        if (!staged) {
            state.SkipWithError(staged.error().c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kTrackBytes));
    fs::remove_all(root);
}
BENCHMARK(BM_StageFourTracks)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick: the same bytes copied file to file and flushed.
void BM_PlainCopyFourTracksWithFsync(benchmark::State& state) {
    const fs::path audio = tracks();
    const fs::path root = fs::temp_directory_path() / ("halvet-bench-copy-" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::create_directories(root);
        for (auto name : session_io::kAudioNames) {
            fs::copy_file(audio / name, root / name, fs::copy_options::overwrite_existing);
            // copy_file leaves no descriptor behind, so the file is reopened. fsync flushes the
            // file's data whichever descriptor wrote it; without it the copy could end in the page
            // cache and look too fast.
            const int fd = ::open((root / name).c_str(), O_WRONLY | O_CLOEXEC);
            ::fsync(fd);
            ::close(fd);
        }
        // Removal is timed too, and makes each pass create its files anew.
        fs::remove_all(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kTrackBytes));
}
BENCHMARK(BM_PlainCopyFourTracksWithFsync)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same through user space, 8 KiB at a time, as the staging copies.
void BM_ReadWriteCopyFourTracksWithFsync(benchmark::State& state) {
    const fs::path audio = tracks();
    const fs::path root = fs::temp_directory_path() / ("halvet-bench-rwcopy-" + std::to_string(::getpid()));
    std::vector<char> buffer(8192);
    for (auto _ : state) {
        fs::create_directories(root);
        for (auto name : session_io::kAudioNames) {
            const int in = ::open((audio / name).c_str(), O_RDONLY | O_CLOEXEC);
            const int out = ::open((root / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            // A read may return fewer bytes than asked, so just that number is written. Zero (end
            // of file) or -1 (error) ends the loop; a full track takes 12,800 rounds of 8,192
            // bytes.
            for (ssize_t got = 0; (got = ::read(in, buffer.data(), buffer.size())) > 0;) {
                if (::write(out, buffer.data(), static_cast<std::size_t>(got)) != got) {
                    state.SkipWithError("short write");
                }
            }
            ::fsync(out);
            ::close(out);
            ::close(in);
        }
        fs::remove_all(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 4 * kTrackBytes));
}
BENCHMARK(BM_ReadWriteCopyFourTracksWithFsync)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace halvet::bench
