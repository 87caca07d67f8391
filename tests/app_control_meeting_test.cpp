// A whole meeting through the running executable, driven the way the browser extension drives it: extension control
// switched on in a private home, the OpenAI engine pointed at a loopback realtime service and the OpenAI API at a
// loopback Responses service, "/start" with the saved token, speech played into the test sound server, "/stop"; then
// the meeting's summary request, its row, both turn sets and its FLAC tracks are read back from the loopback peer,
// the database and the data folders. Beside it: an empty meeting continued right after its stop, and a meeting cut
// short by kill -9 and mended by the next start.
#include "app/core/recording/flac_track.h"
#include "app/core/store/sqlite.h"
#include "base/json/json.h"
#include "diarization/sidecar/testing/conversation.h"
#include "diarization/timeline_codec.h"
#include "testing/http_loopback_server.h"
#include "testing/openai_realtime_peer.h"
#include "testing/scoped_environment.h"
#include "testing/test_paths.h"
#include "testing/ws_loopback_server.h"
#include "tests/app_control_client.h"
#include "tests/app_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using testing_app::AppProcess;
using testing_app::body_of;
using testing_app::control_request;
using testing_app::control_server_up;
using testing_app::play;
using testing_app::PrivateHome;
using testing_app::write_extension_meeting_settings;
using testing_app::write_speech_wav;
using testing_app::write_wav;

constexpr std::string_view kHeard = "Hello everyone.";
constexpr std::string_view kTranslated = "大家好。";

struct ToolRun {
    bool ok = false;  // ended with status 0
    std::string output;
};

// A program run to its end with its standard output (and error) captured.
ToolRun run_tool(std::vector<std::string> args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const bool spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ToolRun run;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        run.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return run;
}

// The loopback realtime service: each session answers the first audible audio it receives with one spoken sentence
// and its translation, then reads until the client closes.
class RealtimeService {
public:
    RealtimeService() : m_server(testing::WsLoopbackServer::start({.tls = false}).value()) {
        m_server->set_script([this](testing::WsPeer& peer) { serve(peer); });
    }

    std::string base_url() const { return m_server->url(""); }
    int sessions() const { return m_sessions.load(); }
    bool speech_heard() const { return m_answered.load() > 0; }
    int closed() const { return m_closed.load(); }
    // Answers as the transcription service of a Record-only meeting does, from now on.
    void transcribe() { m_transcribe = true; }

private:
    // Audio that is more than the noise floor: the played speech, not the silence of an idle device.
    void serve(testing::WsPeer& peer) {
        ++m_sessions;
        bool answered = false;
        for (;;) {
            const auto message = peer.read();
            if (message.kind == testing::WsPeer::Message::Kind::Closed ||
                message.kind == testing::WsPeer::Message::Kind::Ended) {
                ++m_closed;
                return;
            }
            if (!answered && testing_app::audible_append(message.data)) {
                answered = true;
                if (m_transcribe) {
                    peer.send_text(testing::openai_events::transcription_delta("item-1", kHeard));
                    peer.send_text(testing::openai_events::transcription_completed("item-1", kHeard));
                } else {
                    peer.send_text(testing::openai_events::input_transcript_delta(kHeard));
                    peer.send_text(testing::openai_events::output_transcript_delta(kTranslated));
                }
                ++m_answered;
            }
        }
    }

    std::unique_ptr<testing::WsLoopbackServer> m_server;
    std::atomic<int> m_sessions{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_closed{0};
    std::atomic<bool> m_transcribe{false};
};

using testing_app::open_for_reading;

// The texts of one meeting's turns, by segmentation ("translation", "source").
std::map<std::string, std::vector<std::pair<std::string, std::string>>> stored_turns(const fs::path& db,
                                                                                     const std::string& id) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sets;
    auto conn = open_for_reading(db);
    if (!conn) {
        return sets;
    }
    auto stmt = conn->prepare(
        "SELECT segmentation, source_text, target_text FROM turns WHERE session_id = ?1 ORDER BY segmentation, seq;");
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return sets;
    }
    (void)stmt->each([&] { sets[stmt->column_text(0)].emplace_back(stmt->column_text(1), stmt->column_text(2)); });
    return sets;
}

bool has_turn(const std::vector<std::pair<std::string, std::string>>& turns, std::string_view source,
              std::string_view target) {
    return std::ranges::any_of(turns, [&](const auto& turn) {
        return turn.first.find(source) != std::string::npos && turn.second.find(target) != std::string::npos;
    });
}

// The first row `sql` gives for the meeting (bound as ?1), as `read` makes it of the statement; none without one.
template <typename Read>
auto meeting_row(const fs::path& db, const std::string& id, const std::string& sql, Read read)
    -> std::optional<decltype(read(std::declval<db::Statement&>()))> {
    auto conn = open_for_reading(db);
    if (!conn) {
        return std::nullopt;
    }
    auto stmt = conn->prepare(sql);
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return std::nullopt;
    }
    auto row = stmt->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    return read(*stmt);
}

std::optional<std::string> stored_title(const fs::path& db, const std::string& id) {
    return meeting_row(db, id, "SELECT title FROM sessions WHERE id = ?1;",
                       [](db::Statement& stmt) { return stmt.column_text(0); });
}

// The recorded time, length and end time the meeting's record holds.
struct StoredLength {
    std::int64_t elapsed_sec = -1;
    std::int64_t duration_min = -1;
    std::string start;
    std::string end;
};

std::optional<StoredLength> stored_length(const fs::path& db, const std::string& id) {
    return meeting_row(
        db, id,
        "SELECT json_extract(data, '$.elapsed_sec'), json_extract(data, '$.duration_min'), "
        "IFNULL(json_extract(data, '$.start'), ''), IFNULL(json_extract(data, '$.end'), '') FROM "
        "sessions WHERE id = ?1;",
        [](db::Statement& stmt) {
            return StoredLength{stmt.column_int64(0), stmt.column_int64(1), stmt.column_text(2), stmt.column_text(3)};
        });
}

// What the saved view reads of a meeting's record: its mode, character counts, speaker count and first TL;DR line.
struct StoredFigures {
    std::string mode;
    std::int64_t words_self = -1;
    std::int64_t words_peer = -1;
    std::int64_t speaker_count = -1;
    std::string tldr;
    std::int64_t speaker_rows = -1;
    std::int64_t owed = -1;  // marks of an owed summary
};

