// The running executable's cost: idle with its window open, and in a whole two-channel meeting. The meeting is driven
// as tests/app_control_meeting_test.cpp drives it: extension control in a private home, "/start" in Translate mode,
// speech played into the test sound server without pause, and a loopback realtime engine that streams the words it
// "hears" as source and translation deltas, a sentence every eight words. Goal: under 3% of one core, memory flat.
//
// Counters: cpu_pct, the process's CPU seconds per second (from /proc, so other load on the machine does not count);
// ui_wakeups_per_s, the UI thread's voluntary switches a second; rss_start_mib and rss_end_mib, its resident memory
// when the measured stretch starts and ends, and rss_growth_mib between them; turns, the rows stored. Each thread's
// share of one core and its switches a second are written to standard error.
//
//   bash scripts/with-test-services.sh build/release/bench/halvet_bench --benchmark_filter='BM_(WholeMeeting|Idle)'
//
// HALVET_BENCH_MEETING_S sets the measured meeting in seconds (default 120); HALVET_BENCH_MEETING_RSS names a CSV file
// that gets the elapsed seconds, the resident and the anonymous memory (KiB) every 10 s.
#include "app/core/store/sqlite.h"
#include "testing/openai_realtime_peer.h"
#include "testing/scoped_environment.h"
#include "testing/test_paths.h"
#include "testing/ws_loopback_server.h"
#include "tests/app_control_client.h"
#include "tests/app_process.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_app::AppProcess;
using testing_app::control_request;
using testing_app::PrivateHome;

constexpr std::array<std::string_view, 8> kWords = {"we ", "review ", "the ", "plan ", "for ", "the ", "next ", "site"};
constexpr std::array<std::string_view, 8> kWordsZh = {"我们", "审查", "了", "计划", "关于", "下", "一个", "站点"};
// Audible appends per word: about two and a half words a second of speech.
constexpr int kAppendsPerWord = 4;

// The loopback engine: every session streams a word of source and of translation for each few audible appends.
class MeetingEngine {
public:
    MeetingEngine() : m_server(testing::WsLoopbackServer::start({.tls = false}).value()) {
        m_server->set_script([this](testing::WsPeer& peer) { serve(peer); });
    }

    std::string base_url() const { return m_server->url(""); }
    int sessions() const { return m_sessions.load(); }
    int sentences() const { return m_sentences.load(); }

private:
    void serve(testing::WsPeer& peer) {
        ++m_sessions;
        int audible = 0;
        std::size_t words = 0;
        for (;;) {
            const auto message = peer.read();
            if (message.kind == testing::WsPeer::Message::Kind::Closed ||
                message.kind == testing::WsPeer::Message::Kind::Ended) {
                return;
            }
            if (!testing_app::audible_append(message.data) || ++audible % kAppendsPerWord != 0) {
                continue;
            }
            const std::size_t k = words++ % kWords.size();
            const bool last = k + 1 == kWords.size();
            peer.send_text(testing::openai_events::input_transcript_delta(std::string(kWords[k]) + (last ? "." : "")));
            peer.send_text(
                testing::openai_events::output_transcript_delta(std::string(kWordsZh[k]) + (last ? "。" : "")));
            if (last) {
                ++m_sentences;
            }
        }
    }

    std::unique_ptr<testing::WsLoopbackServer> m_server;
    std::atomic<int> m_sessions{0};
    std::atomic<int> m_sentences{0};
};

