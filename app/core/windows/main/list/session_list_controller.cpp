/*
 * Holds the meeting list's state and turns it, on request, into the groups of rows to show. The
 * controller's public methods pass through to a shared Inner, which owns the records, the rows,
 * the selection and two caches: a per-row match memo and the set of meetings whose stored text
 * holds the query's terms. Both caches hang on one revision counter, so a change that can alter
 * matching has to bump it before the next grouping. The text set is worked out in a background job
 * over copied values and comes back through a coroutine that holds Inner weakly. Changes made by
 * the user go to the list's copy first and then to the store as a small edit queued per meeting.
 */
#include "app/core/windows/main/list/session_list_controller.h"

#include "app/core/entity/reply.h"
#include "app/core/entity/ui_task.h"
#include "app/core/i18n/i18n.h"
#include "app/core/store/listed_meetings.h"
#include "app/core/store/search.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sessions.h"
#include "app/core/store/tags.h"
#include "app/core/windows/main/list/list_entries.h"
#include "app/core/windows/main/list/live_haystack.h"
#include "app/core/windows/main/list/meeting_row.h"
#include "base/rt/runtime.h"
#include "base/text.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace halvet {

namespace {

using TextMatches = StoredTextMatches;
using TextMatchesReady = std::move_only_function<void(const TextMatches*)>;

constexpr std::string_view kListLogTarget = "list";

template <typename... Args>
void warn(LogSink* log, fmt::format_string<Args...> format, Args&&... args) {
    log_to(sink_or_process(log), LogLevel::Warn, kListLogTarget, format, std::forward<Args>(args)...);
}

// A stored row's tag and speaker answer, kept while the row's tags and title stay as they were.
struct StoredMatch {
    std::vector<std::string> tags;
    std::string title;
    bool matches = false;
};

}  // namespace

// Takes only values and the opener, so it can run away from the thread that owns the list. No
// result means the texts could not be read, while an empty set means they were read and nothing
// matched; callers treat the two differently.
std::optional<std::unordered_set<std::string>> list::match_stored_texts(
    const ConnectionOpener& open, const std::vector<std::string>& terms,
    const std::unordered_map<std::string, std::string>& lower_titles) {
    auto conn = open();
    if (!conn) {
        return std::nullopt;
    }
    TextMatches matched;
    auto walked = db::each_search_text_on(*conn, [&](std::int64_t row_id, std::string_view text) {
        std::string id = std::to_string(row_id);
        // Titles are keyed by the row id written in decimal, so text row 42 looks up "42". A text
        // whose meeting is not among the titles is passed over, which keeps the answer within the
        // records listed when the job began.
        if (auto title = lower_titles.find(id);
            title != lower_titles.end() && list::text_terms_match(terms, text, title->second)) {
            matched.insert(std::move(id));
        }
        return true;
    });
    // A walk that failed part way gives up the matches found so far, because a partial set would
    // read as a full answer.
    if (!walked) {
        return std::nullopt;
    }
    return matched;
}

SessionListServices SessionListServices::standard() {
    SessionListServices services;
    services.open = [] { return db::open(); };
    services.load_sessions = [] { return db::load_sessions(); };
    services.load_tag_library = [] { return db::load_tag_library(); };
    services.edit_session = db::edit_session;
    // The job is move-only and is called through a non-const operator, hence the moved capture and
    // the mutable lambda. The true returned says nothing about whether the job's own work
    // succeeded.
    services.run_write = [](const std::string& id, std::move_only_function<void()> job) {
        // Each job reports its own outcome.
        (void)db::session_writes().submit(id, [job = std::move(job)]() mutable {
            job();
            return true;
        });
    };
    // Detached: nothing waits for the task to end.
    services.run_background = [](std::move_only_function<void()> job) { (void)rt::spawn_blocking(std::move(job)); };
    return services;
}

