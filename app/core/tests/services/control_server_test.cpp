// The control server over real loopback connections: raw request bytes in, Beast-parsed answers out, and a fake UI
// thread on the far end of the command queue.
#include "app/core/services/control_server.h"

#include "testing/recording_log_sink.h"
#include "testing/wait_limit.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace halvet {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Kind = ControlCommand::Kind;

// What the tests check of an answer, copied out of Beast's message. A default-constructed one has
// status 0, which no real answer carries, and so stands for a closed connection.
struct Reply {
    unsigned status = 0;
    // Plain string keys, so a lookup must spell a name exactly as the server sent it, and a
    // repeated header keeps only its last value.
    std::map<std::string, std::string> headers;
    std::string body;
};

// A client connection that writes bytes as given and reads answers with Beast.
class RawClient {
public:
    // Connects in blocking mode and throws when the connection is refused, so a test stops here
    // instead of failing later on an empty answer.
    explicit RawClient(std::uint16_t port) {
        m_socket.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    }
    // A server that refuses a body may close before it is all sent: the answer is still there to read.
    void send(std::string_view bytes) {
        beast::error_code ignored;
        asio::write(m_socket, asio::buffer(bytes), ignored);
    }
    // The next answer; status 0 when the server closed the connection instead.
    Reply read() {
        http::response<http::string_body> response;
        beast::error_code ec;
        // Reads exactly one message. Any error, including a close before the first byte, ends up
        // as the empty Reply below.
        http::read(m_socket, m_buffer, response, ec);
        if (ec) {
            return {};
        }
        Reply reply{response.result_int(), {}, response.body()};
        for (const auto& field : response) {
            reply.headers[std::string(field.name_string())] = std::string(field.value());
        }
        return reply;
    }
    // Sends everything before reading, one request at a time; a second call on the same object
    // reuses the connection and so tests keep-alive.
    Reply exchange(std::string_view bytes) {
        send(bytes);
        return read();
    }

private:
    asio::io_context m_io;
    // Built on m_io, so it must be declared after it and is destroyed before it.
    tcp::socket m_socket{m_io};
    // A read may take bytes beyond the end of one answer. They wait here for the next read(), so
    // the buffer has to live as long as the connection.
    beast::flat_buffer m_buffer;
};

// Ends with its own line break, because request() pastes the headers in front of Content-Length as
// they are.
constexpr std::string_view kAuth = "Authorization: Bearer tok\r\n";
// The JSON of the outcome that run_ui sends: unset fields are left out, while listening is written
// even when false.
constexpr std::string_view kOkOutcome = R"({"status":"ok","listening":false})";

// Runs a server on a free port with a thread at the receiving end of its command queue. That
// thread fills m_kinds and m_held under m_mutex, and tests read them under the same lock. A test
// may stop the server and start another one in the same fixture.
class ControlServerTest : public ::testing::Test {
protected:
    enum class Ui { Answer, Hold };

    void SetUp() override { start_server(); }

    // The server goes first: that closes the sending side of the queue, blocking_recv returns
    // nothing and run_ui ends. Joining before that would wait forever. Tests that stop the server
    // themselves have already joined the thread, hence the check.
    void TearDown() override {
        m_server.reset();
        if (m_ui.joinable()) {
            m_ui.join();
        }
    }

    void start_server(Ui mode = Ui::Answer) {
        auto [tx, rx] = rt::channel<ControlCommand>();
        // Set before the thread is created, since run_ui reads it for every command.
        m_ui_mode = mode;
        // Port 0 lets the system pick a free port, so test processes running side by side do not
        // collide. The access object stays shared with the fixture, so a test can change token or
        // switch while the server runs.
        auto server = control_server::start(
            0, "", std::move(tx),
            {.clock = &m_clock, .access = m_access, .header_timeout = std::chrono::seconds(30), .log = &m_log});
        ASSERT_TRUE(server) << server.error();
        m_server.emplace(std::move(*server));
        // Needed by request() as well as for connecting, because the server refuses a Host header
        // that does not carry its real port.
        m_port = m_server->address().port();
        m_ui = std::thread([this, rx = std::move(rx)]() mutable { run_ui(rx); });
    }

    // The UI thread: records each command and answers it, or keeps it unanswered.
    void run_ui(rt::Receiver<ControlCommand>& rx) {
        while (auto command = rx.blocking_recv()) {
            std::lock_guard lock(m_mutex);
            // Noted before the reply goes out and under the lock, so once a client has its answer,
            // take_kinds() is sure to include the command.
            m_kinds.push_back(command->kind);
            if (m_ui_mode == Ui::Answer) {
                (void)std::move(command->reply).send(ControlOutcome{.status = "ok"});
            } else {
                // Keeps the reply end alive along with the command. Dropping it would close the
                // reply channel, which is a different case from an answer that never comes.
                m_held.push_back(std::move(*command));
            }
            m_changed.notify_all();
        }
    }

