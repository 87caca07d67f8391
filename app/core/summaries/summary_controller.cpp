/*
 * Runs the products extraction of meetings in the background and carries its results, and the
 * user's edits of title and suggestions, into the window and the store. A job starts in
 * extract_from_db or spawn, runs on the runtime with a copy of the record, and reports back
 * through posted progress steps and one reply. The job map holds one entry per meeting, running or
 * failed, and late messages are matched against it by their cancel flag. Edits change the loaded
 * record first, then go to the stored one through the window's ordered writes.
 */
#include "app/core/summaries/summary_controller.h"

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_executor.h"
#include "app/core/entity/ui_task.h"
#include "app/core/i18n/i18n.h"
#include "app/core/shell/preferences.h"
#include "app/core/speakers/speaker_consumers.h"
#include "app/core/store/owed_extractions.h"
#include "app/core/store/sessions.h"
#include "app/core/store/tags.h"
#include "app/core/summaries/live_beats.h"
#include "app/core/summaries/products_answer.h"
#include "app/core/summaries/prompts.h"
#include "base/rt/rt.h"
#include "base/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace halvet::summaries {

namespace {

using summaries::kExtractLogTarget;

// Known tag names of a re-extraction: the library's, then the meeting's own, normalized, blanks and repeats out.
std::vector<std::string> known_tag_names(const std::vector<std::pair<std::string, std::uint32_t>>& library,
                                         const std::vector<std::string>& own) {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    auto add = [&](std::string_view raw) {
        std::string name = db::normalize_tag_name(raw);
        if (!name.empty() && seen.insert(name).second) {
            names.push_back(std::move(name));
        }
    };
    for (const auto& entry : library) {
        add(entry.first);
    }
    for (const std::string& tag : own) {
        add(tag);
    }
    return names;
}

}  // namespace

// Held by shared_ptr so that callbacks of a job can keep a weak pointer and do nothing once the
// controller is gone. Destroying the controller sets no cancel flag: a running job goes on and its
// reply finds no one. The window and the title port are references and must outlive this object.
struct SummaryController::Inner : std::enable_shared_from_this<Inner> {
    Inner(SummaryWindow& w, LiveTitlePort& l, SummaryDeps d) : window(w), live(l), deps(std::move(d)) {}

    SummaryWindow& window;
    LiveTitlePort& live;
    SummaryDeps deps;
    SummaryState state;

    LogSink& log() const { return sink_or_process(deps.log); }

    // The id alone is not enough. After a cancel and a restart the map holds a new job under the
    // same id, and late messages of the old one must not touch it. The flags are compared as
    // pointers, not by value, so each job has its own identity. The pointer returned is good only
    // until the entry is replaced or erased.
    ExtractJob::Running* running_with(std::string_view id, const CancelFlag& cancel) {
        auto found = state.jobs.find(id);
        if (found == state.jobs.end()) {
            return nullptr;
        }
        auto* running = std::get_if<ExtractJob::Running>(&found->second.state);
        return running != nullptr && running->cancel == cancel ? running : nullptr;
    }

