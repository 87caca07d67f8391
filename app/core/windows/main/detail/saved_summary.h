// What the summary part of a stored meeting shows: whether it has a summary at all, the state of its extraction, the
// TL;DR presets and their control, the TL;DR's clipboard text and the to-dos in their shown order.
//
//   auto status = history::extraction_status(summary.state().jobs, id);   // running, failed or neither
//   std::string copied = history::tldr_clipboard_text(session.summary.tldr);   // "1. first\n2. second"
//   for (const history::TodoRow& row : history::todo_rows(session.summary.todos)) { ... row.index ... }
//
// Thread rule: pure functions; any thread (texts in the current UI locale).
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/view_model/session.h"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::history {

// True when all ten product lists are empty.
bool summary_empty(const Summary& summary);

struct ExtractionStatus {
    bool running = false;
    std::optional<std::string> failed;  // the error text of a failed job
    std::string progress;               // the running job's step, else "Extracting summary…"
    friend bool operator==(const ExtractionStatus&, const ExtractionStatus&) = default;
};

ExtractionStatus extraction_status(const std::map<std::string, summaries::ExtractJob, std::less<>>& jobs,
                                   std::string_view id);

// What stands where the summary would be: only for an empty summary.
enum class SummaryBlock { Working, Failed, NotExtracted };
SummaryBlock summary_block(const ExtractionStatus& status);
// "Extraction failed: {err}".
std::string extraction_failed_text(std::string_view error);

// The user's presets, else the two built-in ones.
std::vector<TldrPrompt> extract_presets(const std::vector<TldrPrompt>& user);
// Fewer than two presets: a plain button; else the button opens a popover of the presets.
enum class ReextractControl { Button, Popover };
ReextractControl reextract_control(std::size_t preset_count);
// "hv-reextract-" and the hex of the name's bytes: a preset name is user text, which element ids refuse.
std::string preset_element_id(std::string_view name);

// One line per item, "{n}. {item}", joined by "\n" without a trailing newline.
std::string tldr_clipboard_text(const std::vector<std::string>& tldr);

struct TodoRow {
    std::size_t index = 0;  // in the meeting's list
    std::string text;
    std::string due;
    bool done = false;
    friend bool operator==(const TodoRow&, const TodoRow&) = default;
};

// Open items first, each group in extraction order.
std::vector<TodoRow> todo_rows(const std::vector<Todo>& todos);
// "{open} / {total}"; none without to-dos.
std::optional<std::string> todo_counter(const std::vector<Todo>& todos);

}  // namespace halvet::history