    // Empties the list as it hands it over, so each case in a table sees only the commands it
    // caused itself.
    std::vector<Kind> take_kinds() {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_kinds, {});
    }

    // Each header passed in must end with its own line break. Content-Length is sent even for an
    // empty body, as 0, so the server knows where the request ends.
    std::string request(std::string_view method, std::string_view target, std::string_view headers = "",
                        std::string_view body = "") const {
        return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Length: {}\r\n\r\n{}", method, target,
                           m_port, headers, body.size(), body);
    }

    // Opens a new connection for every request and closes it afterwards; tests about keep-alive
    // hold a RawClient of their own instead.
    Reply exchange(const std::string& raw) const { return RawClient(m_port).exchange(raw); }

    rt::VirtualClock m_clock;
    testing::RecordingLogSink m_log;
    std::shared_ptr<control_server::SharedAccess> m_access =
        std::make_shared<control_server::SharedAccess>(control_server::Access{true, "tok"});
    std::optional<control_server::Server> m_server;
    std::uint16_t m_port = 0;
    std::thread m_ui;
    Ui m_ui_mode = Ui::Answer;
    std::mutex m_mutex;
    // Signalled after each command is stored, for a test that has to wait until the UI thread has
    // got to one.
    std::condition_variable m_changed;
    std::vector<Kind> m_kinds;
    std::vector<ControlCommand> m_held;
};

// Checked on refusals as well as successes, since a browser lets a page read a cross-origin
// answer, even a 401, only when it allows the origin. at() throws on a missing header, which fails
// the test.
void expect_cors_headers(const Reply& reply, const std::string& context) {
    EXPECT_EQ(reply.headers.at("Content-Type"), "application/json") << context;
    EXPECT_EQ(reply.headers.at("Access-Control-Allow-Origin"), "*") << context;
    EXPECT_EQ(reply.headers.at("Access-Control-Allow-Headers"), "Authorization, Content-Type") << context;
    EXPECT_EQ(reply.headers.at("Access-Control-Allow-Methods"), "GET, POST, OPTIONS") << context;
}

TEST_F(ControlServerTest, RoutesAuthenticationAndEdgeCases) {
    const std::string unauthorized = R"({"status":"error","message":"unauthorized"})";
    const std::string not_found = R"({"status":"error","message":"not found"})";
    // queued lists what must reach the UI thread; it is empty wherever the server answers by
    // itself.
    struct Case {
        std::string name;
        std::string method;
        std::string target;
        std::string headers;
        unsigned status;
        std::string body;
        std::vector<Kind> queued;
    };
    // Preflights and /ping need no token, since a browser sends none with a preflight. For the
    // rest, the header name may be in any case but its value must match exactly: "bearer tok", a
    // second space and "tokx" are all refused. One right header among several is enough. The token
    // is checked before the route, so an unknown path gives 401 without it and 404 with it.
    // Queries are ignored when routing, trailing slashes are not.
    const std::vector<Case> cases = {
        {"preflight anywhere without token", "OPTIONS", "/whatever", "Origin: https://meet.example\r\n", 204, "", {}},
        {"ping with query, GET", "GET", "/ping?x=1", "", 200, R"({"app":"halvet"})", {}},
        {"ping with POST", "POST", "/ping", "", 200, R"({"app":"halvet"})", {}},
        {"status", "GET", "/status", std::string(kAuth), 200, std::string(kOkOutcome), {ControlCommand::Status{}}},
        {"status with query",
         "GET",
         "/status?verbose=1",
         std::string(kAuth),
         200,
         std::string(kOkOutcome),
         {ControlCommand::Status{}}},
        {"lower-case header name",
         "GET",
         "/status",
         "authorization: Bearer tok\r\n",
         200,
         std::string(kOkOutcome),
         {ControlCommand::Status{}}},
        {"lower-case scheme", "GET", "/status", "Authorization: bearer tok\r\n", 401, unauthorized, {}},
        {"two spaces", "GET", "/status", "Authorization: Bearer  tok\r\n", 401, unauthorized, {}},
        {"trailing text", "GET", "/status", "Authorization: Bearer tokx\r\n", 401, unauthorized, {}},
        {"no header", "GET", "/status", "", 401, unauthorized, {}},
        {"wrong then right header",
         "GET",
         "/status",
         "Authorization: Bearer nope\r\n" + std::string(kAuth),
         200,
         std::string(kOkOutcome),
         {ControlCommand::Status{}}},
        {"POST /status", "POST", "/status", std::string(kAuth), 404, not_found, {}},
        {"GET /stop", "GET", "/stop", std::string(kAuth), 404, not_found, {}},
        {"trailing slash", "GET", "/status/", std::string(kAuth), 404, not_found, {}},
        {"401 before 404", "GET", "/nowhere", "", 401, unauthorized, {}},
        {"GET /mcp", "GET", "/mcp", std::string(kAuth), 405, R"({"error":"method not allowed"})", {}},
        {"stop", "POST", "/stop", std::string(kAuth), 200, std::string(kOkOutcome), {ControlCommand::Stop{}}},
    };
    for (const auto& c : cases) {
        const Reply reply = exchange(request(c.method, c.target, c.headers));
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body, c.body) << c.name;
        expect_cors_headers(reply, c.name);
        EXPECT_EQ(take_kinds(), c.queued) << c.name;
    }
}

