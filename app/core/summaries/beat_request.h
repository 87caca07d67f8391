// One beat request: the beat instructions and the input sections sent to the model, and the answer read back. The
// live beats and the end-of-meeting tail flush both send it. Also the title request after the first beat.
//
//   BeatWindow window{.gist = last_gist, .names_block = unbound_names_prompt(names), .context = lines.context_lines,
//                     .new_turns = lines.new_lines, .lang = lang, .multi_speaker = lines.multi_speaker_seen};
//   Result<SummaryOutcome> outcome = co_await summaries::summarize_window(*backend, std::move(window), log);
//   Result<std::string> title = co_await summaries::name_session(*backend, beat_text, lang);
//   std::optional<std::string> shown = summaries::clean_generated_title(*title);
//
// Thread rule: runs on the async runtime; the back-end must outlive the awaitable.
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/summaries/beat.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace halvet::summaries {

struct BeatWindow {
    std::optional<std::string> gist;  // the last beat's text; none before the first beat
    std::string names_block;          // unbound_names_prompt, possibly empty
    std::string context;
    std::string new_turns;
    std::string lang;  // the output-language name
    bool multi_speaker = false;
};

// The back-end's error unchanged, or the parsed answer.
boost::asio::awaitable<Result<SummaryOutcome>> summarize_window(llm::SummaryBackend& backend, BeatWindow window,
                                                                LogSink* log = nullptr);

// The instructions of a title request for the output-language name.
std::string title_naming_instructions(std::string_view lang);
// The model's title for the beats' points text, or the back-end's error.
boost::asio::awaitable<Result<std::string>> name_session(llm::SummaryBackend& backend, std::string points,
                                                         std::string lang);
// The answer trimmed, stripped of the quotation marks around it and trimmed again; none when nothing is left.
std::optional<std::string> clean_generated_title(std::string_view answer);

}  // namespace halvet::summaries
