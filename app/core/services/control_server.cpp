/*
 * Runs an HTTP server on a loopback port and its own thread, and turns requests into
 * ControlCommands for another thread to carry out. accept_loop spawns one serve coroutine for each
 * connection; serve reads a header, takes the turn, lets handle check, route and read the body,
 * then writes the answer once the turn is free again. For a command, run_command queues it and
 * waits for the outcome on a oneshot reply. The coroutines share one State by reference and run on
 * one io_context thread, so their plain fields need no lock. stop posts the shutdown to that
 * thread and joins it before State is freed.
 */
#include "app/core/services/control_server.h"

#include "base/json/json.h"
#include "base/result.h"
#include "base/rt/mutex.h"
#include "base/rt/time.h"
#include "base/text.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

// Qt's keyword macro (from the precompiled QtCore headers) would swallow the cancellation signal's emit.
#ifdef emit
#undef emit
#endif

namespace halvet {

constexpr auto json_description(json::For<HintEvent>) {
    // The order of an event given as an array: name, on, t_wall_ms.
    return json::record<HintEvent>("HintEvent", json::field("name", &HintEvent::name),
                                   json::field("on", &HintEvent::on), json::field("t_wall_ms", &HintEvent::t_wall_ms))
        .accept_array();
}

namespace {

struct HintsBody {
    std::vector<HintEvent> events;
};

constexpr auto json_description(json::For<HintsBody>) {
    return json::record<HintsBody>("Body", json::field("events", &HintsBody::events));
}

}  // namespace

namespace control_server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kTarget = "control";
// Draining a closing connection ends at whichever limit comes first, this time or the byte count
// below.
constexpr std::chrono::seconds kLingerTime{2};
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;

// The members of a JSON object body; none when the body is not an object.
template <typename F>
void with_object(std::string_view body, F&& use) {
    // `use` runs while `doc` is alive, and the readers below copy what they need into strings and
    // bools of their own.
    auto doc = json::Document::parse(body);
    if (!doc || !doc->root().is_object()) {
        return;
    }
    std::forward<F>(use)(doc->root());
}

// A missing key and a value of another type look alike to callers: {"title": 5} gives nullopt,
// just as {} does.
std::optional<std::string> string_member(json::ValueRef object, std::string_view key) {
    auto value = object.find(key);
    if (!value || !value->is_string()) {
        return std::nullopt;
    }
    return std::string(value->string());
}

// Kept as sent when not blank.
std::optional<std::string> unblank_member(json::ValueRef object, std::string_view key) {
    // Blankness is tested on a trimmed view but the value goes out untrimmed. control_continue
    // trims the session id itself; a mode is compared exactly, so " presenter" ends up as
    // Translate.
    auto value = string_member(object, key);
    if (!value || text::trim(*value).empty()) {
        return std::nullopt;
    }
    return value;
}

// Just the JSON literal true mutes; "true" as a string, 1 or a missing member count as false.
bool muted_member(json::ValueRef object) {
    auto value = object.find("muted");
    return value && value->type() == json::Type::boolean && value->boolean();
}

std::optional<std::string> title_member(json::ValueRef object) {
    auto value = string_member(object, "title");
    if (!value) {
        return std::nullopt;
    }
    std::string trimmed(text::trim(*value));
    return trimmed.empty() ? std::nullopt : std::optional<std::string>(std::move(trimmed));
}

// Compares every byte of the longer text, so the time taken does not tell how much of a guess was right.
bool constant_time_equal(std::string_view given, std::string_view expected) {
    const std::size_t n = std::max(given.size(), expected.size());
    // Differing lengths must count on their own, because the shorter text is padded with zero
    // bytes below: "ab" against "ab" plus a NUL byte would otherwise show no difference.
    unsigned diff = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < n; ++i) {
        const auto a = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
        const auto b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0U;
        diff |= a ^ b;
    }
    return diff == 0;
}

bool authorized(const Request& request, const std::string& token) {
    // With no token set nobody is admitted; otherwise the bare prefix "Bearer " would become the
    // expected value.
    if (token.empty()) {
        return false;
    }
    const std::string expected = "Bearer " + token;
    bool admitted = false;
    // Goes through all the fields without stopping at a match. The name is compared without regard
    // to case, and one matching Authorization field is enough if several are sent.
    for (const auto& field : request) {
        if (beast::iequals(field.name_string(), "Authorization")) {
            admitted |= constant_time_equal(field.value(), expected);
        }
    }
    return admitted;
}

