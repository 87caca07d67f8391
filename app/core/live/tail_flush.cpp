/*
 * Turns the end of a live meeting into one language-model request, then carries the names and
 * splits of the answer into the meeting in view. Building copies what it needs into the request,
 * so waiting for the model needs no pointer into live state. A reply channel brings the answer to
 * a UI task, which passes an outcome on and only logs a failure. Applying is a fixed sequence:
 * reload turns, set names, run splits, then store the roster once if either changed something.
 */
#include "app/core/live/tail_flush.h"

#include "app/core/speakers/speaker_models.h"
#include "app/core/store/db.h"
#include "app/core/store/speakers.h"
#include "app/core/store/turns.h"
#include "app/core/summaries/beat_calibration.h"
#include "app/core/summaries/beat_request.h"
#include "app/core/summaries/prompts.h"
#include "app/core/summaries/transcript_input.h"
#include "app/core/view_model/speaker_labels.h"
#include "base/text.h"

#include <fmt/format.h>

#include <limits>
#include <map>

namespace halvet {

namespace {

constexpr std::string_view kTailFlushLogTarget = summaries::kCalibLogTarget;
constexpr std::size_t kContextTurns = 8;
constexpr std::string_view kSelf = summaries::kSelfSpeakerKey;

void not_built(LogSink& log, std::string_view reason) {
    log_to(log, LogLevel::Info, kTailFlushLogTarget, "[calib] background flush not built: {}", reason);
}

// "[seq] label: text" lines of `turns`; or-s each line's detailed flag into `detailed`.
std::string prompt_lines(const std::vector<const Turn*>& turns, const speakers::SpeakerConsumerProjection& projection,
                         bool& detailed) {
    std::string out;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const Turn* turn = turns[i];
        auto [label, several] = projection.prompt_speaker_label_detailed(turn->seq, turn->speaker);
        // The flag is raised but not reset, so the tail and context calls can share it: one
        // multi-speaker line in either leaves it true.
        detailed = detailed || several;
        if (i > 0) {
            out += '\n';
        }
        out += fmt::format("[{}] {}: {}", turn->seq, label, summaries::turn_prompt_text(*turn));
    }
    return out;
}

// Holds references to the caller's objects, so it must not outlive the call that made it; work
// that runs later, such as the roster write, takes copies.
class OutcomeApplier {
public:
    OutcomeApplier(TailFlushWindow& window, std::set<std::pair<std::string, std::uint32_t>>& applied_splits,
                   const std::string& id, const summaries::SummaryOutcome& outcome, LogSink& log)
        : m_window(window), m_applied_splits(applied_splits), m_id(id), m_outcome(outcome), m_log(log) {
        // Copied before anything is applied. A name that names() sets in the roster does not reach
        // this map, so splits() still resolves a label by the name the speaker had at the start.
        for (const Speaker& speaker : window.viewed_speakers()) {
            m_names.insert_or_assign(speaker.label, speaker.name);
        }
        // Must be complete before names() runs, which holds back names for these speakers. Each
        // proposal that resolves counts, even one that splits() later skips.
        for (const auto& split : outcome.splits) {
            if (auto key = resolve(split.label)) {
                m_being_split.insert(*key);
            }
        }
    }

    // Comes first because the quote check in names() reads the window's Source turns. If the load
    // fails or finds no turns, the window keeps those it already shows.
    void reload_source_turns() {
        auto conn = db::open();
        if (!conn) {
            return;
        }
        auto turns = db::load_turns_on(*conn, m_id, SegmentationMode::Source);
        if (!turns || turns->empty()) {
            return;
        }
        speakers::apply_speaker_override_display(*turns, SegmentationMode::Source, m_window.viewed_overrides());
        m_window.show_source_turns(std::move(*turns));
    }

