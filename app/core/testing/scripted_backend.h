// A text-generation back-end that plays a script: one list of events and one result per run(), keeping every
// request it was sent. Past the end of the script every run() calls "read_summary" again, as a model that never
// stops using tools.
//
//   auto backend = std::make_shared<test::ScriptedBackend>(std::deque<test::ScriptedCycle>{{{text("hi")}}});
//   ... backend->requests[0].history ...
//
// Thread rule: one run() at a time (the agent loop's cycles are sequential); read `requests()` after it returns.
#pragma once

#include "app/core/llm/backend.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace halvet::test {

struct ScriptedCycle {
    std::vector<llm::LLMEvent> events;
    Result<Ok> result = Ok{};
};

llm::LLMEvent text_event(std::string text);
llm::LLMEvent call_event(std::string call_id, std::string name, std::string arguments);

class ScriptedBackend : public llm::SummaryBackend {
public:
    explicit ScriptedBackend(std::deque<ScriptedCycle> script = {});

    boost::asio::awaitable<Result<Ok>> run(llm::LLMRequest request, llm::LLMEventSender events) override;
    std::string_view name() const override { return "scripted"; }

    std::vector<llm::LLMRequest> requests() const;

private:
    mutable std::mutex m_mutex;
    std::deque<ScriptedCycle> m_script;
    std::vector<llm::LLMRequest> m_requests;
};

}  // namespace halvet::test
