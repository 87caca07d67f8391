// Everything the saved-meeting view shows of a stored meeting, computed in one pass from the window's state: the
// statistics, the AI suggestions, the summary state or TL;DR with its presets, the next steps, the to-dos and the
// key quote. The talk share is not part of it: its projection is costly and kept until the meeting changes.
//
//   history::SavedView view = history::build_saved_view({.viewed = session, .jobs = jobs, ...});
//
// Thread rule: pure function; any thread (texts in the current UI locale).
#pragma once

#include "app/core/shell/preferences.h"
#include "app/core/store/persisted_session.h"
#include "app/core/summaries/summary_controller.h"
#include "app/core/view_model/session.h"
#include "app/core/windows/main/detail/saved_ai_block.h"
#include "app/core/windows/main/detail/saved_quotes.h"
#include "app/core/windows/main/detail/saved_stats.h"
#include "app/core/windows/main/detail/saved_summary.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace halvet::history {

struct SavedViewInputs {
    const Session& viewed;
    const PersistedSession* record = nullptr;
    const std::map<std::string, summaries::ExtractJob, std::less<>>& jobs;
    const std::vector<TldrPrompt>& user_presets;
    SessionMode mode = SessionMode::Translate;
    std::pair<std::string, std::string> lang_codes;
    std::span<const std::string> config_record_langs;
    bool translation_first = false;  // the transcription priority flag
    std::size_t quote_cursor = 0;
    std::optional<summaries::AiSuggestions> ai;
};

struct QuoteCard {
    std::size_t index = 0;
    std::size_t count = 0;
    std::optional<std::string> counter;  // "{k+1} / {n}" from two quotes on
    QuoteTexts texts;
    std::string meta;
    std::uint32_t sec = 0;
    friend bool operator==(const QuoteCard&, const QuoteCard&) = default;
};

struct SavedView {
    std::string id;
    std::vector<StatTile> stats;
    std::optional<AiBlock> ai;
    bool empty = true;
    ExtractionStatus extraction;
    // Only for an empty summary: what stands in its place; `failed_text` for Failed.
    std::optional<SummaryBlock> summary_block;
    std::string failed_text;
    // Only for a summary: a running extraction hides the TL;DR behind the working row.
    bool tldr_working = false;
    bool tldr_shown = false;
    std::vector<std::string> tldr;
    std::string tldr_copy_text;  // empty: no copy button
    std::vector<TldrPrompt> presets;
    ReextractControl reextract = ReextractControl::Button;
    std::vector<std::string> next_steps;
    bool todos_card = false;
    std::vector<TodoRow> todos;
    std::optional<std::string> todo_counter;
    std::optional<QuoteCard> quote;
    friend bool operator==(const SavedView&, const SavedView&) = default;
};

SavedView build_saved_view(const SavedViewInputs& in);

}  // namespace halvet::history
