// Committing a claimed final speaker reconciliation: one immediate transaction checks the lease, the durable
// candidate, the run identity and that the meeting's stored timeline is still the one the job was scheduled
// against; then adopts the reconciled timeline, adds its speakers to the roster, settles the diarizer's alias
// proposal and marks the job completed. A check that retrying cannot cure records the job as failed instead.
//
//   auto outcome = db::complete_final_session_pipeline_on(conn, "42", run_id, lease);   // conn outside any txn
//   if (!outcome) ...either nothing was written, or the job was recorded failed with the meeting unchanged...
//
// Thread rule: free function, safe on any thread; begins and commits its own transaction on the given connection.
#pragma once

#include "app/core/store/alias_candidates.h"
#include "app/core/store/sqlite.h"
#include "base/result.h"
#include "diarization/timeline.h"

#include <optional>
#include <string_view>

namespace halvet {

struct FinalSessionPipelineOutcome {
    SpeakerTimelineSnapshot timeline;                  // what the meeting was left with
    std::optional<SpeakerAliasBackfillOutcome> alias;  // only when a candidate was staged by this completion

    friend bool operator==(const FinalSessionPipelineOutcome&, const FinalSessionPipelineOutcome&) = default;
};

namespace db {

// A job completed earlier returns its stored outcome without an alias outcome and writes nothing.
Result<FinalSessionPipelineOutcome> complete_final_session_pipeline_on(Connection& conn, std::string_view session_id,
                                                                       std::string_view run_id,
                                                                       std::string_view lease_token);

}  // namespace db

}  // namespace halvet
