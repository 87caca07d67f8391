// The running executable's cost: idle with its window open, and in a whole two-channel meeting. The meeting is driven
// as tests/app_control_meeting_test.cpp drives it: extension control in a private home, "/start" in Translate mode,
// speech played into the test sound server without pause and spoken into a microphone of its own, and a loopback
// realtime engine that streams the words each side "hears" as source and translation deltas, about a sentence a second
// per side. Goal: under 3% of one core for the app and its diarizers together, the last stretch costing what the first
// did, memory flat.
//
// Counters: cpu_pct, the CPU seconds per second of the process and its children (the diarizers) together, from /proc,
// so other load on the machine does not count; app_cpu_pct and diarizer_cpu_pct, the two parts; first_window_pct and
// last_window_pct, the total over the first and the last window; ui_wakeups_per_s, the UI thread's voluntary switches
// a second; rss_start_mib and rss_end_mib, its resident memory when the measured stretch starts and ends, and
// rss_growth_mib between them; turns, the rows stored. Each window's figures, and each thread's share of one core and
// its switches a second, are written to standard error.
//
//   bash scripts/with-test-services.sh build/release/bench/halvet_bench --benchmark_filter='BM_(WholeMeeting|Idle)'
//
// HALVET_BENCH_MEETING_S sets the measured meeting in seconds (default 120) and HALVET_BENCH_WINDOW_S its windows
// (default 60); HALVET_BENCH_MEETING_RSS names a CSV file that gets the elapsed seconds, the resident and the anonymous
// memory (KiB) every 10 s.
#include "app/core/store/sqlite.h"
#include "bench/stored_meetings.h"
#include "testing/child_process.h"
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
#include <cerrno>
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

#include <fcntl.h>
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
// Audible appends per word, and words per sentence: about a sentence a second of speech.
constexpr int kAppendsPerWord = 3;
constexpr std::size_t kWordsPerSentence = 3;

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
            const std::size_t k = words % kWords.size();
            const bool last = ++words % kWordsPerSentence == 0;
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

// The user's side: a pipe source made the default input, fed the speech file over and over at its own pace, so the
// microphone channel hears speech too. Removed again at the end, the test microphone the default input once more.
class SpeakingMicrophone {
public:
    SpeakingMicrophone(const fs::path& folder, const fs::path& wav) : m_fifo(folder / "voice.fifo") {
        testing::ChildProcess load(
            {.program = "/usr/bin/pactl",
             .arguments = {"load-module", "module-pipe-source", "source_name=halvet_bench_voice",
                           "file=" + m_fifo.string(), "format=s16le", "rate=24000", "channels=1"},
             .environment = testing::with_environment({}),
             .read_stdout = true});
        if (load.wait_exit() != 0) {
            m_error = "pactl load-module module-pipe-source: " + load.output();
            return;
        }
        m_module = load.output();
        while (!m_module.empty() && (m_module.back() == '\n' || m_module.back() == ' ')) {
            m_module.pop_back();
        }
        pactl({"set-default-source", "halvet_bench_voice"});
        const std::string bytes = testing_app::read_file(wav);
        constexpr std::size_t kWavHeader = 44;
        m_pcm.assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(kWavHeader, bytes.size())), bytes.end());
        m_thread = std::thread([this] { feed(); });
    }
    ~SpeakingMicrophone() {
        m_stop.store(true);
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (!m_module.empty()) {
            pactl({"set-default-source", "halvet_test_mic"});
            pactl({"unload-module", m_module});
        }
    }
    SpeakingMicrophone(const SpeakingMicrophone&) = delete;
    SpeakingMicrophone& operator=(const SpeakingMicrophone&) = delete;

    bool ready() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    static void pactl(std::vector<std::string> arguments) {
        testing::ChildProcess run({.program = "/usr/bin/pactl",
                                   .arguments = std::move(arguments),
                                   .environment = testing::with_environment({})});
        (void)run.wait_exit();  // a failed switch of the default input shows as a silent side in the figures
    }

    // 100 ms of audio at a time, on the steady clock's pace; a full pipe drops the piece rather than wait.
    void feed() {
        const int fd = ::open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || m_pcm.empty()) {
            return;
        }
        constexpr std::size_t kPiece = 24000 / 10 * 2;
        const auto begin = std::chrono::steady_clock::now();
        std::size_t at = 0;
        for (std::uint64_t piece = 0; !m_stop.load(); ++piece) {
            const std::size_t n = std::min(kPiece, m_pcm.size() - at);
            if (::write(fd, m_pcm.data() + at, n) < 0 && errno != EAGAIN) {
                break;
            }
            at = at + n == m_pcm.size() ? 0 : at + n;
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(100) * (piece + 1));  // the speech's pace
        }
        ::close(fd);
    }

    fs::path m_fifo;
    std::string m_module;
    std::string m_error;
    std::vector<char> m_pcm;
    std::atomic<bool> m_stop{false};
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