// Lives in a shared_ptr so that a text answer still on its way can hold it weakly and find out
// that the controller is gone. The owner, window and selection are plain references and have to
// outlive it.
struct SessionListController::Inner : std::enable_shared_from_this<Inner> {
    Inner(entity::Entity& owner, SessionListWindow& window, SelectionPort& selection, SessionListServices services,
          LogSink* log)
        : owner(owner), window(window), selection(selection), services(std::move(services)), log(log) {
        // One local-date read, so the shown month always holds the selected day.
        const CivilDate today = list::local_today();
        state.calendar_day = today;
        state.calendar_month = {today.year, today.month};
    }

    entity::Entity& owner;
    SessionListWindow& window;
    SelectionPort& selection;
    SessionListServices services;
    LogSink* log;
    SessionListState state;
    ListClickPort* clicks = nullptr;

    // Matching memo: valid for `memo_query` at `memo_revision`.
    std::uint64_t revision = 0;
    // Starts unequal to `revision`, so the first grouping counts as stale even though the memo's
    // query and an empty search box compare equal.
    std::uint64_t memo_revision = ~std::uint64_t{0};
    std::string memo_query;
    std::unordered_map<std::string, StoredMatch> memo;
    list::LiveHaystack live_text;  // redone part by part as the live meeting changes

    // The stored texts' answer for `text_terms` at `text_revision`; none while it is out or when it failed.
    std::vector<std::string> text_terms;
    // Starts unequal to `revision` for the same reason: a first request with no terms would
    // otherwise look already asked.
    std::uint64_t text_revision = ~std::uint64_t{0};
    // Goes up by one with each request. An answer carrying an older number belongs to a replaced
    // request and is dropped.
    std::uint64_t text_generation = 0;
    std::optional<TextMatches> text_matches;
    // Tells a failed read from one still under way, since `text_matches` is empty in both cases.
    bool text_unreadable = false;
    std::vector<TextMatchesReady> text_waiting;  // for `text_terms`

    // Points into the vector of records, so the pointer is good only until records are added,
    // removed or replaced. Null when the id is not listed, as for a live meeting that has no
    // stored record.
    PersistedSession* record(std::string_view id) {
        auto found = std::ranges::find(state.stored_sessions, id, &PersistedSession::id);
        return found != state.stored_sessions.end() ? &*found : nullptr;
    }

    // Clears nothing itself. The memo and the text answer compare their own revision with this one
    // at their next use and are redone then, so several changes in a row cost one recomputation.
    void matches_changed() { ++revision; }

    // The result borrows from the state, the window's tables and `live`, so the caller keeps
    // `live` in a variable for as long as the inputs are used.
    ListInputs inputs(const std::optional<LiveRowData>& live) const {
        return ListInputs{
            .rows = &state.session_rows,
            .records = &state.stored_sessions,
            .speaker_names = &window.speaker_names(),
            .persons = &window.person_names(),
            .live = live ? &*live : nullptr,
            .rail_filter = state.rail_filter,
            .show_completed_todos = state.show_completed_todos,
            .calendar_range = calendar_range(),
            .listening = window.listening(),
            .bounds = list::date_group_bounds(),
        };
    }

    DayRange calendar_range() const {
        return calendar::filter_range_days(state.calendar_granularity, state.calendar_day, state.calendar_month.year,
                                           state.calendar_month.month);
    }