// Plays the file over and over until stopped.
class SpeechLoop {
public:
    explicit SpeechLoop(fs::path wav)
        : m_thread([this, wav = std::move(wav)] {
              while (!m_stop.load()) {
                  const pid_t pid = testing_app::start_play(wav);
                  if (pid == 0) {
                      return;
                  }
                  m_pid.store(pid);
                  ::waitpid(pid, nullptr, 0);
                  m_pid.store(0);
              }
          }) {}
    ~SpeechLoop() {
        m_stop.store(true);
        if (const pid_t pid = m_pid.load(); pid > 0) {
            ::kill(pid, SIGTERM);
        }
        m_thread.join();
    }
    SpeechLoop(const SpeechLoop&) = delete;
    SpeechLoop& operator=(const SpeechLoop&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::atomic<pid_t> m_pid{0};
    std::thread m_thread;
};

// The fields after the command name of a /proc stat line: field 3 (state) is the first.
std::vector<std::string> stat_fields(const std::string& line) {
    std::vector<std::string> fields;
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream rest(line.substr(close + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

// utime + stime of a /proc stat file, in clock ticks.
std::uint64_t cpu_ticks(const fs::path& stat) {
    const auto fields = stat_fields(testing_app::read_file(stat));
    // utime and stime are fields 14 and 15.
    return fields.size() > 12 ? std::stoull(fields[11]) + std::stoull(fields[12]) : 0;
}

// A number field of a /proc status file ("VmRSS" in KiB, "voluntary_ctxt_switches").
std::uint64_t status_field(const fs::path& status_file, std::string_view field) {
    std::istringstream status(testing_app::read_file(status_file));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
            return std::stoull(line.substr(field.size() + 1));
        }
    }
    return 0;
}

std::uint64_t status_kib(pid_t pid, std::string_view field) {
    return status_field(fmt::format("/proc/{}/status", pid), field);
}

// A thread's CPU ticks and the times it was switched out: a wake-up costs a switch back.
struct ThreadTicks {
    std::string name;
    std::uint64_t ticks = 0;
    std::uint64_t switches = 0;
};

std::map<std::string, ThreadTicks> thread_ticks(pid_t pid) {
    std::map<std::string, ThreadTicks> threads;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::string name = testing_app::read_file(task.path() / "comm");
        if (!name.empty() && name.back() == '\n') {
            name.pop_back();
        }
        const std::uint64_t switches = status_field(task.path() / "status", "voluntary_ctxt_switches") +
                                       status_field(task.path() / "status", "nonvoluntary_ctxt_switches");
        threads[task.path().filename().string()] = {std::move(name), cpu_ticks(task.path() / "stat"), switches};
    }
    return threads;
}

std::int64_t stored_turns(const fs::path& db, const std::string& id) {
    auto conn = db::Connection::open(db.string(), SQLITE_OPEN_READONLY);
    if (!conn) {
        return -1;
    }
    auto stmt = conn->prepare("SELECT COUNT(*) FROM turns WHERE session_id = ?1;");
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return -1;
    }
    auto row = stmt->step();
    return row && *row ? stmt->column_int64(0) : -1;
}

// Each thread's CPU over the stretch, as a share of one core, and its switches a second, largest CPU first; threads
// are summed by name.
void report_threads(const std::map<std::string, ThreadTicks>& before, const std::map<std::string, ThreadTicks>& after,
                    double seconds) {
    const double ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    std::map<std::string, ThreadTicks> by_name;
    for (const auto& [tid, thread] : after) {
        const auto earlier = before.find(tid);
        ThreadTicks& sum = by_name[thread.name];
        sum.ticks += thread.ticks - (earlier == before.end() ? 0 : earlier->second.ticks);
        sum.switches += thread.switches - (earlier == before.end() ? 0 : earlier->second.switches);
    }
    std::vector<std::pair<std::string, ThreadTicks>> sorted(by_name.begin(), by_name.end());
    std::ranges::sort(sorted, [](const auto& a, const auto& b) { return a.second.ticks > b.second.ticks; });
    std::fprintf(stderr, "thread            %% of one core  switches/s\n");
    for (const auto& [name, thread] : sorted) {
        if (thread.ticks > 0 || thread.switches > 0) {
            std::fprintf(stderr, "  %-16s %8.2f %11.1f\n", name.c_str(),
                         static_cast<double>(thread.ticks) / ticks_per_second / seconds * 100.0,
                         static_cast<double>(thread.switches) / seconds);
        }
    }
}

// What a measured stretch of the running executable cost.
struct Stretch {
    double seconds = 0;
    double cpu_pct = 0;
    double ui_switches_per_s = 0;  // the UI thread's wake-ups
    std::uint64_t rss_start_kib = 0;
    std::uint64_t rss_end_kib = 0;

    void report(benchmark::State& state) const {
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = cpu_pct;
        state.counters["ui_wakeups_per_s"] = ui_switches_per_s;
        state.counters["rss_start_mib"] = static_cast<double>(rss_start_kib) / 1024.0;
        state.counters["rss_end_mib"] = static_cast<double>(rss_end_kib) / 1024.0;
        state.counters["rss_growth_mib"] =
            (static_cast<double>(rss_end_kib) - static_cast<double>(rss_start_kib)) / 1024.0;
    }
};