    void names() {
        // This pass only logs: names dropped by surviving_speaker_names do not come back from it,
        // so their reasons have to be recorded here.
        for (const auto& [label, name] : m_outcome.speakers) {
            const auto key = resolve(label);
            if (!key) {
                info("[calib] background name '{}' = '{}': skipped (unknown or ambiguous speaker display name)", label,
                     name);
            } else if (m_being_split.contains(*key)) {
                info("[calib] background name '{}'→'{}' = '{}': skipped (label is being split this beat)", label, *key,
                     name);
            }
        }
        for (const auto& [label, name] :
             windows::shared::surviving_speaker_names(m_outcome.speakers, m_names, m_being_split)) {
            const auto key = resolve(label);
            // Not logged here, as the first pass has already reported labels that do not resolve.
            if (!key) {
                continue;
            }
            if (*key == kSelf) {
                info("[calib] background name '{}'→'{}' = '{}': skipped (self)", label, *key, name);
                continue;
            }
            const std::string trimmed(text::trim(name));
            if (trimmed.empty()) {
                info("[calib] background name '{}'→'{}' = '{}': skipped (empty name)", label, *key, name);
                continue;
            }
            if (auto heard_from = contradicting_speaker(label, *key)) {
                info("[calib] background name '{}'→'{}' = '{}': skipped (the quoted words were heard from '{}')", label,
                     *key, name, *heard_from);
                continue;
            }
            auto& speakers = m_window.viewed_speakers();
            // A user-set or real name is treated like a speaker not on the roster. When two labels
            // resolve to one speaker, the second fails this test once the first has given a real
            // name.
            auto target = std::find_if(speakers.begin(), speakers.end(), [&](const Speaker& speaker) {
                return speaker.label == *key && accepts_automatic_display_name(speaker);
            });
            if (target == speakers.end()) {
                info("[calib] background name '{}'→'{}' = '{}': skipped (no unnamed roster match)", label, *key, name);
                continue;
            }
            // Changes the window's roster only; write_roster() stores it later.
            // display_name_user_set stays unset, so the name does not pass for one the user chose.
            target->name = trimmed;
            info("[calib] background name '{}'→'{}' = '{}': applied", label, *key, name);
            ++m_names_applied;
        }
    }

    void splits() {
        // One projection serves the whole loop and is not rebuilt after a split, so the
        // several-speakers test judges each proposal on the same timeline.
        const speakers::SpeakerConsumerProjection& projection = detail_projection();
        for (const auto& split : m_outcome.splits) {
            const auto key = resolve(split.label);
            if (!key) {
                info("[calib] background split '{}' @seq{}: skipped (unknown or ambiguous speaker display name)",
                     split.label, split.start_seq);
                continue;
            }
            // Without a value here, the dedup and several-speakers tests are passed over and
            // nothing is remembered, yet the split is still attempted with the raw start_seq.
            const auto seq = summaries::split_seq(split.start_seq);
            if (seq && m_applied_splits.contains({*key, *seq})) {
                info("[calib] background split '{}'→'{}' @seq{}: skipped (dedup)", split.label, *key, split.start_seq);
                continue;
            }
            if (*key == kSelf) {
                info("[calib] background split '{}'→'{}' @seq{}: skipped (self)", split.label, *key, split.start_seq);
                continue;
            }
            if (seq && summaries::heard_several_speakers(projection, SegmentationMode::Source, *seq)) {
                info(
                    "[calib] background split '{}'→'{}' @seq{}: skipped (acoustic timeline already heard several "
                    "speakers on this turn)",
                    split.label, *key, split.start_seq);
                continue;
            }
            const auto& speakers = m_window.viewed_speakers();
            auto speaker =
                std::find_if(speakers.begin(), speakers.end(), [&](const Speaker& s) { return s.label == *key; });
            if (speaker == speakers.end() || !speaker->origin_sid || speaker->origin_sid->empty()) {
                info("[calib] background split '{}'→'{}' @seq{}: skipped (not on roster / origin sid not yet known)",
                     split.label, *key, split.start_seq);
                continue;
            }
            // Copied because reassign_run_history takes it by reference and may alter the speaker
            // list that holds the original.
            const std::string origin_sid = *speaker->origin_sid;
            auto moved = m_window.reassign_run_history(*key, split.start_seq, split_name(split, *key), split.evidence,
                                                       origin_sid);
            // A move that did not happen is not added to m_applied_splits, so a later outcome may
            // propose it again.
            if (!moved) {
                info("[calib] background split '{}'→'{}' @seq{}: reassign_run_history returned None", split.label, *key,
                     split.start_seq);
                continue;
            }
            info("[calib] background split '{}'→'{}' @seq{}: applied", split.label, *key, split.start_seq);
            if (seq) {
                m_applied_splits.emplace(*key, *seq);
            }
            ++m_splits_applied;
        }
    }