    // Starts a background read for the terms unless one for the same terms and revision was
    // already asked for. The answer comes in through `deliver`.
    void request_text_matches(const std::vector<std::string>& terms) {
        // Covers an answer that is in, one still out and one that failed. Repeated renders
        // therefore start no second read, and a failed read is tried again only after the terms or
        // the revision change.
        if (terms == text_terms && text_revision == revision) {
            return;
        }
        // Calls waiting for the same terms at an older revision stay queued and get the newer
        // answer; those waiting for other terms would get the wrong one.
        if (terms != text_terms) {
            text_waiting.clear();
        }
        text_terms = terms;
        text_revision = revision;
        text_matches.reset();
        text_unreadable = false;
        const std::uint64_t generation = ++text_generation;
        // A lower-cased copy made here, so the job never touches the records while this thread may
        // be changing them.
        std::unordered_map<std::string, std::string> titles;
        for (const PersistedSession& record : state.stored_sessions) {
            titles.try_emplace(record.id, text::to_lower(record.title));
        }
        auto [sender, receiver] = entity::reply_channel<std::optional<TextMatches>>();
        // Every capture is a copy or is moved in, with no pointer to Inner, so the job may finish
        // after the controller has gone.
        services.run_background(
            [open = services.open, terms, titles = std::move(titles), sender = std::move(sender)]() mutable {
                sender.send(list::match_stored_texts(open, terms, titles));
            });
        deliver(weak_from_this(), std::move(receiver), generation).detach();
    }

    // Static and given a weak pointer, so that waiting for the answer neither keeps Inner alive
    // nor reaches it through a dangling `this`.
    static entity::Task deliver(std::weak_ptr<Inner> weak, entity::ReplyReceiver<std::optional<TextMatches>> receiver,
                                std::uint64_t generation) {
        // Two layers: the outer one is empty when no answer came at all, the inner one when the
        // texts could not be read.
        std::optional<std::optional<TextMatches>> answer = co_await std::move(receiver);
        auto inner = weak.lock();
        // When a newer request has replaced this one, the waiting calls are left in place for that
        // request's delivery.
        if (!answer || !inner || inner->text_generation != generation) {
            co_return;
        }
        if (!*answer) {
            warn(inner->log, "match search texts: the stored texts could not be read");
            inner->text_unreadable = true;
        } else {
            inner->text_matches = std::move(*answer);
            // The verdicts kept so far were made from titles alone. The query and revision have
            // not changed, so the memo's own check would not notice that they are out of date.
            inner->memo.clear();
        }
        // Taken out first: a waiting call may ask again.
        for (TextMatchesReady& ready : std::exchange(inner->text_waiting, {})) {
            ready(inner->text_matches ? &*inner->text_matches : nullptr);
        }
        // Looked at after the waiting calls, since one of them may have begun a new request and
        // reset the answer. After a failed read the rows stay matched by title, so there is
        // nothing to redraw.
        if (inner->text_matches) {
            inner->owner.notify();
        }
    }

    // The request comes first because it drops the calls queued for other terms and resets an
    // outdated answer; only then is it known whether `ready` can run at once, before this returns,
    // or has to wait.
    void when_text_matches(const std::vector<std::string>& terms, TextMatchesReady ready) {
        request_text_matches(terms);
        if (text_matches || text_unreadable) {
            ready(text_matches ? &*text_matches : nullptr);
            return;
        }
        text_waiting.push_back(std::move(ready));
    }

    // Splits the query in two: everything but the terms is judged by `session_matches`, and the
    // terms by the text answer. Relies on `text_matches` belonging to this query's terms, which
    // `visible_buckets` sees to by requesting them first.
    bool stored_row_matches(const ListInputs& in, const RecordIndex& index, const SessionListItem& row,
                            const ParsedQuery& query) {
        ParsedQuery without_terms = query;
        without_terms.terms.clear();
        if (!list::session_matches(in, index, row, without_terms, {})) {
            return false;
        }
        if (query.terms.empty()) {
            return true;
        }
        if (index.contains(row.id) && text_matches) {
            return text_matches->contains(row.id);
        }
        // A meeting missing from the records has no text; one whose text is still being read matches by title.
        return list::text_terms_match(query.terms, {}, text::to_lower(row.title));
    }

