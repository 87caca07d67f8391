// Shared pieces of the text-generation back-end tests: readable event texts, a call started on a test runtime,
// and the driver that lets virtual time pass between the exchanges of a retrying call.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/llm/backend_http.h"
#include "base/rt/rt.h"
#include "base/rt/test_runtime.h"
#include "testing/http_loopback_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace halvet::llm::testing_llm {

// "text:hi", "call:c1/read/{}", "reasoning:{...}", "usage:100/50/20/priced", "done", "error:...".
inline std::string describe(const LLMEvent& event) {
    return std::visit(
        [](const auto& e) -> std::string {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, LLMEvent::TextDelta>) {
                return "text:" + e.text;
            } else if constexpr (std::is_same_v<E, LLMEvent::ToolCall>) {
                return fmt::format("call:{}/{}/{}", e.call_id, e.name, e.arguments);
            } else if constexpr (std::is_same_v<E, LLMEvent::Reasoning>) {
                return "reasoning:" + json::write_compact(e.item);
            } else if constexpr (std::is_same_v<E, LLMEvent::Usage>) {
                return fmt::format("usage:{}/{}/{}/{}", e.input_tokens, e.cached_input_tokens, e.output_tokens,
                                   e.priced ? "priced" : "free");
            } else if constexpr (std::is_same_v<E, LLMEvent::Done>) {
                return "done";
            } else {
                return "error:" + e.message;
            }
        },
        event.value);
}

// One server-sent event block carrying `json`.
inline std::string ev(std::string_view json) {
    return fmt::format("data: {}\n\n", json);
}

// "Answer." with one user turn "q".
inline LLMRequest one_question() {
    LLMRequest request;
    request.instructions = "Answer.";
    request.history = {LLMTurn{LLMTurn::User{"q"}}};
    request.max_output_tokens = 100;
    return request;
}

// One run() on a test runtime and the receiving end of its events.
struct Call {
    rt::JoinHandle<Result<Ok>> task;
    rt::Receiver<LLMEvent> events;

    // The events received so far.
    std::vector<std::string> take_events() {
        std::vector<std::string> out;
        while (auto event = events.try_recv()) {
            out.push_back(describe(*event));
        }
        return out;
    }
    Result<Ok> result() { return task.join_blocking().value(); }
};

inline Call start_call(rt::TestRuntime& runtime, SummaryBackend& backend, LLMRequest request) {
    auto channel = rt::channel<LLMEvent>();
    auto task = runtime.spawn(backend.run(std::move(request), std::move(channel.sender)));
    return Call{std::move(task), std::move(channel.receiver)};
}

// Drives a call whose exchanges with `server` are each followed by a retry wait of 500 ms times the number of
// exchanges so far, until it ends. `earlier`: exchanges of the server that ended before this call.
inline void drive_retries(rt::TestRuntime& runtime, Call& call, const testing::HttpLoopbackServer& server,
                          std::size_t earlier = 0) {
    for (std::size_t exchanges = 1; !call.task.is_finished(); ++exchanges) {
        ASSERT_TRUE(testing::pump_until(
            runtime, [&] { return server.finished() >= earlier + exchanges || call.task.is_finished(); }));
        if (!call.task.is_finished()) {
            runtime.advance(std::chrono::milliseconds(500) * exchanges);
        }
    }
}

// Runs a call that needs no virtual time to its end.
inline void finish(rt::TestRuntime& runtime, Call& call) {
    ASSERT_TRUE(testing::pump_until(runtime, [&] { return call.task.is_finished(); }));
}

inline NetOptions net_for(const testing::HttpLoopbackServer& server, LogSink* log = nullptr) {
    NetOptions net;
    net.tls.extra_ca_pem = server.ca_pem();
    net.log = log;
    return net;
}

// Arrival times of every request so far, in ms of virtual time.
inline std::vector<long> arrival_ms(const testing::HttpLoopbackServer& server) {
    std::vector<long> out;
    for (const auto& request : server.requests()) {
        out.push_back(static_cast<long>(request.at.count()));
    }
    return out;
}

// A server whose request times read the runtime's virtual clock.
inline std::unique_ptr<testing::HttpLoopbackServer> start_server(rt::TestRuntime& runtime, bool tls = false) {
    const auto origin = runtime.clock().now();
    auto started = testing::HttpLoopbackServer::start({.tls = tls, .now = [&runtime, origin] {
                                                           return std::chrono::duration_cast<std::chrono::milliseconds>(
                                                               runtime.clock().now() - origin);
                                                       }});
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
}

}  // namespace halvet::llm::testing_llm