std::optional<StoredFigures> stored_figures(const fs::path& db, const std::string& id) {
    return meeting_row(
        db, id,
        "SELECT json_extract(data, '$.mode'), json_extract(data, '$.words_self'), json_extract(data, '$.words_peer'), "
        "json_extract(data, '$.speaker_count'), IFNULL(json_extract(data, '$.products.tldr[0]'), ''), "
        "(SELECT COUNT(*) FROM speakers WHERE session_id = ?1), "
        "(SELECT COUNT(*) FROM owed_extractions WHERE session_id = ?1) FROM sessions WHERE id = ?1;",
        [](db::Statement& stmt) {
            return StoredFigures{stmt.column_text(0), stmt.column_int64(1), stmt.column_int64(2), stmt.column_int64(3),
                                 stmt.column_text(4), stmt.column_int64(5), stmt.column_int64(6)};
        });
}

// (seq, start second) of the meeting's source turns.
std::vector<std::pair<std::int64_t, std::int64_t>> source_turn_starts(const fs::path& db, const std::string& id) {
    std::vector<std::pair<std::int64_t, std::int64_t>> starts;
    auto conn = open_for_reading(db);
    if (!conn) {
        return starts;
    }
    auto stmt = conn->prepare(
        "SELECT seq, start_sec FROM turns WHERE session_id = ?1 AND segmentation = 'source' ORDER BY seq;");
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return starts;
    }
    (void)stmt->each([&] { starts.emplace_back(stmt->column_int64(0), stmt->column_int64(1)); });
    return starts;
}

// The meeting's audio folder holding `track`: "<id>" under a data-folder place, or a Documents folder whose name ends
// " #<id>".
std::optional<fs::path> audio_folder(const PrivateHome& home, const std::string& id,
                                     std::string_view track = "peer.flac") {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.path(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && fs::exists(it->path() / track, ec) && (name == id || name.ends_with(" #" + id))) {
            return it->path();
        }
    }
    return std::nullopt;
}

std::string listing(const fs::path& folder) {
    std::string out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        out += "\n  " + entry.path().filename().string() + " (" + std::to_string(entry.file_size(ec)) + " bytes)";
    }
    return out;
}

struct TrackInfo {
    std::uint32_t rate = 0;
    std::uint64_t samples = 0;  // decoded, not as the header states
    std::int32_t peak = 0;
};

// A whole decode of a finished track; none when it is not FLAC or does not decode to its end.
std::optional<TrackInfo> read_track(const fs::path& path) {
    auto reader = FlacReader::open(path);
    if (!reader) {
        return std::nullopt;
    }
    TrackInfo info{.rate = (*reader)->sample_rate()};
    for (;;) {
        const auto status = (*reader)->next();
        if (status == FlacReader::Status::End) {
            return info;
        }
        if (status == FlacReader::Status::Error) {
            return std::nullopt;
        }
        info.samples += (*reader)->block_frames();
        for (const std::int32_t sample : (*reader)->block()) {
            info.peak = std::max(info.peak, std::abs(sample));
        }
    }
}

class AppControlMeeting : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::app_path()) {
            GTEST_SKIP() << "headless build has no executable";
        }
        if (std::getenv("HALVET_TEST_PULSE") == nullptr) {
            GTEST_SKIP() << "needs the test sound server (scripts/with-test-services.sh)";
        }
        write_extension_meeting_settings(home);
        realtime_host.emplace("HALVET_OPENAI_HOST", service.base_url());
        // The summary after each meeting.
        auto summaries = testing::HttpLoopbackServer::start({});
        ASSERT_TRUE(summaries) << summaries.error();
        summary_service = std::move(*summaries);
        const std::string products = R"({"title":"Weekly sync","tldr":["Hello"]})";
        for (int meeting = 0; meeting < 2; ++meeting) {
            summary_service->push(testing::HttpReply::sse(
                {"data: " +
                     json::write_compact(json::Value{{"type", "response.output_text.delta"}, {"delta", products}}) +
                     "\n\n",
                 "data: {\"type\":\"response.completed\",\"response\":{}}\n\n"}));
        }
        api_base.emplace("HALVET_OPENAI_API_BASE", summary_service->url(""));
        mic.emplace();
        ASSERT_TRUE(mic->ready()) << mic->error();
    }

    // Starts a meeting with the "/start" body `start` in the running app and plays `wav` until its first source turn
    // is stored.
    void start_and_speak(AppProcess& app, const json::Value& start, const fs::path& wav, std::string& id) {
        ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
        ASSERT_TRUE(control_server_up()) << home.logs();
        const auto started = control_request("POST", "/start", json::write_compact(start));
        ASSERT_TRUE(started && started->status == 200) << home.logs();
        id = body_of(*started).value("session_id", "");
        ASSERT_FALSE(id.empty()) << started->body;
        ASSERT_TRUE(testing_app::eventually([&] { return service.sessions() > 0; })) << home.logs();
        for (int plays = 0; plays < 10 && !service.speech_heard(); ++plays) {
            ASSERT_TRUE(play(wav)) << "paplay failed";
        }
        const fs::path db = home.data_dir() / "halvet.db";
        ASSERT_TRUE(testing_app::eventually([&] { return has_turn(stored_turns(db, id)["source"], kHeard, ""); }))
            << home.logs();
    }

    // The summary request of the meeting that ended: its path and key.
    bool summary_requested() const {
        return std::ranges::any_of(summary_service->requests(), [](const testing::HttpRequestRecord& request) {
            return request.method == "POST" && request.target == "/v1/responses" &&
                   request.header("authorization") == "Bearer sk-loopback-test-key";
        });
    }

    PrivateHome home;
    RealtimeService service;
    std::unique_ptr<testing::HttpLoopbackServer> summary_service;
    std::optional<testing::ScopedEnvironment> realtime_host;
    std::optional<testing::ScopedEnvironment> api_base;
    std::optional<testing_app::VirtualMicForMeeting> mic;
};