    // The text request precedes the row tests so that an answer for other terms is already reset
    // when `stored_row_matches` looks at it.
    ListBuckets visible_buckets() {
        const std::string query_text = window.search_query();
        const ParsedQuery query = search::parse_query(query_text);
        if (!query.terms.empty()) {
            request_text_matches(query.terms);
        }
        if (query_text != memo_query || memo_revision != revision) {
            memo.clear();
            memo_query = query_text;
            memo_revision = revision;
        }
        const std::optional<LiveRowData> live = window.live_row();
        ListInputs in = inputs(live);
        // With no live meeting the gathered text is dropped, so the next live meeting does not
        // start with the last one's. It is brought up to date only when there are terms to look
        // for.
        if (!live) {
            live_text.clear();
        } else if (!query.terms.empty()) {
            in.live_text = &live_text.update(*live);
        }
        const RecordIndex index = list::index_records(state.stored_sessions);
        return list::visible_buckets(in, index, [&](const SessionListItem& row) {
            // The live row is tested on every call because its text grows while its id, tags and
            // title may stay the same, which the memo could not tell.
            if (row.live) {
                return list::session_matches(in, index, row, query, {});
            }
            auto [entry, fresh] = memo.try_emplace(row.id);
            // A renamed or retagged row is tested again by itself, without a new revision and
            // without disturbing the other rows' entries.
            if (fresh || entry->second.tags != row.tags || entry->second.title != row.title) {
                entry->second = {row.tags, row.title, stored_row_matches(in, index, row, query)};
            }
            return entry->second.matches;
        });
    }

    // The detail view is reset even when the row is already selected, while chat scroll positions
    // are cleared only on a real change. The meeting's content follows, then the assistant's
    // threads, and the notify comes last.
    void select_row(const std::string& id) {
        const bool changed = state.selected_id != id;
        selection.reset_detail_for(id);
        if (changed) {
            selection.clear_chat_scroll_positions();
        }
        // Asked before the records, so a meeting that is live and also has a stored record shows
        // its live state.
        if (auto live = selection.live_session_copy(id)) {
            selection.show_live(std::move(*live));
            state.selected_id = id;
            if (selection.assistant_shown()) {
                selection.load_threads_for_detail();
            }
            owner.notify();
            return;
        }
        if (const PersistedSession* found = record(id)) {
            selection.show_saved(
                list::read_viewed_meeting(services.open, *found, window.person_names(), selection.priority()));
            // Comes after `show_saved`, because it projects the turns which that call put on view.
            selection.project_detail_speaker_display();
            state.selected_id = id;
            selection.select_saved_meeting_audio(id);
        } else {
            // An id that is neither live nor listed is still marked as selected, with no meeting
            // loaded for it.
            state.selected_id = id;
        }
        if (selection.assistant_shown()) {
            selection.load_threads_for_detail();
        }
        if (auto demo = selection.tour_awaited_demo_id(); demo && *demo == id) {
            selection.tour_open_demo();
        }
        owner.notify();
    }

    // Moves within the visible order only. With five rows and the second selected, +1 gives index
    // 1 + 1 = 2; from the last, 4 + 1 is clamped back to 4. When nothing visible is selected, a
    // positive step starts at the first row and any other at the last.
    void select_adjacent(std::int32_t delta) {
        const ListBuckets buckets = visible_buckets();
        const std::vector<std::string> order = list::visible_order(buckets);
        if (order.empty()) {
            return;
        }
        const auto last = static_cast<std::int64_t>(order.size()) - 1;
        std::int64_t target = delta <= 0 ? last : 0;
        if (state.selected_id) {
            if (auto at = std::ranges::find(order, *state.selected_id); at != order.end()) {
                target = std::clamp<std::int64_t>((at - order.begin()) + delta, 0, last);
            }
        }
        const std::string id = order[static_cast<std::size_t>(target)];
        // At either end the clamp gives the row already selected, and selecting it again would
        // reset and reload the detail view.
        if (state.selected_id == id) {
            return;
        }
        select_row(id);
        if (auto position = list::flat_row_position(buckets, id)) {
            state.list_scroll = ListScrollRequest{.kind = ListScrollRequest::Kind::IntoView, .position = *position};
        }
        // `select_row` has notified already, but before the scroll request was set; this one
        // announces the request.
        owner.notify();
    }

