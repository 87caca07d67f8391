// The running copy's per-user local socket. A second launch that finds a running copy hands it "activate" and the
// files it was opened with, then exits; the running copy raises its windows and imports those files.
//
//   // running copy, UI thread, after the instance lock is held:
//   InstanceServer server(*instance_socket::socket_path(), [](const instance_socket::Request& r) { ... }, app);
//   // second launch, before any UI exists:
//   bool activated = instance_socket::hand_over(*instance_socket::socket_path(), {"activate", urls});
//
// InstanceServer: UI thread only. The free functions are thread-safe.
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/support/app_paths.h"
#include "base/json/json.h"
#include "base/result.h"

#include <QtCore/QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace halvet::instance_socket {

inline constexpr std::string_view kActivate = "activate";

// One launch handed over: "activate" and the URL texts of the files it was opened with.
struct Request {
    std::string command;
    std::vector<std::string> urls;
};

constexpr auto json_description(json::For<Request>) {
    return json::record<Request>("Request", json::field("command", &Request::command),
                                 json::field("urls", &Request::urls));
}

// $XDG_RUNTIME_DIR/<bundle id>.instance; without a runtime folder, "instance.sock" in the data folder (both are
// the user's own). Error when neither is known or the path is too long for a socket address.
Result<std::filesystem::path> socket_path(const app_paths::Environment& env = app_paths::Environment::process());

// Files given on the command line as URL texts: "file://" URLs stay as they are, other arguments are paths taken
// relative to `cwd` and written as file URLs. Options (beginning with "-") are not files.
std::vector<std::string> file_urls_from_arguments(std::span<const std::string> arguments,
                                                  const std::filesystem::path& cwd);

// Sends `request` and waits for the running copy's acknowledgement; true when it took the request.
bool hand_over(const std::filesystem::path& path, const Request& request,
               std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

}  // namespace halvet::instance_socket

namespace halvet {

class InstanceServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(instance_socket::Request)>;
    // Largest request read; a longer one is refused.
    static constexpr qint64 kMaxRequestBytes = 1 << 20;
    // A launch hands over within milliseconds: a connection silent for this long is dropped.
    static constexpr std::int64_t kIdleTimeoutMs = 2000;
    // Connections open at once; more are closed at once.
    static constexpr std::size_t kMaxConnections = 16;
    // Files one launch may hand over; a request with more is refused whole.
    static constexpr std::size_t kMaxUrls = 256;

    // Only "activate" requests reach `handler`. `clock` times the idle connections.
    InstanceServer(Handler handler, QObject* parent = nullptr, entity::UiClock& clock = entity::system_ui_clock());
    ~InstanceServer() override;

    // Listens at `path`, replacing a socket file left by an earlier run (the caller holds the instance lock, so no
    // other live copy owns it). The socket is reachable by this user only.
    Result<Ok> listen(const std::filesystem::path& path);

private:
    void accept_pending();
    void read_request(QLocalSocket* socket);

    Handler m_handler;
    entity::UiClock& m_clock;
    QLocalServer* m_server = nullptr;
    // The open connections, each with the timer that drops it when idle.
    std::unordered_map<QLocalSocket*, std::unique_ptr<entity::UiTimer>> m_open;
};

}  // namespace halvet