TEST_F(AppControlMeeting, StartSpeakStopStoresTheMeetingWithTurnsAndTracks) {
    AppProcess app(testing::app_path()->string(), home);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(control_server_up()) << "control server never answered\n" << home.logs();
    const auto refused = control_request("GET", "/status", {}, "not-the-token");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);

    const auto started = control_request("POST", "/start", R"({"title":"  Weekly sync  "})");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->status, 200) << started->body << "\n" << home.logs();
    const json::Value start = body_of(*started);
    EXPECT_EQ(start.value("status", ""), "ok");
    EXPECT_EQ(start.value("listening", false), true);
    EXPECT_EQ(start.value("mode", ""), "translate");
    EXPECT_EQ(start.value("title", ""), "Weekly sync");
    const std::string id = start.value("session_id", "");
    ASSERT_FALSE(id.empty()) << started->body;

    // Speech goes out once a session is open; each play lasts three seconds, and the service answers the first
    // audible audio it gets.
    ASSERT_TRUE(testing_app::eventually([&] { return service.sessions() > 0; })) << home.logs();
    const fs::path wav = home.path() / "speech.wav";
    write_speech_wav(wav, 3);
    for (int plays = 0; plays < 10 && !service.speech_heard(); ++plays) {
        ASSERT_TRUE(play(wav)) << "paplay failed";
    }
    ASSERT_TRUE(service.speech_heard()) << "no audible audio reached the service\n" << home.logs();

    const fs::path db = home.data_dir() / "halvet.db";
    ASSERT_TRUE(testing_app::eventually([&] {
        auto sets = stored_turns(db, id);
        return has_turn(sets["translation"], "", kTranslated) && has_turn(sets["source"], kHeard, "");
    })) << "the live turns were not written\n"
        << home.logs();

    const auto status = control_request("GET", "/status?from=extension");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->body, R"({"status":"ok","session_id":")" + id +
                                R"(","listening":true,"mode":"translate","title":"Weekly sync"})");

    const auto stopped = control_request("POST", "/stop");
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->status, 200);
    EXPECT_EQ(stopped->body, R"({"status":"ok","session_id":")" + id + R"(","listening":false})");
    const auto after = control_request("GET", "/status");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, R"({"status":"ok","listening":false})");
    EXPECT_TRUE(testing_app::eventually([&] { return service.closed() == service.sessions(); }))
        << "a realtime session was left open";
    // The summary goes to the OpenAI API the environment names, never to the built-in address.
    EXPECT_TRUE(testing_app::eventually([&] { return summary_requested(); })) << "no summary request\n" << home.logs();

    // Quitting waits for the meeting's save and the recorder's finish.
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();

    // The other side's run left its capture health report, counting the frames it took.
    std::uint64_t system_frames = 0;
    std::error_code listed;
    for (const auto& entry : fs::directory_iterator(home.data_dir() / "speaker-evaluation" / "health", listed)) {
        const auto report = json::parse(testing_app::read_file(entry.path()));
        if (report && report->value("channel", "") == "system") {
            system_frames += report->value("capture", json::Value::object()).value("capture_received_frames", 0ULL);
        }
    }
    EXPECT_GT(system_frames, 0u) << "no capture health report of the system channel\n" << home.logs();

    EXPECT_EQ(stored_title(db, id), "Weekly sync");
    auto sets = stored_turns(db, id);
    EXPECT_TRUE(has_turn(sets["translation"], "", kTranslated)) << "translation set";
    EXPECT_TRUE(has_turn(sets["source"], kHeard, "")) << "source set";

    const auto folder = audio_folder(home, id);
    ASSERT_TRUE(folder) << "no audio folder for meeting " << id;
    // Each finished track's length; the other side's holds the speech played, the own side the virtual
    // microphone's silence.
    auto tracks = [&] {
        std::map<std::string, std::uint64_t> samples;
        for (const char* track : {"self.flac", "peer.flac"}) {
            const auto info = read_track(*folder / track);
            EXPECT_TRUE(info) << track << " is not a finished FLAC track in " << listing(*folder) << home.logs();
            EXPECT_FALSE(fs::exists(*folder / (std::string(track) + ".part"))) << track;
            if (info) {
                EXPECT_EQ(info->rate, 24000u) << track;
                samples[track] = info->samples;
                if (std::string_view(track) == "peer.flac") {
                    EXPECT_GT(info->peak, 2000) << "the played speech is not in the track";
                }
            }
        }
        return samples;
    };
    const auto first = tracks();
    ASSERT_EQ(first.size(), 2u);
    for (const auto& [track, samples] : first) {
        EXPECT_GT(samples, 24000u) << track << " holds less than a second";
    }

    // A later launch continues the stored meeting, which its window has not loaded: found by the exact id, trimmed.
    AppProcess again(testing::app_path()->string(), home);
    ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
    ASSERT_TRUE(control_server_up()) << home.logs();
    const auto unknown = control_request("POST", "/continue", R"({"session_id":"0)" + id + R"("})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 200);
    EXPECT_EQ(unknown->body,
              R"({"status":"not_found","listening":false,"message":"no such saved session to continue"})");
    const auto continued = control_request("POST", "/continue", R"({"session_id":"  )" + id + R"( "})");
    ASSERT_TRUE(continued);
    EXPECT_EQ(continued->status, 200) << continued->body << "\n" << home.logs();
    EXPECT_EQ(continued->body, R"({"status":"ok","session_id":")" + id +
                                   R"(","listening":true,"mode":"translate","title":"Weekly sync"})");
    ASSERT_TRUE(play(wav));
    const auto stopped_again = control_request("POST", "/stop");
    ASSERT_TRUE(stopped_again);
    EXPECT_EQ(stopped_again->body, R"({"status":"ok","session_id":")" + id + R"(","listening":false})");
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();

    // The same meeting, its turns kept, its tracks longer.
    EXPECT_EQ(audio_folder(home, id), folder);
    EXPECT_EQ(stored_title(db, id), "Weekly sync");
    sets = stored_turns(db, id);
    EXPECT_TRUE(has_turn(sets["translation"], "", kTranslated));
    EXPECT_TRUE(has_turn(sets["source"], kHeard, ""));
    const auto second = tracks();
    ASSERT_EQ(second.size(), 2u);
    for (const auto& [track, samples] : second) {
        EXPECT_GT(samples, first.at(track)) << track << " did not grow";
    }
}

