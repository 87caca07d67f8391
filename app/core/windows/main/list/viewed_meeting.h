// A saved meeting as the detail views show it, read from the store on one connection.
//
//   ViewedMeeting shown = list::read_viewed_meeting(open, record, persons, SegmentationMode::Translation);
//
// Thread rule: blocking reads on the calling thread; the connection stays on it.
#pragma once

#include "app/core/live/live_seams.h"
#include "app/core/store/db.h"
#include "app/core/store/persisted_session.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace halvet {

struct ViewedMeeting {
    Session session;
    ViewedMeetingData data;  // turns of the asked segmentation, not yet projected for display
    std::vector<float> peaks;
};

using ConnectionOpener = std::function<Result<db::Connection>()>;

namespace list {

// The record's model, its stored speakers (as `read_shown_speakers` gives them), turns of `set`,
// override layer, timeline, timing anchors, peaks and beats. A failed read, or a failed open, counts as empty for
// its own item.
// The meeting's stored speakers as the detail views show them: those with turns (counted, or named by a stored turn
// of either segmentation), and the user's own.
Result<std::vector<Speaker>> read_shown_speakers(db::Connection& conn, const std::string& id,
                                                 const std::map<std::int64_t, std::string>& persons);

ViewedMeeting read_viewed_meeting(const ConnectionOpener& open, const PersistedSession& record,
                                  const std::map<std::int64_t, std::string>& persons, SegmentationMode set);

}  // namespace list

}  // namespace halvet
