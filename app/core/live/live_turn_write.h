// The database write of one live turn: the body of the task that the window hands each committed or changed turn
// to. The row of (meeting, segmentation, seq) is replaced, under the speaker the stored override snapshot shows
// for the turn, in one immediate transaction on the task's own connection.
//
//   submit_live_turn_write(db::session_writes(), {.session_id = "42", .turn = turn,
//                                                 .segmentation = SegmentationMode::Source});   // returns at once
//
// Any thread; blocks on the database. Failures are logged as "append turn: {}" and nothing is retried: the save at
// the meeting's end writes both turn sets again.
#pragma once

#include "app/core/store/session_writes.h"
#include "app/core/store/sqlite.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <string>

namespace halvet {

struct LiveTurnWrite {
    std::string session_id;
    Turn turn;
    SegmentationMode segmentation = SegmentationMode::Translation;
};

// Writes the turn on `conn` (no transaction open). The transaction is taken for writing before the override
// snapshot is read, so a write by another connection in between cannot fail the upgrade and lose the turn. Errors:
// "txn: {}", a failed override read, "validate speaker overrides: {}", "clear turn: {}", "append turn {seq}: {}",
// "commit appended turn: {}".
Result<Ok> write_live_turn_on(db::Connection& conn, const LiveTurnWrite& write, std::int64_t now_secs);

// Opens the database, writes, and logs a failure as a warning "append turn: {}".
Result<Ok> run_live_turn_write(const LiveTurnWrite& write, LogSink& log = process_log());

// Queues the write behind every earlier write of the same meeting, so a turn's row ends with its latest content.
// The receiver tells the outcome (already logged); callers may drop it. `log` must outlive the write.
rt::OneShotReceiver<Result<Ok>> submit_live_turn_write(db::SessionWriteQueue& queue, LiveTurnWrite write,
                                                       LogSink& log = process_log());

}  // namespace halvet
