// The main window's meeting summaries: the products extraction jobs of saved meetings (one per meeting, with their
// progress labels and failures), the adoption of an extracted title, summary edits, the AI suggestions block, and a
// live meeting's title given from outside.
//
//   SummaryController summary(window, live, SummaryDeps::standard());
//   summary.spawn_products_extraction("42", std::move(inputs));   // refused while one runs for "42"
//   if (summary.extraction_running("42")) { show(summary.state().jobs.at("42")); }
//   summary.cancel_extraction("42");                               // meeting deleted or resumed
//   summary.run_owed_extractions();                                // once, when the window is built
//
// The window's state that other areas own (loaded records, list rows, the shown meeting, the tag library, the
// ordered store writes, the audio folder, the assistant's series scope) is reached through SummaryWindow; the live
// meeting's title fields through LiveTitlePort.
//
// Thread rule: UI thread only. Jobs run on the async runtime; their progress and results come back through UI
// tasks that do nothing once the controller is gone.
#pragma once

#include "app/core/llm/provider_choice.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/sessions.h"
#include "app/core/summaries/extraction_job.h"
#include "app/core/summaries/suggestions.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace halvet {

namespace rt {
class Runtime;
}
namespace testing {
struct StateSetup;
}

namespace summaries {

// One entry of the job registry.
struct ExtractJob {
    struct Running {
        // The step is kept rather than its text, so that a switch of the interface language relabels it.
        ExtractionProgress step;
        CancelFlag cancel;                 // identifies the job
        std::optional<std::int64_t> owed;  // the generation of the owed mark the job settles
    };
    struct Failed {
        std::string message;
    };
    std::variant<Running, Failed> state;
};

struct SummaryState {
    std::map<std::string, ExtractJob, std::less<>> jobs;
    bool title_edit_active = false;  // the title input is being edited
    std::string title_placeholder;   // translated when the window is built
};

// The window's state and services the controller uses. UI thread only.
class SummaryWindow {
public:
    virtual ~SummaryWindow() = default;
    // The loaded stored record of a meeting, if the window holds one.
    virtual const PersistedSession* loaded_record(std::string_view session_id) = 0;
    // `edit` changes the loaded record of the meeting; false when the window holds none.
    virtual bool update_record(std::string_view session_id, const std::function<void(PersistedSession&)>& edit) = 0;
    // Replaces the loaded record and the meeting's list row, labelled as the list labels it.
    virtual void replace_loaded_record(const PersistedSession& record) = 0;
    virtual void set_row_title(std::string_view session_id, const std::string& title) = 0;
    virtual Session& shown() = 0;
    virtual std::vector<Turn>& shown_turns() = 0;
    virtual const std::vector<std::pair<std::string, std::uint32_t>>& tag_library() = 0;
    virtual void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) = 0;
    // A whole-record write in the meeting's write order, then its search text read back into the list.
    virtual void write_then_sync_search_text(const std::string& session_id, std::move_only_function<void()> write) = 0;
    // A write in the meeting's write order only.
    virtual void ordered_write(const std::string& session_id, std::move_only_function<void()> write) = 0;
    virtual void sync_audio_dir_if_idle(std::string_view session_id, std::string_view title, std::string_view date) = 0;
    virtual void adopt_tags_for_viewed(const std::vector<std::string>& names) = 0;
    virtual void resync_series_chat_after_title_change() = 0;
    virtual void notify() = 0;
};

// The live meeting's title fields. UI thread only.
class LiveTitlePort {
public:
    virtual ~LiveTitlePort() = default;
    // The live meeting's id; none while no meeting is live.
    virtual std::optional<std::string> live_session_id() = 0;
    // Sets title_settled and title_user_set: no automatic naming starts or applies after this.
    virtual void settle_title_from_outside() = 0;
    // The live meeting's model title and its record's title.
    virtual void set_live_title(const std::string& title) = 0;
    virtual void persist_live_snapshot() = 0;
};

struct SummaryDeps {
    std::function<Result<llm::SummaryProvider>()> resolve_provider;
    std::function<std::unique_ptr<llm::SummaryBackend>(const llm::SummaryProvider&)> make_backend;
    // Applies the edit to the meeting's stored record and saves it (db::edit_session).
    db::SessionEditor edit_session;
    // The meetings whose extraction a previous process owed, the generation of a meeting's owed mark when its
    // extraction starts, and the end of that generation's debt (a failure shown).
    std::function<Result<std::vector<std::string>>()> load_owed_extractions;
    std::function<Result<std::optional<std::int64_t>>(const std::string&)> owed_extraction;
    std::function<Result<Ok>(const std::string&, std::int64_t)> settle_extraction;
    rt::Runtime* runtime = nullptr;  // nullptr: the shared runtime
    LogSink* log = nullptr;

    // The application's provider, back-ends and store.
    static SummaryDeps standard();
};

class SummaryController {
public:
    SummaryController(SummaryWindow& window, LiveTitlePort& live, SummaryDeps deps);
    ~SummaryController();
    SummaryController(const SummaryController&) = delete;
    SummaryController& operator=(const SummaryController&) = delete;

    const SummaryState& state() const;

    // ---- Extraction jobs
    void spawn_products_extraction(const std::string& session_id, ExtractInputs inputs);
    bool extraction_running(std::string_view session_id) const;
    // Removes the entry; a running job's flag is set so that it stops at its next check.
    void cancel_extraction(std::string_view session_id);
    static std::string extraction_progress_label(const ExtractionProgress& step);
    // The detail view's re-extraction of a loaded saved meeting; the job reads its turns from the store.
    void extract_session_from_db(const std::string& session_id, const std::string& tldr_instruction);
    // Start-up: the extractions that a crash or a quit cut short, each once, from the store.
    void run_owed_extractions();

    // ---- Summary edits and AI suggestions of the shown saved meeting
    void persist_detail_summary();
    std::optional<AiSuggestions> viewed_ai_suggestions();
    void adopt_suggested_title();
    void adopt_ai_suggestions();
    void dismiss_ai_suggestions();

    // ---- The live meeting's title from the extension or the title input (trimmed, not empty)
    void apply_external_title(const std::string& title);

    // ---- The title input of the shown meeting
    void set_title_placeholder(std::string text);
    void begin_title_edit();
    // Enter: ends the edit; a trimmed text that is neither blank nor the current title renames the shown meeting.
    void submit_title_edit(std::string_view text);
    // Focus loss: ends the edit without saving.
    void discard_title_edit();

private:
    friend struct testing::StateSetup;
    SummaryState& fields();

    struct Inner;
    std::shared_ptr<Inner> m_inner;
};

}  // namespace summaries
}  // namespace halvet