// "/continue" sent right after "/stop" of a meeting without a turn: the meeting is being deleted on a thread of the
// app, so it is not found, and the delete takes it. A write transaction of the test holds that delete (SQLite's lock)
// from before the stop until the continue has been answered.
TEST_F(AppControlMeeting, AnEmptyMeetingStoppedAndContinuedAtOnceIsGone) {
    AppProcess app(testing::app_path()->string(), home);
    ASSERT_TRUE(app.wait_ready()) << app.stderr_text();
    ASSERT_TRUE(control_server_up()) << home.logs();
    const fs::path db = home.data_dir() / "halvet.db";
    const std::string gone =
        R"({"status":"not_found","listening":false,"message":"no such saved session to continue"})";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto started = control_request("POST", "/start", "{}");
        ASSERT_TRUE(started && started->status == 200) << home.logs();
        const std::string id = body_of(*started).value("session_id", "");
        ASSERT_FALSE(id.empty()) << started->body;

        auto lock = db::Connection::open(db.string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(lock.has_value()) << lock.error();
        ASSERT_TRUE(lock->exec("PRAGMA busy_timeout=10000; BEGIN IMMEDIATE;").has_value());
        const auto stopped = control_request("POST", "/stop");
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->body, R"({"status":"ok","session_id":")" + id + R"(","listening":false})");
        const auto continued = control_request("POST", "/continue", R"({"session_id":")" + id + R"("})");
        ASSERT_TRUE(continued);
        EXPECT_EQ(continued->body, gone);
        EXPECT_TRUE(stored_title(db, id).has_value()) << "the delete ran before the continue";
        ASSERT_TRUE(lock->exec("ROLLBACK;").has_value());

        EXPECT_TRUE(testing_app::eventually([&] { return !stored_title(db, id).has_value(); })) << home.logs();
        const auto again = control_request("POST", "/continue", R"({"session_id":")" + id + R"("})");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->body, gone);
        const auto status = control_request("GET", "/status");
        ASSERT_TRUE(status);
        EXPECT_EQ(status->body, R"({"status":"ok","listening":false})");
    }
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    auto conn = open_for_reading(db);
    ASSERT_TRUE(conn.has_value());
    auto rows = conn->prepare("SELECT COUNT(*) FROM sessions;");
    ASSERT_TRUE(rows && rows->step());
    EXPECT_EQ(rows->column_int64(0), 0) << "a discarded meeting was left behind";
}

// SIGTERM while a meeting records: the app ends and saves the meeting (its turns, end time and finished tracks)
// before it exits, with no "/stop" and nothing left for the next start to mend.
TEST_F(AppControlMeeting, TerminatedWhileRecordingTheMeetingIsSavedBeforeTheExit) {
    const fs::path db = home.data_dir() / "halvet.db";
    const fs::path wav = home.path() / "speech.wav";
    write_speech_wav(wav, 3);
    AppProcess app(testing::app_path()->string(), home);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_and_speak(app, json::Value{{"title", "Terminated"}}, wav, id));
    const auto length = stored_length(db, id);
    ASSERT_TRUE(length);
    EXPECT_TRUE(length->end.empty()) << "still recording";

    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();

    const auto ended = stored_length(db, id);
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->end.empty()) << "the meeting's end was saved";
    EXPECT_GT(ended->elapsed_sec, 0);
    auto sets = stored_turns(db, id);
    EXPECT_TRUE(has_turn(sets["source"], kHeard, ""));
    const auto folder = audio_folder(home, id);
    ASSERT_TRUE(folder) << "no audio folder for meeting " << id << home.logs();
    for (const char* track : {"self.flac", "peer.flac"}) {
        EXPECT_TRUE(read_track(*folder / track)) << track << " is not finished in " << listing(*folder);
        EXPECT_FALSE(fs::exists(*folder / (std::string(track) + ".part"))) << track;
    }
    EXPECT_NE(home.logs().find("quit while recording: ending and saving the meeting first"), std::string::npos);
}

// kill -9 in the middle of a meeting leaves its tracks unfinished; the next start finishes them and gives the meeting
// its length and end time from them. The meeting then plays and continues as one that ended normally would, its new
// turns after the recovered audio.
TEST_F(AppControlMeeting, AMeetingCutShortByACrashIsMendedAtTheNextStart) {
    const fs::path db = home.data_dir() / "halvet.db";
    const fs::path wav = home.path() / "speech.wav";
    write_speech_wav(wav, 3);
    std::string id;
    {
        AppProcess app(testing::app_path()->string(), home);
        ASSERT_NO_FATAL_FAILURE(start_and_speak(app, json::Value{{"title", "Crash"}}, wav, id));
        // The tracks stream as they record: wait until the other side's holds the speech's first blocks.
        ASSERT_TRUE(testing_app::eventually([&] {
            const auto folder = audio_folder(home, id, "peer.flac.part");
            std::error_code ec;
            return folder && fs::file_size(*folder / "peer.flac.part", ec) > 16384;
        })) << home.logs();
        ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
        EXPECT_FALSE(app.wait_exit().has_value()) << "killed, not ended";
    }
    const auto folder = audio_folder(home, id, "peer.flac.part");
    ASSERT_TRUE(folder) << "no unfinished track left by the kill";
    const auto turns_before = source_turn_starts(db, id);
    ASSERT_FALSE(turns_before.empty());

    AppProcess again(testing::app_path()->string(), home);
    ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
    ASSERT_TRUE(control_server_up()) << home.logs();
    const std::string line = "recovered meeting " + id + " cut short by a crash: ";
    EXPECT_NE(home.logs().find(line), std::string::npos) << home.logs();

    // Valid tracks: each decodes to its stated length, and the checksum the reference tool checks is set.
    std::uint64_t longest = 0;
    for (const char* track : {"self.flac", "peer.flac"}) {
        SCOPED_TRACE(track);
        EXPECT_FALSE(fs::exists(*folder / (std::string(track) + ".part")));
        const auto info = read_track(*folder / track);
        ASSERT_TRUE(info);
        longest = std::max(longest, info->samples);
        const ToolRun total = run_tool({"metaflac", "--show-total-samples", (*folder / track).string()});
        EXPECT_EQ(total.output, std::to_string(info->samples) + "\n");
        const ToolRun md5 = run_tool({"metaflac", "--show-md5sum", (*folder / track).string()});
        EXPECT_NE(md5.output, "00000000000000000000000000000000\n");
        const ToolRun tested = run_tool({"flac", "--test", "--silent", (*folder / track).string()});
        EXPECT_TRUE(tested.ok) << tested.output;
    }
    EXPECT_GT(longest, 24000u);
    const auto recovered = stored_length(db, id);
    ASSERT_TRUE(recovered);
    const std::int64_t recorded = static_cast<std::int64_t>((longest + 23999) / 24000);
    EXPECT_EQ(recovered->elapsed_sec, recorded);
    EXPECT_EQ(recovered->duration_min, recorded / 60);
    EXPECT_FALSE(recovered->end.empty());
    if (recorded < 60) {
        EXPECT_EQ(recovered->end, recovered->start);
    }

    // Continued: the new turns start after the recovered audio, and the tracks grow.
    const auto continued = control_request("POST", "/continue", R"({"session_id":")" + id + R"("})");
    ASSERT_TRUE(continued);
    EXPECT_EQ(continued->status, 200);
    EXPECT_EQ(body_of(*continued).value("status", ""), "ok") << continued->body << home.logs();
    const std::int64_t last_seq = turns_before.back().first;
    const auto turned_after = [&] {
        const auto starts = source_turn_starts(db, id);
        return !starts.empty() && starts.back().first > last_seq;
    };
    for (int plays = 0; plays < 10 && !turned_after(); ++plays) {
        ASSERT_TRUE(play(wav)) << "paplay failed";
    }
    ASSERT_TRUE(testing_app::eventually(turned_after)) << home.logs();
    const auto stopped = control_request("POST", "/stop");
    ASSERT_TRUE(stopped);
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
    for (const auto& [seq, start_sec] : source_turn_starts(db, id)) {
        if (seq > last_seq) {
            EXPECT_GE(start_sec, recorded) << "turn " << seq << " overlaps the recovered audio";
        }
    }
    const auto grown = audio_folder(home, id);
    ASSERT_TRUE(grown);
    const auto peer = read_track(*grown / "peer.flac");
    ASSERT_TRUE(peer);
    EXPECT_GT(peer->samples, longest);
}