TEST_F(ControlServerTest, BodiesBecomeCommandFields) {
    using C = ControlCommand;
    struct Case {
        std::string target;
        std::string body;
        Kind expected;
    };
    // These bodies are read leniently: broken JSON or a field of the wrong type gives the default,
    // so "/mic" with "[]" means unmuted. Blank text counts as absent. A title arrives trimmed, "
    // Weekly " as "Weekly", but mode and session id keep their spaces, and the command side deals
    // with those.
    const std::vector<Case> cases = {
        {"/start", R"({"title":"  ","mode":" "})", C::Start{}},
        {"/start", R"({"title":" Weekly ","mode":" presenter","muted":true})", C::Start{"Weekly", " presenter", true}},
        {"/start", "not json", C::Start{}},
        {"/continue", R"({"session_id":" abc ","muted":true})", C::Continue{" abc ", true}},
        {"/continue", R"({"session_id":"   "})", C::Continue{}},
        {"/mic", "{", C::Mic{false}},
        {"/mic", "[]", C::Mic{false}},
        {"/mic", R"({"muted":"true"})", C::Mic{false}},
        {"/mic", "{}", C::Mic{false}},
        {"/mic", R"({"muted":true})", C::Mic{true}},
        {"/title", R"({"title":" Plan \u00e9 "})", C::Title{"Plan \xc3\xa9"}},
        {"/title", R"({"title":7})", C::Title{}},
        {"/speaker-hints", R"({"events":[{"name":"Ann","t_wall_ms":5,"on":true,"extra":1}],"x":0})",
         C::SpeakerHints{{{"Ann", 5, true}}}},
    };
    for (const auto& c : cases) {
        const Reply reply = exchange(request("POST", c.target, kAuth, c.body));
        EXPECT_EQ(reply.status, 200u) << c.target << " " << c.body;
        EXPECT_EQ(take_kinds(), std::vector<Kind>{c.expected}) << c.target << " " << c.body;
    }
}

TEST_F(ControlServerTest, SpeakerHintsLimits) {
    const std::string event = R"({"name":"A","t_wall_ms":1,"on":false})";
    // Joins the given number of copies of one valid event, so size and count can be varied without
    // changing what the events mean.
    auto body_of = [&](int count) {
        std::string events;
        for (int i = 0; i < count; ++i) {
            events += (i == 0 ? "" : ",") + event;
        }
        return R"({"events":[)" + events + "]}";
    };
    const std::string one = body_of(1);
    // Spaces after the closing brace are still valid JSON, so this body has exactly kMaxHintsBody
    // bytes and only its length is under test.
    const std::string exact = one + std::string(control_server::kMaxHintsBody - one.size(), ' ');

    Reply reply = exchange(request("POST", "/speaker-hints", kAuth, exact));
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(take_kinds().size(), 1u);

    // One more space is one byte over the limit. The content is as valid as before, so the refusal
    // can only come from the size.
    reply = exchange(request("POST", "/speaker-hints", kAuth, exact + " "));
    EXPECT_EQ(reply.status, 413u);
    EXPECT_EQ(reply.body, R"({"status":"error","message":"body too large"})");

    // The two limits act differently: too many bytes refuse the request, while too many events
    // only shorten the list and still give 200.
    reply = exchange(request("POST", "/speaker-hints", kAuth, body_of(300)));
    EXPECT_EQ(reply.status, 200u);
    auto kinds = take_kinds();
    ASSERT_EQ(kinds.size(), 1u);
    EXPECT_EQ(std::get<ControlCommand::SpeakerHints>(kinds[0]).events.size(), control_server::kMaxHintEvents);

    // Strict where the other bodies are lenient: a missing, negative or fractional field, text
    // after the object, a repeated "events" key or none at all are each refused.
    for (std::string bad :
         {R"({"events":[{"name":"A","t_wall_ms":1}]})", R"({"events":[{"name":"A","t_wall_ms":-1,"on":true}]})",
          R"({"events":[{"name":"A","t_wall_ms":1.5,"on":true}]})", R"({"events":[]} x)",
          R"({"events":[],"events":[]})", R"({})"}) {
        reply = exchange(request("POST", "/speaker-hints", kAuth, bad));
        EXPECT_EQ(reply.status, 400u) << bad;
        EXPECT_EQ(reply.body, R"({"status":"error","message":"invalid body"})") << bad;
    }
    EXPECT_TRUE(take_kinds().empty());
}

