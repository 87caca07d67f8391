// A whole meeting through the running executable, driven the way the browser extension drives it: extension control
// switched on in a private home, the OpenAI engine pointed at a loopback realtime service, "/start" with the saved
// token, speech played into the test sound server, "/stop"; then the meeting's row, both turn sets and its FLAC
// tracks are read back from the database and the data folders.
#include "app/core/recording/flac_track.h"
#include "app/core/store/sqlite.h"
#include "base/json/json.h"
#include "testing/openai_realtime_peer.h"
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

constexpr std::string_view kHeard = "Hello everyone.";
constexpr std::string_view kTranslated = "大家好。";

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

private:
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
                peer.send_text(testing::openai_events::input_transcript_delta(kHeard));
                peer.send_text(testing::openai_events::output_transcript_delta(kTranslated));
                ++m_answered;
            }
        }
    }

    std::unique_ptr<testing::WsLoopbackServer> m_server;
    std::atomic<int> m_sessions{0};
    std::atomic<int> m_answered{0};
    std::atomic<int> m_closed{0};
};

// The texts of one meeting's turns, by segmentation ("translation", "source").
std::map<std::string, std::vector<std::pair<std::string, std::string>>> stored_turns(const fs::path& db,
                                                                                     const std::string& id) {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> sets;
    auto conn = db::Connection::open(db.string(), SQLITE_OPEN_READONLY);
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

std::optional<std::string> stored_title(const fs::path& db, const std::string& id) {
    auto conn = db::Connection::open(db.string(), SQLITE_OPEN_READONLY);
    if (!conn) {
        return std::nullopt;
    }
    auto stmt = conn->prepare("SELECT title FROM sessions WHERE id = ?1;");
    if (!stmt || !stmt->bind_all(std::stoll(id))) {
        return std::nullopt;
    }
    auto row = stmt->step();
    return row && *row ? std::optional<std::string>(stmt->column_text(0)) : std::nullopt;
}

// The meeting's audio folder: "<id>" under a data-folder place, or a Documents folder whose name ends " #<id>".
std::optional<fs::path> audio_folder(const PrivateHome& home, const std::string& id) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(home.path(), ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (it->is_directory(ec) && fs::exists(it->path() / "peer.flac", ec) &&
            (name == id || name.ends_with(" #" + id))) {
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
#ifndef HALVET_APP_PATH
        GTEST_SKIP() << "headless build has no executable";
#endif
        if (std::getenv("HALVET_TEST_PULSE") == nullptr) {
            GTEST_SKIP() << "needs the test sound server (scripts/with-test-services.sh)";
        }
        write_extension_meeting_settings(home);
        ::setenv("HALVET_OPENAI_HOST", service.base_url().c_str(), 1);
        mic.emplace();
        ASSERT_TRUE(mic->ready()) << mic->error();
    }
    void TearDown() override {
        ::unsetenv("HALVET_OPENAI_HOST");
    }

    PrivateHome home;
    RealtimeService service;
    std::optional<testing_app::VirtualMicForMeeting> mic;
};

TEST_F(AppControlMeeting, StartSpeakStopStoresTheMeetingWithTurnsAndTracks) {
#ifdef HALVET_APP_PATH
    AppProcess app(HALVET_APP_PATH, home);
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

    // Quitting waits for the meeting's save and the recorder's finish.
    ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
    EXPECT_EQ(app.wait_exit(), 0) << app.stderr_text();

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
    AppProcess again(HALVET_APP_PATH, home);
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
#endif
}

}  // namespace
}  // namespace halvet
