// Which rows of the session list show, and under which date group: the navigation rail's filter, the search box's
// query and the group rules, over the window's rows and stored records.
//
//   ListInputs in{.rows = &rows, .records = &records, .rail_filter = RailFilter::All, .bounds = bounds};
//   ListBuckets buckets = list::visible_buckets(in, search::parse_query(text), stored_text);
//   auto at = list::flat_row_position(buckets, "42");      // the row's child index, group titles counted
//
// Thread rule: pure functions over values; any thread.
#pragma once

#include "app/core/search/query.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/session.h"
#include "app/core/windows/main/list/calendar.h"
#include "app/core/windows/main/list/date_groups.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace halvet {

// The navigation rail's list filter.
enum class RailFilter : std::uint8_t { All = 0, Pinned = 1, Starred = 2, Calendar = 3, ToDos = 4, Untagged = 5 };

// What the live row is matched against; the title is the live meeting's own, so viewing another meeting while
// recording does not change what the live row matches.
struct LiveRowData {
    std::string title;
    std::vector<std::string> tags;
    const std::vector<Turn>* turns = nullptr;  // the set of the window's priority
    std::vector<std::string> beat_texts;
    std::vector<std::string> speaker_names;  // named entries of the speaker map
};

// Everything the grouping reads; a null pointer reads as empty.
struct ListInputs {
    const std::vector<SessionListItem>* rows = nullptr;  // newest first; the live row first while recording
    const std::vector<PersistedSession>* records = nullptr;
    const std::map<std::string, std::vector<SessionParticipant>>* speaker_names = nullptr;
    const std::map<std::int64_t, std::string>* persons = nullptr;
    const LiveRowData* live = nullptr;
    const std::string* live_text = nullptr;  // the live row's haystack when kept by the caller, else built
    RailFilter rail_filter = RailFilter::All;
    bool show_completed_todos = false;
    DayRange calendar_range;
    bool listening = false;
    DateGroupBounds bounds;
};

// Row ids per date group, in list order.
using ListBuckets = std::array<std::vector<std::string>, kDateGroupCount>;

// Stored records by id, the first of equal ids winning.
using RecordIndex = std::unordered_map<std::string_view, const PersistedSession*>;

// A stored meeting's search text by id; empty when unknown.
using StoredTextLookup = std::function<std::string_view(std::string_view session_id)>;

// Whether a row passes the search.
using RowMatcher = std::function<bool(const SessionListItem&)>;

namespace list {

RecordIndex index_records(const std::vector<PersistedSession>& records);

bool passes_rail_filter(const ListInputs& in, const RecordIndex& index, const SessionListItem& row);

// The live row's text haystack: title, tags, both texts of every turn, beats and speaker names, lower-cased.
std::string live_haystack(const LiveRowData& live);

// The row's tags and speaker names, and (only with text terms) its haystacks, against the query.
bool session_matches(const ListInputs& in, const RecordIndex& index, const SessionListItem& row,
                     const ParsedQuery& query, const StoredTextLookup& stored_text);

// Every text term inside the text or the lower-cased title.
bool text_terms_match(const std::vector<std::string>& terms, std::string_view text, std::string_view title_lower);

// The group of a row that passes (the pinned group only when `pinned_group`), none for a hidden row.
std::optional<DateGroup> session_bucket(const ListInputs& in, const RecordIndex& index, const SessionListItem& row,
                                        bool pinned_group, const RowMatcher& matches);

// The rows' groups, matching with `matches` (session_matches for the plain form, the query parsed once).
ListBuckets visible_buckets(const ListInputs& in, const RecordIndex& index, const RowMatcher& matches);
ListBuckets visible_buckets(const ListInputs& in, const ParsedQuery& query, const StoredTextLookup& stored_text);

// The groups joined in display order.
std::vector<std::string> visible_order(const ListBuckets& buckets);

// The row's child index in the scrolling list: one title per non-empty group before it and in its own group.
std::optional<std::size_t> flat_row_position(const ListBuckets& buckets, std::string_view id);

}  // namespace list

}  // namespace halvet
