/*
 * Keeps a rolling summary of the meeting while it is being recorded. maybe_generate_summary
 * decides whether a new window is due, sends its turns to the model on the async runtime, and
 * waits for the reply in a detached task. The reply passes through take_beat, which sorts out
 * failures and answers for another meeting, to apply_summary_outcome, which updates the beats,
 * speaker names and splits and may ask for a title. All steps share the live port's BeatState,
 * whose in-flight flags allow one beat and one title request at a time.
 */
#include "app/core/summaries/live_beats.h"

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/shell/preferences.h"
#include "app/core/summaries/beat_calibration.h"
#include "app/core/summaries/beat_request.h"
#include "app/core/summaries/projection_speakers.h"
#include "app/core/summaries/prompts.h"
#include "app/core/view_model/speaker_labels.h"
#include "base/rt/rt.h"
#include "base/text.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>
#include <utility>

namespace halvet::summaries {

namespace {

using summaries::kCalibLogTarget;
using summaries::SummaryOutcome;

// Some committed turn from the window start on says something.
bool has_new_text(const std::vector<Turn>& turns, std::uint32_t window_start) {
    // A turn that starts exactly at the window's start counts, and either its source or its
    // translation is enough.
    return std::any_of(turns.begin(), turns.end(), [&](const Turn& turn) {
        return turn.start_sec >= window_start &&
               (!text::is_blank(turn.source_text) || !text::is_blank(turn.target_text));
    });
}

}  // namespace

// Without a live meeting there is nothing to rename, but the snapshot is still persisted and the
// window told to redraw.
void retitle_live_meeting(SummaryWindow& window, LiveTitlePort& live, const std::string& title) {
    if (std::optional<std::string> live_id = live.live_session_id()) {
        window.set_row_title(*live_id, title);
        live.set_live_title(title);
        Session& shown = window.shown();
        // The window may be showing another, saved meeting during the recording; its title must
        // stay as it is.
        if (shown.id == *live_id) {
            shown.title = title;
            window.resync_series_chat_after_title_change();
        }
    }
    live.persist_live_snapshot();
    window.notify();
}

// Held by a shared pointer so that the detached reply tasks can keep a weak one and find out
// whether their owner is gone. The window and the port are plain references and must outlive it.
struct LiveBeats::Inner : std::enable_shared_from_this<Inner> {
    Inner(SummaryWindow& w, LiveBeatPort& l, LiveBeatDeps d) : window(w), live(l), deps(std::move(d)) {}

    SummaryWindow& window;
    LiveBeatPort& live;
    LiveBeatDeps deps;

    LogSink& log() const { return sink_or_process(deps.log); }

    template <typename... Args>
    void info(fmt::format_string<Args...> format, Args&&... args) {
        log_to(log(), LogLevel::Info, kCalibLogTarget, format, std::forward<Args>(args)...);
    }

    // With the fixture variable set, neither beats nor title naming send a request. The first test
    // is needed because calling an empty std::function throws.
    bool fixture_set() const { return deps.env.variable && deps.env.variable(llm::kFixtureRequestEnv).has_value(); }

    // Asked again for each request, so a changed model choice takes effect with the next beat and
    // not only with the next recording.
    Result<llm::SummaryProvider> provider() const {
        return deps.resolve_provider ? deps.resolve_provider()
                                     : llm::resolve_summary_provider(llm::model_choice(preferences::load()), deps.env);
    }

    // The closure owns the hook and the provider and holds nothing of Inner, because it is called
    // inside a runtime task that may outlive this object.
    std::function<std::unique_ptr<llm::SummaryBackend>()> backend_factory(llm::SummaryProvider provider) const {
        return [make = deps.make_backend, provider = std::move(provider)] {
            return make ? make(provider) : llm::make_backend(provider);
        };
    }

    std::string output_lang() const {
        return deps.output_lang ? deps.output_lang() : std::string(summaries::ai_output_lang());
    }

    template <typename T>
    void spawn(asio::awaitable<T> task) {
        if (deps.runtime != nullptr) {
            // Detached: nothing waits for the task to end.
            (void)deps.runtime->spawn(std::move(task));
        } else {
            // Detached: nothing waits for the task to end.
            (void)rt::spawn(std::move(task));
        }
    }

    // ---- The trigger