// The routes treat these differently: /mcp answers 400 for both failures, /speaker-hints tells 413
// from 400, and the other commands refuse TooLarge but carry on after Failed.
enum class BodyRead : std::uint8_t { Ok, TooLarge, Failed };

}  // namespace

namespace detail {

// Lives behind a unique_ptr, so its address stays the same when a Server is moved; the coroutines
// hold references to it. `io` comes first because the acceptor is built on it and must be
// destroyed before it.
struct State {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    // The port really bound, set before the thread starts; host_allowed compares with it.
    std::uint16_t port = 0;
    rt::Clock* clock = nullptr;
    // Shared with whoever passed it in the options, so access can change while the server runs.
    std::shared_ptr<SharedAccess> access;
    rt::Sender<ControlCommand> commands;
    Options options;
    LogSink* log = nullptr;
    // Held while one request is handled, so requests from different connections are carried out
    // one after another.
    rt::Mutex<bool> turn{false};
    // Server thread only.
    bool stopping = false;
    // Points at streams inside the frames of running serve coroutines. Each serve adds its own and
    // removes it before it ends, so stop never closes a stream that is gone.
    std::set<beast::tcp_stream*> streams;
    // A signal has a single slot, so the wait for a reply and the pause after a failed accept each
    // need their own. One is enough for replies because run_command runs under the turn.
    asio::cancellation_signal wait_cancel;
    asio::cancellation_signal accept_cancel;

    State(rt::Sender<ControlCommand> tx, Options opts) : commands(std::move(tx)), options(std::move(opts)) {}

