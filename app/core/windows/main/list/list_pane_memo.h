// The session list pane's header, entries and footer kept between frames. The window re-syncs its views 20 times a
// second while a meeting is live, and building an entry for every row is the cost: they are built again only when
// what they are made of changed (the rows, the records' fields they show, the groups, the selection, the filter, the
// search and its hits, the live meeting's facts, the language). When only the live row's recorded time moved, that
// row alone takes the new time. Each entry carries a stamp that moves only when its own content changed, so the pane
// can hold keys and stamps instead of a second copy of the entries.
//
//   ListPaneMemo memo;
//   const ListPane& pane = memo.pane(in, live_elapsed, header_and_footer);   // in: as list::list_entries takes it
//   if (pane.revision != shown) { ...bind... }
//
// Thread rule: UI thread only (labels in the current UI locale).
#pragma once

#include "app/core/windows/main/list/list_entries.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

class ListPaneMemo {
public:
    // The header and footer as the pane shows them for `in`: built only when the entries are.
    using Chrome = std::function<std::pair<ListHeader, std::vector<FooterChip>>()>;

    const ListPane& pane(const ListEntryInputs& in, std::chrono::nanoseconds live_elapsed, const Chrome& chrome);

private:
    struct Key {
        // Fingerprints of the records' fields the pane reads and of the rows, rather than copies of thousands.
        std::uint64_t records = 0;
        std::uint64_t rows = 0;
        ListBuckets buckets;
        std::optional<std::string> selected_id;
        TagLibrary tag_library;
        RailFilter rail_filter = RailFilter::All;
        bool show_completed_todos = false;
        std::string search_text;
        std::map<std::string, SessionHits> hits;
        std::string hits_query;
        bool listening = false;
        bool paused = false;
        std::vector<std::string> live_tags;
        std::vector<std::string> extracting;  // ids, in row order
        std::optional<std::string> tour_demo_id;
        std::string locale;
    };

    // Whether `in` reads as the kept key, without copying it.
    bool same_inputs(const ListEntryInputs& in) const;
    Key key_of(const ListEntryInputs& in) const;
    // The stamps of freshly built entries: an entry equal to the one its key had keeps that stamp.
    std::vector<std::uint64_t> restamp(const std::vector<ListEntry>& entries);

    std::optional<Key> m_key;
    std::vector<std::string> m_extracting;  // this frame's, kept to spare an allocation each frame
    std::string m_elapsed;                  // the live row's recorded time as shown
    std::uint64_t m_last_stamp = 0;
    ListPane m_pane;
};

}  // namespace halvet