    // The selection happens whatever follows, so that the turns read below are those of the
    // clicked meeting. Without a port or search terms the click ends there.
    void hit_click(const std::string& id, std::size_t turn_index) {
        select_row(id);
        const ParsedQuery query = search::parse_query(window.search_query());
        if (clicks == nullptr || query.terms.empty()) {
            return;
        }
        const std::vector<Turn>& turns = clicks->viewed_turns();
        // Keeps the turn's start time instead of its index, to measure the hits against. An index
        // past the last turn gives no reference.
        const std::optional<std::uint32_t> reference =
            turn_index < turns.size() ? std::optional<std::uint32_t>(turns[turn_index].start_sec) : std::nullopt;
        if (!clicks->full_record_open()) {
            clicks->open_full_record();
        }
        // The turns are fetched anew after the view was opened, and only the query's first term is
        // looked for: with two terms, hits of the second are not listed.
        std::vector<TurnHit> hits =
            search::find_turn_hits_with_projection(clicks->viewed_turns(), clicks->viewed_projection(), query.terms[0]);
        if (hits.empty()) {
            return;
        }
        // The nearest index and the count are taken before `hits` is moved into the result below.
        FullRecordHits shown{.index = list::nearest_hit_index(hits, reference),
                             .capped = hits.size() == search::kMaxTurnHits};
        shown.hits = std::move(hits);
        clicks->show_full_record_hit(std::move(shown));
    }

    void footer_click(const std::string& tag, bool active) {
        if (clicks == nullptr) {
            return;
        }
        if (active) {
            clicks->clear_search();
            return;
        }
        clicks->show_list_panel();
        // The rail filter is widened so that it does not narrow the tag search.
        state.rail_filter = RailFilter::All;
        clicks->set_search_text(list::tag_search_text(tag));
        owner.notify();
    }

    // The list's copy may be older than the stored record, so only the one change is saved, onto the record as
    // stored when the write runs.
    void edit_in_order(const std::string& id, db::SessionEdit edit, std::string_view failure_line) {
        // Everything the job needs is captured by value, so it can run after the controller has
        // gone. The log is captured as a plain pointer and has to outlive the queued writes. The
        // failure line is built now and reads like "toggle pin 42".
        services.run_write(id, [editor = services.edit_session, id, edit = std::move(edit), sink = log,
                                what = fmt::format("{} {}", failure_line, id)] {
            db::edit_session_or_warn(editor, id, edit, sink_or_process(sink), kListLogTarget, what);
        });
    }

    void toggle_pin(const std::string& id) {
        PersistedSession* found = record(id);
        if (found == nullptr) {
            return;
        }
        // The new value is saved, not the act of flipping: two quick clicks queue true and then
        // false, and the store ends where the list does whatever it held before. The record, the
        // row and the shown meeting each have their own copy of the flag, so all are set.
        found->pinned = !found->pinned;
        const bool pinned = found->pinned;
        edit_in_order(
            id, [pinned](PersistedSession& stored) { stored.pinned = pinned; }, "toggle pin");
        selection.set_viewed_pinned(id, pinned);
        if (auto row = std::ranges::find(state.session_rows, id, &SessionListItem::id);
            row != state.session_rows.end()) {
            row->pinned = pinned;
        }
        owner.notify();
    }

