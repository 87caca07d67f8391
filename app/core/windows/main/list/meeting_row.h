// A stored meeting's row in the meeting list: its list fields, with the date and the mode labelled in a UI locale.
//
//   SessionListItem row = list::meeting_row(listed, i18n::current_locale_code());   // "Mar 7", "Face to face"
//   SessionListItem same = list::meeting_row(record, "zh-CN");                       // "3月7日"
//
// Thread rule: pure functions over values; any thread.
#pragma once

#include "app/core/store/persisted_session.h"
#include "app/core/view_model/session.h"

#include <string_view>

namespace halvet::list {

SessionListItem meeting_row(const ListedSession& meeting, std::string_view locale);
SessionListItem meeting_row(const PersistedSession& record, std::string_view locale);
// As labelled in the interface language of the moment.
SessionListItem meeting_row_now(const PersistedSession& record);
// The recording meeting's row, labelled as the stored ones are in the interface language of the moment.
SessionListItem live_meeting_row_now(const ListedSession& meeting);

}  // namespace halvet::list