TEST_F(ControlServerTest, CommandBodiesAreCapped) {
    // Also far past the HTTP parser's own default cap, which would refuse the header and close without an answer.
    for (const std::size_t size : {control_server::kMaxCommandBody, std::size_t{2} << 20}) {
        // The title text alone has the given size and the JSON around it adds 12 bytes, so even
        // the first case is over the limit. The second is 2097164 bytes long.
        const std::string big = R"({"title":")" + std::string(size, 'x') + R"("})";
        const Reply reply = exchange(request("POST", "/title", kAuth, big));
        EXPECT_EQ(reply.status, 413u) << size;
    }
    EXPECT_TRUE(take_kinds().empty());
}

TEST_F(ControlServerTest, HostMustBeALoopbackNameWithThePort) {
    struct Case {
        std::string host;
        std::string method;
        unsigned status;
    };
    const std::string port = std::to_string(m_port);
    const std::vector<Case> cases = {
        {"127.0.0.1:" + port, "GET", 200},
        {"localhost:" + port, "GET", 200},
        {"[::1]:" + port, "GET", 200},
        {"localhost:" + port, "OPTIONS", 204},
        {"evil.example:" + port, "GET", 403},
        {"evil.example:" + port, "OPTIONS", 403},
        {"127.0.0.1", "GET", 403},
        {"localhost:1", "GET", 403},
        {"127.0.0.1:" + port + ".evil.example", "GET", 403},
    };
    for (const auto& c : cases) {
        // Written out by hand because request() would put the correct Host in.
        const Reply reply = exchange(fmt::format("{} /ping HTTP/1.1\r\nHost: {}\r\n\r\n", c.method, c.host));
        EXPECT_EQ(reply.status, c.status) << c.host << " " << c.method;
        if (c.status == 403) {
            EXPECT_EQ(reply.body, R"({"status":"error","message":"forbidden"})");
            expect_cors_headers(reply, c.host);
        }
    }
    // HTTP/1.0 without any Host.
    EXPECT_EQ(exchange("GET /ping HTTP/1.0\r\n\r\n").status, 403u);
}

TEST_F(ControlServerTest, TokenAndSwitchChangesActAtOnce) {
    EXPECT_EQ(exchange(request("GET", "/status", kAuth)).status, 200u);

    // Nothing is restarted: the next request is already judged by the new token, and the old one
    // stops working.
    m_access->set({true, "fresh"});
    EXPECT_EQ(exchange(request("GET", "/status", kAuth)).status, 401u);
    EXPECT_EQ(exchange(request("GET", "/status", "Authorization: Bearer fresh\r\n")).status, 200u);

    // With the switch off even the right token is refused, while /ping still answers, so a client
    // can tell that the app is running.
    m_access->set({false, "fresh"});
    EXPECT_EQ(exchange(request("GET", "/status", "Authorization: Bearer fresh\r\n")).status, 401u);
    EXPECT_EQ(exchange(request("GET", "/ping")).status, 200u);

    m_access->set({true, ""});
    EXPECT_EQ(exchange(request("GET", "/status", "Authorization: Bearer \r\n")).status, 401u);
    // Two requests carried the token valid at that moment; the refused ones never reached the
    // queue.
    EXPECT_EQ(take_kinds().size(), 2u);
}

TEST_F(ControlServerTest, IdleAndOversizedHeadersHoldNobodyUp) {
    // The fixture allows 30 s for a header, so this connection is still waiting while the others
    // are being answered.
    RawClient idle(m_port);
    idle.send("GET /status HTTP/1.1\r\nHost: 127.0.0.1:");  // never finishes its header
    RawClient keep_alive(m_port);
    EXPECT_EQ(keep_alive.exchange(request("GET", "/ping")).status, 200u);  // then stays open, idle

    EXPECT_EQ(exchange(request("GET", "/status", kAuth)).status, 200u);

    RawClient huge(m_port);
    const Reply refused = huge.exchange(request("GET", "/ping", "X-Pad: " + std::string(20000, 'p') + "\r\n"));
    EXPECT_EQ(refused.status, 0u);  // closed without an answer
    // Refusing one connection leaves others alone: the one opened earlier still takes a second
    // request.
    EXPECT_EQ(keep_alive.exchange(request("GET", "/ping")).status, 200u);
}