// Watches the process for `seconds`, writing its memory every 10 s to `rss_csv` when one is named, and the threads'
// shares to standard error.
Stretch measure(pid_t pid, int seconds, const char* rss_csv) {
    std::fprintf(stderr, "measuring halvet-app pid %d for %d s\n", static_cast<int>(pid), seconds);
    const fs::path stat = fmt::format("/proc/{}/stat", pid);
    const fs::path ui_status = fmt::format("/proc/{}/task/{}/status", pid, pid);
    const auto threads_before = thread_ticks(pid);
    const std::uint64_t ticks_before = cpu_ticks(stat);
    const std::uint64_t ui_switches_before = status_field(ui_status, "voluntary_ctxt_switches");
    Stretch stretch;
    stretch.rss_start_kib = status_kib(pid, "VmRSS");
    std::ofstream csv;
    if (rss_csv != nullptr) {
        csv.open(rss_csv);
        csv << "seconds,rss_kib,rss_anon_kib\n";
    }
    const auto begin = std::chrono::steady_clock::now();
    for (int s = 0; s <= seconds; s += 10) {
        if (csv.is_open()) {
            csv << s << ',' << status_kib(pid, "VmRSS") << ',' << status_kib(pid, "RssAnon") << std::endl;
        }
        if (s < seconds) {
            std::this_thread::sleep_until(begin + std::chrono::seconds(std::min(s + 10, seconds)));
        }
    }
    stretch.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    stretch.cpu_pct = static_cast<double>(cpu_ticks(stat) - ticks_before) /
                      static_cast<double>(::sysconf(_SC_CLK_TCK)) / stretch.seconds * 100.0;
    stretch.ui_switches_per_s =
        static_cast<double>(status_field(ui_status, "voluntary_ctxt_switches") - ui_switches_before) / stretch.seconds;
    stretch.rss_end_kib = status_kib(pid, "VmRSS");
    report_threads(threads_before, thread_ticks(pid), stretch.seconds);
    return stretch;
}

int seconds_from_env(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
}

void BM_WholeMeeting(benchmark::State& state) {
    if (!testing::app_path()) {
        state.SkipWithError("headless build has no executable");
        return;
    }
    if (std::getenv("HALVET_TEST_PULSE") == nullptr) {
        state.SkipWithError("needs the test sound server (scripts/with-test-services.sh)");
        return;
    }
    const int measured_s = seconds_from_env("HALVET_BENCH_MEETING_S", 120);
    const char* rss_csv = std::getenv("HALVET_BENCH_MEETING_RSS");
    for (auto _ : state) {
        PrivateHome home;
        MeetingEngine engine;
        testing_app::write_extension_meeting_settings(home);
        const testing::ScopedEnvironment engine_host("HALVET_OPENAI_HOST", engine.base_url());
        testing_app::VirtualMicForMeeting mic;
        if (!mic.ready()) {
            state.SkipWithError(mic.error().c_str());
            break;
        }
        AppProcess app(testing::app_path()->string(), home);
        if (!app.wait_ready() || !testing_app::control_server_up()) {
            state.SkipWithError("the executable did not come up");
            break;
        }
        const auto started = control_request("POST", "/start", R"({"title":"Cost"})");
        const std::string id = started ? testing_app::body_of(*started).value("session_id", "") : "";
        if (id.empty() || !testing_app::eventually([&] { return engine.sessions() >= 2; })) {
            state.SkipWithError("the meeting did not start");
            break;
        }
        const fs::path wav = home.path() / "speech.wav";
        testing_app::write_speech_wav(wav, 20);
        SpeechLoop speech(wav);
        // Warm-up: the first sentence stored and the start-up work done.
        if (!testing_app::eventually([&] { return engine.sentences() >= 1; })) {
            state.SkipWithError("no speech reached the engine");
            break;
        }
        std::this_thread::sleep_for(10s);  // a measured stretch of meeting, not a wait for an event

        const Stretch stretch = measure(app.pid(), measured_s, rss_csv);
        (void)control_request("POST", "/stop");
        ::kill(app.pid(), SIGTERM);
        app.wait_exit();
        stretch.report(state);
        state.counters["turns"] = static_cast<double>(stored_turns(home.data_dir() / "halvet.db", id));
    }
}

// The window open with no meeting: the process's CPU and the UI thread's wake-ups a second (goal: none faster than
// the 500 ms UI tick, so at most a few a second). HALVET_BENCH_IDLE_S sets the measured length (default 60).
void BM_IdleWindow(benchmark::State& state) {
    if (!testing::app_path()) {
        state.SkipWithError("headless build has no executable");
        return;
    }
    for (auto _ : state) {
        PrivateHome home;
        testing_app::write_extension_meeting_settings(home);
        AppProcess app(testing::app_path()->string(), home);
        if (!app.wait_ready() || !testing_app::control_server_up()) {
            state.SkipWithError("the executable did not come up");
            break;
        }
        std::this_thread::sleep_for(5s);  // start-up work done, not a wait for an event
        measure(app.pid(), seconds_from_env("HALVET_BENCH_IDLE_S", 60), nullptr).report(state);
        ::kill(app.pid(), SIGTERM);
        app.wait_exit();
    }
}
BENCHMARK(BM_IdleWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK(BM_WholeMeeting)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace halvet
