/*
 * Turns raw model answers into typed results and prepares digests for the requests that follow.
 * Reading goes through one path: the outermost brace span is cut out of the answer and parsed, and
 * a failure at either step yields a default-constructed value. Products are returned as parsed,
 * while chunk digests then have their lists and texts cut to fixed limits. Capped digests can be
 * packed into size-bounded groups, and each group serialised as the input of a later request. No
 * state is kept between calls.
 */
#include "app/core/summaries/products_answer.h"

#include "app/core/summaries/prompts.h"
#include "app/core/summaries/transcript_input.h"
#include "base/text.h"

#include <algorithm>
#include <optional>

namespace halvet::summaries {

namespace {

constexpr std::size_t kLoggedAnswerChars = 1200;

// The span from the first "{" to the last "}" of the trimmed answer, when the "}" comes after the "{".
std::optional<std::string_view> object_span(std::string_view answer) {
    std::string_view trimmed = text::trim(answer);
    std::size_t open = trimmed.find('{');
    std::size_t close = trimmed.rfind('}');
    // A closing brace before the opening one, as in "} text {", would make the length below wrap
    // around, so it counts as no object.
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    // The extra 1 keeps the closing brace: in `x {"a":1} y` the braces sit at 2 and 8, giving 7
    // characters.
    return trimmed.substr(open, close - open + 1);
}

// A missing span and a failed parse both end in T{}, so callers cannot tell an unreadable answer
// from an empty one.
template <typename T>
T read_answer(std::string_view answer) {
    if (auto span = object_span(answer)) {
        if (auto read = json::read<T>(*span)) {
            return std::move(*read);
        }
    }
    return T{};
}

void cap(std::string& text, std::size_t max_chars) {
    text = truncate_text(text, max_chars);
}

void cap(std::vector<std::string>& texts, std::size_t max_count, std::size_t max_chars) {
    texts = normalize_strings(std::move(texts), max_count, max_chars);
}

template <typename T>
void keep_first(std::vector<T>& items, std::size_t count) {
    if (items.size() > count) {
        items.resize(count);
    }
}

// Compact JSON size of a digest plus the separator share that grouping counts.
std::size_t digest_size(const ChunkDigest& digest) {
    return json::write_compact(digest).size() + 2;
}

}  // namespace

asio::awaitable<Result<SessionProducts>> complete_products_from_input(llm::SummaryBackend& backend,
                                                                      std::string instructions, std::string input,
                                                                      std::string mode, LogSink* log) {
    LogSink& sink = sink_or_process(log);
    log_to(sink, LogLevel::Info, kExtractLogTarget, "[halvet-extract] {}: sending input ({} chars) to model…", mode,
           input.size());
    // The input is moved away here, so its size has to be logged before this call.
    Result<std::string> answer = co_await backend.complete_json(std::move(instructions), std::move(input));
    // A back-end failure is the one error passed on; an answer that cannot be parsed still returns
    // successfully, with empty products.
    if (!answer) {
        co_return err(std::move(answer.error()));
    }
    log_to(sink, LogLevel::Info, kExtractLogTarget, "[halvet-extract] {}: raw model output {} chars", mode,
           answer->size());
    log_to(sink, LogLevel::Debug, kExtractLogTarget, "[halvet-extract] {}: raw model output ({} chars):\n{}", mode,
           answer->size(), text::slice_code_points(*answer, 0, kLoggedAnswerChars));
    co_return parse_products(*answer);
}

SessionProducts parse_products(std::string_view answer) {
    return read_answer<SessionProducts>(answer);
}

std::vector<std::string> normalize_strings(std::vector<std::string> texts, std::size_t max_count,
                                           std::size_t max_chars) {
    std::vector<std::string> out;
    for (const std::string& raw : texts) {
        // The limit counts accepted texts, so dropped blanks and repeats do not use up places.
        if (out.size() >= max_count) {
            break;
        }
        // Cutting comes before the duplicate check, so long texts that become equal once cut are
        // kept once.
        std::string text = truncate_text(raw, max_chars);
        if (text.empty() || std::find(out.begin(), out.end(), text) != out.end()) {
            continue;
        }
        out.push_back(std::move(text));
    }
    return out;
}

ChunkDigest parse_chunk_digest(std::string_view answer) {
    ChunkDigest digest = read_answer<ChunkDigest>(answer);
    cap(digest.range, 80);
    cap(digest.gist, 6, 180);
    cap(digest.tags, 8, 40);
    // Lists of records are shortened before their fields are cut. Unlike the string lists, a
    // record whose text is empty stays in place.
    keep_first(digest.actions, 8);
    for (auto& action : digest.actions) {
        cap(action.text, 180);
        cap(action.who, 40);
        cap(action.due, 40);
    }
    keep_first(digest.decisions, 8);
    for (auto& decision : digest.decisions) {
        cap(decision.text, 180);
        cap(decision.who, 40);
    }
    keep_first(digest.quotes, 6);
    for (auto& quote : digest.quotes) {
        cap(quote.speaker, 40);
        cap(quote.source, 220);
        cap(quote.target, 220);
    }
    cap(digest.entities.people, 12, 60);
    cap(digest.entities.orgs, 12, 80);
    cap(digest.entities.places, 12, 80);
    cap(digest.entities.numbers, 12, 80);
    return digest;
}

std::vector<std::vector<ChunkDigest>> digest_groups(const std::vector<ChunkDigest>& digests) {
    std::vector<std::vector<ChunkDigest>> groups;
    std::vector<ChunkDigest> current;
    std::size_t current_size = 0;
    for (const ChunkDigest& digest : digests) {
        const std::size_t size = digest_size(digest);
        // With sizes 30,000, 30,000 and 20,000, the third would bring the sum to 80,000, over
        // 70,000, so it opens a second group. The emptiness test lets an oversized digest in
        // without emitting an empty group first.
        if (!current.empty() && current_size + size > kDigestGroupBudget) {
            groups.push_back(std::move(current));
            // Clearing gives the moved-from vector a known empty state before it is reused.
            current.clear();
            current_size = 0;
        }
        current.push_back(digest);
        current_size += size;
    }
    // The last group is still open when the loop ends; with no digests there is none to add.
    if (!current.empty()) {
        groups.push_back(std::move(current));
    }
    return groups;
}

std::string digest_reduce_input(std::string_view rolling_gist, const std::vector<ChunkDigest>& digests) {
    const std::string json = json::write_compact(digests);
    if (text::is_blank(rolling_gist)) {
        return digest_input_text({}, json);
    }
    return digest_input_text(compact_lines(rolling_gist, kCompactGistBudget), json);
}

}  // namespace halvet::summaries