    // The match is exact and includes the port: on port 8123, "localhost:8123" passes, while
    // "localhost", a missing Host or any other name is refused, even if it led to this socket.
    bool host_allowed(const Request& request) const {
        const auto host = request[http::field::host];
        for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
            if (host == fmt::format("{}:{}", name, port)) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace detail

namespace {

using detail::State;

// Reads the rest of the request's body, keeping at most `limit` bytes: TooLarge once one byte more arrives.
// `header` is moved from once a body is there to read. The body must arrive within `time_limit`: it is read while
// the request holds the turn, so a sender that stalls would hold up everybody.
asio::awaitable<BodyRead> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                    http::request_parser<http::empty_body>& header, std::size_t limit, std::string& out,
                                    bool& consumed, std::chrono::milliseconds time_limit) {
    // No body follows, so `out` stays as it was and the connection can be used again.
    if (header.is_done()) {
        consumed = true;
        co_return BodyRead::Ok;
    }
    // A declared length over the limit is refused before any of the body is read; a length equal
    // to the limit passes. Chunked bodies declare none and are caught in the loop below.
    if (auto length = header.content_length(); length && *length > limit) {
        co_return BodyRead::TooLarge;
    }
    // The new parser takes over where the header parser stopped; bytes already read past the
    // header are still in `buffer`.
    http::request_parser<http::string_body> parser(std::move(header));
    parser.body_limit(limit);
    // Set once for the whole body, not for each read, so a sender trickling single bytes cannot
    // extend it.
    stream.expires_after(time_limit);
    BodyRead got = BodyRead::Ok;
    while (!parser.is_done()) {
        auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        if (ec == http::error::body_limit || parser.get().body().size() > limit) {
            got = BodyRead::TooLarge;
            break;
        }
        if (ec) {
            got = BodyRead::Failed;
            break;
        }
    }
    // Lifted again, or the deadline would run on into the wait for the command and the write of
    // the answer.
    stream.expires_never();
    // On failure `out` and `consumed` are left alone; the unset `consumed` is what makes serve
    // close the connection.
    if (got != BodyRead::Ok) {
        co_return got;
    }
    out = std::move(parser.get().body());
    consumed = true;
    co_return BodyRead::Ok;
}

// `keep_alive` false forces a close after the answer. True is just a permission: serve also asks
// whether the body was read and what the client wants.
struct Answer {
    Response response;
    bool keep_alive = true;
};

// One authenticated control command: queue it, wait for its outcome, answer.
asio::awaitable<Answer> run_command(State& s, const Request& request, ControlCommand::Kind kind) {
    // The sending half travels with the command and the receiving half stays in this frame. If the
    // queue takes no more commands, the answer is 503 at once.
    auto [reply_tx, reply_rx] = rt::oneshot<ControlOutcome>();
    if (!s.commands.send(ControlCommand{std::move(kind), std::move(reply_tx)})) {
        co_return Answer{respond(request, 503, error_body("app not ready"))};
    }
    // Spawned as a coroutine of its own so that stop can end the wait through the cancellation
    // slot instead of sitting out kReplyWait.
    auto waited = co_await asio::co_spawn(
        s.io.get_executor(), rt::timeout(*s.clock, kReplyWait, reply_rx.recv()),
        asio::bind_cancellation_slot(s.wait_cancel.slot(), asio::as_tuple(asio::use_awaitable)));
    auto& [failure, timed] = waited;
    // An exception or cancellation, an elapsed timeout and a reply that never came all end in the
    // same 503. The command is not taken back, so a client seeing "timeout" cannot conclude that
    // nothing happened.
    if (failure || !timed || !*timed) {
        // During shutdown the wait is cut short on purpose, so no warning is due.
        if (!s.stopping) {
            s.log->write(LogLevel::Warn, kTarget,
                         fmt::format("control server: main thread did not reply within {}s", kReplyWait.count()));
        }
        co_return Answer{respond(request, 503, error_body("timeout"))};
    }
    const ControlOutcome& outcome = **timed;
    // Only the status "error" becomes a 500. "not_recording", "not_found" and "already_recording"
    // go out as 200, and the client has to read the status member.
    co_return Answer{respond(request, outcome.status == "error" ? 500 : 200, outcome_body(outcome))};
}

// `consumed` tells whether the whole request, body included, has been read.
asio::awaitable<Answer> handle(State& s, beast::tcp_stream& stream, beast::flat_buffer& buffer,
                               http::request_parser<http::empty_body>& parser, bool& consumed) {
    // A copy: reading the body moves the parser's message away.
    const Request request = parser.get();
    auto answer = [&](std::uint16_t status, std::string body) {
        return Answer{respond(request, status, std::move(body))};
    };
    // Comes first, so /ping and OPTIONS are covered as well, though neither needs a token.
    if (!s.host_allowed(request)) {
        co_return answer(403, error_body("forbidden"));
    }
    const std::string_view target = request.target();
    // Drops the query: "/status?x=1" routes as "/status". Without a '?', find gives npos and
    // substr keeps the whole target.
    const std::string_view path = target.substr(0, target.find('?'));
    const auto method = request.method();
    // Answered before the token check because a browser's preflight request carries no
    // Authorization header.
    if (method == http::verb::options) {
        co_return answer(204, "");
    }
    if (path == "/ping") {
        co_return answer(200, R"({"app":"halvet"})");
    }
    // One snapshot serves the whole request, so `enabled` and `token` belong together and a change
    // applies from the next request on. Switched-off access looks the same to the client as a
    // wrong token.
    const Access access = s.access->copy();
    if (!access.enabled || !authorized(request, access.token)) {
        co_return answer(401, error_body("unauthorized"));
    }

    const bool post = method == http::verb::post;
    if (path == "/mcp") {
        if (!post) {
            co_return answer(405, R"({"error":"method not allowed"})");
        }
        if (!s.options.mcp) {
            co_return answer(404, error_body("not found"));
        }
        std::string body;
        const BodyRead got =
            co_await read_body(stream, buffer, parser, kMaxMcpBody, body, consumed, s.options.header_timeout);
        if (got != BodyRead::Ok) {
            co_return Answer{respond(request, 400, std::string(kMcpUnreadableBody)), false};
        }
        // A plain call on the server thread: no other connection makes progress until the handler
        // returns.
        co_return Answer{s.options.mcp(request, std::move(body))};
    }

    std::optional<ControlCommand::Kind> kind;
    if (path == "/speaker-hints" && post) {
        std::string body;
        const BodyRead got =
            co_await read_body(stream, buffer, parser, kMaxHintsBody, body, consumed, s.options.header_timeout);
        if (got != BodyRead::Ok) {
            co_return Answer{got == BodyRead::TooLarge ? respond(request, 413, error_body("body too large"))
                                                       : respond(request, 400, error_body("read failed")),
                             false};
        }
        auto events = read_speaker_hints_body(body);
        if (!events) {
            co_return answer(events.error().status, error_body(events.error().message));
        }
        // The events move into the command; from here the route goes the same way as the others.
        kind = ControlCommand::SpeakerHints{std::move(*events)};
    } else if (post && (path == "/start" || path == "/title" || path == "/mic" || path == "/continue")) {
        std::string body;
        const BodyRead got =
            co_await read_body(stream, buffer, parser, kMaxCommandBody, body, consumed, s.options.header_timeout);
        if (got == BodyRead::TooLarge) {
            co_return Answer{respond(request, 413, error_body("body too large")), false};
        }
        // `consumed` is still false in this case, so the command runs but the connection closes
        // after its answer.
        if (got == BodyRead::Failed) {
            body.clear();  // a body that cannot be read counts as one without members
        }
        if (path == "/start") {
            auto params = read_start_params(body);
            kind = ControlCommand::Start{std::move(params.title), std::move(params.mode), params.muted};
        } else if (path == "/title") {
            kind = ControlCommand::Title{read_title_body(body)};
        } else if (path == "/mic") {
            kind = ControlCommand::Mic{read_muted(body)};
        } else {
            auto [session_id, muted] = read_continue_params(body);
            kind = ControlCommand::Continue{std::move(session_id), muted};
        }
    } else if (path == "/status" && method == http::verb::get) {
        kind = ControlCommand::Status{};
    } else if (path == "/stop" && post) {
        kind = ControlCommand::Stop{};
    }
    // A known path with the wrong method also ends here, so GET /start is a 404; /mcp alone
    // answers 405.
    if (!kind) {
        co_return answer(404, error_body("not found"));
    }
    Answer result = co_await run_command(s, request, std::move(*kind));
    co_return result;
}

asio::awaitable<void> serve(State& s, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Registered before the first suspension, so stop finds every connection that is being served.
    s.streams.insert(&stream);
    // Kept across requests: one read may bring in the start of the next pipelined request, which
    // must still be there on the next round.
    beast::flat_buffer buffer;
    for (;;) {
        http::request_parser<http::empty_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(s.options.header_limit));
        // Each route caps its own body when it reads it; the parser's default cap would refuse a large
        // Content-Length already with the header and close without an answer.
        parser.body_limit(boost::none);
        // An idle keep-alive connection or a slow header holds nobody up: only whole headers queue for a turn.
        stream.expires_after(s.options.header_timeout);
        auto [read_error, n] =
            co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
        stream.expires_never();
        if (read_error || s.stopping) {
            break;
        }
        // True at this point when the request has no body. If handle refuses one before reading
        // its body, say with 401, it stays false.
        bool consumed = parser.is_done();
        Answer answer;
        {
            auto turn = co_await s.turn.lock();
            // Checked again because shutdown may have begun while this request waited for its
            // turn.
            if (s.stopping) {
                break;
            }
            answer = co_await handle(s, stream, buffer, parser, consumed);
        }
        // The turn is given back before writing: a client that never reads its answers (pipelined requests fill
        // the socket buffers quickly) must not hold up everybody else's.
        const bool keep_alive = answer.keep_alive && consumed && answer.response.keep_alive();
        answer.response.keep_alive(keep_alive);
        auto [write_error, written] =
            co_await http::async_write(stream, answer.response, asio::as_tuple(asio::use_awaitable));
        if (write_error || !keep_alive) {
            break;
        }
    }
    // A lingering close: the client may still be sending a body we refused, and closing with unread bytes would
    // reset the connection and lose the answer.
    beast::error_code ignored;
    // Ends the sending side after the answer while still receiving, so the client can read the
    // answer to its end.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    if (!s.stopping) {
        // One deadline for the whole drain, as the loop does not renew it.
        stream.expires_after(kLingerTime);
        std::array<char, 4096> sink{};
        std::size_t drained = 0;
        while (drained < kLingerBytes) {
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
            if (ec) {
                break;
            }
            drained += n;
        }
    }
    // Every way out of the loop leads here; the pointer has to leave the set before this frame and
    // its stream go away.
    s.streams.erase(&stream);
}

// A failed accept (out of descriptors, say) leaves the connection queued and the listener readable: retrying at
// once would spin, so each retry waits longer, and one stall logs once when it begins and once when it ends.
asio::awaitable<void> accept_loop(State& s) {
    std::uint32_t failures = 0;
    for (;;) {
        auto [ec, socket] = co_await s.acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        // stop closes the acceptor, which completes the pending accept; that ends the loop and is
        // not counted as a failure.
        if (!s.acceptor.is_open()) {
            co_return;
        }
        if (ec) {
            if (++failures == 1) {
                s.log->write(LogLevel::Warn, kTarget, fmt::format("control server accept: {}", ec.message()));
            }
            // The pause is cancellable because closing the acceptor does not wake a sleeping
            // coroutine; without it the join in stop would wait out the delay.
            auto [cancelled] = co_await asio::co_spawn(
                s.io.get_executor(), rt::sleep(*s.clock, accept_retry_delay(failures)),
                asio::bind_cancellation_slot(s.accept_cancel.slot(), asio::as_tuple(asio::use_awaitable)));
            if (cancelled) {
                co_return;
            }
            continue;
        }
        if (failures > 0) {
            s.log->write(LogLevel::Info, kTarget,
                         fmt::format("control server accepting again after {} failed attempts", failures));
            failures = 0;
        }
        // Detached, so a slow client never delays the next accept. The reference to `s` holds
        // because stop joins the thread before freeing it.
        asio::co_spawn(s.io, serve(s, std::move(socket)), asio::detached);
    }
}

}  // namespace

