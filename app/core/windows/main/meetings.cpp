/*
 * Favourite and tag edits of a saved meeting change the loaded copies first (viewed meeting, list
 * record, list row) and then hand the store write to `run_write`. Tag edits of the live meeting go
 * to the live session through the services instead. Deletion takes two calls: a request puts a
 * dialog into the state, and the confirmation deletes from the store before it repairs the list
 * and selection. The public methods forward to a shared `Inner`, which queued jobs do not touch
 * and which the search text reply reaches through a weak pointer. Callers see changes through
 * `state()` and the redraw hook.
 */
#include "app/core/windows/main/meetings.h"

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/audio_dirs.h"
#include "app/core/store/deletion.h"
#include "app/core/store/search.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"

#include <algorithm>
#include <utility>

namespace halvet {

namespace {

constexpr std::string_view kMeetingsLogTarget = "meetings";

// The match is exact, so user text has to be normalised before it is looked up here.
bool holds(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

// The window keeps tag names only, so source and confidence are set anew: a name saved through
// here is stored as manual with confidence 1.0, whatever it was before.
std::vector<PersistedTag> manual_tags(const std::vector<std::string>& names) {
    std::vector<PersistedTag> tags;
    tags.reserve(names.size());
    for (const auto& name : names) {
        tags.push_back(PersistedTag{.name = name, .source = "manual", .confidence = 1.0F});
    }
    return tags;
}

}  // namespace

// Has to be owned by a shared_ptr, because `write_then_sync` calls `weak_from_this`. The list and
// the viewed meeting are plain references and must outlive it.
struct MeetingsController::Inner : std::enable_shared_from_this<MeetingsController::Inner> {
    SessionListController& list;
    WindowSessions& viewed;
    MeetingsServices services;
    // May be null; `sink_or_process` is applied where a line is logged.
    LogSink* log;
    MeetingsState state;

    Inner(SessionListController& list_value, WindowSessions& viewed_value, MeetingsServices services_value,
          LogSink* log_value)
        : list(list_value), viewed(viewed_value), services(std::move(services_value)), log(log_value) {}

    // Static, so that background jobs can log with a captured sink and need no `Inner`.
    template <typename... Args>
    static void warn(LogSink* sink, fmt::format_string<Args...> format, Args&&... args) {
        log_to(sink_or_process(sink), LogLevel::Warn, kMeetingsLogTarget, format, std::forward<Args>(args)...);
    }

    const SessionListState& listed() const { return list.state(); }

    // Null when the meeting has no row. The pointer leads into the list's own vector, so don't
    // keep it across a call that changes the rows.
    const SessionListItem* row(std::string_view id) const {
        auto found = std::ranges::find(listed().session_rows, id, &SessionListItem::id);
        return found == listed().session_rows.end() ? nullptr : &*found;
    }

    // Guards the files of a meeting that is recording or still being closed; deletion and the
    // folder rename both ask here first.
    bool busy(std::string_view id) const {
        if (services.recording_finishing && services.recording_finishing(id)) {
            return true;
        }
        const auto live = live_meeting();
        if (live && live->id == id) {
            return true;
        }
        // A row can carry the live mark under an id other than the live meeting's: with "7"
        // recording, a row "8" marked live is busy too. Without a recording the mark alone does
        // not count.
        const auto* found = row(id);
        return live && found != nullptr && found->live;
    }

    // A hook that is not set reads as no recording.
    std::optional<LiveMeetingTags> live_meeting() const {
        return services.live_meeting ? services.live_meeting() : std::nullopt;
    }

    // The shown meeting is the live one while a recording runs and the first row (where it stands) is selected.
    const std::vector<std::string>* shown_live_tags() const {
        // Null sends the callers down the saved-meeting path, so a wrong answer here would put a
        // tag on the wrong meeting.
        const auto live = live_meeting();
        const SessionListState& shown = listed();
        if (!live || shown.session_rows.empty() || shown.session_rows.front().id != shown.selected_id) {
            return nullptr;
        }
        // Points to the live session's list, not into the local `live`, so it survives the return.
        // Callers copy the list before they retag.
        return live->tags;
    }