    void maybe_generate_summary() {
        // Every check from here to the provider leaves the state untouched, so a call that comes
        // too early has no effect and can simply be repeated.
        BeatState& state = live.beat_state();
        if (state.beat_in_flight || state.llm_key_missing || !live.recording() || live.paused() || fixture_set()) {
            return;
        }
        const std::uint32_t window_start = state.last_beat_sec;
        const std::uint32_t window_end = live.elapsed_sec();
        const std::uint32_t interval = state.beats.empty() ? kFirstBeatSeconds : kNextBeatSeconds;
        // The first test protects the unsigned subtraction: with a start of 90 and an end of 80
        // the difference would wrap to 4294967286 and look like a long window.
        if (window_end < window_start || window_end - window_start < interval) {
            return;
        }
        // After a failure the back-end is given time: a beat every three turns would hammer one that is down.
        if (window_end < state.beat_retry_sec) {
            return;
        }
        const SegmentationMode segmentation = live.beat_segmentation();
        const std::vector<Turn>& turns = live.committed_turns(segmentation);
        // Added on the right instead of subtracted on the left, so a list that has become shorter
        // than the sent count waits and does not wrap. This check also keeps the subtraction in
        // the log call below from wrapping.
        if (turns.size() < state.sent_turn_count + kBeatMinNewTurns) {
            return;
        }
        // Every line starts with its number and label, so the turns' own text decides whether there is anything new.
        if (!has_new_text(turns, window_start)) {
            return;
        }
        auto resolved = provider();
        // The in-flight flag is not set yet, so a missing provider just leaves the beat for a
        // later call.
        if (!resolved) {
            return;
        }
        const speakers::SpeakerConsumerProjection projection = live.live_speaker_consumer_projection(segmentation);
        const ProjectionSpeakers speakers(projection);
        summaries::BeatLines lines =
            summaries::build_beat_lines(turns, segmentation, window_start, speakers, live.timing_anchors());
        info(
            "[calib] periodic beat firing: window {}..{}s, {} new finals, {} turn(s) text-tagged, {} shared turn(s) "
            "left untagged",
            window_start, window_end, turns.size() - state.sent_turn_count, lines.tagged_turns,
            lines.shared_untagged_turns);
        // Set before anything is started, so that a call in between finds the flag. The turn count
        // moves on even if the request fails later: the next try needs kBeatMinNewTurns more
        // turns, although its window still begins at the old start.
        state.beat_in_flight = true;
        state.sent_turn_count = turns.size();
        window.notify();

        // The first beat has no gist to continue. Names still waiting for an owner are sent along,
        // so that the model can tie them to a speaker in the new lines.
        summaries::BeatWindow request{
            .gist = state.beats.empty() ? std::nullopt : std::optional<std::string>(state.beats.back().text),
            .names_block = summaries::unbound_names_prompt(state.unbound_names),
            .context = std::move(lines.context_lines),
            .new_turns = std::move(lines.new_lines),
            .lang = output_lang(),
            .multi_speaker = lines.multi_speaker_seen,
        };
        auto [sender, receiver] = entity::reply_channel<Result<SummaryOutcome>>();
        spawn(beat_task(backend_factory(std::move(*resolved)), std::move(request), std::move(sender), deps.log));
        // The meeting's id and the window are fixed now, because by the time the answer arrives
        // another meeting may be live and the clock has moved on.
        beat_result(weak_from_this(), live.live_session_id(), std::move(receiver), window_start, window_end).detach();
    }

    // Static, and given everything by value: it runs on the runtime and must not touch Inner or
    // the beat state. The back-end stays in this frame until its request is done.
    static asio::awaitable<void> beat_task(std::function<std::unique_ptr<llm::SummaryBackend>()> make,
                                           summaries::BeatWindow request,
                                           entity::ReplySender<Result<SummaryOutcome>> sender, LogSink* log) {
        std::unique_ptr<llm::SummaryBackend> backend = make();
        Result<SummaryOutcome> outcome = co_await summaries::summarize_window(*backend, std::move(request), log);
        sender.send(std::move(outcome));
    }

    // Brings the answer back to the beat state. The answer is empty when the sender went away
    // without sending, and if the owner is gone by then, nothing is applied.
    static entity::Task beat_result(std::weak_ptr<Inner> weak, std::optional<std::string> session_id,
                                    entity::ReplyReceiver<Result<SummaryOutcome>> receiver, std::uint32_t window_start,
                                    std::uint32_t window_end) {
        std::optional<Result<SummaryOutcome>> answer = co_await std::move(receiver);
        if (auto inner = weak.lock()) {
            inner->take_beat(session_id, std::move(answer), window_start, window_end);
        }
    }

