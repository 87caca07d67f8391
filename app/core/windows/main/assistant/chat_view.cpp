/*
 * Turns chat messages and their citations into plain view values, and decides what a click on a
 * citation does. message_view() uses answer_display_text() for an answer's body and cite_chip()
 * for its citations, while a question keeps its text as typed. Each chip carries its meeting id,
 * which cite_jump() later weighs against the shown meeting and the list.
 */
#include "app/core/windows/main/assistant/chat_view.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/turn_row.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::windows::main::assistant {
namespace {

// The search resumes behind the inserted text, so a replacement is not searched again. `from` must
// not be empty: an empty string matches at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

}  // namespace

std::string answer_display_text(std::string_view text) {
    // "a  \nb" becomes "a\n\nb"; with three spaces one is left over, giving "a \n\nb".
    return replace_all(replace_all(std::string(text), "  \n", "\n\n"), "\\\n", "\n\n");
}

CiteChipView cite_chip(const Citation& citation) {
    CiteChipView chip;
    chip.own_side = citation.speaker == "我";
    chip.colour_role = chip.own_side ? "base.blue" : "base.red";
    const std::string speaker =
        chip.own_side ? i18n::tr("chat.cite_self") : i18n::tr_with("chat.cite_peer", {{"speaker", citation.speaker}});
    // The cited turn's place in its meeting, as the transcript rows and the player show it.
    const std::string clock = live::minutes_seconds(citation.sec);
    chip.label = citation.session_id.empty() ? fmt::format("{} · {}", clock, speaker)
                                             : fmt::format("{} · {}", citation.session_title, clock);
    chip.element_id = fmt::format("cite-{}-{}", citation.session_id, citation.turn_seq);
    chip.snippet = citation.snippet;
    chip.session_id = citation.session_id;
    chip.sec = citation.sec;
    return chip;
}

MessageView message_view(std::size_t index, const ChatMessage& message) {
    MessageView view;
    view.role = message.role;
    view.markdown_id = fmt::format("hv-chat-md{}", index);
    view.copy_id = fmt::format("hv-chat-copy{}", index);
    view.copy_tip_id = fmt::format("hv-chat-copy-tip{}", index);
    // Runs before the role is looked at, so questions and answers alike offer no copy while
    // pending.
    if (!message.pending) {
        view.copy = message.text;
    }
    if (message.role == ChatRole::User) {
        view.body = message.text;
        return view;
    }
    // A pending answer that already has some text shows that text instead.
    view.thinking = message.pending && message.text.empty();
    view.body = view.thinking ? i18n::tr("chat.thinking") : answer_display_text(message.text);
    // Five citations give three chips, two give two; the minimum also keeps the index inside the
    // vector.
    const std::size_t shown = std::min(message.citations.size(), kShownCitations);
    for (std::size_t i = 0; i < shown; ++i) {
        view.chips.push_back(cite_chip(message.citations[i]));
    }
    return view;
}

CiteJump cite_jump(std::string_view chip_session, std::string_view shown_session,
                   const std::vector<SessionListItem>& rows) {
    // Tested before the rows, so the shown meeting plays even when no row lists it.
    if (chip_session.empty() || chip_session == shown_session) {
        return CiteJump::Play;
    }
    const bool listed = std::ranges::any_of(rows, [&](const SessionListItem& row) { return row.id == chip_session; });
    return listed ? CiteJump::SelectThenPlay : CiteJump::Nothing;
}

}  // namespace halvet::windows::main::assistant
