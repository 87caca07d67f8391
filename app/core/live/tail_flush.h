// The background tail flush: after a meeting is saved, the stretch after the last live beat goes to the language
// model once, and the speaker names and splits of its answer are applied to the saved meeting. The summary is never
// changed. Every line is logged under "[calib]".
//
//   auto request = build_tail_flush_request(inputs, resolve_provider, log);   // before the save; none: no flush
//   ... save ...
//   controller.spawn_background_flush(std::move(*request), saved_id);        // the answer arrives on a UI task
//   apply_tail_flush_outcome(window, applied_splits, false, id, outcome, log); // what that task runs
//
// Building and applying run on the UI thread; the language-model call runs on the async runtime and touches only
// the request it owns.
#pragma once

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/i18n/ui_locale.h"
#include "app/core/live/live_state.h"
#include "app/core/llm/backend.h"
#include "app/core/llm/provider_choice.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/summaries/beat.h"
#include "base/log_sink.h"
#include "base/result.h"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

struct TailFlushRequest {
    std::string context;  // up to 8 earlier turns, one prompt line each
    std::string tail;     // the turns from the window start on
    std::string heard_names_hint;
    std::optional<std::string> previous_gist;  // the last live beat's text
    llm::SummaryProvider provider{llm::SummaryProvider::Cloud{}};
    std::string output_language;
    std::uint32_t window_start = 0;  // the last beat's "to" second, 0 before the first beat
    std::uint32_t window_end = 0;    // the recorded duration in whole seconds
    bool detailed_labels = false;    // a line spells its turn out over several speakers
    friend bool operator==(const TailFlushRequest&, const TailFlushRequest&) = default;
};

// What the request reads of the live meeting.
struct TailFlushInputs {
    const LiveSet& source_turns;
    const speakers::SpeakerConsumerProjection& projection;  // the live meeting's, for the Source stream
    const std::vector<SummaryBeat>& beats;
    std::uint32_t last_beat_sec = 0;
    bool beat_in_flight = false;
    bool llm_key_missing = false;
    const std::vector<std::string>& unmatched_names;
    std::uint32_t window_end = 0;
    i18n::UiLocale locale = i18n::UiLocale::ZhCn;
};

// None, with the reason logged, when the window is empty, the summary key is missing, a beat is in flight, the tail
// holds no text or no provider can be had. `resolve_provider` is asked last.
std::optional<TailFlushRequest> build_tail_flush_request(
    const TailFlushInputs& in, const std::function<Result<llm::SummaryProvider>()>& resolve_provider, LogSink& log);

// The model's reading of one window of the meeting, as the live beats ask it (previous gist, output language,
// context, tail, heard-names hint, detailed labels).
using SummarizeWindow = std::function<boost::asio::awaitable<Result<summaries::SummaryOutcome>>(
    llm::SummaryBackend& backend, const TailFlushRequest& request)>;

// The application's SummarizeWindow: the live beats' request (summaries::summarize_window) over the flush's window.
boost::asio::awaitable<Result<summaries::SummaryOutcome>> summarize_tail_window(llm::SummaryBackend& backend,
                                                                                const TailFlushRequest& request);

// The viewed meeting as the main window holds it, and the window's own operations that the outcome calls.
class TailFlushWindow {
public:
    virtual ~TailFlushWindow() = default;
    virtual std::optional<std::string> selected_session_id() const = 0;
    // The window's stored meetings hold this id.
    virtual bool is_stored(const std::string& session_id) const = 0;
    virtual std::vector<Turn>& viewed_source_turns() = 0;
    // The viewed meeting shows these Source turns from now on.
    virtual void show_source_turns(std::vector<Turn> turns) = 0;
    virtual const SpeakerOverrideLayer& viewed_overrides() const = 0;
    virtual std::vector<Speaker>& viewed_speakers() = 0;
    virtual const summaries::TurnAnchorTable& timing_anchors() const = 0;
    // The viewed meeting's projection of the Source stream.
    virtual speakers::SpeakerConsumerProjection detail_source_projection() const = 0;
    // Moves the speaker's turns from `start_seq` on to a new speaker (an automatic split); none when nothing
    // moved.
    virtual std::optional<std::string> reassign_run_history(const std::string& speaker_key, std::int64_t start_seq,
                                                            const std::optional<std::string>& name,
                                                            const std::string& evidence,
                                                            const std::string& origin_sid) = 0;
    // Runs `write` on the async runtime, then reads the meeting's search text back into the window.
    virtual void write_then_sync_search_text(const std::string& session_id, std::function<void()> write) = 0;
    virtual void request_redraw() = 0;
};

struct TailFlushSeams {
    std::shared_ptr<TailFlushWindow> window;
    // Unset: llm::resolve_summary_provider of the stored preferences and llm::make_backend.
    std::function<Result<llm::SummaryProvider>()> resolve_provider;
    std::function<std::unique_ptr<llm::SummaryBackend>(const llm::SummaryProvider&)> make_backend;
    // The summaries' window call; unset, every flush ends with the error "summarize_window unavailable".
    SummarizeWindow summarize_window;
};

// The runtime side of a flush: builds the back-end, awaits the model and sends the result into `reply`.
boost::asio::awaitable<void> run_tail_flush(TailFlushRequest request, TailFlushSeams seams,
                                            entity::ReplySender<Result<summaries::SummaryOutcome>> reply);

// What the UI side does with an outcome (apply_tail_flush_outcome over the window's state).
using TailFlushApply = std::function<void(const std::string& session_id, const summaries::SummaryOutcome& outcome)>;

// The UI side: waits for the answer; a lost sender or an error is one warning, an outcome goes to `apply`. The
// owner keeps the task: dropping it drops the answer.
entity::Task await_tail_flush(std::string session_id, entity::ReplyReceiver<Result<summaries::SummaryOutcome>> answer,
                              TailFlushApply apply, LogSink* log);

// A speaker whose name the user did not set, unnamed or still named "发言人 {label}".
bool accepts_automatic_display_name(const Speaker& speaker);

// Applies the names and splits of `outcome` to the viewed meeting `session_id`; nothing when another meeting is
// viewed or a recording runs (`live`). `applied_splits` is the window's set shared with the live beats.
void apply_tail_flush_outcome(TailFlushWindow& window, std::set<std::pair<std::string, std::uint32_t>>& applied_splits,
                              bool live, const std::string& session_id, const summaries::SummaryOutcome& outcome,
                              LogSink& log);

}  // namespace halvet
