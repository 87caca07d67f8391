/*
 * Carries one launch's request from a second process to the running one over a Unix socket. The
 * launching side turns its arguments into URLs, connects, writes one line of JSON and waits for a
 * short acknowledgement. The server side accepts connections, gives each a timer, and checks the
 * line's size, form, command and file count before it acknowledges and calls the handler. A
 * refused request is closed without an acknowledgement, which the sender sees as failure. Both
 * sides must agree on the newline framing and on the acknowledgement text.
 */
#include "app/core/shell/instance_socket.h"

#include "app/core/support/app_info.h"
#include "app/core/support/logging.h"
#include "base/fd.h"

#include <QtCore/QUrl>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace halvet::instance_socket {

namespace {

// Pause between connection attempts while the other process is not listening yet.
constexpr std::chrono::milliseconds kConnectRetry(50);

constexpr std::string_view kAck = "ok\n";

// Works out the remaining time on each pass, so interrupted polls don't push the deadline back.
// True means poll reported something, which may be a hang-up or an error; the read that follows
// tells which. Less than a whole millisecond left counts as expired.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, events, 0};
        const int rc = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (rc > 0) {
            return true;
        }
        if (rc < 0 && errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

Result<std::filesystem::path> socket_path(const app_paths::Environment& env) {
    std::filesystem::path path;
    // A relative value is ignored like a missing one, since the two processes may have different
    // working directories and would then look for different sockets.
    if (auto runtime = env.variable("XDG_RUNTIME_DIR"); runtime && !runtime->empty() && runtime->front() == '/') {
        path = fmt::format("{}/{}.instance", *runtime, app_info::kBundleId);
    } else {
        auto data = app_paths::app_data_dir(env);
        if (!data) {
            return std::unexpected(data.error());
        }
        path = *data / "instance.sock";
    }
    // Equality is already too long, because the address also needs a terminating zero: with
    // Linux's 108-byte field the longest path is 107 bytes.
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
        return errf("instance socket path too long: {}", path.string());
    }
    return path;
}

std::vector<std::string> file_urls_from_arguments(std::span<const std::string> arguments,
                                                  const std::filesystem::path& cwd) {
    // Qt's own options whose value is the next argument; that value is not a file.
    static constexpr std::string_view kQtOptionsWithValue[] = {"-platform",        "-platformpluginpath",
                                                               "-platformtheme",   "-plugin",
                                                               "-qwindowgeometry", "-geometry",
                                                               "-qwindowtitle",    "-title",
                                                               "-qwindowicon",     "-style",
                                                               "-stylesheet",      "-session",
                                                               "-display",         "-name"};
    std::vector<std::string> urls;
    bool skip_value = false;
    for (const auto& argument : arguments) {
        // Reads and clears the flag in one step, so exactly one argument is skipped after an
        // option that takes a value.
        if (std::exchange(skip_value, false)) {
            continue;
        }
        if (argument.empty() || argument.front() == '-') {
            // Reduces the option to its bare name with one dash: "--platform=xcb" becomes
            // "-platform". As the value is already attached there, the next argument is kept.
            // "-style fusion a.wav" skips "fusion" and leaves only "a.wav".
            auto name = std::string_view(argument).substr(0, argument.find('='));
            if (name.starts_with("--")) {
                name.remove_prefix(1);
            }
            skip_value = argument.find('=') == std::string::npos &&
                         std::ranges::find(kQtOptionsWithValue, name) != std::end(kQtOptionsWithValue);
            continue;
        }
        if (argument.starts_with("file://")) {
            urls.push_back(argument);
            continue;
        }
        const std::filesystem::path given(argument);
        const std::filesystem::path path = given.is_absolute() ? given : cwd / given;
        const QString local = QString::fromStdString(path.lexically_normal().string());
        urls.push_back(QUrl::fromLocalFile(local).toString(QUrl::FullyEncoded).toStdString());
    }
    return urls;
}

// Connects, sends and waits for the answer, using one deadline for the connection attempts and the
// reply. False means no acknowledgement came; the other process may still have received the
// request.
bool hand_over(const std::filesystem::path& path, const Request& request, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.native().size() >= sizeof(address.sun_path)) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    fd::UniqueFd sock;
    for (;;) {
        // Each attempt gets a new socket, because POSIX leaves a socket's state unspecified after
        // a failed connect.
        sock = fd::UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!sock) {
            return false;
        }
        int rc = 0;
        do {
            rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            break;
        }
        // A copy that is still starting has not begun to listen yet: keep trying until the deadline, so the files
        // of this launch are not lost.
        const bool not_listening_yet = errno == ENOENT || errno == ECONNREFUSED;
        // The deadline is checked after the attempt, so even a zero timeout tries once. Errors
        // other than a missing or refusing socket end the loop at once, as waiting is not expected
        // to cure them.
        if (!not_listening_yet || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kConnectRetry);
    }
    // The newline marks the end of the request; the server does not parse anything before it
    // arrives.
    const std::string line = json::write_compact(request) + "\n";
    if (!fd::write_all(sock.get(), line)) {
        return false;
    }
    std::string reply;
    char buffer[16];
    // The reply may come in pieces, so reading goes on until enough bytes are there, the peer
    // closes, or time runs out.
    while (reply.size() < kAck.size() && wait_for(sock.get(), POLLIN, deadline)) {
        const ssize_t n = ::read(sock.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        reply.append(buffer, static_cast<std::size_t>(n));
    }
    // A short, different or longer reply counts as a failure.
    return reply == kAck;
}

}  // namespace halvet::instance_socket