// The CPU ticks of a process and of its children: those still running count their own, those it has reaped count in
// its cutime and cstime, so a diarizer that ends within a window is still counted.
struct TreeTicks {
    std::uint64_t app = 0;
    std::uint64_t children = 0;
};

TreeTicks tree_ticks(pid_t pid) {
    TreeTicks ticks;
    const auto fields = stat_fields(testing_app::read_file(fmt::format("/proc/{}/stat", pid)));
    if (fields.size() > 14) {
        // cutime and cstime are fields 16 and 17.
        ticks.app = std::stoull(fields[11]) + std::stoull(fields[12]);
        ticks.children = std::stoull(fields[13]) + std::stoull(fields[14]);
    }
    std::map<pid_t, std::vector<pid_t>> children_of;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const auto other = stat_fields(testing_app::read_file(entry.path() / "stat"));
        if (other.size() > 1) {
            children_of[static_cast<pid_t>(std::stol(other[1]))].push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    std::vector<pid_t> open = children_of[pid];
    while (!open.empty()) {
        const pid_t child = open.back();
        open.pop_back();
        ticks.children += cpu_ticks(fmt::format("/proc/{}/stat", child));
        const auto& grandchildren = children_of[child];
        open.insert(open.end(), grandchildren.begin(), grandchildren.end());
    }
    return ticks;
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
    double app_cpu_pct = 0;
    double diarizer_cpu_pct = 0;
    double first_window_pct = 0;
    double last_window_pct = 0;
    double ui_switches_per_s = 0;  // the UI thread's wake-ups
    std::uint64_t rss_start_kib = 0;
    std::uint64_t rss_end_kib = 0;

    void report(benchmark::State& state) const {
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = app_cpu_pct + diarizer_cpu_pct;
        state.counters["app_cpu_pct"] = app_cpu_pct;
        state.counters["diarizer_cpu_pct"] = diarizer_cpu_pct;
        state.counters["first_window_pct"] = first_window_pct;
        state.counters["last_window_pct"] = last_window_pct;
        state.counters["ui_wakeups_per_s"] = ui_switches_per_s;
        state.counters["rss_start_mib"] = static_cast<double>(rss_start_kib) / 1024.0;
        state.counters["rss_end_mib"] = static_cast<double>(rss_end_kib) / 1024.0;
        state.counters["rss_growth_mib"] =
            (static_cast<double>(rss_end_kib) - static_cast<double>(rss_start_kib)) / 1024.0;
    }
};

// Shares of one core between two readings `seconds` apart.
double share_of_core(std::uint64_t ticks, double seconds) {
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds * 100.0;
}

// Watches the process for `seconds` in windows of `window_s`, writing each window's figures and its memory every 10 s
// to `rss_csv` when one is named, and the threads' shares to standard error.
Stretch measure(pid_t pid, int seconds, int window_s, const char* rss_csv) {
    std::fprintf(stderr, "measuring halvet-app pid %d for %d s\n", static_cast<int>(pid), seconds);
    const fs::path ui_status = fmt::format("/proc/{}/task/{}/status", pid, pid);
    const auto threads_before = thread_ticks(pid);
    const TreeTicks ticks_before = tree_ticks(pid);
    const std::uint64_t ui_switches_before = status_field(ui_status, "voluntary_ctxt_switches");
    Stretch stretch;
    stretch.rss_start_kib = status_kib(pid, "VmRSS");
    std::ofstream csv;
    if (rss_csv != nullptr) {
        csv.open(rss_csv);
        csv << "seconds,rss_kib,rss_anon_kib\n";
    }
    const auto begin = std::chrono::steady_clock::now();
    TreeTicks window_ticks = ticks_before;
    auto window_begin = begin;
    int window = 0;
    for (int s = 0;;) {
        if (csv.is_open()) {
            csv << s << ',' << status_kib(pid, "VmRSS") << ',' << status_kib(pid, "RssAnon") << std::endl;
        }
        if (s > 0 && (s % window_s == 0 || s == seconds)) {
            const TreeTicks now = tree_ticks(pid);
            const auto at = std::chrono::steady_clock::now();
            const double length = std::chrono::duration<double>(at - window_begin).count();
            const double app = share_of_core(now.app - window_ticks.app, length);
            const double children = share_of_core(now.children - window_ticks.children, length);
            std::fprintf(stderr, "window %d (%.0f s): app %.2f%%, diarizers %.2f%%, together %.2f%%, rss %.1f MiB\n",
                         ++window, length, app, children, app + children,
                         static_cast<double>(status_kib(pid, "VmRSS")) / 1024.0);
            if (window == 1) {
                stretch.first_window_pct = app + children;
            }
            stretch.last_window_pct = app + children;
            window_ticks = now;
            window_begin = at;
        }
        if (s >= seconds) {
            break;
        }
        s = std::min(s + 10, seconds);
        std::this_thread::sleep_until(begin + std::chrono::seconds(s));
    }
    stretch.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const TreeTicks ticks_after = tree_ticks(pid);
    stretch.app_cpu_pct = share_of_core(ticks_after.app - ticks_before.app, stretch.seconds);
    stretch.diarizer_cpu_pct = share_of_core(ticks_after.children - ticks_before.children, stretch.seconds);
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
    const int window_s = seconds_from_env("HALVET_BENCH_WINDOW_S", 60);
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
        SpeakingMicrophone voice(home.path(), wav);
        if (!voice.ready()) {
            state.SkipWithError(voice.error().c_str());
            break;
        }
        // Warm-up: the first sentence stored and the start-up work done.
        if (!testing_app::eventually([&] { return engine.sentences() >= 1; })) {
            state.SkipWithError("no speech reached the engine");
            break;
        }
        std::this_thread::sleep_for(10s);  // a measured stretch of meeting, not a wait for an event

        const Stretch stretch = measure(app.pid(), measured_s, window_s, rss_csv);
        (void)control_request("POST", "/stop");
        ::kill(app.pid(), SIGTERM);
        app.wait_exit();
        stretch.report(state);
        state.counters["turns"] = static_cast<double>(stored_turns(home.data_dir() / "halvet.db", id));
    }
}