// The summary requests of meetings (their prompt asks for a TL;DR), as opposed to the live beats and tail flushes.
bool is_extraction(const testing::HttpRequestRecord& request) {
    return request.method == "POST" && request.target == "/v1/responses" &&
           request.body.find("tldr") != std::string::npos;
}

// kill -9 in a Record-only meeting before anything but its turns was saved: the next start brings it back with its
// mode, character counts and speakers, and extracts its summary, once; a later start extracts nothing more.
TEST_F(AppControlMeeting, ARecordOnlyMeetingCutShortByACrashKeepsItsModeCountsAndGetsItsSummary) {
    const fs::path db = home.data_dir() / "halvet.db";
    const fs::path wav = home.path() / "speech.wav";
    write_speech_wav(wav, 3);
    service.transcribe();
    std::string id;
    {
        AppProcess app(testing::app_path()->string(), home);
        ASSERT_NO_FATAL_FAILURE(
            start_and_speak(app, json::Value{{"title", "Crash"}, {"mode", "record_only"}}, wav, id));
        ASSERT_TRUE(testing_app::eventually([&] { return audio_folder(home, id, "peer.flac.part").has_value(); }));
        ASSERT_EQ(::kill(app.pid(), SIGKILL), 0);
        EXPECT_FALSE(app.wait_exit().has_value()) << "killed, not ended";
    }
    const auto killed = stored_figures(db, id);
    ASSERT_TRUE(killed);
    EXPECT_EQ(killed->mode, "RecordOnly") << "the row the start made holds the mode";
    EXPECT_EQ(killed->owed, 1);
    EXPECT_EQ(std::ranges::count_if(summary_service->requests(), is_extraction), 0);

    {
        AppProcess again(testing::app_path()->string(), home);
        ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
        ASSERT_TRUE(control_server_up()) << home.logs();
        ASSERT_TRUE(testing_app::eventually([&] {
            const auto figures = stored_figures(db, id);
            return figures && figures->tldr == "Hello";
        })) << "no summary after the restart\n"
            << home.logs();
        const auto recovered = stored_figures(db, id);
        ASSERT_TRUE(recovered);
        EXPECT_EQ(recovered->mode, "RecordOnly");
        // The turns are ASCII: a character per byte.
        std::int64_t spoken = 0;
        for (const auto& [source, target] : stored_turns(db, id)["source"]) {
            spoken += static_cast<std::int64_t>(source.size());
        }
        EXPECT_GE(recovered->words_peer, static_cast<std::int64_t>(kHeard.size()));
        EXPECT_EQ(recovered->words_peer + recovered->words_self, spoken);
        EXPECT_GE(recovered->speaker_count, 1);
        EXPECT_EQ(recovered->speaker_rows, recovered->speaker_count);
        EXPECT_EQ(recovered->owed, 0);
        ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
        EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
    }
    const auto extractions = std::ranges::count_if(summary_service->requests(), is_extraction);
    EXPECT_EQ(extractions, 1);

    AppProcess third(testing::app_path()->string(), home);
    ASSERT_TRUE(third.wait_ready()) << third.stderr_text();
    ASSERT_TRUE(control_server_up()) << home.logs();
    ASSERT_EQ(::kill(third.pid(), SIGTERM), 0);
    EXPECT_EQ(third.wait_exit(), 0) << third.stderr_text();
    EXPECT_EQ(std::ranges::count_if(summary_service->requests(), is_extraction), extractions) << "extracted once";
}

