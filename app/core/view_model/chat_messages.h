// View models of the assistant: the scope a question is about, the shown messages with their cited turns, and the
// entries of the thread menu.
//
//   ChatMessage answer{.role = ChatRole::Assistant, .pending = true};
//   answer.citations.push_back(Citation{.speaker = "Ana", .turn_seq = 12, .sec = 40});
//
// Thread rule: plain values; owned and changed on the UI thread, copyable to any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {

// Held as one byte by the window: 0, 1, 2.
enum class ChatScope : std::uint8_t { Meeting = 0, Series = 1, Global = 2 };

enum class ChatRole : std::uint8_t { User, Assistant };

// One source of an answer; the meeting id and title are empty for a turn of the shown meeting.
struct Citation {
    std::string speaker;
    std::string snippet;
    std::string snippet_source;
    std::string session_id;
    std::string session_title;
    std::uint32_t turn_seq = 0;
    std::uint32_t sec = 0;
    friend bool operator==(const Citation&, const Citation&) = default;
};

struct ChatMessage {
    std::vector<Citation> citations;
    std::string text;
    ChatRole role = ChatRole::User;
    bool pending = false;  // the answer is still being produced
    friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatThreadItem {
    std::string id;  // decimal
    std::string title;
    friend bool operator==(const ChatThreadItem&, const ChatThreadItem&) = default;
};

}  // namespace halvet
