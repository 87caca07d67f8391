/*
 * Hands out scripted cycles in order: run() stores the request and takes the next cycle under one
 * lock, then replays its events.
 */
#include "app/core/testing/scripted_backend.h"

#include <utility>

namespace halvet::test {

llm::LLMEvent text_event(std::string text) {
    return llm::LLMEvent{llm::LLMEvent::TextDelta{std::move(text)}};
}

llm::LLMEvent call_event(std::string call_id, std::string name, std::string arguments) {
    return llm::LLMEvent{llm::LLMEvent::ToolCall{std::move(call_id), std::move(name), std::move(arguments)}};
}

ScriptedBackend::ScriptedBackend(std::deque<ScriptedCycle> script) : m_script(std::move(script)) {}

boost::asio::awaitable<Result<Ok>> ScriptedBackend::run(llm::LLMRequest request, llm::LLMEventSender events) {
    ScriptedCycle cycle;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
        // Stands when the script is empty and is overwritten otherwise. The request is already
        // stored, so ids count from one: the third run calls with "c3".
        cycle.events.push_back(call_event("c" + std::to_string(m_requests.size()), "read_summary", "{}"));
        if (!m_script.empty()) {
            cycle = std::move(m_script.front());
            m_script.pop_front();
        }
    }
    // Sent after the lock is released. A failed send is ignored, so the cycle's result is returned
    // either way.
    for (llm::LLMEvent& event : cycle.events) {
        (void)events.send(std::move(event));
    }
    co_return cycle.result;
}

std::vector<llm::LLMRequest> ScriptedBackend::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

}  // namespace halvet::test