    // A request for a meeting whose job is still running is dropped, not queued. A failed entry
    // does not block: the new job overwrites it, and its message with it.
    void spawn(const std::string& id, ExtractInputs inputs) {
        auto existing = state.jobs.find(id);
        if (existing != state.jobs.end() && std::holds_alternative<ExtractJob::Running>(existing->second.state)) {
            return;
        }
        // The debt as it stands now is the one this job pays; a resume while it runs owes a new one.
        inputs.owed_generation = owed_generation(id);
        const PersistedSession* record = window.loaded_record(id);
        if (record == nullptr) {
            log_to(log(), LogLevel::Warn, kExtractLogTarget,
                   "[halvet-extract] SKIP: session {} not in the persisted store", id);
            settle(id, inputs.owed_generation);
            return;
        }
        // The job gets its own copy, because the loaded record can be edited or replaced while the
        // job runs.
        PersistedSession snapshot = *record;
        auto provider = deps.resolve_provider();
        if (!provider) {
            log_to(log(), LogLevel::Warn, kExtractLogTarget, "[halvet-extract] SKIP: no API key ({})",
                   provider.error());
            // The reason stays in the map as a failed job, where the window can show it, until the
            // next start or cancel removes it.
            state.jobs.insert_or_assign(id, ExtractJob{ExtractJob::Failed{i18n::tr("main.extract.no_api_key")}});
            settle(id, inputs.owed_generation);
            window.notify();
            return;
        }
        // Shared by the map entry, the job and the callbacks: cancel_extraction sets it, the job
        // receives it to look at, and running_with uses its address to recognize the job.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // The entry must be in place before the job is spawned, since progress and outcome are
        // dropped when they find no matching entry. It keeps the owed generation itself because
        // `inputs` is moved into the job below.
        state.jobs.insert_or_assign(
            id, ExtractJob{ExtractJob::Running{
                    {.stage = ExtractionProgress::Stage::Prepare}, cancel, inputs.owed_generation}});
        window.notify();

        auto [sender, receiver] = entity::reply_channel<ExtractResult>();
        std::weak_ptr<Inner> weak = weak_from_this();
        // The sink is handed to the job, so it touches no state itself and posts the step to the
        // UI executor. The step is captured by value, as the posted function runs later.
        ProgressSink progress = [weak, id, cancel](ExtractionProgress step) {
            entity::post([weak, id, cancel, step] {
                if (auto inner = weak.lock()) {
                    inner->apply_progress(id, cancel, step);
                }
            });
        };
        // Holds the provider resolved at the start, so each backend the job makes uses the same
        // one even if the preferences change meanwhile.
        BackendFactory factory = [make = deps.make_backend, provider = std::move(*provider)] { return make(provider); };
        // Nothing runs at this line: an asio awaitable starts only when it is awaited or spawned.
        // The snapshot and the inputs are moved in and must not be read afterwards.
        auto job =
            hand_over(std::move(sender), run_extraction_job(id, std::move(snapshot), std::move(inputs),
                                                            std::move(factory), cancel, std::move(progress), deps.log));
        if (deps.runtime != nullptr) {
            // Detached: nothing waits for the task to end.
            (void)deps.runtime->spawn(std::move(job));
        } else {
            // Detached: nothing waits for the task to end.
            (void)rt::spawn(std::move(job));
        }
        await_outcome(weak, id, cancel, std::move(receiver)).detach();
    }

    // Runs the job to its end; a job dropped unfinished drops the sender, which the outcome task sees.
    static asio::awaitable<void> hand_over(entity::ReplySender<ExtractResult> sender,
                                           asio::awaitable<ExtractResult> job) {
        ExtractResult result = co_await std::move(job);
        sender.send(std::move(result));
    }

    // Static, with parameters by value, because the coroutine is suspended until the job ends. By
    // then `this` may be gone and references to the locals of spawn would dangle; the weak pointer
    // is locked only after the wait.
    static entity::Task await_outcome(std::weak_ptr<Inner> weak, std::string id, CancelFlag cancel,
                                      entity::ReplyReceiver<ExtractResult> receiver) {
        std::optional<ExtractResult> result = co_await std::move(receiver);
        if (auto inner = weak.lock()) {
            inner->apply_extraction_outcome(id, cancel, std::move(result));
        }
    }

    void apply_progress(const std::string& id, const CancelFlag& cancel, const ExtractionProgress& step) {
        if (auto* running = running_with(id, cancel)) {
            running->step = step;
            window.notify();
        }
    }