TEST_F(ControlServerTest, KeepAliveSurvivesReadBodiesButNotUnreadOnes) {
    RawClient client(m_port);
    // The body of "/mic" is read in full, so the connection is left at the start of the next
    // request and can be used again.
    EXPECT_EQ(client.exchange(request("POST", "/mic", kAuth, R"({"muted":true})")).status, 200u);
    EXPECT_EQ(client.exchange(request("GET", "/status", kAuth)).status, 200u);
    // "/stop" reads no body: its answer ends the connection rather than reading the body as the next request.
    EXPECT_EQ(client.exchange(request("POST", "/stop", kAuth, "GET /status HTTP/1.1\r\n\r\n")).status, 200u);
    // Status 0 means the connection was closed, so the text in the body was not answered as a
    // request.
    EXPECT_EQ(client.read().status, 0u);
    // Status appears once, from the real request. The one written inside the body of "/stop" was
    // never carried out.
    EXPECT_EQ(take_kinds(),
              (std::vector<Kind>{ControlCommand::Mic{true}, ControlCommand::Status{}, ControlCommand::Stop{}}));
}

TEST_F(ControlServerTest, ClosedQueueAnswersAppNotReady) {
    // Stopping the server lets the UI thread finish, so the join returns; TearDown then finds
    // nothing left to stop.
    m_server.reset();
    m_ui.join();
    // A queue whose receiver is already gone.
    auto [tx, rx] = rt::channel<ControlCommand>();
    { auto drop = std::move(rx); }
    auto server = control_server::start(0, "tok", std::move(tx), {.clock = &m_clock, .log = &m_log});
    ASSERT_TRUE(server);
    // Points request() and exchange() at the new server; with the old port both the connection and
    // the Host header would be wrong.
    m_port = server->address().port();
    const Reply reply = exchange(request("GET", "/status", kAuth));
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(reply.body, R"({"status":"error","message":"app not ready"})");
}

TEST_F(ControlServerTest, UnansweredCommandTimesOutOnTheRuntimeClockAndStillArrives) {
    // The old thread must be joined before start_server assigns a new one to m_ui, because
    // assigning over a joinable std::thread ends the program.
    m_server.reset();
    m_ui.join();
    start_server(Ui::Hold);

    auto status = std::async(std::launch::async, [&] { return exchange(request("GET", "/status", kAuth)); });
    // Returns once the server is waiting for the reply on the virtual clock. Advancing earlier
    // would move time before that wait began, and the wait would then never run out.
    m_clock.wait_for_pending(1);
    auto ping = std::async(std::launch::async, [&] { return exchange(request("GET", "/ping")); });

    // One millisecond short of the limit, so the checks below show that the server does not give
    // up early.
    m_clock.advance(control_server::kReplyWait - std::chrono::milliseconds(1));
    EXPECT_EQ(status.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    EXPECT_EQ(ping.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);  // one at a time

    m_clock.advance(std::chrono::milliseconds(1));
    const Reply reply = status.get();
    // The same status as a closed queue but a different message, so a client can tell a slow UI
    // from a missing one.
    EXPECT_EQ(reply.status, 503u);
    EXPECT_EQ(reply.body, R"({"status":"error","message":"timeout"})");
    EXPECT_EQ(ping.get().status, 200u);
    EXPECT_EQ(m_log.lines().back(), "control server: main thread did not reply within 5s");
    // Counts lines equal to the last one, so the stall must have been logged exactly once.
    EXPECT_EQ(std::ranges::count(m_log.lines(), m_log.lines().back()), 1);

    // The UI thread gets to the command afterwards (on a busy machine, possibly only now); its outcome has nowhere to
    // go.
    std::unique_lock lock(m_mutex);
    // wait_for lets go of the lock while it sleeps, which run_ui needs to store the command. The
    // lock is held again afterwards, so m_held can be read below.
    ASSERT_TRUE(m_changed.wait_for(lock, testing::kWaitLimit, [&] { return !m_held.empty(); }))
        << "the UI thread never received the command";
    ASSERT_EQ(m_held.size(), 1u);
    EXPECT_EQ(m_held[0].kind, Kind{ControlCommand::Status{}});
    // send reports false because the server dropped its end of the reply channel when the wait ran
    // out; the late answer harms nothing.
    EXPECT_FALSE(std::move(m_held[0].reply).send(ControlOutcome{.status = "ok"}));
}

// The accepts this test binary refuses (the build wraps accept() for it): those on the listener of one port fail as
// they do in a process without a free descriptor, and the connection stays queued. A table really filled up would
// starve the sanitizers' runtime too, which needs descriptors of its own to check a type it meets the first time.
std::atomic<int> g_refused_accept_port{0};
// Counted on the server's thread and read on the test's, hence atomic.
std::atomic<int> g_refused_accepts{0};

// Refuses the accepts on `port` while it lives or until release().
class RefusedAccepts {
public:
    // The count is cleared before the port is set, so no refusal can slip in between and be lost.
    explicit RefusedAccepts(std::uint16_t port) {
        g_refused_accepts = 0;
        g_refused_accept_port = port;
    }
    ~RefusedAccepts() { release(); }
    // The state is global, so the destructor of a copy would end the refusals while the original
    // still expects them.
    RefusedAccepts(const RefusedAccepts&) = delete;
    RefusedAccepts& operator=(const RefusedAccepts&) = delete;

    int count() const { return g_refused_accepts.load(); }
    // Port 0 matches no listener, so accepts go through again from here on. The count stays
    // readable.
    void release() { g_refused_accept_port = 0; }
};

// Asks the kernel which IPv4 port the descriptor is bound to. Any failure counts as no match, so
// an accept in doubt is passed on rather than refused.
bool listens_on(int fd, int port) {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0 && local.sin_family == AF_INET &&
           ntohs(local.sin_port) == port;
}

}  // namespace
}  // namespace halvet