// Quitting mid-meeting ends and saves the meeting, and the quit cuts its summary request short (the service never
// answers it); the next start asks again and stores the summary.
TEST_F(AppControlMeeting, AQuitMidMeetingEndsWithASummaryAfterTheNextStart) {
    const fs::path db = home.data_dir() / "halvet.db";
    const fs::path wav = home.path() / "speech.wav";
    write_speech_wav(wav, 3);
    // A service that holds the first summary request open; the fixture's scripted replies come after it.
    auto stalling = testing::HttpLoopbackServer::start({});
    ASSERT_TRUE(stalling) << stalling.error();
    summary_service = std::move(*stalling);
    api_base.reset();
    api_base.emplace("HALVET_OPENAI_API_BASE", summary_service->url(""));
    const std::string products = R"({"title":"Weekly sync","tldr":["Hello"]})";
    // Until the first run has ended, summary requests are held open.
    auto hold = std::make_shared<std::atomic<bool>>(true);
    for (int request = 0; request < 8; ++request) {
        summary_service->push([products, hold](testing::HttpPeer& peer) {
            if (is_extraction(peer.request()) && hold->load()) {
                peer.wait_closed();
                return;
            }
            testing::replay(testing::HttpReply::sse(
                {"data: " +
                     json::write_compact(json::Value{{"type", "response.output_text.delta"}, {"delta", products}}) +
                     "\n\n",
                 "data: {\"type\":\"response.completed\",\"response\":{}}\n\n"}))(peer);
        });
    }

    std::string id;
    {
        AppProcess app(testing::app_path()->string(), home);
        ASSERT_NO_FATAL_FAILURE(start_and_speak(app, json::Value{{"title", "Quit"}}, wav, id));
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }
    hold->store(false);
    const auto asked = std::ranges::count_if(summary_service->requests(), is_extraction);
    EXPECT_LE(asked, 1) << home.logs();
    const auto quit = stored_figures(db, id);
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->tldr, "") << "the quit cut the summary short";
    EXPECT_EQ(quit->owed, 1);

    AppProcess again(testing::app_path()->string(), home);
    ASSERT_TRUE(again.wait_ready()) << again.stderr_text();
    ASSERT_TRUE(testing_app::eventually([&] {
        const auto figures = stored_figures(db, id);
        return figures && figures->tldr == "Hello" && figures->owed == 0;
    })) << "no summary after the restart\n"
        << home.logs();
    EXPECT_EQ(std::ranges::count_if(summary_service->requests(), is_extraction), asked + 1);
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_EQ(again.wait_exit(), 0) << again.stderr_text();
}

// The loopback realtime service of a meeting with several voices: each burst of speech a session hears becomes one
// turn, "Turn {n} of {label}" and its translation, begun when the burst begins, kept alive while it lasts and closed
// with a sentence end once 600 ms of quiet follow it, so that each turn lies over the speech the diarizer heard.
class TurnService {
public:
    TurnService() : m_server(testing::WsLoopbackServer::start({.tls = false}).value()) {
        m_server->set_script([this](testing::WsPeer& peer) { serve(peer); });
    }

    std::string base_url() const { return m_server->url(""); }
    // The label of the sessions opened from now on.
    void set_label(std::string label) {
        std::lock_guard lock(m_mutex);
        m_label = std::move(label);
    }
    int turns() const { return m_turns.load(); }

private:
    static constexpr std::size_t kRate = 24000;
    static constexpr std::size_t kKeepAliveSamples = kRate * 2 / 5;
    static constexpr std::size_t kQuietSamples = kRate * 3 / 5;

    void serve(testing::WsPeer& peer) {
        std::string label;
        {
            std::lock_guard lock(m_mutex);
            label = m_label;
        }
        int turn = 0;
        bool speaking = false;
        std::size_t quiet = 0;
        std::size_t since_delta = 0;
        for (;;) {
            const auto message = peer.read();
            if (message.kind == testing::WsPeer::Message::Kind::Closed ||
                message.kind == testing::WsPeer::Message::Kind::Ended) {
                return;
            }
            const auto samples = testing::openai_events::appended_audio(message.data);
            if (!samples) {
                continue;
            }
            const bool audible = std::ranges::any_of(*samples, [](std::int16_t s) { return std::abs(s) > 2000; });
            if (audible && !speaking) {
                speaking = true;
                since_delta = 0;
                peer.send_text(
                    testing::openai_events::input_transcript_delta("Turn " + std::to_string(turn) + " of " + label));
                peer.send_text(testing::openai_events::output_transcript_delta("第" + std::to_string(turn)));
            }
            if (!speaking) {
                continue;
            }
            quiet = audible ? 0 : quiet + samples->size();
            since_delta += samples->size();
            if (quiet >= kQuietSamples) {
                peer.send_text(testing::openai_events::input_transcript_delta(" is over."));
                peer.send_text(testing::openai_events::output_transcript_delta("句。"));
                speaking = false;
                ++turn;
                ++m_turns;
            } else if (since_delta >= kKeepAliveSamples) {
                // The reader cuts a segment after a silence of its own: words keep coming while the voice speaks.
                since_delta = 0;
                peer.send_text(testing::openai_events::input_transcript_delta(" and"));
                peer.send_text(testing::openai_events::output_transcript_delta("，"));
            }
        }
    }

    std::unique_ptr<testing::WsLoopbackServer> m_server;
    std::mutex m_mutex;
    std::string m_label;
    std::atomic<int> m_turns{0};
};

// One stored speaker of a meeting.
struct StoredSpeaker {
    std::string sid;
    std::string name;
    std::optional<std::int64_t> person_id;
};

// The speaker of the meeting's turn of `segmentation` that `where` (after ?1 the meeting, ?2 the segmentation)
// picks, through the turn's speaker key.
template <typename... Args>
std::optional<StoredSpeaker> stored_speaker(const fs::path& db, const std::string& id, std::string_view segmentation,
                                            std::string_view where, const Args&... args) {
    auto conn = open_for_reading(db);
    if (!conn) {
        return std::nullopt;
    }
    auto stmt = conn->prepare(
        "SELECT s.cluster_sid, s.name, s.person_id FROM turns t JOIN speakers s ON s.session_id = t.session_id AND "
        "s.label = t.speaker_key WHERE t.session_id = ?1 AND t.segmentation = ?2 AND " +
        std::string(where) + ";");
    if (!stmt || !stmt->bind_all(std::stoll(id), std::string(segmentation), args...)) {
        return std::nullopt;
    }
    auto row = stmt->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    return StoredSpeaker{stmt->column_text(0), stmt->column_text(1), stmt->column_optional_int64(2)};
}

// The speaker of the meeting's source turn that holds "Turn {turn} of {label}". The app cuts turns on its own
// silence timer, not on the service's sentence ends: the previous turn's last words can open the stored turn, and a
// long turn can be split after its opening words.
std::optional<StoredSpeaker> speaker_of_turn(const fs::path& db, const std::string& id, int turn,
                                             std::string_view label) {
    return stored_speaker(db, id, "source", "t.source_text LIKE ?3",
                          "%Turn " + std::to_string(turn) + " of " + std::string(label) + "%");
}