    // Drops the outcome of a job that is no longer current. Otherwise a lost task and a failure
    // leave a message and settle the debt, a cancel removes the entry and leaves the debt open,
    // and a success goes on to apply_stored.
    void apply_extraction_outcome(const std::string& id, const CancelFlag& cancel,
                                  std::optional<ExtractResult> result) {
        const ExtractJob::Running* running = running_with(id, cancel);
        if (running == nullptr) {
            return;
        }
        // Copied out first, because replacing or erasing the map entry below destroys the object
        // that `running` points to.
        const std::optional<std::int64_t> owed = running->owed;
        if (!result) {
            log_to(log(), LogLevel::Warn, kExtractLogTarget,
                   "[halvet-extract] FAILED: task dropped (oneshot canceled)");
            state.jobs.insert_or_assign(id, ExtractJob{ExtractJob::Failed{i18n::tr("main.extract.job_interrupted")}});
            settle(id, owed);
            window.notify();
            return;
        }
        // After cancel_extraction the entry is already gone and the function has returned above,
        // so this handles a cancel whose entry is still in the map. The debt is not settled, so
        // the meeting stays owed.
        if (std::holds_alternative<ExtractCanceled>(*result)) {
            state.jobs.erase(id);
            window.notify();
            return;
        }
        if (auto* failed = std::get_if<ExtractFailed>(&*result)) {
            log_to(log(), LogLevel::Warn, kExtractLogTarget, "[halvet-extract] FAILED: {}", failed->message);
            // The message is moved into the map here, so the log line has to come before it.
            state.jobs.insert_or_assign(id, ExtractJob{ExtractJob::Failed{std::move(failed->message)}});
            settle(id, owed);
            window.notify();
            return;
        }
        apply_stored(id, std::move(std::get<ExtractOutcome>(*result)));
    }

    // Brings the finished record into the window. The job entry goes first, so the meeting no
    // longer counts as running when the window is notified. The only write ordered here is that of
    // an adopted title.
    void apply_stored(const std::string& id, ExtractOutcome outcome) {
        state.jobs.erase(id);
        PersistedSession& record = outcome.record;
        const SessionProducts& p = record.products;
        log_to(
            log(), LogLevel::Info, kExtractLogTarget,
            "[halvet-extract] OK: session {}, title={:?} tldr={} tags={} next={} chapters={} actions={} decisions={} "
            "quotes={}",
            id, p.title, p.tldr.size(), p.tags.size(), p.next_steps.size(), p.chapters.size(), p.actions.size(),
            p.decisions.size(), p.quotes.size());

        // The extracted title is taken over without asking only for a meeting shorter than
        // kTitleAdoptionSeconds that still has a default title. A short "新会议" with the suggestion
        // "预算评审" is renamed; a longer one keeps its title, and the suggestion can be offered by
        // ai_suggestions_for.
        bool adopted = record.elapsed_sec < kTitleAdoptionSeconds && is_default_session_title(record.title) &&
                       !record.suggested_title.empty() && record.suggested_title != record.title;
        if (adopted) {
            record.title = record.suggested_title;
            // Writes the title alone, so that other fields stored in the meantime stay as they
            // are. The title is captured by copy because the record belongs to this call and the
            // write may run later.
            ordered_edit(
                id, [title = record.title](PersistedSession& stored) { stored.title = title; },
                "auto adopt extracted title");
            window.sync_audio_dir_if_idle(id, record.title, record.date);
        }
        // Comes after the adoption so that the loaded copy already has the new title.
        window.replace_loaded_record(record);
        window.set_tag_library(std::move(outcome.tag_library));

        Session& shown = window.shown();
        // The user may have opened another meeting while the job ran. The page is then left alone,
        // and the loaded record replaced above carries the results.
        if (shown.id == id) {
            if (adopted) {
                shown.title = record.title;
                window.resync_series_chat_after_title_change();
            }
            shown.summary = db::summary_from_products(record.products);
            shown.suggested_title =
                record.suggested_title.empty() ? std::nullopt : std::optional<std::string>(record.suggested_title);
            shown.tags = record.tags;
            // Only the marks: the shown turns may carry corrections made while the job ran.
            std::map<std::uint32_t, bool> marks;
            for (const Turn& turn : outcome.source_turns) {
                marks[turn.seq] = turn.key;
            }
            // A shown turn whose seq the job did not have keeps the mark it has.
            for (Turn& turn : window.shown_turns()) {
                if (auto mark = marks.find(turn.seq); mark != marks.end()) {
                    turn.key = mark->second;
                }
            }
        }
        window.notify();
    }