    void write_roster() {
        if (m_names_applied == 0 && m_splits_applied == 0) {
            return;
        }
        // The snapshot is built from stored and viewed speakers together, so a failed load ends
        // the write; names already set stay in the window, not stored by this flush.
        auto stored = db::load_speakers(m_id);
        if (!stored) {
            log_to(m_log, LogLevel::Warn, kTailFlushLogTarget,
                   "apply_tail_flush_outcome load speakers {}: {} — roster write skipped this flush", m_id,
                   stored.error());
            return;
        }
        auto roster = speakers::build_roster_snapshot(m_window.viewed_speakers(), *stored);
        // The closure runs on the async runtime, when this object may be gone. It therefore owns
        // the id and the roster; the log is only pointed to and has to outlive the write.
        m_window.write_then_sync_search_text(m_id, [id = m_id, roster = std::move(roster), log = &m_log] {
            if (auto saved = db::save_speakers(id, roster); !saved) {
                log_to(*log, LogLevel::Warn, kTailFlushLogTarget, "apply_tail_flush_outcome save speakers {}: {}", id,
                       saved.error());
            }
        });
    }

    // Redraws even when both counts are zero, because reload_source_turns() may have replaced the
    // turns.
    void finish() {
        m_window.request_redraw();
        info("[calib] background flush applied {} splits + {} names to session {}", m_splits_applied, m_names_applied,
             m_id);
    }

private:
    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) {
        log_to(m_log, LogLevel::Info, kTailFlushLogTarget, format, std::forward<Args>(args)...);
    }

    std::optional<std::string> resolve(const std::string& label) const {
        return windows::shared::resolve_split_speaker_label(m_names, label).label;
    }

    // Built on first use, after the reload, and then kept; the returned reference stays valid
    // because m_projection is filled only once.
    const speakers::SpeakerConsumerProjection& detail_projection() {
        if (!m_projection) {
            m_projection.emplace(m_window.detail_source_projection());
        }
        return *m_projection;
    }

    // The speaker whose words the label's evidence quotes, when that is not `key`.
    std::optional<std::string> contradicting_speaker(const std::string& label, const std::string& key) {
        // The evidence is looked up by the label as the model wrote it, but the speaker it was
        // heard from is compared with the resolved key.
        return summaries::quote_heard_from(detail_projection(), m_window.viewed_source_turns(),
                                           SegmentationMode::Source, m_window.timing_anchors(),
                                           summaries::trimmed_evidence(m_outcome, label), key);
    }

    std::optional<std::string> split_name(const summaries::SplitProposal& split, const std::string& key) const {
        return summaries::split_speaker_name(split, m_outcome, key,
                                             [this](const std::string& label) { return resolve(label); });
    }

    TailFlushWindow& m_window;
    std::set<std::pair<std::string, std::uint32_t>>& m_applied_splits;
    const std::string& m_id;
    const summaries::SummaryOutcome& m_outcome;
    LogSink& m_log;
    std::map<std::string, std::string> m_names;  // speaker key -> display name
    std::set<std::string> m_being_split;
    std::optional<speakers::SpeakerConsumerProjection> m_projection;
    std::size_t m_names_applied = 0;
    std::size_t m_splits_applied = 0;
};

}  // namespace

std::optional<TailFlushRequest> build_tail_flush_request(
    const TailFlushInputs& in, const std::function<Result<llm::SummaryProvider>()>& resolve_provider, LogSink& log) {
    const std::uint32_t window_start = in.last_beat_sec;
    // Equal ends count as empty: with the last beat at 120, a duration of 120 leaves no tail and
    // 121 leaves a window.
    if (window_start >= in.window_end) {
        not_built(log, "no tail (empty window)");
        return std::nullopt;
    }
    if (in.llm_key_missing) {
        not_built(log, "api_key_missing");
        return std::nullopt;
    }
    if (in.beat_in_flight) {
        not_built(log, "summary_generating");
        return std::nullopt;
    }
    std::vector<const Turn*> tail;
    std::vector<const Turn*> earlier;
    bool tail_has_text = false;
    for (const Turn& turn : in.source_turns.turns) {
        // Only the start decides. With a window start of 120, a turn running from 118 to 125 is
        // context and one that begins at 120 is tail.
        if (turn.start_sec >= window_start) {
            tail.push_back(&turn);
            tail_has_text = tail_has_text || !text::is_blank(summaries::turn_prompt_text(turn));
        } else {
            earlier.push_back(&turn);
        }
    }
    // Every tail line starts with its seq and label, so the text of the turns decides whether there is a tail.
    if (!tail_has_text) {
        not_built(log, "empty Source tail transcript");
        return std::nullopt;
    }
    // Keeps the last eight in list order: of 11 earlier turns the first 3 go. Without the size
    // test, a shorter list would put end() - 8 before its beginning.
    if (earlier.size() > kContextTurns) {
        earlier.erase(earlier.begin(), earlier.end() - static_cast<std::ptrdiff_t>(kContextTurns));
    }
    TailFlushRequest request;
    request.tail = prompt_lines(tail, in.projection, request.detailed_labels);
    request.context = prompt_lines(earlier, in.projection, request.detailed_labels);
    if (!in.beats.empty()) {
        request.previous_gist = in.beats.back().text;
    }
    request.heard_names_hint = summaries::unbound_names_prompt(in.unmatched_names);
    request.output_language = std::string(summaries::output_lang_name(in.locale));
    auto provider = resolve_provider();
    if (!provider) {
        not_built(log, fmt::format("no provider ({})", provider.error()));
        return std::nullopt;
    }
    request.provider = std::move(*provider);
    request.window_start = window_start;
    request.window_end = in.window_end;
    return request;
}

