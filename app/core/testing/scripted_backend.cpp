#include "app/core/testing/scripted_backend.h"

#include <utility>

namespace halvet::test {

summarizer::LLMEvent text_event(std::string text) {
    return summarizer::LLMEvent{summarizer::LLMEvent::TextDelta{std::move(text)}};
}

summarizer::LLMEvent call_event(std::string call_id, std::string name, std::string arguments) {
    return summarizer::LLMEvent{
        summarizer::LLMEvent::ToolCall{std::move(call_id), std::move(name), std::move(arguments)}};
}

ScriptedBackend::ScriptedBackend(std::deque<ScriptedCycle> script) : m_script(std::move(script)) {}

boost::asio::awaitable<Result<Ok>> ScriptedBackend::run(summarizer::LLMRequest request,
                                                        summarizer::LLMEventSender events) {
    ScriptedCycle cycle;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(std::move(request));
        cycle.events.push_back(call_event("c" + std::to_string(m_requests.size()), "read_summary", "{}"));
        if (!m_script.empty()) {
            cycle = std::move(m_script.front());
            m_script.pop_front();
        }
    }
    for (summarizer::LLMEvent& event : cycle.events) {
        (void)events.send(std::move(event));
    }
    co_return cycle.result;
}

std::vector<summarizer::LLMRequest> ScriptedBackend::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

}  // namespace halvet::test