    void extract_from_db(const std::string& id, const std::string& tldr_instruction) {
        // Checked before the record is looked up, so that a missing record cannot settle the debt
        // a running job is about to pay. It also saves collecting inputs that spawn would drop.
        if (auto found = state.jobs.find(id);
            found != state.jobs.end() && std::holds_alternative<ExtractJob::Running>(found->second.state)) {
            return;
        }
        const PersistedSession* record = window.loaded_record(id);
        if (record == nullptr) {
            // A meeting that cannot be read owes nothing: the next start would only fail on it again.
            log_to(log(), LogLevel::Warn, kExtractLogTarget,
                   "[halvet-extract] SKIP: session {} not in the persisted store", id);
            settle(id, owed_generation(id));
            return;
        }
        ExtractInputs inputs;
        // Joins the beats with line breaks and none at the end: "a" and "b" give "a", a break,
        // "b". Empty beats at the front add no break, as the test is on the text gathered so far.
        for (const PersistedBeat& beat : record->summary_beats) {
            if (!inputs.rolling_gist.empty()) {
                inputs.rolling_gist += '\n';
            }
            inputs.rolling_gist += beat.text;
        }
        // The language, labels and messages are fixed here in the current UI locale, so a locale
        // switched while the job runs does not mix languages within one result.
        inputs.output_lang = std::string(summaries::ai_output_lang());
        inputs.tag_names = known_tag_names(window.tag_library(), record->tags);
        inputs.tldr_instruction = tldr_instruction;
        inputs.labels = speakers::localized_speaker_consumer_labels();
        inputs.no_content_message = i18n::tr("main.extract.no_content");
        inputs.empty_result_message = i18n::tr("main.extract.empty_result");
        spawn(id, std::move(inputs));
    }

    // The generation of the meeting's owed mark; none when nothing is owed or it cannot be read (logged).
    std::optional<std::int64_t> owed_generation(const std::string& id) {
        // The debt hooks are optional: an unset one turns its step off, and extraction works
        // without any debt being tracked.
        if (!deps.owed_extraction) {
            return std::nullopt;
        }
        auto owed = deps.owed_extraction(id);
        if (!owed) {
            log_to(log(), LogLevel::Warn, kExtractLogTarget, "{}", owed.error());
            return std::nullopt;
        }
        return *owed;
    }

    // A failure the user was shown ends the debt the job was started for: the next start does not try again. A job
    // cut short with the process never gets here, and a successful one settled with its products.
    void settle(const std::string& id, std::optional<std::int64_t> owed) {
        if (!deps.settle_extraction || !owed) {
            return;
        }
        // The write names the generation the job was started with, which tells that debt from one
        // made since. It captures copies and the address of the log sink instead of `this`, so it
        // does not need this object, but the sink must live until the write has run.
        window.ordered_write(id, [settle = deps.settle_extraction, id, generation = *owed, sink = &log()] {
            if (auto settled = settle(id, generation); !settled) {
                log_to(*sink, LogLevel::Warn, kExtractLogTarget, "{}", settled.error());
            }
        });
    }

    // Call this only after the window has loaded its records: a meeting it cannot find is skipped
    // and its debt settled. The jobs are started one after another without waiting for each to
    // end. When the list cannot be read, nothing is started or settled.
    void run_owed() {
        if (!deps.load_owed_extractions) {
            return;
        }
        auto owed = deps.load_owed_extractions();
        if (!owed) {
            log_to(log(), LogLevel::Warn, kExtractLogTarget, "load owed extractions: {}", owed.error());
            return;
        }
        for (const std::string& id : *owed) {
            log_to(log(), LogLevel::Info, kExtractLogTarget,
                   "[halvet-extract] session {}: extraction cut short by the last run, running it now", id);
            // The empty TL;DR instruction is what product_extraction_instructions replaces with
            // the built-in default.
            extract_from_db(id, {});
        }
    }