    void take_beat(const std::optional<std::string>& session_id, std::optional<Result<SummaryOutcome>> answer,
                   std::uint32_t window_start, std::uint32_t window_end) {
        BeatState& state = live.beat_state();
        // Cleared ahead of every return: left set, it would block all later beats in
        // maybe_generate_summary.
        state.beat_in_flight = false;
        // A failed or lost request leaves the window where it was: the next beat covers it again, after a wait that
        // doubles with each failure in a row.
        const bool failed = !answer || !*answer;
        // An answer for an earlier meeting says nothing of this one's back-end streak.
        if (!(live.recording() && live.live_session_id() == session_id)) {
            if (!failed) {
                info("[calib] periodic beat outcome dropped (session changed during LLM call)");
            }
            window.notify();
            return;
        }
        // A second failure in a row at 300 recorded seconds sets the count to 2 and the wait to
        // 60, so no beat is tried before 360. One success sets both back to zero.
        state.failed_beats = failed ? state.failed_beats + 1 : 0;
        state.beat_retry_sec = failed ? live.elapsed_sec() + beat_retry_delay_sec(state.failed_beats) : 0;
        if (!failed) {
            apply_summary_outcome(**answer, window_start, window_end);
        }
        window.notify();
    }

    // ---- Applying a beat

    void apply_summary_outcome(const SummaryOutcome& outcome, std::uint32_t window_start, std::uint32_t window_end) {
        const std::string gist(text::trim(outcome.gist));
        info("[calib] outcome: continues={}, gist={}, {} speakers, {} splits", outcome.same_topic,
             gist.empty() ? "<empty>" : "present", outcome.speakers.size(), outcome.splits.size());
        // Returning here leaves last_beat_sec alone, so the next beat covers this window again,
        // and the names and splits it found can be proposed once more then.
        if (gist.empty()) {
            info("[calib] gist empty → skipping {} speaker-names + {} splits this window", outcome.speakers.size(),
                 outcome.splits.size());
            return;
        }
        BeatState& state = live.beat_state();
        // A continued topic rewrites the last beat and moves its end, but keeps its start, so the
        // span tested here grows with each continuation until a new beat has to begin. The first
        // comparison keeps the unsigned difference from wrapping when the window ends before that
        // start.
        if (outcome.same_topic && !state.beats.empty() &&
            (window_end < state.beats.back().from_sec ||
             window_end - state.beats.back().from_sec <= kBeatMaxSpanSeconds)) {
            state.beats.back().text = gist;
            state.beats.back().to_sec = window_end;
        } else {
            // Only a new beat restarts the reveal; a rewritten one stays fully shown.
            state.beats.push_back({.text = gist, .from_sec = window_start, .to_sec = window_end});
            state.reveal = 0.0f;
        }
        // The next window begins where this one ended, whether the beat was extended or added.
        state.last_beat_sec = window_end;

        // The order matters. Names come first, so that waiting_names sees who has just been given
        // one, and the snapshot is persisted last, so that it holds the results of all the steps.
        Calibration calibration(*this, outcome);
        calibration.names();
        calibration.waiting_names();
        calibration.splits();
        spawn_title_naming();
        live.persist_live_snapshot();
    }

    // One outcome's names and splits over the live meeting.
    class Calibration {
    public:
        // The names are copied before anything is renamed. The outcome's labels are the names the
        // model was shown, so they must still resolve after names() has changed some of them.
        Calibration(Inner& inner, const SummaryOutcome& outcome)
            : m_inner(inner),
              m_live(inner.live),
              m_state(inner.live.beat_state()),
              m_outcome(outcome),
              m_names(inner.live.speaker_name_map()),
              m_segmentation(inner.live.beat_segmentation()) {
            // Collected up front because names() runs before splits(): while a label covers two
            // people, a name proposed for it could belong to either of them.
            for (const summaries::SplitProposal& split : outcome.splits) {
                if (auto key = resolve(split.label)) {
                    m_being_split.insert(*key);
                }
            }
        }