    void toggle_action(const std::string& id, std::size_t index) {
        PersistedSession* found = record(id);
        if (found == nullptr || index >= found->products.actions.size()) {
            return;
        }
        ProductAction& action = found->products.actions[index];
        // As with pins, the edit carries the resulting value. The text goes with it as a copy,
        // because the record may have been replaced by the time the write runs.
        action.done = !action.done;
        // A to-do list replaced meanwhile may hold another to-do at this place: that one is left alone.
        edit_in_order(
            id,
            [index, text = action.text, done = action.done](PersistedSession& stored) {
                auto& actions = stored.products.actions;
                if (index < actions.size() && actions[index].text == text) {
                    actions[index].done = done;
                }
            },
            "toggle action");
        selection.toggle_viewed_action(id, index);
        owner.notify();
    }

    // A failed read leaves the present records, rows and tags untouched. An unreadable tag library
    // becomes an empty one. Speaker names are reloaded before the revision goes up and listeners
    // are told, so the next grouping sees all of the new data.
    void reload_persisted() {
        auto loaded = services.load_sessions();
        if (!loaded) {
            warn(log, "reload persisted sessions: {}", loaded.error());
            return;
        }
        replace_rows(std::move(*loaded));
        auto library = services.load_tag_library();
        state.tag_library = library ? std::move(*library) : TagLibrary{};
        window.reload_speaker_names(false);
        matches_changed();
        owner.notify();
    }

    // The window's first read: a failure leaves an empty list and the rest of the window still loads.
    void load_persisted() {
        auto loaded = services.load_sessions();
        if (!loaded) {
            warn(log, "load persisted sessions: {}", loaded.error());
        }
        replace_rows(loaded ? std::move(*loaded) : std::vector<PersistedSession>{});
        window.reload_speaker_names(true);
        auto library = services.load_tag_library();
        if (!library) {
            warn(log, "load tag library: {}", library.error());
        }
        state.tag_library = library ? std::move(*library) : TagLibrary{};
        matches_changed();
        owner.notify();
    }

    void replace_rows(std::vector<PersistedSession> stored) {
        state.stored_sessions = std::move(stored);
        // The recording meeting keeps its live row on top; its stored copy then goes with the duplicates.
        std::optional<SessionListItem> live_row;
        // Looks only at the front, which is where `put_live_row` and `relabel_rows` leave the live
        // row.
        if (window.listening() && !state.session_rows.empty() && state.session_rows.front().live) {
            live_row = std::move(state.session_rows.front());
        }
        state.session_rows.clear();
        state.session_rows.reserve(state.stored_sessions.size() + (live_row ? 1 : 0));
        if (live_row) {
            state.session_rows.push_back(std::move(*live_row));
        }
        for (const PersistedSession& record : state.stored_sessions) {
            state.session_rows.push_back(list::meeting_row_now(record));
        }
        // Still true after the move above: moving out of an optional's value leaves the optional
        // engaged.
        if (live_row) {
            dedup_rows();
        }
    }

    // The first row with an id stays. With rows 7 (live), 9 and 7 (stored), the last is dropped
    // and the live one kept, so the live row has to be in front beforehand.
    void dedup_rows() {
        std::unordered_set<std::string> seen;
        std::erase_if(state.session_rows, [&](const SessionListItem& row) { return !seen.insert(row.id).second; });
    }

    // Takes the front row as it stands, a live one included. With no rows, the selection and the
    // view are emptied together.
    void show_latest_saved() {
        if (!state.session_rows.empty()) {
            select_row(state.session_rows.front().id);
            return;
        }
        state.selected_id.reset();
        selection.show_empty();
        owner.notify();
    }
};

// The controller hands itself over while still under construction; Inner's constructor just keeps
// the reference and does not call it.
SessionListController::SessionListController(SessionListWindow& window, SelectionPort& selection,
                                             SessionListServices services, QObject* parent, LogSink* log)
    : Entity(parent), m_inner(std::make_shared<Inner>(*this, window, selection, std::move(services), log)) {}

// Lets go of Inner, after which a text answer still on its way finds its weak pointer empty and
// stops.
SessionListController::~SessionListController() = default;

