#include "app/core/windows/main/list/list_pane_memo.h"

#include "app/core/i18n/i18n.h"

#include <algorithm>
#include <utility>

namespace halvet {

namespace {

const std::vector<std::string> kNoLiveTags;
const std::map<std::string, SessionHits> kNoHits;

bool same_record_facts(const std::vector<PersistedSession>& records, const auto& facts) {
    return std::ranges::equal(records, facts, [](const PersistedSession& record, const auto& fact) {
        return record.id == fact.id && record.favorite == fact.favorite && record.tags == fact.tags &&
               record.products.actions == fact.actions;
    });
}

}  // namespace

// Compares field by field against the kept key instead of building a key each frame: every field `key_of` keeps
// must be compared here, and the memo's test has a row for each.
bool ListPaneMemo::same_inputs(const ListEntryInputs& in) const {
    const Key& key = *m_key;
    const SessionListState& list = *in.list;
    return key.listening == in.listening && key.paused == in.paused && key.rail_filter == list.rail_filter &&
           key.show_completed_todos == list.show_completed_todos && key.selected_id == list.selected_id &&
           key.search_text == in.search_text && key.hits_query == in.hits_query &&
           key.tour_demo_id == in.tour_demo_id && key.locale == i18n::current_locale_code() &&
           key.extracting == m_extracting && key.live_tags == (in.live_tags ? *in.live_tags : kNoLiveTags) &&
           key.tag_library == list.tag_library && key.buckets == *in.buckets && key.rows == list.session_rows &&
           key.hits == (in.hits ? *in.hits : kNoHits) && same_record_facts(list.stored_sessions, key.records);
}

ListPaneMemo::Key ListPaneMemo::key_of(const ListEntryInputs& in) const {
    const SessionListState& list = *in.list;
    Key key{.rows = list.session_rows,
            .buckets = *in.buckets,
            .selected_id = list.selected_id,
            .tag_library = list.tag_library,
            .rail_filter = list.rail_filter,
            .show_completed_todos = list.show_completed_todos,
            .search_text = std::string(in.search_text),
            .hits = in.hits ? *in.hits : kNoHits,
            .hits_query = std::string(in.hits_query),
            .listening = in.listening,
            .paused = in.paused,
            .live_tags = in.live_tags ? *in.live_tags : kNoLiveTags,
            .extracting = m_extracting,
            .tour_demo_id = in.tour_demo_id,
            .locale = std::string(i18n::current_locale_code())};
    key.records.reserve(list.stored_sessions.size());
    for (const PersistedSession& record : list.stored_sessions) {
        key.records.push_back(
            {.id = record.id, .favorite = record.favorite, .tags = record.tags, .actions = record.products.actions});
    }
    return key;
}

const ListPane& ListPaneMemo::pane(const ListEntryInputs& in, std::chrono::nanoseconds live_elapsed,
                                   const Chrome& chrome) {
    if (in.list == nullptr || in.buckets == nullptr) {
        m_key.reset();
        m_pane = ListPane{.revision = m_pane.revision + 1};
        return m_pane;
    }
    m_extracting.clear();
    if (in.extracting) {
        for (const SessionListItem& row : in.list->session_rows) {
            if (in.extracting(row.id)) {
                m_extracting.push_back(row.id);
            }
        }
    }
    const std::string elapsed = in.listening ? list::elapsed_label(live_elapsed) : std::string();
    if (m_key && same_inputs(in)) {
        if (elapsed != m_elapsed) {
            // Only the recorded time moved: the live row takes it, every other entry stays.
            m_elapsed = elapsed;
            for (ListEntry& entry : m_pane.entries) {
                if (auto* row = std::get_if<ListRow>(&entry.content); row != nullptr && row->live_recording) {
                    row->elapsed = elapsed;
                }
            }
            ++m_pane.revision;
        }
        return m_pane;
    }
    m_key = key_of(in);
    m_elapsed = elapsed;
    auto [header, footer] = chrome();
    m_pane = ListPane{.header = std::move(header),
                      .entries = list::list_entries(in, live_elapsed),
                      .footer = std::move(footer),
                      .revision = m_pane.revision + 1};
    return m_pane;
}

}  // namespace halvet
