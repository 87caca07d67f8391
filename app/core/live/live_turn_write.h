// The database write of one live turn: the body of the task that the window hands each committed or changed turn
// to. The row of (meeting, segmentation, seq) is replaced under the speaker the window's override layer showed for
// the turn, and the turn's automatic attribution is stored beside it, in one immediate transaction on the task's own
// connection: the cost does not grow with the meeting.
//
//   submit_live_turn_write(db::session_writes(), live_turn_write("42", turn, SegmentationMode::Source, layer));
//
// Any thread; blocks on the database. Failures are logged as "append turn: {}" and nothing is retried: the save at
// the meeting's end writes both turn sets again.
#pragma once

#include "app/core/store/kept_connection.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/sqlite.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "diarization/override_layer.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace halvet {

struct LiveTurnWrite {
    std::string session_id;
    Turn turn;
    SegmentationMode segmentation = SegmentationMode::Translation;
    // What the meeting's override layer showed for the turn; none: the turn's own speaker.
    std::optional<std::string> shown_speaker;
    // The turn's automatic attribution and the layer's version with it, stored beside the turn.
    std::optional<AutomaticSpeakerAttribution> attribution;
    std::uint64_t overrides_version = 0;
};

// The write of `turn` as `layer` stands now.
LiveTurnWrite live_turn_write(std::string session_id, const Turn& turn, SegmentationMode segmentation,
                              const SpeakerOverrideLayer& layer);

// Writes the turn on `conn` (no transaction open). An attribution older than the stored overrides is left out.
// Errors: "txn: {}", the attribution's ("validate speaker overrides: {}", "save speaker attribution {}: {}"),
// "clear turn: {}", "append turn {seq}: {}", "commit appended turn: {}".
Result<Ok> write_live_turn_on(db::Connection& conn, const LiveTurnWrite& write, std::int64_t now_secs);

// Writes on `conn` (opened if none is kept), and logs a failure as a warning "append turn: {}".
Result<Ok> run_live_turn_write(const LiveTurnWrite& write, db::KeptConnection& conn, LogSink& log = process_log());
// The same on a connection of its own.
Result<Ok> run_live_turn_write(const LiveTurnWrite& write, LogSink& log = process_log());

// Queues the write behind every earlier write of the same meeting, so a turn's row ends with its latest content, on
// the meeting's kept connection `conn`; only that meeting's writes may use it. The receiver tells the outcome
// (already logged); callers may drop it. `log` must outlive the write.
rt::OneShotReceiver<Result<Ok>> submit_live_turn_write(db::SessionWriteQueue& queue, LiveTurnWrite write,
                                                       std::shared_ptr<db::KeptConnection> conn,
                                                       LogSink& log = process_log());

}  // namespace halvet
