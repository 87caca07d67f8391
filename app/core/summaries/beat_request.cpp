/*
 * Sends beat and title requests to the summary back-end and tidies what comes back.
 * summarize_window builds instructions and input from a BeatWindow, awaits the answer and hands it
 * to parse_summary_outcome, so only the back-end can make it fail. name_session returns the title
 * as the model wrote it, and clean_generated_title is the separate step that makes it presentable.
 */
#include "app/core/summaries/beat_request.h"

#include "app/core/summaries/prompts.h"
#include "base/text.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace halvet::summaries {

boost::asio::awaitable<Result<SummaryOutcome>> summarize_window(llm::SummaryBackend& backend, BeatWindow window,
                                                                LogSink* log) {
    std::string instructions = summary_instructions(window.lang, window.multi_speaker);
    // A view into window.gist, which the coroutine owns because the window is taken by value. It
    // stays none for the first beat, so that case remains distinct from an empty gist.
    std::optional<std::string_view> gist;
    if (window.gist) {
        gist = *window.gist;
    }
    std::string input = beat_input_text(gist, window.names_block, window.context, window.new_turns);
    Result<std::string> answer = co_await backend.complete(std::move(instructions), std::move(input));
    if (!answer) {
        co_return err(std::move(answer.error()));
    }
    co_return parse_summary_outcome(*answer, log);
}

std::string title_naming_instructions(std::string_view lang) {
    return fmt::format(
        "你是一名会议记录助手。根据下面的要点，为这场对话起一个简短的{}标题：不超过 14 "
        "个字，概括核心主题，使用名词性短语，不要句末标点、不要引号、不要任何前后缀，只输出标题本身。",
        lang);
}

boost::asio::awaitable<Result<std::string>> name_session(llm::SummaryBackend& backend, std::string points,
                                                         std::string lang) {
    co_return co_await backend.complete(title_naming_instructions(lang), std::move(points));
}

std::optional<std::string> clean_generated_title(std::string_view answer) {
    // U+0022, U+201C, U+201D and the CJK angle and corner brackets U+300A to U+300D.
    static constexpr std::array<std::string_view, 7> kQuotes = {"\"",     "\u201C", "\u201D", "\u300A",
                                                                "\u300B", "\u300C", "\u300D"};
    std::string_view title = text::trim(answer);
    bool stripped = true;
    // Repeats until a pass removes nothing, because quotes can be nested: 《“周会”》 loses the
    // brackets in the first pass and the curly quotes in the second. Each removal shortens the
    // title, so the loop ends.
    while (stripped && !title.empty()) {
        stripped = false;
        for (std::string_view quote : kQuotes) {
            if (title.starts_with(quote)) {
                title.remove_prefix(quote.size());
                stripped = true;
            }
            if (title.ends_with(quote)) {
                title.remove_suffix(quote.size());
                stripped = true;
            }
        }
    }
    // Removes spaces that stood inside the quotes; an answer made of quotes and spaces alone ends
    // up empty and gives none.
    title = text::trim(title);
    if (title.empty()) {
        return std::nullopt;
    }
    return std::string(title);
}

}  // namespace halvet::summaries