        void names() {
            // This loop only logs why a name is passed over. The choice itself is made by
            // surviving_speaker_names in the loop below.
            for (const auto& [label, name] : m_outcome.speakers) {
                const auto key = resolve(label);
                if (!key) {
                    m_inner.info("[calib] name '{}' = '{}': skipped (unknown or ambiguous speaker display name)", label,
                                 name);
                } else if (m_being_split.contains(*key)) {
                    m_inner.info("[calib] name '{}'→'{}' = '{}': skipped (label is being split this beat)", label, *key,
                                 name);
                }
            }
            for (const auto& [label, name] :
                 windows::shared::surviving_speaker_names(m_outcome.speakers, m_names, m_being_split)) {
                if (auto key = resolve(label)) {
                    calibrate(label, *key, name);
                }
            }
        }

        // Maintains the list of names that were heard but belong to no known speaker yet; the next
        // beat's request carries it to the model.
        void waiting_names() {
            std::set<std::string, std::less<>> in_use;
            for (const SpeakerMapEntry& entry : m_live.speaker_map().entries_sorted()) {
                if (entry.info.display_name) {
                    in_use.insert(*entry.info.display_name);
                }
            }
            std::vector<std::string>& waiting = m_state.unbound_names;
            for (const std::string& mentioned : m_outcome.mentioned_names) {
                std::string name(text::trim(mentioned));
                // Skips blanks, the key that stands for the user, names some speaker already has,
                // and names already waiting, so the list has no duplicates and stays in the order
                // of first mention.
                if (name.empty() || name == kSelfSpeakerKey || in_use.contains(name) ||
                    std::find(waiting.begin(), waiting.end(), name) != waiting.end()) {
                    continue;
                }
                waiting.push_back(std::move(name));
            }
            // Names that waited since an earlier beat may have found their owner in the meantime,
            // for instance in names() just before.
            if (!waiting.empty() && !in_use.empty()) {
                std::erase_if(waiting, [&](const std::string& name) { return in_use.contains(name); });
            }
            // The oldest stand in front and go first: of 12 waiting names the first 2 are dropped
            // and the latest 10 stay.
            if (waiting.size() > kMaxUnboundNames) {
                waiting.erase(waiting.begin(), waiting.end() - static_cast<std::ptrdiff_t>(kMaxUnboundNames));
            }
            if (!waiting.empty()) {
                m_inner.info("[calib] names still waiting for an owner: {}", fmt::join(waiting, "、"));
            }
        }

        // Handles each proposal on its own: one that fails a check is logged and passed over, and
        // the rest still get their turn.
        void splits() {
            for (const summaries::SplitProposal& split : m_outcome.splits) {
                const auto key = resolve(split.label);
                if (!key) {
                    m_inner.info("[calib] split '{}' @seq{}: skipped (unknown or ambiguous speaker display name)",
                                 split.label, split.start_seq);
                    continue;
                }
                // Empty when the model's number does not fit a turn number. The checks that need a
                // number are skipped then, and the proposal ends at the range check further down.
                const auto seq = split_seq(split.start_seq);
                auto skipped = [&](std::string_view why) {
                    m_inner.info("[calib] split '{}'→'{}' @seq{}: skipped ({})", split.label, *key, split.start_seq,
                                 why);
                };
                // Windows can overlap after a retry and the model may repeat itself, so a split
                // already made for this speaker and turn is not made twice.
                if (seq && m_state.applied_splits.contains({*key, *seq})) {
                    skipped("dedup");
                    continue;
                }
                if (*key == kSelfSpeakerKey) {
                    skipped("self");
                    continue;
                }
                // When the audio itself told several speakers apart on this turn, that finding
                // outranks the model's guess from the text.
                if (seq && heard_several_speakers(projection(), m_segmentation, *seq)) {
                    skipped("acoustic timeline already heard several speakers on this turn");
                    continue;
                }
                // A name set by the user does not keep the speaker from being split, unlike in
                // calibrate, where it does block a rename.
                auto entry = roster_entry(*key, /*automatic_only=*/false);
                if (!entry) {
                    skipped("not on roster");
                    continue;
                }
                // A speaker that came out of a split is not divided again, which keeps repeated
                // proposals from producing chains of ever smaller speakers.
                if (entry->id.starts_with("split-")) {
                    skipped("already a split");
                    continue;
                }
                // Turn numbers are 32-bit: there is no run to move.
                if (!seq) {
                    skipped("start_seq out of range");
                    continue;
                }
                NewSplit target{
                    .name = split_speaker_name(split, m_outcome, *key,
                                               [this](const std::string& label) { return resolve(label); }),
                    .origin_id = entry->id,
                    .evidence = split.evidence,
                };
                // A refused move is not remembered, so the same split can be tried again if a
                // later beat proposes it.
                if (!m_live.reassign_run_live(*key, *seq, m_segmentation, target, /*manual=*/false)) {
                    m_inner.info("[calib] split '{}'→'{}' @seq{}: reassign_run_live returned None", split.label, *key,
                                 split.start_seq);
                    continue;
                }
                m_inner.info("[calib] split '{}'→'{}' @seq{}: applied", split.label, *key, split.start_seq);
                // Recorded only once the move has succeeded; this is the entry the dedup check
                // above looks for.
                m_state.applied_splits.emplace(*key, *seq);
            }
        }