const SessionListState& SessionListController::state() const {
    return m_inner->state;
}

std::optional<ListScrollRequest> SessionListController::take_list_scroll() {
    return std::exchange(m_inner->state.list_scroll, std::nullopt);
}

// Replaces a request not yet taken and does not notify; the caller brings about the redraw.
void SessionListController::scroll_to_top(std::size_t position) {
    m_inner->state.list_scroll = ListScrollRequest{.kind = ListScrollRequest::Kind::ToTop, .position = position};
}

ListBuckets SessionListController::visible_buckets() {
    return m_inner->visible_buckets();
}

// Groups the rows afresh on each call, so the position holds only for the list as it is now.
std::optional<std::size_t> SessionListController::flat_row_position(std::string_view id) {
    return list::flat_row_position(m_inner->visible_buckets(), id);
}

void SessionListController::when_text_matches(const std::vector<std::string>& terms,
                                              std::move_only_function<void(const StoredTextMatches*)> ready) {
    m_inner->when_text_matches(terms, std::move(ready));
}

void SessionListController::matches_changed() {
    m_inner->matches_changed();
}

const PersistedSession* SessionListController::find_record(std::string_view id) const {
    return m_inner->record(id);
}

// The revision stays as it is and the memo is used again under the new filter, so a stored row's
// kept match must not depend on the filter.
void SessionListController::set_rail_filter(RailFilter filter) {
    m_inner->state.rail_filter = filter;
    notify();
}

void SessionListController::set_show_completed_todos(bool shown) {
    m_inner->state.show_completed_todos = shown;
    notify();
}

// The shown month follows the day: with March shown, clicking 2 April turns the calendar to April.
void SessionListController::calendar_click_day(const CivilDate& day) {
    m_inner->state.calendar_day = day;
    m_inner->state.calendar_month = {day.year, day.month};
    notify();
}

// Moves the shown month only; the selected day stays and may then lie outside it.
void SessionListController::calendar_step_month(std::int32_t delta) {
    m_inner->state.calendar_month = calendar::step_month(m_inner->state.calendar_month, delta);
    notify();
}

void SessionListController::calendar_set_granularity(CalendarGranularity granularity) {
    m_inner->state.calendar_granularity = granularity;
    notify();
}

DayRange SessionListController::calendar_range() const {
    return m_inner->calendar_range();
}

// Marks days from all rows, including those the search or the filters hide.
CalendarGrid SessionListController::calendar_grid() const {
    std::set<std::string> dates;
    for (const SessionListItem& row : m_inner->state.session_rows) {
        dates.insert(row.date);
    }
    return calendar::month_grid(m_inner->state.calendar_month, calendar_range(), list::local_today(), dates);
}

void SessionListController::select_row(const std::string& id) {
    m_inner->select_row(id);
}

void SessionListController::select_adjacent_session(std::int32_t delta) {
    m_inner->select_adjacent(delta);
}

// Does not notify and leaves the detail view alone.
void SessionListController::mark_selected(const std::string& id) {
    m_inner->state.selected_id = id;
}

// Reads the meeting without touching the selection or the view, and takes the segmentation from
// the caller instead of from the selection port.
std::optional<ViewedMeeting> SessionListController::load_viewed_meeting(const std::string& id,
                                                                        SegmentationMode priority) const {
    const PersistedSession* found = m_inner->record(id);
    if (found == nullptr) {
        return std::nullopt;
    }
    return list::read_viewed_meeting(m_inner->services.open, *found, m_inner->window.person_names(), priority);
}

// The port is borrowed, not owned: pass null before it goes away. With none set, a hit click only
// selects and a footer click does nothing.
void SessionListController::set_click_port(ListClickPort* port) {
    m_inner->clicks = port;
}

void SessionListController::hit_click(const std::string& id, std::size_t turn_index) {
    m_inner->hit_click(id, turn_index);
}