    // The edit in the meeting's write order, onto the record as stored then: the loaded copy may be older.
    void ordered_edit(const std::string& id, db::SessionEdit edit, std::string what) {
        window.ordered_write(
            id, [editor = deps.edit_session, id, edit = std::move(edit), what = std::move(what), sink = &log()] {
                db::edit_session_or_warn(editor, id, edit, *sink, kExtractLogTarget, what);
            });
    }

    // The edit applied to the loaded record and saved onto the stored one in the meeting's write order, whose search
    // text then comes back to the list. The loaded record after the edit; none when the window holds none.
    const PersistedSession* edit_and_save(const std::string& id, db::SessionEdit edit, std::string what) {
        // The edit runs twice, here on the loaded record and later on the stored one. It must
        // therefore set values it has captured and not add to what it finds. It is passed by
        // reference here and moved only into the write below.
        if (!window.update_record(id, edit)) {
            return nullptr;
        }
        window.write_then_sync_search_text(
            id, [editor = deps.edit_session, id, edit = std::move(edit), what = std::move(what), sink = &log()] {
                db::edit_session_or_warn(editor, id, edit, *sink, kExtractLogTarget, what);
            });
        return window.loaded_record(id);
    }

    // Carries the page's state back into the record. The lists are rebuilt whole, so an item
    // removed on the page also disappears from the store, while products that are not named in the
    // edit, such as quotes and chapters, stay as stored.
    void persist_detail_summary() {
        const Session& shown = window.shown();
        std::vector<ProductAction> actions;
        for (const Todo& todo : shown.summary.todos) {
            actions.push_back({todo.text, todo.who, todo.due, todo.done});
        }
        std::vector<ProductDecision> decisions;
        for (const Decision& decision : shown.summary.decisions) {
            decisions.push_back({decision.text, decision.who});
        }
        // The edit captures copies of the shown values, so what is saved is the page as it was at
        // this call, even if the user goes on editing before the write runs.
        const PersistedSession* record = edit_and_save(
            shown.id,
            [title = shown.title, tldr = shown.summary.tldr, actions = std::move(actions),
             decisions = std::move(decisions), next_steps = shown.summary.next_steps,
             tags = shown.tags](PersistedSession& edited) {
                edited.title = title;
                edited.products.tldr = tldr;
                edited.products.actions = actions;
                edited.products.decisions = decisions;
                edited.products.next_steps = next_steps;
                edited.tags = tags;
            },
            fmt::format("persist summary {}", shown.id));
        if (record == nullptr) {
            return;
        }
        window.sync_audio_dir_if_idle(record->id, record->title, record->date);
        window.set_row_title(shown.id, shown.title);
    }

    std::optional<AiSuggestions> viewed_suggestions() {
        const Session& shown = window.shown();
        const PersistedSession* record = window.loaded_record(shown.id);
        if (record == nullptr) {
            return std::nullopt;
        }
        return ai_suggestions_for(shown, *record);
    }

    // Takes the title only and leaves the suggestions undismissed. The title drops out of the
    // offer by itself, since it now equals the shown one, and the tags can still be adopted.
    void adopt_title() {
        Session& shown = window.shown();
        if (!shown.suggested_title || text::trim(*shown.suggested_title).empty() ||
            *shown.suggested_title == shown.title) {
            return;
        }
        std::string title = *shown.suggested_title;
        shown.title = title;
        window.set_row_title(shown.id, title);
        // Without a loaded record nothing is saved and the audio folder keeps its name. The steps
        // after this still run, because the shown title has already changed.
        if (const PersistedSession* record = edit_and_save(
                shown.id, [title](PersistedSession& edited) { edited.title = title; }, "adopt suggested title")) {
            window.sync_audio_dir_if_idle(record->id, title, record->date);
        }
        window.resync_series_chat_after_title_change();
        window.notify();
    }