// The delay doubles with each failure in a row: 1 gives kAcceptRetryFirst, 2 twice that, 3 four
// times, up to kAcceptRetryMost. The loop stops at the cap, so a huge count neither overflows nor
// takes long.
std::chrono::milliseconds accept_retry_delay(std::uint32_t failures) {
    std::chrono::milliseconds delay = kAcceptRetryFirst;
    for (std::uint32_t i = 1; i < failures && delay < kAcceptRetryMost; ++i) {
        delay *= 2;
    }
    return std::min(delay, kAcceptRetryMost);
}

Response respond(const Request& request, std::uint16_t status, std::string body) {
    Response response(static_cast<http::status>(status), request.version());
    response.set(http::field::content_type, "application/json");
    // Set on every answer built here, refusals included, so a page from another origin can read
    // the status and not just see a failed request.
    response.set(http::field::access_control_allow_origin, "*");
    response.set(http::field::access_control_allow_headers, "Authorization, Content-Type");
    response.set(http::field::access_control_allow_methods, "GET, POST, OPTIONS");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    // A 204 has no body and must not carry a Content-Length; the others get theirs from
    // prepare_payload.
    if (status == 204) {
        response.content_length(boost::none);
    } else {
        response.prepare_payload();
    }
    return response;
}

std::optional<std::string> parse_title(std::string_view body) {
    std::optional<std::string> title;
    with_object(body, [&](json::ValueRef object) { title = title_member(object); });
    return title;
}

