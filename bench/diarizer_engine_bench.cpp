// The diarizer program's engine, on one core. The real-time factor over a 10-minute conversation of four flite
// voices, fed in 100 ms pieces (goal: at most 0.01, 6 s of work for 10 minutes of audio). The memory it holds over
// a 3-hour meeting (goal: flat: bounded per speaker, not per second): the resident size after 30 minutes and after
// 3 hours, and the chunks kept in detail.
#include "diarization/sidecar/live_diarizer.h"
#include "diarization/sidecar/testing/conversation.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

namespace halvet::sidecar {
namespace {

// Runs the engine in this process, handing int16 samples straight to a LiveDiarizer on the
// benchmark's own thread, with no pipe or child. ten_minutes() synthesizes one conversation on
// first use, and both benchmarks share it. Each builds a fresh diarizer per iteration, pushes
// samples through feed() and ends with finish(). The first divides the thread's CPU time by the
// audio's length; the second feeds the same audio to one diarizer repeatedly and compares resident
// sizes.
constexpr double kConversationSeconds = 600.0;
constexpr std::size_t kPiece = sidecar::testing::kSampleRate / 10;

// Ten minutes of turns among four voices, made once per run of the benchmarks.
const sidecar::testing::Conversation& ten_minutes() {
    // Built inside a function-local static, so the cost falls on the first caller. Both benchmarks
    // call this before their loops, which keeps synthesis out of the measured time.
    static const sidecar::testing::Conversation conversation = [] {
        // mkdtemp writes the final name over the X's, so this must be a writable array.
        char name[] = "/tmp/halvet-bench-voices-XXXXXX";
        const std::filesystem::path cache = ::mkdtemp(name);
        const std::vector<std::string> voices = {"awb", "rms", "slt", "kal16"};
        const auto sentences = sidecar::testing::meeting_sentences();
        // The fixed seed gives the same speakers, sentences and turn values on every run, which
        // keeps figures comparable. The braces below evaluate left to right, so the order of the
        // draws is fixed too.
        std::mt19937 random(11);
        std::vector<sidecar::testing::TurnSpec> turns;
        // One past the last index matches no voice, so the first turn keeps whatever is drawn.
        std::size_t last = voices.size();
        double seconds = 0.0;
        // Lengths are only estimated here, at 0.07 s per character plus the pause, so turns are
        // gathered for an estimated 720 s to leave room for audio that comes out shorter.
        while (seconds < 1.2 * kConversationSeconds) {
            std::size_t who = random() % voices.size();
            // A repeated draw moves on to the next voice, so each turn changes speaker: 3 after 3
            // becomes 0.
            if (who == last) {
                who = (who + 1) % voices.size();
            }
            last = who;
            const std::string_view text = sentences[random() % sentences.size()];
            turns.push_back({voices[who], std::string(text), 0.5 + 0.5 * (random() % 100) / 100.0,
                             0.3 + 0.8 * (random() % 100) / 100.0});
            seconds += 0.07 * static_cast<double>(text.size()) + turns.back().pause_after_s;
        }
        auto made = sidecar::testing::make_conversation(turns, cache);
        std::error_code ec;
        // Removed before the check below, because abort() would leave the directory behind.
        std::filesystem::remove_all(cache, ec);
        if (!made || made->samples.size() < kConversationSeconds * sidecar::testing::kSampleRate) {
            std::fprintf(stderr, "diarizer engine bench: %s\n", made ? "too short" : made.error().c_str());
            std::abort();
        }
        // Cut to exactly 600 s, which the 30-minute and 3-hour marks of the memory benchmark rely
        // on.
        made->samples.resize(static_cast<std::size_t>(kConversationSeconds * sidecar::testing::kSampleRate));
        return std::move(*made);
    }();
    return conversation;
}

// CPU time of the calling thread alone: time spent waiting or preempted does not count, nor would
// work done on another thread.
double thread_cpu_seconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The second field of statm is the resident size in pages: 25600 pages of 4096 bytes give 100 MB.
// Gives 0 when the file cannot be opened or parsed.
double resident_mb() {
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Leaves out finish(), so a caller can feed one diarizer several times as a continuing meeting.
// The last piece may be shorter than kPiece. Clearing the lines after each push keeps the output
// from piling up and counting as the engine's memory.
void feed(LiveDiarizer& diarizer, const std::vector<std::int16_t>& samples, std::vector<DiarizerLine>& lines) {
    for (std::size_t at = 0; at < samples.size(); at += kPiece) {
        diarizer.push(std::span(samples).subspan(at, std::min(kPiece, samples.size() - at)), lines);
        lines.clear();
    }
}

void BM_DiarizerRealTimeFactor(benchmark::State& state) {
    const auto& conversation = ten_minutes();
    const double audio_seconds = static_cast<double>(conversation.samples.size()) / sidecar::testing::kSampleRate;
    double cpu = 0.0;
    std::size_t speakers = 0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        // Construction and finish() both lie inside the timed span, so the factor covers the
        // engine's whole life.
        LiveDiarizer diarizer({.embedding_dims = static_cast<std::size_t>(state.range(0))});
        std::vector<DiarizerLine> lines;
        feed(diarizer, conversation.samples, lines);
        diarizer.finish(lines);
        cpu += thread_cpu_seconds() - start;
        speakers = diarizer.speaker_count();
    }
    state.counters["audio_s"] = audio_seconds;
    // CPU time is summed over the iterations: 18 s over 3 runs of 600 s gives 18 / 3 / 600 = 0.01.
    state.counters["rtf"] = cpu / static_cast<double>(state.iterations()) / audio_seconds;
    state.counters["speakers"] = static_cast<double>(speakers);
}
BENCHMARK(BM_DiarizerRealTimeFactor)->Arg(256)->Arg(192)->Unit(benchmark::kSecond)->Iterations(3);

void BM_DiarizerMemoryOverThreeHours(benchmark::State& state) {
    const auto& conversation = ten_minutes();
    for (auto _ : state) {
        LiveDiarizer diarizer({});
        std::vector<DiarizerLine> lines;
        // Taken once the conversation and the diarizer exist, so the reported sizes are growth
        // from feeding only.
        const double before = resident_mb();
        double at_half_hour = 0.0;
        std::size_t speakers_at_half_hour = 0;
        for (int block = 0; block < 18; ++block) {
            feed(diarizer, conversation.samples, lines);
            // Blocks count from 0, so after block 2 three blocks of ten minutes have been fed; all
            // 18 make three hours.
            if (block == 2) {
                at_half_hour = resident_mb();
                speakers_at_half_hour = diarizer.speaker_count();
            }
        }
        diarizer.finish(lines);
        state.counters["rss_30min_mb"] = at_half_hour - before;
        state.counters["rss_3h_mb"] = resident_mb() - before;
        state.counters["kept_chunks"] = static_cast<double>(diarizer.kept_chunks());
        // The same four voices repeat in every block, so a higher count at the end means that
        // known voices were taken for new speakers.
        state.counters["speakers_30min"] = static_cast<double>(speakers_at_half_hour);
        state.counters["speakers"] = static_cast<double>(diarizer.speaker_count());
    }
}
BENCHMARK(BM_DiarizerMemoryOverThreeHours)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace halvet::sidecar