// The linker's names for the wrapped call and the original.
extern "C" int __real_accept(int fd, sockaddr* address, socklen_t* length);
// Every accept() in the binary that the linker redirects comes through here. A refusal returns
// before the real call, so the connection stays in the kernel's queue for a later try.
extern "C" int __wrap_accept(int fd, sockaddr* address, socklen_t* length) {
    // The port is loaded once, so a release() on another thread cannot change it between the two
    // tests.
    if (const int port = halvet::g_refused_accept_port.load(); port != 0 && halvet::listens_on(fd, port)) {
        ++halvet::g_refused_accepts;
        // Set last, after the calls in the condition, which may change errno themselves.
        errno = EMFILE;
        return -1;
    }
    return __real_accept(fd, address, length);
}

namespace halvet {
namespace {

// Whether the server thread parks a wait on the clock within 10 s; a loop that retries without waiting never does.
bool parks_a_wait(const rt::VirtualClock& clock) {
    // Measured in real time, because the virtual clock moves only when the test advances it and
    // would never reach a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clock.pending() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    return clock.pending() > 0;
}

// Out of descriptors, a queued connection cannot be accepted. The server waits on its clock between tries, each
// wait longer, instead of retrying at once; the stall logs one line when it begins and one with the number of tries
// when it ends; the connection is answered once descriptors are free.
TEST_F(ControlServerTest, FailedAcceptsWaitOnTheClockAndTheServerAnswersOnceDescriptorsAreFree) {
    // In place before the client connects, so the very first try to accept this connection already
    // fails.
    RefusedAccepts refused(m_port);
    asio::io_context io;
    tcp::socket client(io);
    // Succeeds although the server cannot accept: the kernel completes the handshake for a
    // listening socket and queues the connection.
    client.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), m_port));

    constexpr std::uint32_t kStalledTries = 6;
    for (std::uint32_t failures = 1; failures <= kStalledTries; ++failures) {
        // Needed before each advance: the server's thread must have failed and parked its next
        // wait, or the clock would move too early.
        ASSERT_TRUE(parks_a_wait(m_clock)) << "try " << failures << " did not wait";
        EXPECT_EQ(m_clock.pending(), 1u);
        // Exactly one try for each wait; a higher count would mean the server also retried in
        // between.
        EXPECT_EQ(refused.count(), static_cast<int>(failures));
        // The last wait is left standing, so that refusals can be lifted before the try that
        // follows it. The five waits passed here last 10, 20, 40, 80 and 160 ms.
        if (failures < kStalledTries) {
            m_clock.advance(control_server::accept_retry_delay(failures));
        }
    }
    refused.release();
    // Ends the sixth wait, of 320 ms. Done after release(), so the seventh try succeeds; the other
    // way round it could be refused too and spoil the count.
    m_clock.advance(control_server::accept_retry_delay(kStalledTries));

    const std::string ping = request("GET", "/ping");
    asio::write(client, asio::buffer(ping));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(client, buffer, response);
    EXPECT_EQ(response.result_int(), 200u);
    EXPECT_EQ(exchange(request("GET", "/ping")).status, 200u);
    EXPECT_EQ(refused.count(), static_cast<int>(kStalledTries));

    const auto lines = m_log.lines();
    // The system's text for EMFILE, the error that the wrapped accept reports.
    const std::string stalled = "control server accept: Too many open files";
    const std::string recovered = fmt::format("control server accepting again after {} failed attempts", kStalledTries);
    EXPECT_EQ(std::ranges::count(lines, stalled), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::ranges::count(lines, recovered), 1) << ::testing::PrintToString(lines);
}