    // Works out the offer anew from the current page and record, so it takes what is valid at this
    // moment. The offer is a copy and stays unchanged while the tags and the title are applied.
    void adopt_all() {
        std::optional<AiSuggestions> offer = viewed_suggestions();
        if (!offer) {
            return;
        }
        std::vector<std::string> names;
        for (const SuggestedTag& tag : offer->tags) {
            if (tag.checked) {
                names.push_back(tag.name);
            }
        }
        if (!names.empty()) {
            window.adopt_tags_for_viewed(names);
        }
        Session& shown = window.shown();
        const std::string id = shown.id;
        if (offer->title) {
            shown.title = *offer->title;
            window.set_row_title(id, *offer->title);
        }
        const PersistedSession* record = edit_and_save(
            id,
            [title = offer->title](PersistedSession& edited) {
                if (title) {
                    edited.title = *title;
                }
                // Set even when only part of the offer was ticked: the tags left over are not
                // offered again.
                edited.ai_suggestions_dismissed = true;
            },
            "adopt ai suggestions");
        if (record == nullptr) {
            window.notify();
            return;
        }
        if (offer->title) {
            window.sync_audio_dir_if_idle(id, *offer->title, record->date);
            window.resync_series_chat_after_title_change();
        }
        window.notify();
    }

    // Without a loaded record there is no flag to set and only the window is notified. A second
    // dismissal returns early and orders no write.
    void dismiss() {
        const std::string id = window.shown().id;
        const PersistedSession* record = window.loaded_record(id);
        if (record == nullptr) {
            window.notify();
            return;
        }
        if (record->ai_suggestions_dismissed) {
            return;
        }
        const auto dismissed = [](PersistedSession& edited) { edited.ai_suggestions_dismissed = true; };
        window.update_record(id, dismissed);
        // The same edit goes to the loaded record and then to the stored one. It takes
        // ordered_edit and not edit_and_save, as the flag does not call for a refresh of the
        // list's search text.
        ordered_edit(id, dismissed, "dismiss ai suggestions");
        window.notify();
    }

    void apply_external_title(const std::string& title) {
        live.settle_title_from_outside();
        retitle_live_meeting(window, live, title);
    }

    void submit_title_edit(std::string_view text) {
        if (!state.title_edit_active) {
            return;
        }
        // Cleared before anything else, so a second submit of the same edit returns at once.
        state.title_edit_active = false;
        const std::string title(text::trim(text));
        Session& shown = window.shown();
        // Spaces are trimmed before the comparison, so "  Plan " over "Plan" counts as unchanged.
        // Such an edit saves nothing and does not mark the title as the user's, but the window
        // still has to learn that editing has ended.
        if (title.empty() || title == shown.title) {
            window.notify();
            return;
        }
        // The meeting being recorded is renamed through the live title port, and none of the steps
        // below run for it.
        if (live.live_session_id() == shown.id) {
            apply_external_title(title);
            return;
        }
        const std::string id = shown.id;
        shown.title = title;
        window.set_row_title(id, title);
        if (const PersistedSession* record = edit_and_save(
                id,
                [title](PersistedSession& edited) {
                    edited.title = title;
                    // From now on ai_suggestions_for offers no extracted title for this meeting;
                    // tags are still offered.
                    edited.title_user_set = true;
                },
                "rename title")) {
            window.sync_audio_dir_if_idle(id, title, record->date);
        }
        window.resync_series_chat_after_title_change();
        window.notify();
    }
};

// Wires the controller to the real store, preferences and model backends. The preferences are
// loaded at each call of resolve_provider, so a changed model choice applies from the next job on.
// The runtime and the log are left at their defaults.
SummaryDeps SummaryDeps::standard() {
    return SummaryDeps{
        .resolve_provider = [] { return llm::resolve_summary_provider(llm::model_choice(preferences::load())); },
        .make_backend = [](const llm::SummaryProvider& provider) { return llm::make_backend(provider); },
        .edit_session = db::edit_session,
        .load_owed_extractions = [] { return db::load_owed_extractions(); },
        .owed_extraction = [](const std::string& id) { return db::owed_extraction(id); },
        .settle_extraction = [](const std::string& id,
                                std::int64_t generation) { return db::settle_extraction(id, generation); },
    };
}

SummaryController::SummaryController(SummaryWindow& window, LiveTitlePort& live, SummaryDeps deps)
    : m_inner(std::make_shared<Inner>(window, live, std::move(deps))) {}