// The meeting's source turns and speakers as text, for a failure message.
std::string meeting_speakers_text(const fs::path& db, const std::string& id) {
    auto conn = open_for_reading(db);
    if (!conn) {
        return conn.error();
    }
    std::string text;
    const auto list = [&](const std::string& sql) {
        auto stmt = conn->prepare(sql);
        if (!stmt || !stmt->bind_all(std::stoll(id))) {
            return;
        }
        (void)stmt->each([&] { text += "\n  " + stmt->column_text(0) + " | " + stmt->column_text(1); });
    };
    text += "\nturns:";
    list("SELECT speaker_key, source_text FROM turns WHERE session_id = ?1 AND segmentation = 'source' ORDER BY seq;");
    text += "\nspeakers:";
    list("SELECT label, cluster_sid FROM speakers WHERE session_id = ?1 ORDER BY label;");
    return text;
}

std::int64_t count_rows(const fs::path& db, const std::string& sql) {
    auto conn = open_for_reading(db);
    if (!conn) {
        return -1;
    }
    auto stmt = conn->prepare(sql);
    if (!stmt) {
        return -1;
    }
    auto row = stmt->step();
    return row && *row ? stmt->column_int64(0) : -1;
}

// Meetings of flite voices through the running executable, the shipped diarizer program beside it and voiceprints
// remembered (the preference's default).
class AppVoiceprintMeeting : public AppControlMeeting {
protected:
    void SetUp() override {
        AppControlMeeting::SetUp();
        if (IsSkipped()) {
            return;
        }
        realtime_host.emplace("HALVET_OPENAI_HOST", turn_service.base_url());
        char name[] = "/tmp/halvet-app-voices-XXXXXX";
        voices = ::mkdtemp(name);
    }
    void TearDown() override {
        AppControlMeeting::TearDown();
        std::error_code ec;
        fs::remove_all(voices, ec);
    }

    // The voices' turns as one recording with room to tell them apart, played into the sound server.
    void play_conversation(const std::vector<std::pair<std::string, std::size_t>>& turns, const std::string& file) {
        const auto sentences = sidecar::testing::meeting_sentences();
        std::vector<sidecar::testing::TurnSpec> specs;
        for (const auto& [voice, sentence] : turns) {
            specs.push_back({.voice = voice,
                             .text = std::string(sentences[sentence % sentences.size()]) + " " +
                                     std::string(sentences[(sentence + 1) % sentences.size()]),
                             .pause_after_s = 1.5});
        }
        auto talk = sidecar::testing::make_conversation(specs, voices);
        ASSERT_TRUE(talk) << talk.error();
        const fs::path wav = home.path() / file;
        write_wav(wav, talk->samples);
        ASSERT_TRUE(play(wav)) << "paplay failed";
    }

    // A launch of the app with its control server answering.
    std::unique_ptr<AppProcess> launch() {
        auto app = std::make_unique<AppProcess>(testing::app_path()->string(), home);
        EXPECT_TRUE(app->wait_ready()) << app->stderr_text();
        EXPECT_TRUE(control_server_up()) << home.logs();
        return app;
    }

    // "/start" of a new meeting: its id, empty when it did not start.
    std::string start_meeting(const std::string& title) {
        const auto started = control_request("POST", "/start", R"({"title":")" + title + R"("})");
        EXPECT_TRUE(started && started->status == 200) << home.logs();
        return started ? body_of(*started).value("session_id", "") : std::string();
    }

    void quit(AppProcess& app) {
        ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
        EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();
    }

    TurnService turn_service;
    fs::path voices;
};