namespace halvet {

InstanceServer::InstanceServer(Handler handler, QObject* parent, entity::UiClock& clock)
    : QObject(parent), m_handler(std::move(handler)), m_clock(clock), m_server(new QLocalServer(this)) {
    // Must be set before listen(), since Qt applies the access option when it creates the socket.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &InstanceServer::accept_pending);
}

InstanceServer::~InstanceServer() = default;

Result<Ok> InstanceServer::listen(const std::filesystem::path& path) {
    const QString name = QString::fromStdString(path.string());
    // A socket file left on disk would make the bind fail with "address in use", even with no
    // process behind it.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        return errf("listen on {}: {}", path.string(), m_server->errorString().toStdString());
    }
    return Ok{};
}

void InstanceServer::accept_pending() {
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // Connected before the limit check, so that a connection turned away below is deleted as
        // well.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // With 16 entries in the map, the 17th connection is aborted and never gets a timer or a
        // reader.
        if (m_open.size() >= kMaxConnections) {
            log::warn("instance", "too many launch connections; closed one");
            socket->abort();
            continue;
        }
        // Counted until it hangs up or is closed (its deletion comes later). Connections are children, so Qt
        // drops these before the map goes away.
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] { m_open.erase(socket); });
        // Covers a socket destroyed without a disconnect; after a normal disconnect the second
        // erase finds nothing.
        connect(socket, &QObject::destroyed, this, [this, socket] { m_open.erase(socket); });
        auto idle = std::make_unique<entity::UiTimer>(m_clock);
        // Runs from acceptance and is not restarted by partial data, so the complete request has
        // 2000 ms to arrive.
        idle->start_once(kIdleTimeoutMs, [socket] {
            log::warn("instance", "launch connection idle; closed");
            socket->abort();
        });
        m_open.emplace(socket, std::move(idle));
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read_request(socket); });
    }
}

// Runs whenever more bytes arrive and takes nothing from the socket until a full line is buffered.
// Each refusal aborts the socket, which also removes its map entry and timer through the
// disconnected signal.
void InstanceServer::read_request(QLocalSocket* socket) {
    // Comes before the line check, so input that never sends a newline is also cut off once more
    // than 1 MiB is buffered.
    if (socket->bytesAvailable() > kMaxRequestBytes) {
        log::warn("instance", "launch request too large; ignored");
        socket->abort();
        return;
    }
    if (!socket->canReadLine()) {
        return;
    }
    const QByteArray line = socket->readLine(kMaxRequestBytes).trimmed();
    auto request = json::read<instance_socket::Request>(std::string_view(line.constData(), line.size()));
    if (!request) {
        log::warn("instance", "launch request refused: {}", request.error());
        socket->abort();
        return;
    }
    if (request->command != instance_socket::kActivate) {
        log::warn("instance", "launch request refused: unknown command");
        socket->abort();
        return;
    }
    if (request->urls.size() > kMaxUrls) {
        log::warn("instance", "launch request refused: {} files, at most {}", request->urls.size(), kMaxUrls);
        socket->abort();
        return;
    }
    // The request is accepted, so the idle timer must not abort the socket while the
    // acknowledgement is going out.
    if (auto open = m_open.find(socket); open != m_open.end()) {
        open->second->stop();
    }
    socket->write(instance_socket::kAck.data(), static_cast<qint64>(instance_socket::kAck.size()));
    socket->flush();
    // Qt closes the connection only after pending bytes are written, so the acknowledgement is not
    // cut off.
    socket->disconnectFromServer();
    // Called last, so the launching process has its answer without waiting for the handler's work.
    // The acknowledgement therefore means accepted, not finished.
    m_handler(std::move(*request));
}

}  // namespace halvet