// The user's flag wins over the text, so even an empty name is then left alone. The default is
// compared exactly: for label 2, "发言人 2" may be replaced but "发言人 3" may not.
bool accepts_automatic_display_name(const Speaker& speaker) {
    if (speaker.display_name_user_set) {
        return false;
    }
    return speaker.name.empty() || speaker.name == fmt::format("发言人 {}", speaker.label);
}

void apply_tail_flush_outcome(TailFlushWindow& window, std::set<std::pair<std::string, std::uint32_t>>& applied_splits,
                              bool live, const std::string& session_id, const summaries::SummaryOutcome& outcome,
                              LogSink& log) {
    // The view may have changed while the model worked, so it is checked now. With nothing
    // selected the ids differ too, and the outcome is dropped, not kept for later.
    if (live || window.selected_session_id() != session_id) {
        log_to(log, LogLevel::Info, kTailFlushLogTarget,
               "[calib] background flush: view changed / recording, skipping tail apply for session {}", session_id);
        return;
    }
    OutcomeApplier applier(window, applied_splits, session_id, outcome, log);
    applier.reload_source_turns();
    if (window.is_stored(session_id)) {
        applier.names();
    }
    applier.splits();
    applier.write_roster();
    applier.finish();
}

// Request and seams are taken by value so that the coroutine frame owns them while suspended.
// Without a summarize_window a reply is still sent, so the receiver sees an error, not a lost
// sender.
boost::asio::awaitable<void> run_tail_flush(TailFlushRequest request, TailFlushSeams seams,
                                            entity::ReplySender<Result<summaries::SummaryOutcome>> reply) {
    if (!seams.summarize_window) {
        reply.send(err("summarize_window unavailable"));
        co_return;
    }
    std::unique_ptr<llm::SummaryBackend> backend =
        seams.make_backend ? seams.make_backend(request.provider) : llm::make_backend(request.provider);
    // The callee gets references to the backend and the request; this frame holds both until the
    // await below has finished.
    auto summarizing = seams.summarize_window(*backend, request);
    auto outcome = co_await std::move(summarizing);
    reply.send(std::move(outcome));
}

// Both parameters are references, so the caller has to keep them alive until the awaited result is
// there.
boost::asio::awaitable<Result<summaries::SummaryOutcome>> summarize_tail_window(llm::SummaryBackend& backend,
                                                                                const TailFlushRequest& request) {
    summaries::BeatWindow window{
        .gist = request.previous_gist,
        .names_block = request.heard_names_hint,
        .context = request.context,
        .new_turns = request.tail,
        .lang = request.output_language,
        .multi_speaker = request.detailed_labels,
    };
    co_return co_await summaries::summarize_window(backend, std::move(window));
}

entity::Task await_tail_flush(std::string session_id, entity::ReplyReceiver<Result<summaries::SummaryOutcome>> answer,
                              TailFlushApply apply, LogSink* log) {
    auto result = co_await std::move(answer);
    LogSink& sink = sink_or_process(log);
    // Failure has two layers: the outer result says whether a reply came at all, the inner one
    // whether the model call succeeded.
    if (!result) {
        log_to(sink, LogLevel::Warn, kTailFlushLogTarget, "[calib] background flush: sender dropped for session {}",
               session_id);
    } else if (!*result) {
        log_to(sink, LogLevel::Warn, kTailFlushLogTarget,
               "[calib] background flush LLM error for session {}: {} — tail stays uncalibrated", session_id,
               result->error());
    } else {
        apply(session_id, **result);
    }
}

}  // namespace halvet