TEST(ControlServerRetry, EachFailedAcceptDoublesTheWaitUpToOneSecond) {
    using std::chrono::milliseconds;
    // The wait is 10 ms doubled for each further failure: the 7th gives 640 ms, the 8th would give
    // 1280 and is cut to 1000. The huge count checks that the doubling does not overflow.
    const std::pair<std::uint32_t, milliseconds> cases[] = {
        {1, milliseconds(10)},   {2, milliseconds(20)},   {3, milliseconds(40)},        {7, milliseconds(640)},
        {8, milliseconds(1000)}, {9, milliseconds(1000)}, {100000, milliseconds(1000)},
    };
    for (const auto& [failures, delay] : cases) {
        EXPECT_EQ(control_server::accept_retry_delay(failures), delay) << failures;
    }
}

TEST(ControlServerBodies, OutcomeJsonIsCompactOrderedAndRawUtf8) {
    const ControlOutcome full{.status = "already_recording",
                              .session_id = "s\"1",
                              .listening = true,
                              .mode = "translate",
                              .message = "m",
                              .title = "Café"};
    EXPECT_EQ(
        control_server::outcome_body(full),
        R"({"status":"already_recording","session_id":"s\"1","listening":true,"mode":"translate","message":"m","title":"Café"})");
    // Unset optional fields are left out rather than written as null, but listening is always
    // there.
    EXPECT_EQ(control_server::outcome_body({.status = "not_recording"}),
              R"({"status":"not_recording","listening":false})");
}

// The strict reader of the hints body: one table of accepted and refused events.
TEST(SpeakerHintsBody, DecodesStrictEventsAndRefusesTheWholeBodyOnOneBadEvent) {
    struct Case {
        const char* what;
        std::string body;
        std::optional<HintEvent> event;  // none: the body is refused as invalid
    };
    // An event is either an object, with keys in any order and extra ones ignored, or an array in
    // the order name, on, time, which differs from the field order of HintEvent. Times cover the
    // full unsigned 64-bit range: 2^64-1 is kept exactly, while 2^64 is refused rather than
    // wrapped or rounded. A repeated known key is refused as well.
    const std::vector<Case> cases = {
        {"object", R"({"events":[{"name":"Ann","on":true,"t_wall_ms":5}]})", HintEvent{"Ann", 5, true}},
        {"array of three", R"({"events":[["Bo",false,7]]})", HintEvent{"Bo", 7, false}},
        {"extra keys", R"({"events":[{"x":[1],"name":"Ann","t_wall_ms":5,"on":true,"y":null}],"z":0})",
         HintEvent{"Ann", 5, true}},
        {"2^63", R"({"events":[{"name":"Ann","on":true,"t_wall_ms":9223372036854775808}]})",
         HintEvent{"Ann", 9223372036854775808ULL, true}},
        {"2^64-1", R"({"events":[{"name":"Ann","on":true,"t_wall_ms":18446744073709551615}]})",
         HintEvent{"Ann", 18446744073709551615ULL, true}},
        {"duplicate on", R"({"events":[{"name":"Ann","on":true,"on":false,"t_wall_ms":5}]})", std::nullopt},
        {"on as text", R"({"events":[{"name":"Ann","on":"true","t_wall_ms":5}]})", std::nullopt},
        {"fraction", R"({"events":[{"name":"Ann","on":true,"t_wall_ms":1.5}]})", std::nullopt},
        {"negative", R"({"events":[{"name":"Ann","on":true,"t_wall_ms":-1}]})", std::nullopt},
        {"2^64", R"({"events":[{"name":"Ann","on":true,"t_wall_ms":18446744073709551616}]})", std::nullopt},
        {"array of two", R"({"events":[["Bo",false]]})", std::nullopt},
        {"missing name", R"({"events":[{"on":true,"t_wall_ms":5}]})", std::nullopt},
        {"bad event after a good one",
         R"({"events":[{"name":"Ann","on":true,"t_wall_ms":5},{"name":"Bo","on":1,"t_wall_ms":5}]})", std::nullopt},
    };
    for (const Case& c : cases) {
        auto events = control_server::read_speaker_hints_body(c.body);
        if (!c.event) {
            // ASSERT rather than EXPECT, since reading error() below makes sense only when there
            // is no value.
            ASSERT_FALSE(events.has_value()) << c.what;
            EXPECT_EQ(events.error().status, 400) << c.what;
            EXPECT_EQ(events.error().message, "invalid body") << c.what;
            continue;
        }
        ASSERT_TRUE(events.has_value()) << c.what;
        EXPECT_EQ(*events, std::vector<HintEvent>{*c.event}) << c.what;
    }
}

