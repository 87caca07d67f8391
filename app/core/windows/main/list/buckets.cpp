/*
 * Decides which session rows show and sorts their ids into date groups. A row has to pass the rail
 * filter and then the matcher; its group then comes from the live state, the pin or its date, and
 * ids are appended in row order. Both checks share one index of the stored records, which has to
 * be built before them. The flat order and the child positions are read from the finished buckets.
 */
#include "app/core/windows/main/list/buckets.h"

#include "app/core/windows/main/list/live_haystack.h"
#include "base/text.h"

#include <algorithm>

namespace halvet::list {

namespace {

const PersistedSession* find_record(const RecordIndex& index, std::string_view id) {
    const auto found = index.find(id);
    return found != index.end() ? found->second : nullptr;
}

// Returns a reference into `in.live` or `row`, so it must not outlive either. A live row without
// live data falls back to its own tags.
const std::vector<std::string>& row_tags(const ListInputs& in, const SessionListItem& row) {
    return row.live && in.live != nullptr ? in.live->tags : row.tags;
}

std::vector<std::string> stored_speaker_names(const ListInputs& in, const std::string& id) {
    std::vector<std::string> names;
    if (in.speaker_names == nullptr) {
        return names;
    }
    const auto found = in.speaker_names->find(id);
    if (found == in.speaker_names->end()) {
        return names;
    }
    for (const SessionParticipant& participant : found->second) {
        names.push_back(participant.name);
        // A linked person adds a second name beside the participant's own, so a query can match
        // either one; an id without an entry adds nothing.
        if (participant.person_id && in.persons != nullptr) {
            if (auto person = in.persons->find(*participant.person_id); person != in.persons->end()) {
                names.push_back(person->second);
            }
        }
    }
    return names;
}

bool has_todos(const PersistedSession& record, bool count_done) {
    return std::ranges::any_of(record.products.actions,
                               [&](const ProductAction& action) { return count_done || !action.done; });
}

}  // namespace

// Keys view the ids inside `records` and values point at its elements, so the index is valid only
// while that vector is neither changed nor destroyed.
RecordIndex index_records(const std::vector<PersistedSession>& records) {
    RecordIndex index;
    index.reserve(records.size());
    for (const PersistedSession& record : records) {
        index.try_emplace(record.id, &record);
    }
    return index;
}

bool passes_rail_filter(const ListInputs& in, const RecordIndex& index, const SessionListItem& row) {
    switch (in.rail_filter) {
        case RailFilter::All:
            return true;
        case RailFilter::Pinned:
            return row.pinned;
        case RailFilter::Starred: {
            // The live row is treated as having no record, so this filter hides it even if a
            // record with its id exists.
            const PersistedSession* record = row.live ? nullptr : find_record(index, row.id);
            return record != nullptr && record->favorite;
        }
        case RailFilter::Calendar:
            // Compares dates as text, which agrees with calendar order because the fields are
            // zero-padded and run from year to day. Days 20514 to 20520 admit "2026-03-02" through
            // "2026-03-08", both ends included.
            return calendar::format_date(calendar::civil_from_days(in.calendar_range.first)) <= row.date &&
                   row.date <= calendar::format_date(calendar::civil_from_days(in.calendar_range.last));
        case RailFilter::ToDos: {
            const PersistedSession* record = row.live ? nullptr : find_record(index, row.id);
            return record != nullptr && has_todos(*record, in.show_completed_todos);
        }
        case RailFilter::Untagged:
            break;
    }
    return row_tags(in, row).empty();
}

std::string live_haystack(const LiveRowData& live) {
    LiveHaystack haystack;
    return haystack.update(live);
}

bool text_terms_match(const std::vector<std::string>& terms, std::string_view haystack, std::string_view title_lower) {
    // Terms may be found in different texts, and an empty list matches. The search is
    // case-sensitive, so terms have to be lower-cased beforehand.
    return std::ranges::all_of(terms, [&](const std::string& term) {
        return haystack.find(term) != std::string_view::npos || title_lower.find(term) != std::string_view::npos;
    });
}

bool session_matches(const ListInputs& in, const RecordIndex& index, const SessionListItem& row,
                     const ParsedQuery& query, const StoredTextLookup& stored_text) {
    if (query.tags.empty() && query.speakers.empty() && query.terms.empty()) {
        return true;
    }
    const bool live = row.live && in.live != nullptr;
    const std::vector<std::string> names = live ? in.live->speaker_names : stored_speaker_names(in, row.id);
    // Without text terms the haystack cannot matter, so the cost of building or fetching it is
    // skipped.
    if (query.terms.empty()) {
        return matches_parsed(query, row_tags(in, row), names, {}, {});
    }
    // The live haystack already contains the title, so the separate title argument stays empty.
    if (live) {
        if (in.live_text != nullptr) {
            return matches_parsed(query, row_tags(in, row), names, *in.live_text, {});
        }
        return matches_parsed(query, row_tags(in, row), names, live_haystack(*in.live), {});
    }
    const bool stored = find_record(index, row.id) != nullptr;
    // Testing `stored_text` first matters because calling an empty std::function throws. A row
    // without a record can still match by its title.
    const std::string_view haystack = stored && stored_text ? stored_text(row.id) : std::string_view();
    return matches_parsed(query, row_tags(in, row), names, haystack, text::to_lower(row.title));
}

std::optional<DateGroup> session_bucket(const ListInputs& in, const RecordIndex& index, const SessionListItem& row,
                                        bool pinned_group, const RowMatcher& matches) {
    if (!passes_rail_filter(in, index, row) || !matches(row)) {
        return std::nullopt;
    }
    // Comes before the pin and the date, so a meeting being recorded stays under Today even when
    // it is pinned or its date is already yesterday's.
    if (row.live && in.listening) {
        return DateGroup::Today;
    }
    if (pinned_group && row.pinned) {
        return DateGroup::Pinned;
    }
    return date_group(row.date, in.bounds);
}

ListBuckets visible_buckets(const ListInputs& in, const RecordIndex& index, const RowMatcher& matches) {
    ListBuckets buckets;
    if (in.rows == nullptr) {
        return buckets;
    }
    // Under the Pinned filter every shown row is pinned and would land in one group, so the rows
    // are spread over the date groups instead.
    const bool pinned_group = in.rail_filter != RailFilter::Pinned;
    for (const SessionListItem& row : *in.rows) {
        if (auto group = session_bucket(in, index, row, pinned_group, matches)) {
            buckets[static_cast<std::size_t>(*group)].push_back(row.id);
        }
    }
    return buckets;
}

ListBuckets visible_buckets(const ListInputs& in, const ParsedQuery& query, const StoredTextLookup& stored_text) {
    const RecordIndex index = in.records != nullptr ? index_records(*in.records) : RecordIndex{};
    return visible_buckets(
        in, index, [&](const SessionListItem& row) { return session_matches(in, index, row, query, stored_text); });
}

std::vector<std::string> visible_order(const ListBuckets& buckets) {
    std::vector<std::string> order;
    for (const auto& group : buckets) {
        order.insert(order.end(), group.begin(), group.end());
    }
    return order;
}

// With groups {a}, {}, {b, c}, looking for c counts a title and a (2), skips the empty group,
// counts the next title (3) and adds c's offset 1, giving 4.
std::optional<std::size_t> flat_row_position(const ListBuckets& buckets, std::string_view id) {
    std::size_t position = 0;
    for (const auto& group : buckets) {
        if (group.empty()) {
            continue;
        }
        ++position;  // the group's title
        if (auto found = std::ranges::find(group, id); found != group.end()) {
            return position + static_cast<std::size_t>(found - group.begin());
        }
        position += group.size();
    }
    return std::nullopt;
}

}  // namespace halvet::list
