// The local control server: a loopback HTTP endpoint through which the browser extension drives recordings. Each
// control request becomes one ControlCommand on a queue to the UI thread; the server's own thread waits for the
// ControlOutcome and writes it back as JSON.
//
//   auto [tx, rx] = rt::channel<ControlCommand>();
//   auto server = control_server::start(control_server::kPort, token, std::move(tx));
//   if (!server) log::warn(...);            // else server->address(); the thread runs until stop() or ~Server
//
// Thread-safe. Requests are handled one at a time in the order their headers were complete.
#pragma once

#include "base/locked.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "base/rt/clock.h"
#include "base/rt/oneshot.h"
#include "base/thread.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet {

// One meeting-page hint: who was seen speaking ("on") or stopping, and when (Unix milliseconds).
struct HintEvent {
    std::string name;
    std::uint64_t t_wall_ms = 0;
    bool on = false;

    friend bool operator==(const HintEvent&, const HintEvent&) = default;
};

// The UI thread's answer to one command. `status` is "ok", "error", "not_recording", "already_recording" or
// "not_found".
struct ControlOutcome {
    std::string status;
    std::optional<std::string> session_id;
    bool listening = false;
    std::optional<std::string> mode;
    std::optional<std::string> message;
    std::optional<std::string> title;

    friend bool operator==(const ControlOutcome&, const ControlOutcome&) = default;
};

// One control request handed to the UI thread, with the channel its one outcome goes back on.
struct ControlCommand {
    struct Start {
        std::optional<std::string> title;  // trimmed, not empty
        std::optional<std::string> mode;   // not blank, as sent
        bool muted = false;
        friend bool operator==(const Start&, const Start&) = default;
    };
    struct Stop {
        friend bool operator==(const Stop&, const Stop&) = default;
    };
    struct Status {
        friend bool operator==(const Status&, const Status&) = default;
    };
    struct Mic {
        bool muted = false;
        friend bool operator==(const Mic&, const Mic&) = default;
    };
    struct Title {
        std::optional<std::string> title;  // trimmed, not empty
        friend bool operator==(const Title&, const Title&) = default;
    };
    struct Continue {
        std::optional<std::string> session_id;  // not blank, as sent
        bool muted = false;
        friend bool operator==(const Continue&, const Continue&) = default;
    };
    struct SpeakerHints {
        std::vector<HintEvent> events;  // at most kMaxHintEvents
        friend bool operator==(const SpeakerHints&, const SpeakerHints&) = default;
    };
    using Kind = std::variant<Start, Stop, Status, Mic, Title, Continue, SpeakerHints>;

    Kind kind;
    rt::OneShotSender<ControlOutcome> reply;
};

namespace control_server {

inline constexpr std::uint16_t kPort = 17865;
inline constexpr std::chrono::seconds kReplyWait{5};
inline constexpr std::size_t kMaxHintsBody = 32768;
inline constexpr std::size_t kMaxHintEvents = 256;
// Bodies of "/start", "/title", "/mic" and "/continue"; larger ones answer 413.
inline constexpr std::size_t kMaxCommandBody = 64 * 1024;
inline constexpr std::size_t kMaxMcpBody = 1024 * 1024;
// After the n-th failed accept in a row the next try waits kAcceptRetryFirst doubled n - 1 times, at most
// kAcceptRetryMost.
inline constexpr std::chrono::milliseconds kAcceptRetryFirst{10};
inline constexpr std::chrono::milliseconds kAcceptRetryMost{1000};
std::chrono::milliseconds accept_retry_delay(std::uint32_t failures);
// The "/mcp" answer to a body that cannot be read whole (also one over kMaxMcpBody) or is not UTF-8.
inline constexpr std::string_view kMcpUnreadableBody = R"({"error":"unreadable body"})";

using Request = boost::beast::http::request<boost::beast::http::empty_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Whether protected routes answer, and the bearer token they need. An empty token refuses everything.
struct Access {
    bool enabled = true;
    std::string token;
};

// Thread-safe. The access the server reads on every request; start-up keeps it in step with the preferences, so a
// new token or the switch turned off acts at once.
using SharedAccess = Locked<Access>;

// Answers a POST "/mcp" whose body (at most kMaxMcpBody bytes) has been read; the answer goes through respond().
// mcp_server::handle is the one the application uses.
using McpHandler = std::function<Response(const Request& request, std::string body)>;

struct Options {
    rt::Clock* clock = nullptr;                       // of the reply wait and the accept retries; nullptr: steady
    std::shared_ptr<SharedAccess> access;             // nullptr: enabled with the token given to start()
    std::chrono::milliseconds header_timeout{10000};  // for a request's header, and again for its body
    std::size_t header_limit = 16 * 1024;
    McpHandler mcp;          // none: POST "/mcp" answers 404
    LogSink* log = nullptr;  // default: the process log
};

namespace detail {
struct State;
}

// Owner thread only. The running server; stop() or destruction closes every connection and joins the thread.
class Server {
public:
    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    const boost::asio::ip::tcp::endpoint& address() const { return m_address; }
    void stop();

private:
    friend Result<Server> start(std::uint16_t, std::string, rt::Sender<ControlCommand>, Options);
    Server(std::unique_ptr<detail::State> state, NamedThread thread, boost::asio::ip::tcp::endpoint address);

    std::unique_ptr<detail::State> m_state;
    NamedThread m_thread;
    boost::asio::ip::tcp::endpoint m_address;
};

// Binds 127.0.0.1:`port` (0: any free port), logs "control server listening on {}" and serves on the thread
// "halvet-control", queuing accepted commands on `commands`.
Result<Server> start(std::uint16_t port, std::string token, rt::Sender<ControlCommand> commands, Options options = {});

// The answer to `request` with the status, the body and the four CORS and content-type headers.
Response respond(const Request& request, std::uint16_t status, std::string body);

// The body readers' rules, on the body text.
std::optional<std::string> parse_title(std::string_view body);
struct StartParams {
    std::optional<std::string> title;
    std::optional<std::string> mode;
    bool muted = false;
};
StartParams read_start_params(std::string_view body);
std::optional<std::string> read_title_body(std::string_view body);
bool read_muted(std::string_view body);
// "/continue": the session id as sent (not blank) and muted.
std::pair<std::optional<std::string>, bool> read_continue_params(std::string_view body);

// An error answer: the HTTP status and its message.
struct ErrorAnswer {
    std::uint16_t status = 400;
    std::string message;
    friend bool operator==(const ErrorAnswer&, const ErrorAnswer&) = default;
};
// "/speaker-hints": the first kMaxHintEvents events of a strict body of at most kMaxHintsBody bytes.
Expected<std::vector<HintEvent>, ErrorAnswer> read_speaker_hints_body(std::string_view body);

// {"status":"error","message":...} and the outcome, compact, members in their fixed order.
std::string error_body(std::string_view message);
std::string outcome_body(const ControlOutcome& outcome);

}  // namespace control_server
}  // namespace halvet
