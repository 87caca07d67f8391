/*
 * Keeps the last built pane and decides on each call whether it can be returned as it is. pane
 * first records which rows are being extracted, then compares the inputs with the kept key. On a
 * match it at most refreshes the recorded time; otherwise it takes a new key, rebuilds the entries
 * and restamps them against the old ones. The revision and the stamp counter only grow, so a
 * caller can compare numbers instead of contents.
 */
#include "app/core/windows/main/list/list_pane_memo.h"

#include "app/core/i18n/i18n.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace halvet {

namespace {

// Used in place of null pointers, so null and empty inputs compare as equal. As named objects they
// also let the conditional expressions below yield references, with no temporary copy.
const std::vector<std::string> kNoLiveTags;
const std::map<std::string, SessionHits> kNoHits;

// A 64-bit fingerprint of a sequence of values; each text is framed by its length.
class Fingerprint {
public:
    // std::hash promises equal results only within one run of the program, so these values must
    // not be stored on disk.
    Fingerprint& add(std::string_view text) {
        mix(std::hash<std::string_view>{}(text));
        return mix(text.size());
    }
    Fingerprint& add(const std::vector<std::string>& texts) {
        // Mixing the count first keeps neighbouring lists apart: {a, b} then {c} differs from {a}
        // then {b, c}.
        mix(texts.size());
        for (const std::string& text : texts) {
            add(text);
        }
        return *this;
    }
    // The old state feeds each step, so the same values in another order give another result.
    Fingerprint& mix(std::uint64_t value) {
        // splitmix64's finaliser over the running state and the value.
        std::uint64_t z = m_state ^ (value + 0x9E3779B97F4A7C15ULL + (m_state << 6) + (m_state >> 2));
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        m_state = z ^ (z >> 31);
        return *this;
    }
    std::uint64_t value() const { return m_state; }

private:
    std::uint64_t m_state = 0;
};

// list_entries and tag_footer read these fields of a record and no other.
std::uint64_t records_print(const std::vector<PersistedSession>& records) {
    Fingerprint print;
    print.mix(records.size());
    for (const PersistedSession& record : records) {
        print.add(record.id).mix(record.favorite ? 1 : 0).add(record.tags).mix(record.products.actions.size());
        for (const ProductAction& action : record.products.actions) {
            print.add(action.text).add(action.who).add(action.due).mix(action.done ? 1 : 0);
        }
    }
    return print.value();
}

// Every field of every row.
std::uint64_t rows_print(const std::vector<SessionListItem>& rows) {
    // The cost is mixed by its exact bits, because converting it to an integer would make 0.25 and
    // 0.75 look the same. Pinned and live share one value as bits 1 and 2, so a row that is both
    // adds 3.
    Fingerprint print;
    print.mix(rows.size());
    for (const SessionListItem& row : rows) {
        print.add(row.tags)
            .add(row.id)
            .add(row.title)
            .add(row.date_label)
            .add(row.date)
            .add(row.start)
            .add(row.duration_label)
            .add(row.mode_label)
            .add(row.snippet)
            .mix(row.speaker_count)
            .mix(std::bit_cast<std::uint32_t>(row.cost_usd))
            .mix((row.pinned ? 1U : 0U) | (row.live ? 2U : 0U));
    }
    return print.value();
}

}  // namespace

// Compares field by field against the kept key instead of building a key each frame: every field `key_of` keeps
// must be compared here, and the memo's test has a row for each.
bool ListPaneMemo::same_inputs(const ListEntryInputs& in) const {
    // Needs a kept key, non-null list and buckets, and m_extracting already filled for this frame.
    // The two fingerprints walk all rows and records, so they come last, where an earlier mismatch
    // skips them. The recorded time is left out on purpose: pane handles it without a rebuild.
    const Key& key = *m_key;
    const SessionListState& list = *in.list;
    return key.listening == in.listening && key.paused == in.paused && key.rail_filter == list.rail_filter &&
           key.show_completed_todos == list.show_completed_todos && key.selected_id == list.selected_id &&
           key.search_text == in.search_text && key.hits_query == in.hits_query &&
           key.tour_demo_id == in.tour_demo_id && key.locale == i18n::current_locale_code() &&
           key.extracting == m_extracting && key.live_tags == (in.live_tags ? *in.live_tags : kNoLiveTags) &&
           key.tag_library == list.tag_library && key.buckets == *in.buckets &&
           key.hits == (in.hits ? *in.hits : kNoHits) && key.rows == rows_print(list.session_rows) &&
           key.records == records_print(list.stored_sessions);
}