    private:
        // Gives nothing when the label is unknown or fits more than one speaker, so an unclear
        // label never leads to a rename or a split.
        std::optional<std::string> resolve(const std::string& label) const {
            return windows::shared::resolve_split_speaker_label(m_names, label).label;
        }

        const speakers::SpeakerConsumerProjection& projection() {
            // Built at first need and then reused for all names and splits of the outcome, so an
            // outcome without any does not pay for it.
            if (!m_projection) {
                m_projection.emplace(m_live.live_speaker_consumer_projection(m_segmentation));
            }
            return *m_projection;
        }

        // The first entry carrying the key as its label; with `automatic_only`, none whose name the user set.
        std::optional<SpeakerMapEntry> roster_entry(const std::string& key, bool automatic_only) {
            for (SpeakerMapEntry& entry : m_live.speaker_map().entries_sorted()) {
                if (entry.info.label == key && !(automatic_only && entry.info.display_name_user_set)) {
                    return std::move(entry);
                }
            }
            return std::nullopt;
        }

        // Decides on one proposed name. A speaker without a name takes it readily; replacing a
        // name needs a quote as evidence and is allowed only a limited number of times, so that
        // names do not flip back and forth between beats.
        void calibrate(const std::string& label, const std::string& key, const std::string& name) {
            if (key == kSelfSpeakerKey) {
                m_inner.info("[calib] name '{}'→'{}' = '{}': skipped (self)", label, key, name);
                return;
            }
            const std::string trimmed(text::trim(name));
            if (trimmed.empty()) {
                m_inner.info("[calib] name '{}'→'{}' = '{}': skipped (empty name)", label, key, name);
                return;
            }
            const std::string quote = trimmed_evidence(m_outcome, label);
            // The quote is meant to show that this speaker bears the name. If the words were heard
            // from someone else, the evidence points at another person and the name is refused,
            // even for a speaker who has none yet.
            if (auto heard_from = quote_heard_from(projection(), m_live.committed_turns(m_segmentation), m_segmentation,
                                                   m_live.timing_anchors(), quote, key)) {
                m_inner.info("[calib] name '{}'→'{}' = '{}': skipped (the quoted words were heard from '{}')", label,
                             key, name, *heard_from);
                return;
            }
            // Entries whose name the user set are left out of this search, so the calibration
            // cannot overwrite them.
            auto entry = roster_entry(key, /*automatic_only=*/true);
            if (!entry) {
                m_inner.info("[calib] name '{}'→'{}' = '{}': skipped (no roster match, or the user set this name)",
                             label, key, name);
                return;
            }
            const std::optional<std::string>& current = entry->info.display_name;
            // A first name replaces nothing, so it needs no quote and does not count as a
            // correction.
            if (!current) {
                m_live.speaker_map().rename(entry->id, trimmed);
                m_inner.info("[calib] name '{}'→'{}' = '{}': applied", label, key, trimmed);
                return;
            }
            // Returns before the counter is looked up, so a confirmed name uses up no correction.
            if (*current == trimmed) {
                return;
            }
            // The lookup creates a zero entry for a speaker seen here for the first time. The
            // reference stays valid through the increment below, where a first correction takes it
            // from 0 to 1.
            std::uint8_t& corrections = m_state.name_corrections[key];
            if (!quote.empty() && corrections < kMaxNameCorrections) {
                ++corrections;
                m_live.speaker_map().rename(entry->id, trimmed);
                m_inner.info("[calib] name '{}'→'{}' = '{}': corrected from '{}'", label, key, name, *current);
                return;
            }
            // Takes back the zero entry the lookup may have just made, so the map lists only
            // speakers with at least one correction. The reference must not be used after this.
            if (corrections == 0) {
                m_state.name_corrections.erase(key);
            }
            m_inner.info("[calib] name '{}'→'{}' = '{}': skipped ({}, leaving '{}' alone)", label, key, name,
                         quote.empty() ? "no quote to justify replacing the current name"
                                       : "already corrected as often as allowed",
                         *current);
        }