void SessionListController::footer_click(const std::string& tag, bool active) {
    m_inner->footer_click(tag, active);
}

void SessionListController::toggle_pin(const std::string& id) {
    m_inner->toggle_pin(id);
}

void SessionListController::toggle_session_action(const std::string& id, std::size_t index) {
    m_inner->toggle_action(id, index);
}

void SessionListController::reload_persisted() {
    m_inner->reload_persisted();
}

void SessionListController::load_persisted() {
    m_inner->load_persisted();
}

void SessionListController::dedup_sessions() {
    m_inner->dedup_rows();
    notify();
}

void SessionListController::show_latest_saved() {
    m_inner->show_latest_saved();
}

// Adds the record alone: no row, no new revision and no notify.
void SessionListController::adopt_stored_record(PersistedSession record) {
    listed::insert_by_creation(m_inner->state.stored_sessions, std::move(record));
}

void SessionListController::set_tag_library(TagLibrary library) {
    m_inner->state.tag_library = std::move(library);
}

bool SessionListController::update_record(std::string_view id, const std::function<void(PersistedSession&)>& edit) {
    return listed::edit(m_inner->state.stored_sessions, id, edit);
}

// The memo notices a new title or new tags on a row, but the text answer was made with the old
// titles. During a text search a renamed meeting is therefore judged by its old title until
// `matches_changed` is called.
bool SessionListController::update_row(std::string_view id, const std::function<void(SessionListItem&)>& edit) {
    return listed::edit(m_inner->state.session_rows, id, edit);
}

void SessionListController::replace_record(const PersistedSession& record) {
    update_record(record.id, [&](PersistedSession& listed) { listed = record; });
    update_row(record.id, [&](SessionListItem& row) { row = list::meeting_row_now(record); });
}

// The row and the selection stay; they are cleared through `remove_row` and `clear_selection`.
void SessionListController::remove_record(std::string_view id) {
    std::erase_if(m_inner->state.stored_sessions, [&](const PersistedSession& r) { return r.id == id; });
}

void SessionListController::remove_row(std::string_view id) {
    std::erase_if(m_inner->state.session_rows, [&](const SessionListItem& r) { return r.id == id; });
}

void SessionListController::put_live_row(SessionListItem row) {
    listed::put_live_row(m_inner->state.session_rows, std::move(row));
}

void SessionListController::put_saved(const PersistedSession& record) {
    listed::put_saved(m_inner->state.stored_sessions, m_inner->state.session_rows, record, list::meeting_row_now);
}

void SessionListController::put_back(PersistedSession record) {
    listed::put_back(m_inner->state.stored_sessions, m_inner->state.session_rows, std::move(record),
                     list::meeting_row_now);
}

// Builds the rows in two passes, live ones first and then one per record. A row that is neither
// live nor backed by a record disappears. Does not notify.
void SessionListController::relabel_rows(const std::string& live_mode_label) {
    SessionListState& list = m_inner->state;
    std::vector<SessionListItem> rows;
    for (SessionListItem& row : list.session_rows) {
        if (row.live) {
            // Relabelled from the row's own date, since a live meeting may have no record to build
            // a row from.
            row.date_label = i18n::format_md(row.date);
            row.mode_label = live_mode_label;
            rows.push_back(std::move(row));
        }
    }
    for (const PersistedSession& record : list.stored_sessions) {
        // Looks through all rows gathered so far, so the stored copy of a live meeting is left
        // out, and so is a second record with the same id.
        if (std::ranges::none_of(rows, [&](const SessionListItem& live) { return live.id == record.id; })) {
            rows.push_back(list::meeting_row_now(record));
        }
    }
    list.session_rows = std::move(rows);
}

// Empties only the selected id, without a notify; `show_latest_saved` is the one that also empties
// the view.
void SessionListController::clear_selection() {
    m_inner->state.selected_id.reset();
}

}  // namespace halvet
