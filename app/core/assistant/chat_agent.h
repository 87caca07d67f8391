// The assistant's agent loop: one question answered in cycles of streamed model calls, with the text, costs,
// citations and tool calls handed to the window as `ChatEvent`s, and the follow-up question suggestions.
//
//   auto [tx, rx] = rt::channel<ChatEvent>();
//   rt::spawn(assistant::run_chat_agent(backend, instructions, question, prior, assistant::tool_schemas(),
//                                        "halvet-chat-57", std::move(tx)));
//   while (auto event = co_await rx.recv()) { ... }   // Delta, ToolCall (answer its reply), ..., then Done or Error
//
// Thread rule: the loop runs on the runtime and shares nothing with the window but its channels.
#pragma once

#include "app/core/assistant/chat_tools.h"
#include "app/core/llm/backend.h"
#include "base/result.h"
#include "base/rt/channel.h"
#include "base/rt/oneshot.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet::assistant {

// What a tool call's reply carries: the output, or an error text the loop turns into "ERROR: {}".
using ToolReply = Result<std::string>;

struct ChatEvent {
    struct Delta {
        std::string text;
    };
    struct ToolCall {
        std::string name;
        std::string arguments;
        rt::OneShotSender<ToolReply> reply;
    };
    struct Citations {
        std::vector<std::uint32_t> seqs;
    };
    struct GlobalCitations {
        std::vector<Item> items;
    };
    struct Cost {
        double usd = 0;
    };
    struct Done {
        std::vector<llm::LLMTurn> turns;  // the question's new turns, tool outputs capped
    };
    struct Error {
        std::string message;
    };

    std::variant<Delta, ToolCall, Citations, GlobalCitations, Cost, Done, Error> value;
};

// One item of a cycle, in stream order.
struct RoundItem {
    struct Reasoning {
        json::Value item;
        friend bool operator==(const Reasoning&, const Reasoning&) = default;
    };
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct ToolCall {
        std::string call_id;
        std::string name;
        std::string arguments;
        friend bool operator==(const ToolCall&, const ToolCall&) = default;
    };
    std::variant<Reasoning, Text, ToolCall> value;
    friend bool operator==(const RoundItem&, const RoundItem&) = default;
};

// One answered question of a thread; its context holds every turn produced while answering, the answer among them.
struct QaRecord {
    std::string question;
    std::vector<llm::LLMTurn> context;
    std::string answer;
    friend bool operator==(const QaRecord&, const QaRecord&) = default;
};

inline constexpr std::size_t kReplayOutputChars = 4000;
inline constexpr int kLastCycle = 10;
inline constexpr std::uint32_t kChatMaxOutputTokens = 4000;
inline constexpr std::string_view kCitedOutput = "已记录引用";

// The text when it has at most 4000 characters, else its first 4000 and "…[已截断]".
std::string cap_replay_output(std::string_view output);

// The record as conversation: the question as a user turn, then every context turn.
std::vector<llm::LLMTurn> flatten_qa(const QaRecord& record);

// Answers one question; ends after sending Done or Error, which drops `events`.
boost::asio::awaitable<void> run_chat_agent(std::shared_ptr<llm::SummaryBackend> backend, std::string instructions,
                                            std::string question, std::vector<llm::LLMTurn> prior,
                                            std::vector<llm::ToolDef> tools,
                                            std::optional<std::string> prompt_cache_key, rt::Sender<ChatEvent> events);

// ---- Follow-up questions

struct SuggestedQuestions {
    std::vector<std::string> questions;  // at most four
    double cost = 0;
};

// One text-only call asking for four follow-up questions in `language`; the model's error, else the parsed list.
boost::asio::awaitable<Result<SuggestedQuestions>> suggest_questions(std::shared_ptr<llm::SummaryBackend> backend,
                                                                     std::string instructions, std::string language,
                                                                     std::vector<llm::LLMTurn> prior,
                                                                     std::vector<llm::ToolDef> tools,
                                                                     std::optional<std::string> prompt_cache_key);

// The "questions" of the JSON object in the answer, trimmed and non-empty, else the answer's non-empty lines;
// at most four either way.
std::vector<std::string> parse_questions(std::string_view answer);

}  // namespace halvet::assistant