    void redraw() {
        if (services.redraw) {
            services.redraw();
        }
    }

    // A new name starts with a count of 1; a known one keeps its count. The library is copied and
    // replaced as a whole because the list state is read-only here.
    void add_to_library(const std::string& name) {
        const TagLibrary& library = listed().tag_library;
        if (std::ranges::find(library, name, &std::pair<std::string, std::uint32_t>::first) == library.end()) {
            TagLibrary grown = library;
            grown.emplace_back(name, 1);
            list.set_tag_library(std::move(grown));
        }
    }

    void toggle_favorite(const std::string& id) {
        bool favorite = false;
        // Flips the loaded record and keeps the result for the store. A meeting without a loaded
        // record ends here, with nothing written.
        if (!list.update_record(id, [&favorite](PersistedSession& record) {
                record.favorite = !record.favorite;
                favorite = record.favorite;
            })) {
            return;
        }
        // The job stores the resulting value instead of flipping again: two quick clicks on an
        // unmarked meeting queue true, then false. It captures copies and not `this`, as it may
        // run after the controller is gone.
        services.run_write(id, [editor = services.edit_session, id, favorite, sink = log] {
            db::edit_session_or_warn(
                editor, id, [favorite](PersistedSession& stored) { stored.favorite = favorite; }, sink_or_process(sink),
                kMeetingsLogTarget, fmt::format("toggle favorite {}", id));
        });
        redraw();
    }

    void request_delete(const std::string& id) {
        if (id.empty() || state.dialog) {
            return;
        }
        if (services.clear_pending_resume) {
            services.clear_pending_resume();
        }
        // The full record goes before the dialog opens, even if the user then cancels or the
        // deletion is refused.
        if (viewed.viewed.id == id) {
            close_full_record();
        }
        // The refusal uses the same dialog slot with another kind, which `confirm_delete` ignores;
        // `close_dialog` is its way out.
        if (busy(id)) {
            state.dialog = MeetingDialog{
                .kind = MeetingDialog::Kind::DeleteRefused,
                .session_id = id,
                .title = i18n::tr("main.delete.live_blocked_title"),
                .body = i18n::tr("main.delete.live_blocked_notice"),
                .confirm = i18n::tr("main.error.dismiss"),
                .cancel = {},
            };
            redraw();
            return;
        }
        // A meeting that has no row takes its title from the viewed meeting.
        const auto* found = row(id);
        std::string title = found != nullptr ? found->title : viewed.viewed.title;
        state.dialog = MeetingDialog{
            .kind = MeetingDialog::Kind::ConfirmDelete,
            .session_id = id,
            .title = i18n::tr("main.delete.confirm_title"),
            .body = i18n::tr_with("main.delete.confirm_body", {{"title", title}}),
            .confirm = i18n::tr("main.delete.confirm_ok"),
            .cancel = i18n::tr("main.delete.confirm_cancel"),
        };
        redraw();
    }

    void close_full_record() {
        if (services.close_full_record) {
            services.close_full_record();
        }
    }

    void reset_assistant() {
        if (services.close_assistant) {
            services.close_assistant();
        }
        if (services.reset_chat) {
            services.reset_chat();
        }
    }

