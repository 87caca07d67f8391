// The session list's fields: the stored meetings and their rows, which every area of the window reads, the
// selection, the rail filter, the calendar and a pending scroll of the list.
//
//   const SessionListState& list = controller.state();
//   for (const SessionListItem& row : list.session_rows) { ... }
//
// Thread rule: plain values; UI thread only.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/view_model/session.h"
#include "app/core/windows/main/list/buckets.h"
#include "app/core/windows/main/list/calendar.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

// A scroll the list pane performs on its next frame and then clears.
struct ListScrollRequest {
    enum class Kind { ToTop, IntoView };
    Kind kind = Kind::ToTop;
    std::size_t position = 0;  // the row's child index (flat_row_position) brought into view or to the top
    friend bool operator==(const ListScrollRequest&, const ListScrollRequest&) = default;
};

// Each tag name with its use count.
using TagLibrary = std::vector<std::pair<std::string, std::uint32_t>>;

struct SessionListState {
    std::vector<PersistedSession> stored_sessions;  // newest first; the first of equal ids is the one read
    std::vector<SessionListItem> session_rows;      // the live row first while recording
    std::optional<std::string> selected_id;
    TagLibrary tag_library;
    RailFilter rail_filter = RailFilter::All;
    bool show_completed_todos = false;
    CalendarGranularity calendar_granularity = CalendarGranularity::Week;
    YearMonth calendar_month;
    CivilDate calendar_day;
    std::optional<ListScrollRequest> list_scroll;
};

}  // namespace halvet
