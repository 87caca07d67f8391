// What the assistant panel shows of its messages: an answer's markdown as displayed, each message's view (thinking,
// markdown or plain text, copy value, up to three citation chips with ids by index), a chip's side, colour, label and
// time, and where a chip's click goes.
//
//   assistant::MessageView view = assistant::message_view(i, state.chat_messages[i]);
//   assistant::CiteJump jump = assistant::cite_jump(chip.session_id, shown.id, rows);  // Nothing/Play/SelectThenPlay
//
// Thread rule: pure functions over values; any thread (the labels read the UI locale).
#pragma once

#include "app/core/view_model/chat_messages.h"
#include "app/core/view_model/session.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::windows::main::assistant {

inline constexpr std::size_t kShownCitations = 3;
// A user bubble is at most this share of the column's width.
inline constexpr double kUserBubbleShare = 0.82;

// Hard line breaks ("  \n", then "\\\n") become paragraph breaks, which the markdown view shows.
std::string answer_display_text(std::string_view text);

struct CiteChipView {
    std::string element_id;   // "cite-{meeting id}-{turn}", the meeting id empty for the shown meeting
    bool own_side = false;    // the speaker label is exactly "我"
    std::string colour_role;  // "base.blue" on the user's side, else "base.red"
    std::string label;        // "00:16 · You", or "{title} · 00:16" for another meeting
    std::string snippet;
    std::string session_id;
    std::uint32_t sec = 0;
    friend bool operator==(const CiteChipView&, const CiteChipView&) = default;
};

CiteChipView cite_chip(const Citation& citation);

struct MessageView {
    ChatRole role = ChatRole::User;
    bool thinking = false;            // a pending answer without text yet: "Thinking…" and nothing else
    std::string body;                 // the display markdown of an answer, the plain text of a question, "Thinking…"
    std::optional<std::string> copy;  // the stored text, once the message is finished
    std::vector<CiteChipView> chips;  // answers only, the first three citations
    std::string markdown_id;          // "hv-chat-md{i}"
    std::string copy_id;              // "hv-chat-copy{i}"
    std::string copy_tip_id;          // "hv-chat-copy-tip{i}"
    friend bool operator==(const MessageView&, const MessageView&) = default;
};

MessageView message_view(std::size_t index, const ChatMessage& message);

enum class CiteJump { Nothing, Play, SelectThenPlay };

// A chip of the shown meeting plays there; one of a listed meeting selects it first; one of an unlisted meeting does
// nothing.
CiteJump cite_jump(std::string_view chip_session, std::string_view shown_session,
                   const std::vector<SessionListItem>& rows);

}  // namespace halvet::windows::main::assistant