    void confirm_delete() {
        // Without an open confirmation there is nothing to delete, so a second click on the button
        // has no effect.
        if (!state.dialog || state.dialog->kind != MeetingDialog::Kind::ConfirmDelete) {
            return;
        }
        // Takes the id and empties the dialog in one step, so each way out below leaves it closed.
        std::string id = std::exchange(state.dialog, std::nullopt)->session_id;
        // The meeting may have gone live (or ended and be finishing) while the dialog was open.
        if (busy(id)) {
            services.notify_error(i18n::tr("main.delete.live_blocked_notice"));
            redraw();
            return;
        }
        // A reference to the list's rows: the check after the removal relies on seeing the
        // shortened list through it.
        const auto& rows = listed().session_rows;
        auto at = std::ranges::find(rows, id, &SessionListItem::id);
        // Has to be read before `remove_row`, after which the place is lost. A meeting without a
        // row counts as 0.
        std::size_t position = at == rows.end() ? 0 : static_cast<std::size_t>(at - rows.begin());
        // The store goes first. If it fails, the record, row and selection are still in place and
        // the user only sees the error.
        if (auto deleted = services.delete_session(id); !deleted) {
            warn(log, "delete session {}: {}", id, deleted.error());
            services.notify_error(i18n::tr_with("main.delete.failed", {{"err", deleted.error()}}));
            redraw();
            return;
        }
        list.remove_record(id);
        list.remove_row(id);
        services.remove_cached_audio(id);
        services.cancel_extraction(id);
        // The deleted meeting was on show, so its turns, peaks and assistant conversation go too
        // and don't linger beside the next selection.
        if (viewed.viewed.id == id) {
            close_full_record();
            viewed.viewed_extra.turns.clear();
            viewed.viewed_peaks.clear();
            reset_assistant();
        }
        // Read again because the deletion can change which tags are in use; a failed read leaves
        // the library empty.
        auto library = services.load_tag_library();
        list.set_tag_library(library ? std::move(*library) : TagLibrary{});
        // The row that moves into the gap is selected, or the new last one. From a, b, c, d,
        // deleting c (position 2) selects d, now at 2; deleting d (position 3) gives min(3, 2) =
        // 2, which is c. The empty check also keeps `size() - 1` from wrapping.
        if (!rows.empty()) {
            services.select_row(rows[std::min(position, rows.size() - 1)].id);
            return;
        }
        // That was the last row: the selection is cleared before the window falls back to its view
        // of nothing stored.
        list.clear_selection();
        if (services.show_latest_saved) {
            services.show_latest_saved();
        }
        if (services.close_assistant) {
            services.close_assistant();
        }
        redraw();
    }

    // A request for a busy meeting is dropped, not queued, so the caller has to ask again once it
    // is idle.
    void sync_audio_dir_if_idle(std::string_view id, std::string_view title, std::string_view date) {
        if (!busy(id)) {
            services.sync_audio_dir(id, title, date);
        }
    }

    // Takes its arguments by value because the coroutine outlives the call that started it.
    static entity::Task await_search_text(std::weak_ptr<Inner> weak, std::string id,
                                          entity::ReplyReceiver<Result<std::string>> receiver) {
        auto reply = co_await std::move(receiver);
        // Either no reply came or the read failed; the loaded search text then stays as it was.
        if (!reply || !*reply) {
            co_return;
        }
        // Locked only after the wait. A strong pointer held across it would keep `Inner` alive
        // past the controller, with references that may be gone.
        if (auto inner = weak.lock()) {
            inner->apply_synced_search_text(id, std::move(**reply));
        }
    }

    // Write and read share one job, so no other job of the same meeting can come between them in
    // its write order.
    void write_then_sync(const std::string& id, std::move_only_function<void()> write) {
        auto [sender, receiver] = entity::reply_channel<Result<std::string>>();
        services.run_write(
            id, [write = std::move(write), read = services.get_search_text, id, sender = std::move(sender)]() mutable {
                write();
                // Read back whatever is stored, also after a failed write.
                sender.send(read(id));
            });
        await_search_text(weak_from_this(), id, std::move(receiver)).detach();
    }

    // The record takes the new text before the search hits are refreshed. Both reloads run even if
    // no record is loaded under the id.
    void apply_synced_search_text(const std::string& id, std::string text) {
        list.update_record(id, [&text](PersistedSession& record) { record.search_text = std::move(text); });
        services.reload_speaker_names();
        services.refresh_search_hits();
    }

    // Copies the viewed meeting's tags whatever id is given, so `id` should be that of the viewed
    // meeting.
    void sync_list_row_tags(const std::string& id) {
        list.update_row(id, [this](SessionListItem& row) { row.tags = viewed.viewed.tags; });
    }

    void save_shown_tags(const std::string& id) {
        // The tag list is built now, not when the job runs, so each save carries the complete list
        // as of its own edit and the last one queued wins.
        write_then_sync(id,
                        [save = services.save_session_tags, id, tags = manual_tags(viewed.viewed.tags), sink = log] {
                            if (auto saved = save(id, tags); !saved) {
                                warn(sink, "save tags {}: {}", id, saved.error());
                            }
                        });
    }