        Inner& m_inner;
        LiveBeatPort& m_live;
        BeatState& m_state;
        const SummaryOutcome& m_outcome;
        std::map<std::string, std::string> m_names;  // speaker key -> display name
        SegmentationMode m_segmentation;
        std::set<std::string> m_being_split;
        std::optional<speakers::SpeakerConsumerProjection> m_projection;
    };

    // ---- Title naming

    void spawn_title_naming() {
        // Names the meeting after its first beat. As long as that beat is only being extended the
        // count stays at 1, so a failed try can be repeated with the next outcome; a second beat
        // ends the chance.
        BeatState& state = live.beat_state();
        if (state.beats.size() != 1 || state.title_naming_in_flight || state.title_settled || state.title_user_set ||
            state.llm_key_missing || fixture_set()) {
            return;
        }
        auto resolved = provider();
        if (!resolved) {
            return;
        }
        state.title_naming_in_flight = true;
        window.notify();
        auto [sender, receiver] = entity::reply_channel<Result<std::string>>();
        // The beat's text is copied into the task, because the beat itself may be rewritten while
        // the request runs.
        spawn(title_task(backend_factory(std::move(*resolved)), state.beats.front().text, output_lang(),
                         std::move(sender)));
        title_result(weak_from_this(), live.live_session_id(), std::move(receiver)).detach();
    }

    static asio::awaitable<void> title_task(std::function<std::unique_ptr<llm::SummaryBackend>()> make,
                                            std::string points, std::string lang,
                                            entity::ReplySender<Result<std::string>> sender) {
        std::unique_ptr<llm::SummaryBackend> backend = make();
        Result<std::string> title = co_await summaries::name_session(*backend, std::move(points), std::move(lang));
        sender.send(std::move(title));
    }

    static entity::Task title_result(std::weak_ptr<Inner> weak, std::optional<std::string> session_id,
                                     entity::ReplyReceiver<Result<std::string>> receiver) {
        std::optional<Result<std::string>> answer = co_await std::move(receiver);
        if (auto inner = weak.lock()) {
            inner->take_title(session_id, std::move(answer));
        }
    }

    void take_title(const std::optional<std::string>& session_id, std::optional<Result<std::string>> answer) {
        BeatState& state = live.beat_state();
        // Cleared for failed and lost answers too, or the naming could not be tried again.
        state.title_naming_in_flight = false;
        std::optional<std::string> title;
        if (answer && *answer) {
            title = summaries::clean_generated_title(**answer);
        }
        // The conditions are tested again because they may have changed during the request: the
        // user may have named the meeting, or another one may be live. An answer that cleans up to
        // no title ends here as well.
        if (!title || live.live_session_id() != session_id || state.title_settled || state.title_user_set) {
            window.notify();
            return;
        }
        // Persists the snapshot and notifies the window itself, so nothing more is needed on this
        // path.
        retitle_live_meeting(window, live, *title);
    }
};

LiveBeats::LiveBeats(SummaryWindow& window, LiveBeatPort& live, LiveBeatDeps deps)
    : m_inner(std::make_shared<Inner>(window, live, std::move(deps))) {}

// Releasing m_inner is what stops late answers: requests already sent run to their end, but their
// reply tasks find the weak pointer expired and apply nothing.
LiveBeats::~LiveBeats() = default;

void LiveBeats::maybe_generate_summary() {
    m_inner->maybe_generate_summary();
}

void LiveBeats::apply_summary_outcome(const summaries::SummaryOutcome& outcome, std::uint32_t window_start,
                                      std::uint32_t window_end) {
    m_inner->apply_summary_outcome(outcome, window_start, window_end);
}

void LiveBeats::spawn_title_naming() {
    m_inner->spawn_title_naming();
}

}  // namespace halvet::summaries