// A body that is not a JSON object leaves the defaults. {"title": " Sync ", "muted": true} gives
// the title "Sync", no mode and muted set.
StartParams read_start_params(std::string_view body) {
    StartParams params;
    with_object(body, [&](json::ValueRef object) {
        params.title = title_member(object);
        params.mode = unblank_member(object, "mode");
        params.muted = muted_member(object);
    });
    return params;
}

std::optional<std::string> read_title_body(std::string_view body) {
    return parse_title(body);
}

// An empty or unreadable body gives false, which for /mic means unmute.
bool read_muted(std::string_view body) {
    bool muted = false;
    with_object(body, [&](json::ValueRef object) { muted = muted_member(object); });
    return muted;
}

std::pair<std::optional<std::string>, bool> read_continue_params(std::string_view body) {
    std::pair<std::optional<std::string>, bool> params{std::nullopt, false};
    with_object(body, [&](json::ValueRef object) {
        params = {unblank_member(object, "session_id"), muted_member(object)};
    });
    return params;
}

Expected<std::vector<HintEvent>, ErrorAnswer> read_speaker_hints_body(std::string_view body) {
    // Repeats the cap read_body applies, so it also holds for a direct caller.
    if (body.size() > kMaxHintsBody) {
        return std::unexpected(ErrorAnswer{413, "body too large"});
    }
    auto parsed = json::read<HintsBody>(body);
    if (!parsed) {
        return std::unexpected(ErrorAnswer{400, "invalid body"});
    }
    // Too many events are no error: the first kMaxHintEvents are kept and the rest dropped.
    if (parsed->events.size() > kMaxHintEvents) {
        parsed->events.resize(kMaxHintEvents);
    }
    return std::move(parsed->events);
}