    void submit_tag() {
        // Enter closes the field, and the focus loss that follows may submit again; the closed
        // flag turns that second call into nothing.
        if (!state.tag_field_open) {
            return;
        }
        std::string name = db::normalize_tag_name(state.tag_field_text);
        state.tag_field_open = false;
        state.tag_field_text.clear();
        if (name.empty()) {
            redraw();
            return;
        }
        // The live list is copied, extended and handed back. The snapshot is persisted after the
        // retag so that it can include the new tag.
        if (const auto* live_tags = shown_live_tags()) {
            if (!holds(*live_tags, name)) {
                std::vector<std::string> tags = *live_tags;
                tags.push_back(name);
                services.retag_live_meeting(std::move(tags));
                services.persist_live_snapshot();
            }
        } else if (!holds(viewed.viewed.tags, name)) {
            // The viewed tags change first, since the row sync and the save below both read them.
            std::string id = viewed.viewed.id;
            viewed.viewed.tags.push_back(name);
            list.update_record(id, [&name](PersistedSession& record) { record.tags.push_back(name); });
            sync_list_row_tags(id);
            save_shown_tags(id);
        }
        // Reached for a tag the meeting already had as well; a name the library knows is left
        // alone.
        add_to_library(name);
        redraw();
    }

    // Expects the name as it is shown, since it is not normalised here. The tag library is not
    // changed by a removal.
    void remove_tag(const std::string& name) {
        if (const auto* live_tags = shown_live_tags()) {
            if (holds(*live_tags, name)) {
                std::vector<std::string> tags = *live_tags;
                tags.erase(std::ranges::find(tags, name));
                services.retag_live_meeting(std::move(tags));
                services.persist_live_snapshot();
                redraw();
            }
            return;
        }
        auto found = std::ranges::find(viewed.viewed.tags, name);
        if (found == viewed.viewed.tags.end()) {
            return;
        }
        std::string id = viewed.viewed.id;
        viewed.viewed.tags.erase(found);
        list.update_record(id, [&name](PersistedSession& record) { std::erase(record.tags, name); });
        sync_list_row_tags(id);
        save_shown_tags(id);
        redraw();
    }

