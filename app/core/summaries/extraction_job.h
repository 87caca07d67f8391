// The products extraction of one saved meeting: its transcript, the model requests (direct, compact, or chunks with
// reduce passes and a final request), and the store write of the products with their tags and key-quote marks.
//
//   auto result =
//       co_await summaries::run_extraction_job(id, snapshot, std::move(inputs), factory, cancel, progress, log);
//   if (auto* stored = std::get_if<summaries::ExtractOutcome>(&result)) { ... }
//   // else ExtractCanceled / ExtractFailed
//
// Thread rule: run_extraction_job runs on the async runtime and touches no window state; its store work goes to the
// blocking pool. `progress` is called on a runtime thread. persist_extraction blocks (database).
#pragma once

#include "app/core/llm/backend.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/persisted_session.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvet::summaries {

namespace asio = boost::asio;

// One step of a running job, in the order a job can send them.
struct ExtractionProgress {
    enum class Stage { Prepare, Direct, Compact, Chunk, Reduce, Final, Saving };
    Stage stage = Stage::Prepare;
    std::uint32_t pass = 0;     // Reduce: the reduce pass, from 1
    std::uint32_t current = 0;  // Chunk: the chunk; Reduce: the group (1-based)
    std::uint32_t total = 0;    // Chunk: chunks; Reduce: groups of this pass
    friend bool operator==(const ExtractionProgress&, const ExtractionProgress&) = default;
};

// The turns of a meeting that has just ended, with their speaker projection.
struct LiveExtractTurns {
    std::vector<Turn> translation;
    std::vector<Turn> source;
    speakers::SpeakerConsumerProjection projection;
};

// What the starting side prepares on the UI thread; the job translates nothing itself.
struct ExtractInputs {
    std::string rolling_gist;
    std::vector<std::string> tag_names;
    std::string tldr_instruction;  // empty: the built-in default
    // (key, name) of the meeting's speakers; the names go into the search text.
    std::vector<std::pair<std::string, std::string>> speakers;
    speakers::SpeakerConsumerLabels labels;
    std::string no_content_message;
    std::string empty_result_message;
    // Absent for a re-extraction: the job reads the turns from the store.
    std::optional<LiveExtractTurns> live;
    std::string output_lang;
    // The generation of the owed mark the stored products settle; none: they settle none.
    std::optional<std::int64_t> owed_generation;
};

// A successful job: the record as saved, its source turns with fresh key-quote marks, the tag library read after.
struct ExtractOutcome {
    PersistedSession record;
    std::vector<Turn> source_turns;
    std::vector<std::pair<std::string, std::uint32_t>> tag_library;
};

struct ExtractCanceled {};

struct ExtractFailed {
    std::string message;
};

using ExtractResult = std::variant<ExtractOutcome, ExtractCanceled, ExtractFailed>;

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
using ProgressSink = std::function<void(ExtractionProgress)>;
// Builds the job's back-end when it starts (make_backend of the resolved provider).
using BackendFactory = std::function<std::unique_ptr<llm::SummaryBackend>()>;

// Sizes in UTF-8 bytes.
inline constexpr std::size_t kDirectBudget = 100'000;
inline constexpr std::size_t kCompactGistThreshold = 800;
// A meeting shorter than this (seconds) still takes the extracted title in place of a default one.
inline constexpr std::uint32_t kTitleAdoptionSeconds = 60;

// The job body. Every store write happens after the last cancel check; nothing is written on failure or cancel.
asio::awaitable<ExtractResult> run_extraction_job(std::string session_id, PersistedSession snapshot,
                                                  ExtractInputs inputs, BackendFactory make_backend, CancelFlag cancel,
                                                  ProgressSink progress, LogSink* log = nullptr);

// Marks, for each quote, the closest turn less than 16 s away, preferring one that contains the quote's text.
void mark_key_quote_turns(std::vector<Turn>& turns, const std::vector<ProductQuote>& quotes);

// Stores the products into the meeting's current record in one write transaction (record, then only the turns'
// key marks, and the settling of the owed mark of `owed_generation`), then the tags in a second; none when the
// meeting is no longer stored (nothing written).
Result<std::optional<ExtractOutcome>> persist_extraction(std::string_view session_id, SessionProducts products,
                                                         std::vector<Turn> translation, std::vector<Turn> source,
                                                         const std::vector<std::string>& speaker_names,
                                                         std::optional<std::int64_t> owed_generation = std::nullopt);

}  // namespace halvet::summaries
