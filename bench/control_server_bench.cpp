// A "/status" round trip through the control server and the command dispatch on a stand-in UI thread, over one
// keep-alive connection; the second variant keeps another, idle keep-alive connection open meanwhile.
#include "app/core/services/control_commands.h"
#include "app/core/services/control_server.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <fmt/format.h>

#include <thread>

namespace halvet {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

// A window that records: what a status command reads.
class RecordingWindow final : public ControlHost {
public:
    // The answers are constants, so each request has the same state to report, and the overrides
    // that would change a window do nothing.
    bool listening() const override { return true; }
    bool paused() const override { return false; }
    std::optional<ControlLiveMeeting> live_meeting() const override { return ControlLiveMeeting{"m-1", "Weekly"}; }
    SessionMode current_mode() const override { return SessionMode::Translate; }
    void set_current_mode(SessionMode /*mode*/) override {}
    SessionMode default_session_mode() const override { return SessionMode::Translate; }
    bool start_listening() override { return false; }
    void end_and_save_session() override {}
    void reopen_session(const std::string& /*id*/) override {}
    bool holds_stored_session(std::string_view /*id*/) const override { return false; }
    void set_record_mic_muted(bool /*muted*/) override {}
    void apply_external_title(const std::string& /*title*/) override {}
    void buffer_speaker_hints(std::vector<HintEvent> /*events*/) override {}
    void notify_observers() override {}
};

// The calling thread is the HTTP client and a second thread takes the commands, so a timed round
// trip includes the hand-over between threads.
void status_round_trip(benchmark::State& state, bool idle_connection) {
    auto [tx, rx] = rt::channel<ControlCommand>();
    // Port 0 lets the system choose a free port, which is read back from the server below. The
    // sender moves into the server, leaving this function no copy that could hold the channel
    // open.
    auto server = control_server::start(0, "bench-token", std::move(tx));
    // Returning here is fine because the thread that must be joined has not started yet.
    if (!server) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    RecordingWindow window;
    ControlController controller(window);
    // The thread owns the receiver but only refers to the controller, so it must be joined before
    // the controller and window go out of scope.
    std::thread ui([&controller, rx = std::move(rx)]() mutable {
        while (auto command = rx.blocking_recv()) {
            dispatch_control(&controller, std::move(*command));
        }
    });

    const auto port = server->address().port();
    asio::io_context io;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    tcp::socket idle(io);
    // This connection is opened before the measured one and sends nothing.
    if (idle_connection) {
        idle.connect(endpoint);
    }
    tcp::socket client(io);
    client.connect(endpoint);
    // HTTP/1.1 keeps a connection open by default, so the same bytes can be sent on one socket in
    // each iteration.
    const std::string request =
        fmt::format("GET /status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer bench-token\r\n\r\n", port);
    // The buffer outlives the iterations because a read may take in bytes past the end of one
    // response, which the next read needs.
    boost::beast::flat_buffer buffer;
    for (auto _ : state) {
        asio::write(client, asio::buffer(request));
        http::response<http::string_body> response;
        http::read(client, buffer, response);
        // Leaves the loop rather than the function, so that the shutdown below still runs:
        // destroying a joinable std::thread ends the process.
        if (response.result_int() != 200) {
            state.SkipWithError("status was not answered 200");
            break;
        }
        benchmark::DoNotOptimize(response.body().data());
    }
    client.close();
    idle.close();
    // Stopping comes before the join, which waits until the command loop receives an empty result.
    server->stop();
    ui.join();
}

void BM_ControlStatusRoundTrip(benchmark::State& state) {
    status_round_trip(state, false);
}
void BM_ControlStatusRoundTripWithIdleConnection(benchmark::State& state) {
    status_round_trip(state, true);
}

// Five repetitions are reported only as aggregates such as mean and deviation; both variants use
// the same settings, so their figures compare directly.
BENCHMARK(BM_ControlStatusRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ControlStatusRoundTripWithIdleConnection)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace halvet