std::string error_body(std::string_view message) {
    json::Writer w(json::Style::compact);
    w.begin_object();
    w.key("status");
    w.string("error");
    w.key("message");
    w.string(message);
    w.end_object();
    return w.take();
}

// Unset members are left out, not written as null: a refused stop gives
// {"status":"not_recording","listening":false}.
std::string outcome_body(const ControlOutcome& outcome) {
    json::Writer w(json::Style::compact);
    auto optional = [&](std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            w.key(key);
            w.string(*value);
        }
    };
    w.begin_object();
    w.key("status");
    w.string(outcome.status);
    optional("session_id", outcome.session_id);
    w.key("listening");
    w.boolean(outcome.listening);
    optional("mode", outcome.mode);
    optional("message", outcome.message);
    optional("title", outcome.title);
    w.end_object();
    return w.take();
}

Server::Server(std::unique_ptr<detail::State> state, NamedThread thread, tcp::endpoint address)
    : m_state(std::move(state)), m_thread(std::move(thread)), m_address(std::move(address)) {}

Server::Server(Server&&) noexcept = default;

// Stops its own server before taking over the other, whose coroutines keep running undisturbed
// because only the pointer to State moves. The self check keeps an assignment to itself from
// shutting the server down.
Server& Server::operator=(Server&& other) noexcept {
    if (this != &other) {
        stop();
        m_state = std::move(other.m_state);
        m_thread = std::move(other.m_thread);
        m_address = other.m_address;
    }
    return *this;
}

Server::~Server() {
    stop();
}

// Does nothing on a moved-from or already stopped server. It waits for the server thread, so it
// must not be called on that thread, for instance from the mcp handler.
void Server::stop() {
    if (!m_state) {
        return;
    }
    State& s = *m_state;
    // Posted because the flag, the streams and the signals belong to the server thread. Closing
    // the sockets fails the pending reads and writes, and the signals end the two waits that hang
    // on no socket; with no work left, run returns and the join can finish.
    asio::post(s.io, [&s] {
        s.stopping = true;
        beast::error_code ignored;
        s.acceptor.close(ignored);
        for (auto* stream : s.streams) {
            stream->socket().close(ignored);
        }
        s.wait_cancel.emit(asio::cancellation_type::terminal);
        s.accept_cancel.emit(asio::cancellation_type::terminal);
    });
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // Only after the join, as the coroutines use State until the thread ends.
    m_state.reset();
}

Result<Server> start(std::uint16_t port, std::string token, rt::Sender<ControlCommand> commands, Options options) {
    auto state = std::make_unique<State>(std::move(commands), std::move(options));
    State& s = *state;
    s.clock = s.options.clock != nullptr ? s.options.clock : &rt::steady_clock();
    // Access given in the options wins and `token` is then unused; otherwise the token is wrapped
    // as enabled access.
    s.access = s.options.access ? s.options.access : std::make_shared<SharedAccess>(Access{true, std::move(token)});
    s.log = s.options.log != nullptr ? s.options.log : &process_log();

    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    // Captures `ec` by reference, so each call reports the error of the step that just failed.
    auto bind_failed = [&] { return err(fmt::format("control server bind 127.0.0.1:{}: {}", port, ec.message())); };
    if (s.acceptor.open(endpoint.protocol(), ec); ec) {
        return bind_failed();
    }
    // Lets a restarted server bind its port again while old connections are still in TIME_WAIT.
    if (s.acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) {
        return bind_failed();
    }
    if (s.acceptor.bind(endpoint, ec); ec) {
        return bind_failed();
    }
    if (s.acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) {
        return bind_failed();
    }
    // Asked from the socket because port 0 lets the system choose, and host_allowed needs the real
    // number.
    const tcp::endpoint address = s.acceptor.local_endpoint(ec);
    if (ec) {
        return err("control server: listener has no IP address");
    }
    s.port = address.port();
    s.log->write(LogLevel::Info, kTarget,
                 fmt::format("control server listening on {}:{}", address.address().to_string(), address.port()));
    // Queued before the thread starts; with nothing to do, run would return at once and end the
    // thread.
    asio::co_spawn(s.io, accept_loop(s), asio::detached);
    auto thread = NamedThread::spawn("halvet-control", [&s] { s.io.run(); });
    if (!thread) {
        return err(fmt::format("spawn control server thread: {}", thread.error()));
    }
    return Server(std::move(state), std::move(*thread), address);
}

}  // namespace control_server
}  // namespace halvet
