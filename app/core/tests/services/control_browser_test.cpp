// A real browser as the control server's client: headless Chromium loads a page from a loopback HTTP server, and the
// page calls the control server the way the extension does (cross-origin fetch with the bearer header and JSON, so
// the browser sends CORS preflights and enforces their answers), then posts what it saw back to its own server.
#include "app/core/services/control_server.h"
#include "app/core/tests/support/shell_test_support.h"
#include "base/child_process.h"
#include "testing/http_loopback_server.h"
#include "testing/recording_log_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/wait.h>

namespace halvet {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// The page: three authorised calls, then one without the token; every answer goes back to the page's server.
std::string page(std::uint16_t control_port, std::string_view token) {
    return fmt::format(R"(<!doctype html><script>
const base = "http://127.0.0.1:{}";
async function call(method, path, body, token) {{
  const headers = {{}};
  if (token !== undefined) headers["Authorization"] = "Bearer " + token;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const r = await fetch(base + path, {{method, headers, body: body === undefined ? undefined : JSON.stringify(body)}});
  return {{status: r.status, body: await r.json()}};
}}
(async () => {{
  const seen = {{}};
  try {{
    seen.start = await call("POST", "/start", {{title: "Weekly", mode: "presenter"}}, "{}");
    seen.status = await call("GET", "/status", undefined, "{}");
    seen.stop = await call("POST", "/stop", undefined, "{}");
    seen.stranger = await call("POST", "/start", {{title: "x"}});
  }} catch (e) {{ seen.error = String(e); }}
  await fetch("/result", {{method: "POST", body: JSON.stringify(seen)}});
}})();
</script>)",
                       control_port, token, token, token);
}

TEST(ControlBrowser, ChromiumDrivesTheServerThroughCorsPreflights) {
    if (!std::filesystem::exists(kChromium)) {
        GTEST_SKIP() << "chromium is not installed";
    }
    // The stand-in UI thread: names each command's kind in the outcome's title.
    auto [tx, rx] = rt::channel<ControlCommand>();
    testing::RecordingLogSink log;
    auto server = control_server::start(0, "tok", std::move(tx), {.log = &log});
    ASSERT_TRUE(server) << server.error();
    std::mutex mutex;
    std::vector<std::size_t> kinds;
    std::thread ui([&, rx = std::move(rx)]() mutable {
        while (auto command = rx.blocking_recv()) {
            {
                std::lock_guard lock(mutex);
                kinds.push_back(command->kind.index());
            }
            const std::string name = std::to_string(command->kind.index());
            (void)std::move(command->reply).send(ControlOutcome{.status = "ok", .listening = true, .title = name});
        }
    });

    auto pages = testing::HttpLoopbackServer::start({}).value();
    const std::string html = page(server->address().port(), "tok");
    auto script = [html](testing::HttpPeer& peer) {
        const auto& target = peer.request().target;
        const std::string body = target == "/" ? html : "";
        const std::string type = target == "/" ? "text/html" : "text/plain";
        const unsigned status = target == "/" || target == "/result" ? 200 : 404;
        (void)peer.send(
            fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                        status, type, body.size(), body));
        peer.end_sending();
    };
    for (int i = 0; i < 16; ++i) {
        pages->push(testing::HttpScript(script));
    }

    testing_shell::TempDir profile;
    auto browser =
        process::spawn_process({kChromium, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + profile.path().string(), pages->url("/")});
    ASSERT_TRUE(browser) << browser.error();

    // Bounded wait for the page's report; the browser is an outside process, so this polls real time.
    std::optional<testing::HttpRequestRecord> report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!report && std::chrono::steady_clock::now() < deadline) {
        for (const auto& request : pages->requests()) {
            if (request.target == "/result") {
                report = request;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(*browser, SIGTERM);
    ::waitpid(*browser, nullptr, 0);
    server->stop();
    ui.join();

    ASSERT_TRUE(report) << "the page did not report within 60 s";
    const auto seen = nlohmann::json::parse(report->body);
    ASSERT_FALSE(seen.contains("error")) << seen.dump();
    // Each call passed the browser's CORS check and the page read its outcome.
    EXPECT_EQ(seen["start"]["status"], 200);
    EXPECT_EQ(seen["start"]["body"]["title"], "0");
    EXPECT_EQ(seen["status"]["body"]["title"], "2");
    EXPECT_EQ(seen["stop"]["body"]["title"], "1");
    EXPECT_EQ(seen["stranger"]["status"], 401);
    EXPECT_EQ(seen["stranger"]["body"]["message"], "unauthorized");
    // Start, Status and Stop in order; the call without the token queued nothing.
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 2, 1}));
}

}  // namespace
}  // namespace halvet
