// The roster rows a committed speaker timeline needs: every speaker the timeline names gets a `speakers` row (next
// free stable key, palette colour, default name) unless it already has one. Existing rows are never changed.
//
//   db::materialize_authoritative_timeline_roster_on(conn, "42", reconciled);   // inside the caller's savepoint
//   auto label = db::next_materialized_speaker_label(keys);                     // "A".."Z", "AA".."ZZ", then none
//
// Thread rule: free functions, safe on any thread; the "_on" function uses the caller's connection and transaction.
#pragma once

#include "app/core/store/sqlite.h"
#include "base/result.h"
#include "diarization/timeline.h"

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace halvet::db {

// Validates the timeline's identities and the whole existing roster before the first insert, so a refused roster
// inserts nothing.
Result<Ok> materialize_authoritative_timeline_roster_on(Connection& conn, std::string_view session_id,
                                                        const SpeakerTimeline& timeline);

// The first label not among the stable keys; none when all 702 are taken.
std::optional<std::string> next_materialized_speaker_label(const std::set<std::string, std::less<>>& stable_keys);

}  // namespace halvet::db
