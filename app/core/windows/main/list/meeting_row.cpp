/*
 * Builds the list's row for a meeting; the overloads for stored records and for the live meeting
 * all pass through the first one, so a field set there reaches every kind of row.
 */
#include "app/core/windows/main/list/meeting_row.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/session_mode_names.h"

namespace halvet::list {

SessionListItem meeting_row(const ListedSession& meeting, std::string_view locale) {
    SessionListItem item;
    item.tags = meeting.tags;
    item.id = meeting.id;
    item.title = meeting.title;
    // The label is formatted for the locale while the date itself is kept beside it unformatted,
    // so rows must be rebuilt when the language changes.
    item.date_label = i18n::format_md(meeting.date, locale);
    item.date = meeting.date;
    item.start = meeting.start;
    item.duration_label = model::duration_label(meeting.duration_min);
    item.mode_label = mode_label(meeting.mode, locale);
    item.snippet = meeting.snippet;
    item.speaker_count = meeting.speaker_count;
    item.cost_usd = meeting.cost_usd;
    item.pinned = meeting.pinned;
    item.live = false;
    return item;
}

SessionListItem meeting_row(const PersistedSession& record, std::string_view locale) {
    return meeting_row(ListedSession::of(record), locale);
}

SessionListItem meeting_row_now(const PersistedSession& record) {
    return meeting_row(record, i18n::current_locale_code());
}

SessionListItem live_meeting_row_now(const ListedSession& meeting) {
    SessionListItem item = meeting_row(meeting, i18n::current_locale_code());
    // Set afterwards because the shared builder marks its rows as not live.
    item.live = true;
    return item;
}

}  // namespace halvet::list
