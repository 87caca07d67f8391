// Drives a meeting in the running executable the way the browser extension does: the settings that switch extension
// control on with a known token and pick the own-key OpenAI engine, requests to the control server, the virtual
// microphone the own side is voiced into, and speech played into the test sound server.
//
//   write_extension_meeting_settings(home);                 // before the executable starts
//   VirtualMicForMeeting mic;  if (!mic.ready()) fail(mic.error());
//   auto started = control_request("POST", "/start", R"({"title":"Weekly sync"})");
//   write_speech_wav(home.path() / "speech.wav", 3);  play(home.path() / "speech.wav");
#pragma once

#include "app/core/store/sqlite.h"
#include "app/core/testing/played_speech.h"
#include "base/base64.h"
#include "base/json/json.h"
#include "tests/app_process.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet::testing_app {

inline constexpr std::uint16_t kControlPort = 17865;  // start-up's fixed port
inline constexpr std::string_view kControlToken = "3f0c2a9e-5d41-4b7a-9e62-0c8d1f7a4b55";

struct HttpAnswer {
    int status = 0;
    std::string body;
};

// One request on its own connection to the control server; none when the server cannot be reached or does not
// answer within 10 s (it answers every command within 5 s by design).
inline std::optional<HttpAnswer> control_request(std::string_view method, std::string_view path,
                                                 std::string_view body = {}, std::string_view token = kControlToken) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    const timeval limit{.tv_sec = 10, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kControlPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\n";
    request += "Host: 127.0.0.1:" + std::to_string(kControlPort) + "\r\n";
    request += "Authorization: Bearer " + std::string(token) + "\r\n";
    request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    request += body;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return std::nullopt;
    }
    std::string reply;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) {
        return std::nullopt;
    }
    return HttpAnswer{std::atoi(reply.c_str() + 9), reply.substr(head_end + 4)};
}

inline json::Value body_of(const HttpAnswer& answer) {
    auto value = json::parse(answer.body);
    return value ? *value : json::Value();
}

// True once the control server answers "/ping".
inline bool control_server_up() {
    return eventually([] {
        auto ping = control_request("GET", "/ping", {}, {});
        return ping && ping->status == 200;
    });
}

// Extension control on with kControlToken, the own-key OpenAI engine and the Translate mode, written into the
// home's data folder before the executable starts. The engine's address comes from HALVET_OPENAI_HOST.
inline void write_extension_meeting_settings(const PrivateHome& home) {
    std::filesystem::create_directories(home.data_dir());
    std::ofstream(home.data_dir() / "preferences.json")
        << R"({"extension_control_enabled":true,"extension_control_token":")" << kControlToken
        << R"(","model_access_mode":"direct","provider":"open-ai-realtime","peer_target_lang":"en-US",)"
        << R"("self_target_lang":"zh-CN","default_session_mode":"Translate","has_completed_tour_v2":true})";
    std::ofstream(home.data_dir() / "secrets.json") << R"({"openai_api_key":"sk-loopback-test-key"})";
}

// Whether an audio append the engine sent holds more than the noise floor: the played speech, not the silence of an
// idle device.
inline bool audible_append(std::string_view message) {
    auto event = json::parse(message);
    if (!event || !event->is_object() || !event->contains("audio") || !(*event)["audio"].is_string()) {
        return false;
    }
    auto pcm = base64::decode((*event)["audio"].get<std::string>());
    if (!pcm) {
        return false;
    }
    std::int32_t peak = 0;
    for (std::size_t i = 0; i + 1 < pcm->size(); i += 2) {
        const auto sample = static_cast<std::int16_t>((*pcm)[i] | ((*pcm)[i + 1] << 8));
        peak = std::max(peak, std::abs(static_cast<std::int32_t>(sample)));
    }
    return peak > 2000;
}

using test::play;
using test::start_play;
using test::VirtualMicForMeeting;
using test::write_speech_wav;
using test::write_wav;

// A reading connection to the running app's database that waits out its locks (its start recovers a killed
// meeting's WAL under an exclusive lock) instead of failing busy at once.
inline Result<db::Connection> open_for_reading(const std::filesystem::path& db) {
    auto conn = db::Connection::open(db.string(), SQLITE_OPEN_READONLY);
    if (conn) {
        (void)conn->exec("PRAGMA busy_timeout=10000;");
    }
    return conn;
}

}  // namespace halvet::testing_app