    // Names are compared and added in normal form: the store keeps one link per normal form, so "#Sales" next to
    // "Sales" would show twice in the window but once in the store.
    void adopt_tags(const std::vector<std::string>& names) {
        std::string id = viewed.viewed.id;
        // Starts from the stored tags and not the shown names, so that tags already there keep
        // their source and confidence when the list is saved.
        auto loaded = services.load_session_tags(id);
        std::vector<PersistedTag> combined = loaded ? std::move(*loaded) : std::vector<PersistedTag>{};
        std::vector<std::string> adopted;
        for (const auto& given : names) {
            std::string name = db::normalize_tag_name(given);
            if (name.empty()) {
                continue;
            }
            // `combined` grows inside the loop, so repeats within `names` are caught too: with
            // nothing stored, "Sales" given twice is added once.
            bool present = std::ranges::any_of(
                combined, [&](const PersistedTag& tag) { return db::normalize_tag_name(tag.name) == name; });
            if (present) {
                continue;
            }
            combined.push_back(PersistedTag{.name = name, .source = "manual", .confidence = 1.0F});
            adopted.push_back(name);
        }
        if (adopted.empty()) {
            return;
        }
        // Stored names first, then the adopted ones. The window takes this full list, so it
        // matches what the job saves. It must be filled before `combined` is moved into the job.
        std::vector<std::string> all;
        for (const auto& tag : combined) {
            all.push_back(tag.name);
        }
        viewed.viewed.tags = all;
        list.update_record(id, [&all](PersistedSession& record) { record.tags = all; });
        sync_list_row_tags(id);
        for (const auto& name : adopted) {
            add_to_library(name);
        }
        write_then_sync(id, [save = services.save_session_tags, id, combined = std::move(combined), sink = log] {
            if (auto saved = save(id, combined); !saved) {
                warn(sink, "adopt tags {}: {}", id, saved.error());
            }
        });
        redraw();
    }
};

// Overwrites the store operations and `run_write` even if `window` had set them; its other hooks
// pass through unchanged.
MeetingsServices MeetingsServices::standard(MeetingsServices window) {
    MeetingsServices services = std::move(window);
    services.run_write = [](const std::string& id, std::move_only_function<void()> job) {
        // The receiver is not awaited: each job reports its own outcome.
        (void)db::session_writes().submit(id, [job = std::move(job)]() mutable {
            job();
            return true;
        });
    };
    services.edit_session = db::edit_session;
    services.save_session_tags = [](std::string_view id, const std::vector<PersistedTag>& tags) {
        return db::save_session_tags(id, tags);
    };
    services.load_session_tags = [](std::string_view id) { return db::load_session_tags(id); };
    services.get_search_text = [](std::string_view id) { return db::get_search_text(id); };
    services.load_tag_library = [] { return db::load_tag_library(); };
    services.delete_session = [](std::string_view id) { return db::delete_session_with_audio_scope(id, true); };
    services.sync_audio_dir = [](std::string_view id, std::string_view title, std::string_view date) {
        db::sync_audio_dir_name(id, title, date);
    };
    return services;
}

// A shared_ptr and not a unique one, because the search text task needs a weak pointer to `Inner`.
MeetingsController::MeetingsController(SessionListController& list, WindowSessions& viewed, MeetingsServices services,
                                       LogSink* log)
    : m_inner(std::make_shared<Inner>(list, viewed, std::move(services), log)) {}

// Queued writes still run after this, as they hold their own copies; a search text reply that
// arrives later finds the weak pointer expired.
MeetingsController::~MeetingsController() = default;

const MeetingsState& MeetingsController::state() const {
    return m_inner->state;
}

// Clears what an earlier `close_tag_field` left behind, so old text cannot be submitted.
void MeetingsController::open_tag_field() {
    m_inner->state.tag_field_open = true;
    m_inner->state.tag_field_text.clear();
}

// Keeps the text, but `submit_tag` ignores a closed field.
void MeetingsController::close_tag_field() {
    m_inner->state.tag_field_open = false;
}

void MeetingsController::set_tag_field_placeholder(std::string text) {
    m_inner->state.tag_field_placeholder = std::move(text);
}

void MeetingsController::set_tag_field_text(std::string text) {
    m_inner->state.tag_field_text = std::move(text);
}

void MeetingsController::toggle_favorite(const std::string& session_id) {
    m_inner->toggle_favorite(session_id);
}

void MeetingsController::request_delete_session(const std::string& session_id) {
    m_inner->request_delete(session_id);
}

void MeetingsController::confirm_delete() {
    m_inner->confirm_delete();
}

// Serves both kinds of dialog and deletes nothing.
void MeetingsController::close_dialog() {
    m_inner->state.dialog.reset();
    m_inner->redraw();
}

bool MeetingsController::meeting_busy(std::string_view session_id) const {
    return m_inner->busy(session_id);
}

void MeetingsController::sync_audio_dir_if_idle(std::string_view session_id, std::string_view title,
                                                std::string_view date) {
    m_inner->sync_audio_dir_if_idle(session_id, title, date);
}

// `write` runs later as a queued job, so it must own the data it uses and stay off window state.
void MeetingsController::write_then_sync_search_text(const std::string& session_id,
                                                     std::move_only_function<void()> write) {
    m_inner->write_then_sync(session_id, std::move(write));
}

void MeetingsController::apply_synced_search_text(const std::string& session_id, std::string text) {
    m_inner->apply_synced_search_text(session_id, std::move(text));
}

void MeetingsController::submit_tag() {
    m_inner->submit_tag();
}

void MeetingsController::remove_tag(const std::string& name) {
    m_inner->remove_tag(name);
}

void MeetingsController::adopt_tags_for_viewed(const std::vector<std::string>& names) {
    m_inner->adopt_tags(names);
}

void MeetingsController::sync_list_row_tags(const std::string& session_id) {
    m_inner->sync_list_row_tags(session_id);
}

}  // namespace halvet