SummaryController::~SummaryController() = default;

const SummaryState& SummaryController::state() const {
    return m_inner->state;
}

SummaryState& SummaryController::fields() {
    return m_inner->state;
}

void SummaryController::spawn_products_extraction(const std::string& session_id, ExtractInputs inputs) {
    m_inner->spawn(session_id, std::move(inputs));
}

bool SummaryController::extraction_running(std::string_view session_id) const {
    auto found = m_inner->state.jobs.find(session_id);
    // Failed jobs stay in the map too, so finding an entry does not yet mean that one is running.
    return found != m_inner->state.jobs.end() && std::holds_alternative<ExtractJob::Running>(found->second.state);
}

// The entry goes at once, so later progress and results of the job no longer match and are
// ignored. The job itself stops only when it looks at its flag. A failed entry is removed the same
// way, which clears its message. The debt is not settled and the window is not notified here.
void SummaryController::cancel_extraction(std::string_view session_id) {
    auto found = m_inner->state.jobs.find(session_id);
    if (found == m_inner->state.jobs.end()) {
        return;
    }
    // Moved out before the erase, which would otherwise destroy the flag needed below.
    ExtractJob removed = std::move(found->second);
    m_inner->state.jobs.erase(found);
    if (auto* running = std::get_if<ExtractJob::Running>(&removed.state)) {
        running->cancel->store(true);
    }
}

// Only the chunk and reduce stages carry numbers: step 2 of 5 fills the text with current "2" and
// total "5". The remaining stages have a fixed text.
std::string SummaryController::extraction_progress_label(const ExtractionProgress& step) {
    using Stage = ExtractionProgress::Stage;
    auto counted = [&](std::string_view key) {
        std::string current = std::to_string(step.current);
        std::string total = std::to_string(step.total);
        return i18n::tr_with(key, {{"current", current}, {"total", total}});
    };
    switch (step.stage) {
        case Stage::Prepare:
            return i18n::tr("detail.extract_progress.prepare");
        case Stage::Direct:
            return i18n::tr("detail.extract_progress.direct");
        case Stage::Compact:
            return i18n::tr("detail.extract_progress.compact");
        case Stage::Chunk:
            return counted("detail.extract_progress.chunk");
        case Stage::Reduce:
            return counted("detail.extract_progress.reduce");
        case Stage::Final:
            return i18n::tr("detail.extract_progress.final");
        case Stage::Saving:
            return i18n::tr("detail.extract_progress.saving");
    }
    // Reached only by a value outside the enum.
    return {};
}

void SummaryController::extract_session_from_db(const std::string& session_id, const std::string& tldr_instruction) {
    m_inner->extract_from_db(session_id, tldr_instruction);
}

void SummaryController::run_owed_extractions() {
    m_inner->run_owed();
}

void SummaryController::persist_detail_summary() {
    m_inner->persist_detail_summary();
}

std::optional<AiSuggestions> SummaryController::viewed_ai_suggestions() {
    return m_inner->viewed_suggestions();
}

void SummaryController::adopt_suggested_title() {
    m_inner->adopt_title();
}

void SummaryController::adopt_ai_suggestions() {
    m_inner->adopt_all();
}

void SummaryController::dismiss_ai_suggestions() {
    m_inner->dismiss();
}

void SummaryController::apply_external_title(const std::string& title) {
    m_inner->apply_external_title(title);
}

void SummaryController::set_title_placeholder(std::string text) {
    m_inner->state.title_placeholder = std::move(text);
}

// Sets the flag that submit_title_edit requires; without this call a submit is ignored. The window
// is not notified here.
void SummaryController::begin_title_edit() {
    m_inner->state.title_edit_active = true;
}

void SummaryController::submit_title_edit(std::string_view text) {
    m_inner->submit_title_edit(text);
}

void SummaryController::discard_title_edit() {
    // Notifies only when an edit was open, so a discard that follows a submit has no effect.
    if (m_inner->state.title_edit_active) {
        m_inner->state.title_edit_active = false;
        m_inner->window.notify();
    }
}

}  // namespace halvet::summaries