// Views are copied into owned strings because the key outlives the call. Extraction is taken from
// m_extracting, so pane must refill that first.
ListPaneMemo::Key ListPaneMemo::key_of(const ListEntryInputs& in) const {
    const SessionListState& list = *in.list;
    Key key{.records = records_print(list.stored_sessions),
            .rows = rows_print(list.session_rows),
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
    return key;
}

// Must run while m_pane still holds the previous entries and stamps, as the map's keys point into
// them. Lookup is by key, so an entry that only moved keeps its stamp. If a had 3, b had 5 and the
// last stamp was 9, then a changed b and a new c get 10 and 11 while a keeps 3.
std::vector<std::uint64_t> ListPaneMemo::restamp(const std::vector<ListEntry>& entries) {
    std::unordered_map<std::string_view, std::size_t> before;
    before.reserve(m_pane.entries.size());
    for (std::size_t i = 0; i < m_pane.entries.size(); ++i) {
        before.try_emplace(m_pane.entries[i].key, i);
    }
    std::vector<std::uint64_t> stamps;
    stamps.reserve(entries.size());
    for (const ListEntry& entry : entries) {
        const auto found = before.find(entry.key);
        const bool same = found != before.end() && m_pane.entries[found->second] == entry;
        stamps.push_back(same ? m_pane.stamps[found->second] : ++m_last_stamp);
    }
    return stamps;
}

const ListPane& ListPaneMemo::pane(const ListEntryInputs& in, std::chrono::nanoseconds live_elapsed,
                                   const Chrome& chrome) {
    if (in.list == nullptr || in.buckets == nullptr) {
        // Dropping the key forces a full build once the inputs return. The stamp counter is not
        // reset, so entries built then get stamps not used before.
        m_key.reset();
        m_pane = ListPane{.revision = m_pane.revision + 1};
        return m_pane;
    }
    m_extracting.clear();
    if (in.extracting) {
        // A callback cannot be compared with an earlier one, so its answers are collected for each
        // row and the resulting ids are compared instead.
        for (const SessionListItem& row : in.list->session_rows) {
            if (in.extracting(row.id)) {
                m_extracting.push_back(row.id);
            }
        }
    }
    // The text changes once a second at most, so calls within the same second leave the revision
    // alone. When not listening it is empty.
    const std::string elapsed = in.listening ? list::elapsed_label(live_elapsed) : std::string();
    if (m_key && same_inputs(in)) {
        if (elapsed != m_elapsed) {
            // Only the recorded time moved: the live row takes it, every other entry stays.
            m_elapsed = elapsed;
            for (std::size_t i = 0; i < m_pane.entries.size(); ++i) {
                if (auto* row = std::get_if<ListRow>(&m_pane.entries[i].content);
                    row != nullptr && row->live_recording) {
                    row->elapsed = elapsed;
                    m_pane.stamps[i] = ++m_last_stamp;
                }
            }
            ++m_pane.revision;
        }
        return m_pane;
    }
    m_key = key_of(in);
    m_elapsed = elapsed;
    // The callback runs only on this path, so whatever its header and footer depend on must be
    // covered by the key, or they would go stale.
    auto [header, footer] = chrome();
    std::vector<ListEntry> entries = list::list_entries(in, live_elapsed);
    std::vector<std::uint64_t> stamps = restamp(entries);
    m_pane = ListPane{.header = std::move(header),
                      .entries = std::move(entries),
                      .footer = std::move(footer),
                      .revision = m_pane.revision + 1,
                      .stamps = std::move(stamps)};
    return m_pane;
}

}  // namespace halvet