// awb is named Ada after the first meeting; the second meeting's diarizer, seeded with her voiceprint, reports her
// voice under it, and the app shows her name for that voice; slt, never heard before, stays unnamed.
TEST_F(AppVoiceprintMeeting, AVoiceNamedAfterOneMeetingIsNamedInTheNext) {
    const fs::path db = home.data_dir() / "halvet.db";
    std::string first_id;
    {
        turn_service.set_label("one");
        auto app = launch();
        first_id = start_meeting("Planning");
        ASSERT_FALSE(first_id.empty());
        play_conversation({{"awb", 0}, {"rms", 2}, {"awb", 4}, {"rms", 6}}, "one.wav");
        ASSERT_TRUE(testing_app::eventually([&] { return turn_service.turns() >= 4; })) << home.logs();
        ASSERT_TRUE(control_request("POST", "/stop"));
        quit(*app);
    }
    // Ada's voice is one speaker of the meeting, rms's another.
    const auto ada = speaker_of_turn(db, first_id, 0, "one");
    ASSERT_TRUE(ada) << home.logs();
    ASSERT_TRUE(ada->sid.starts_with("speaker-")) << ada->sid;
    const auto other = speaker_of_turn(db, first_id, 1, "one");
    ASSERT_TRUE(other);
    EXPECT_NE(other->sid, ada->sid);
    const auto again = speaker_of_turn(db, first_id, 2, "one");
    ASSERT_TRUE(again) << meeting_speakers_text(db, first_id);
    ASSERT_EQ(again->sid, ada->sid);

    // No window names a speaker after a person yet: the store does, as the correction will.
    std::int64_t person = 0;
    {
        auto conn = db::Connection::open(db.string(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(conn.has_value()) << conn.error();
        ASSERT_TRUE(conn->exec("INSERT INTO persons (name, created_at, updated_at) VALUES ('Ada', 1, 1);").has_value());
        person = conn->last_insert_rowid();
        auto link = conn->prepare("UPDATE speakers SET person_id = ?1 WHERE session_id = ?2 AND cluster_sid = ?3;");
        ASSERT_TRUE(link && link->bind_all(person, std::stoll(first_id), ada->sid));
        ASSERT_TRUE(link->step().has_value());
        ASSERT_EQ(conn->changes(), 1);
    }

    // The meeting continued with Ada speaking: at its end her voice becomes her voiceprint.
    {
        turn_service.set_label("two");
        auto app = launch();
        const auto continued = control_request("POST", "/continue", R"({"session_id":")" + first_id + R"("})");
        ASSERT_TRUE(continued);
        ASSERT_EQ(body_of(*continued).value("status", ""), "ok") << continued->body << home.logs();
        play_conversation({{"awb", 8}, {"rms", 10}, {"awb", 12}}, "two.wav");
        ASSERT_TRUE(testing_app::eventually([&] { return turn_service.turns() >= 7; })) << home.logs();
        // The service has closed the turn; the app stores it on its write queue.
        std::optional<StoredSpeaker> resumed;
        EXPECT_TRUE(
            testing_app::eventually([&] { return (resumed = speaker_of_turn(db, first_id, 0, "two")).has_value(); }));
        EXPECT_TRUE(resumed && resumed->sid == ada->sid) << "the resumed diarizer lost the voice";
        ASSERT_TRUE(control_request("POST", "/stop"));
        const std::string prints = "SELECT COUNT(*) FROM voiceprints WHERE person_id = " + std::to_string(person) + ";";
        // The line is logged once the voiceprints are stored.
        ASSERT_TRUE(testing_app::eventually([&] {
            return home.logs().find("voiceprint: remembered 1 speaker(s)") != std::string::npos;
        })) << home.logs();
        EXPECT_EQ(count_rows(db, prints), 1);
        quit(*app);
    }

    // A new meeting: Ada with other sentences, and a stranger.
    std::string second_id;
    {
        turn_service.set_label("three");
        auto app = launch();
        second_id = start_meeting("Review");
        ASSERT_FALSE(second_id.empty());
        play_conversation({{"awb", 14}, {"slt", 16}, {"awb", 18}, {"slt", 20}}, "three.wav");
        ASSERT_TRUE(testing_app::eventually([&] { return turn_service.turns() >= 11; })) << home.logs();
        ASSERT_TRUE(control_request("POST", "/stop"));
        quit(*app);
    }
    const std::string seeded = "speaker-vp-" + std::to_string(person) + "-";
    for (int turn : {0, 2}) {
        const auto speaker = speaker_of_turn(db, second_id, turn, "three");
        ASSERT_TRUE(speaker) << "turn " << turn << meeting_speakers_text(db, second_id) << home.logs();
        EXPECT_TRUE(speaker->sid.starts_with(seeded)) << speaker->sid;
        EXPECT_EQ(speaker->name, "Ada") << speaker->sid;
        EXPECT_EQ(speaker->person_id, person) << speaker->sid;
    }
    for (int turn : {1, 3}) {
        const auto speaker = speaker_of_turn(db, second_id, turn, "three");
        ASSERT_TRUE(speaker) << "turn " << turn << meeting_speakers_text(db, second_id);
        EXPECT_FALSE(speaker->sid.starts_with("speaker-vp-")) << speaker->sid;
        EXPECT_NE(speaker->name, "Ada");
        EXPECT_FALSE(speaker->person_id.has_value()) << speaker->sid;
    }
}

// The meeting's stored speaker timeline, rebuilt; none when it has none.
std::optional<SpeakerTimeline> stored_timeline(const fs::path& db, const std::string& id) {
    auto conn = open_for_reading(db);
    if (!conn) {
        return std::nullopt;
    }
    auto stmt = conn->prepare("SELECT data FROM speaker_timelines WHERE session_id = ?1;");
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return std::nullopt;
    }
    auto row = stmt->step();
    if (!row || !*row) {
        return std::nullopt;
    }
    auto snapshot = timeline_codec::deserialize_snapshot(stmt->column_text(0));
    if (!snapshot) {
        return std::nullopt;
    }
    auto timeline = SpeakerTimeline::from_snapshot(std::move(*snapshot));
    return timeline ? std::optional<SpeakerTimeline>(std::move(*timeline)) : std::nullopt;
}

// The diarizer id of a stored turn.
std::optional<std::string> stored_turn_speaker(const fs::path& db, const std::string& id,
                                               const TranscriptTurnRef& turn) {
    auto speaker =
        stored_speaker(db, id, to_string(turn.segmentation), "t.seq = ?3", static_cast<std::int64_t>(turn.sequence));
    return speaker ? std::optional<std::string>(speaker->sid) : std::nullopt;
}

// A whole meeting through the executable: its diarizer's final pass is reconciled once, the stored timeline ends
// with the final revision, and every stored turn of the voices names the speaker that timeline gives its audio,
// the diarizer's last relabels included.
TEST_F(AppVoiceprintMeeting, AMeetingEndsWithOneFinalReconciliationAndTheFinalSpeakers) {
    const fs::path db = home.data_dir() / "halvet.db";
    turn_service.set_label("one");
    auto app = launch();
    const std::string id = start_meeting("Planning");
    ASSERT_FALSE(id.empty());
    play_conversation({{"kal16", 0}, {"rms", 2}, {"kal16", 4}, {"slt", 6}, {"rms", 8}}, "one.wav");
    ASSERT_TRUE(testing_app::eventually([&] { return turn_service.turns() >= 5; })) << home.logs();
    ASSERT_TRUE(control_request("POST", "/stop"));

    const std::string jobs = "SELECT COUNT(*) FROM final_session_reconciliations WHERE session_id = " + id;
    ASSERT_TRUE(testing_app::eventually([&] { return count_rows(db, jobs + " AND status = 'completed';") == 1; }))
        << home.logs();
    EXPECT_EQ(count_rows(db, jobs + ";"), 1);

    const auto timeline = stored_timeline(db, id);
    ASSERT_TRUE(timeline) << "no stored timeline";
    ASSERT_FALSE(timeline->revisions().empty());
    EXPECT_TRUE(timeline->revisions().back().source.starts_with("final-session-reconciliation/v1/system/"))
        << timeline->revisions().back().source;
    std::size_t checked = 0;
    for (const auto& association : timeline->transcript_associations()) {
        const auto spoken =
            timeline->compatibility_speaker(association.audio_range.start_ms, association.audio_range.end_ms);
        if (!spoken) {
            continue;
        }
        EXPECT_EQ(stored_turn_speaker(db, id, association.turn), spoken)
            << to_string(association.turn.segmentation) << " " << association.turn.sequence
            << meeting_speakers_text(db, id);
        ++checked;
    }
    EXPECT_GE(checked, 5u) << meeting_speakers_text(db, id);
    quit(*app);
}

}  // namespace
}  // namespace halvet
