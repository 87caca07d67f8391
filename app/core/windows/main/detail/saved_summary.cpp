/*
 * Works out what the summary area shows from the extraction jobs, the presets and the summary's
 * lists. The job map is first reduced to an ExtractionStatus, from which summary_block picks the
 * placeholder. Nothing is cached or changed: the helpers return new values, so they can run again
 * for each view.
 */
#include "app/core/windows/main/detail/saved_summary.h"

#include "app/core/i18n/i18n.h"
#include "app/core/summaries/prompts.h"
#include "base/sha256.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <variant>

namespace halvet::history {

bool summary_empty(const Summary& s) {
    return s.tldr.empty() && s.todos.empty() && s.decisions.empty() && s.quotes.empty() && s.chapters.empty() &&
           s.next_steps.empty() && s.people.empty() && s.orgs.empty() && s.places.empty() && s.numbers.empty();
}

ExtractionStatus extraction_status(const std::map<std::string, summaries::ExtractJob, std::less<>>& jobs,
                                   std::string_view id) {
    ExtractionStatus status;
    const auto entry = jobs.find(id);
    if (entry != jobs.end()) {
        // A state that is not Running is read as Failed, and std::get throws on any other
        // alternative, so a new job state needs its own branch here.
        if (const auto* running = std::get_if<summaries::ExtractJob::Running>(&entry->second.state)) {
            status.running = true;
            status.progress = summaries::SummaryController::extraction_progress_label(running->step);
        } else {
            status.failed = std::get<summaries::ExtractJob::Failed>(entry->second.state).message;
        }
    }
    if (!status.running) {
        status.progress = i18n::tr("detail.extracting");
    }
    return status;
}

SummaryBlock summary_block(const ExtractionStatus& status) {
    if (status.running) {
        return SummaryBlock::Working;
    }
    // Tests whether an error is present, not its text, so a job that failed with an empty message
    // still shows as Failed.
    return status.failed ? SummaryBlock::Failed : SummaryBlock::NotExtracted;
}

std::string extraction_failed_text(std::string_view error) {
    return i18n::tr_with("detail.extract_failed", {{"err", error}});
}

std::vector<TldrPrompt> extract_presets(const std::vector<TldrPrompt>& user) {
    return user.empty() ? summaries::builtin_tldr_prompts() : user;
}

ReextractControl reextract_control(std::size_t preset_count) {
    return preset_count < 2 ? ReextractControl::Button : ReextractControl::Popover;
}

std::string preset_element_id(std::string_view name) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
    // Hex gives different names different ids, "Ab" becoming "hv-reextract-4162"; two presets with
    // the same name share one id.
    return "hv-reextract-" + to_hex(std::span<const std::uint8_t>(bytes, name.size()));
}

std::string tldr_clipboard_text(const std::vector<std::string>& tldr) {
    std::string text;
    for (std::size_t i = 0; i < tldr.size(); ++i) {
        text += fmt::format("{}{}. {}", i == 0 ? "" : "\n", i + 1, tldr[i]);
    }
    return text;
}

std::vector<TodoRow> todo_rows(const std::vector<Todo>& todos) {
    std::vector<TodoRow> rows;
    rows.reserve(todos.size());
    for (std::size_t i = 0; i < todos.size(); ++i) {
        // The index is taken before the sort, so a click on a moved row still finds its item:
        // done, open, done, open comes out as indexes 1, 3, 0, 2.
        rows.push_back({.index = i, .text = todos[i].text, .due = todos[i].due, .done = todos[i].done});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TodoRow& a, const TodoRow& b) { return !a.done && b.done; });
    return rows;
}

std::optional<std::string> todo_counter(const std::vector<Todo>& todos) {
    if (todos.empty()) {
        return std::nullopt;
    }
    // The first number counts what is left, not what is done: three items with one done give "2 /
    // 3".
    const auto open = std::count_if(todos.begin(), todos.end(), [](const Todo& t) { return !t.done; });
    return fmt::format("{} / {}", open, todos.size());
}

}  // namespace halvet::history