// A client that never reads its answer leaves the server stuck writing to it; others are still served.
TEST(ControlServerWrites, AClientThatNeverReadsHoldsUpOnlyItself) {
    auto [tx, rx] = rt::channel<ControlCommand>();
    rt::VirtualClock clock;
    testing::RecordingLogSink log;
    // Tells the test that the handler has run. A promise can be set only once, so the test may
    // send a single "/mcp" request.
    std::promise<void> handled;
    // Far more than the socket buffers of both ends hold.
    const std::string huge(16 * 1024 * 1024, 'x');
    // The handler refers to handled and huge, so both are declared before the server and outlive
    // it.
    auto server = control_server::start(0, "tok", std::move(tx),
                                        {.clock = &clock,
                                         .mcp =
                                             [&](const control_server::Request& request, std::string) {
                                                 handled.set_value();
                                                 return control_server::respond(request, 200, huge);
                                             },
                                         .log = &log});
    ASSERT_TRUE(server) << server.error();
    const auto port = server->address().port();

    asio::io_context io;
    tcp::socket stalled(io);
    stalled.open(tcp::v4());
    // Set between open and connect, so the small buffer already applies when the connection is set
    // up and the server's write soon has nowhere to go.
    stalled.set_option(asio::socket_base::receive_buffer_size(4096));
    stalled.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    asio::write(stalled,
                asio::buffer(fmt::format("POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Length: 2\r\n\r\n{{}}",
                                         port, kAuth)));
    // The ping must not start before this, or it could be served before the large answer exists
    // and prove nothing.
    handled.get_future().wait();

    auto ping = std::async(std::launch::async, [port] {
        return RawClient(port).exchange(fmt::format("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port));
    });
    // Only a failure waits this long; stopping the server then lets the ping finish.
    const bool answered = ping.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Without the stop, ping.get() below would block for as long as the server is stuck. Stopping
    // closes the connection, and the ping then reads status 0.
    if (!answered) {
        server->stop();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(ping.get().status, answered ? 200u : 0u);
}

// A body that stops arriving holds the turn only as long as a header may take.
TEST(ControlServerBodies, AStalledBodyHoldsUpOthersOnlyUntilTheTimeLimit) {
    auto [tx, rx] = rt::channel<ControlCommand>();
    rt::VirtualClock clock;
    testing::RecordingLogSink log;
    // The 500 ms pass in real time, as nothing here advances the virtual clock.
    auto server = control_server::start(
        0, "tok", std::move(tx), {.clock = &clock, .header_timeout = std::chrono::milliseconds(500), .log = &log});
    ASSERT_TRUE(server) << server.error();
    const auto port = server->address().port();

    RawClient stalled(port);
    // Announces 100 bytes and sends one, so the header is complete and the server is left waiting
    // for the body.
    stalled.send(fmt::format("POST /speaker-hints HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}Content-Length: 100\r\n\r\n{{",
                             port, kAuth));
    auto ping = std::async(std::launch::async, [port] {
        // Twice: the second comes well after the stalled request took the turn.
        RawClient client(port);
        const std::string request = fmt::format("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
        const Reply first = client.exchange(request);
        // A failed first answer is returned as it is, so its status reaches the check at the end.
        return first.status == 200 ? client.exchange(request) : first;
    });
    // Only a failure waits this long; stopping the server then lets the ping finish.
    const bool answered = ping.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!answered) {
        server->stop();
    }
    EXPECT_TRUE(answered);
    EXPECT_EQ(ping.get().status, answered ? 200u : 0u);
}

TEST(ControlServerStart, BindFailureNamesThePort) {
    auto [tx, rx] = rt::channel<ControlCommand>();
    // Passes tx without moving it, since the second start needs it again.
    auto first = control_server::start(0, "t", tx);
    ASSERT_TRUE(first);
    const auto port = first->address().port();
    // The first server is still alive and holds the port, so this bind has to fail.
    auto second = control_server::start(port, "t", tx);
    ASSERT_FALSE(second);
    // Only the start of the message is fixed; the rest is the system's reason and is left open.
    EXPECT_TRUE(second.error().starts_with(fmt::format("control server bind 127.0.0.1:{}: ", port))) << second.error();
}

}  // namespace
}  // namespace halvet