// The window open with no meeting on view, over a store of as many meetings as the argument: the process's CPU, its
// memory and the UI thread's wake-ups a second (goal: none faster than the 500 ms UI tick, so at most a few a second).
// HALVET_BENCH_IDLE_S sets the measured length (default 60).
void BM_IdleWindow(benchmark::State& state) {
    if (!testing::app_path()) {
        state.SkipWithError("headless build has no executable");
        return;
    }
    for (auto _ : state) {
        PrivateHome home;
        testing_app::write_extension_meeting_settings(home);
        if (!bench::store_meetings(home, static_cast<int>(state.range(0)))) {
            state.SkipWithError("the meetings were not stored");
            break;
        }
        AppProcess app(testing::app_path()->string(), home);
        if (!app.wait_ready() || !testing_app::control_server_up()) {
            state.SkipWithError("the executable did not come up");
            break;
        }
        std::this_thread::sleep_for(5s);  // start-up work done, not a wait for an event
        const int idle_s = seconds_from_env("HALVET_BENCH_IDLE_S", 60);
        measure(app.pid(), idle_s, idle_s, nullptr).report(state);
        ::kill(app.pid(), SIGTERM);
        app.wait_exit();
    }
}
// The argument: meetings in the store.
BENCHMARK(BM_IdleWindow)->Arg(0)->Arg(2000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

BENCHMARK(BM_WholeMeeting)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace halvet
