// Snapshot saves of a live meeting: its record (title, tags, duration, cost, character counts, languages, beats) and
// its speaker rows as they stand, written whenever something other than a turn changes, so the stored meeting is
// current even if the application stops before the end.
//
//   if (auto record = live_snapshot_record(inputs)) {           // UI thread: copies and counts only
//       submit_live_snapshot(db::session_writes(), std::move(*record), window.current_speaker_rows());
//   }
//
// The record is built on the UI thread; the writes run in the meeting's ordered write queue, behind every earlier
// write of the meeting and before later ones (a later snapshot or the final save).
#pragma once

#include "app/core/live/live_turns.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/session_writes.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/main_config.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

// The recorded duration: `active` plus, while running, the time since `running_since` (none when the clock reads
// earlier). Paused time never counts.
std::chrono::nanoseconds recorded_duration(std::chrono::nanoseconds active,
                                           std::optional<std::chrono::steady_clock::time_point> running_since,
                                           std::chrono::steady_clock::time_point now);

// USD per second of provider input audio, by meeting mode and engine.
double live_cost_rate(SessionMode mode, ProviderKind provider);

// Unicode scalar values of the source texts: the user's own turns, the others'.
struct CharacterCounts {
    std::uint32_t self = 0;
    std::uint32_t peer = 0;
};
CharacterCounts character_counts(const std::vector<Turn>& turns);

// The meeting's settings as every write of its record stores them, from the first (the row made at the start, so a
// meeting cut short by a crash keeps its mode) to the final save.
struct MeetingSettings {
    std::string peer_target_lang;
    std::string self_target_lang;
    float tts_amp = 1.0f;
    SegmentationMode priority = SegmentationMode::Translation;
    SessionMode mode = SessionMode::Translate;
    std::vector<std::string> record_langs;
    std::optional<ProviderKind> record_provider;
};
MeetingSettings meeting_settings(const MainConfig& config);
// The language codes, speech volume, text priority, mode and record-only choices of the record.
void stamp_meeting_settings(PersistedSession& record, const MeetingSettings& settings);

// What a snapshot reads of the window, copied by the caller.
struct LiveSnapshotInputs {
    bool live = false;
    const Session* live_session = nullptr;       // the live session model
    const SessionListItem* first_row = nullptr;  // the session list's first row, if any
    std::vector<std::string> tags;
    std::optional<std::vector<Speaker>> real_speakers;  // the speaker model's list, when it yields one
    std::chrono::nanoseconds recorded{0};
    double input_seconds = 0;
    const LiveSets* live_sets = nullptr;
    SessionMode mode = SessionMode::Translate;
    ProviderKind provider = ProviderKind::OpenAIRealtime;
    SegmentationMode priority = SegmentationMode::Translation;  // the text priority: counts and the stored priority
    std::string peer_target_lang;
    std::string self_target_lang;
    float tts_amp = 1.0f;
    std::vector<std::string> record_langs;
    std::optional<ProviderKind> record_provider;
    std::vector<PersistedBeat> summary_beats;
    bool title_user_set = false;  // the window's flag
    std::int64_t now_secs = 0;    // Unix seconds, 0 before 1970
};

// The record to store; none unless live with a live session model whose id is neither empty nor "0". Products are
// left empty: the write takes them from the stored row.
std::optional<PersistedSession> live_snapshot_record(const LiveSnapshotInputs& in);

// "record-only provider" texts of the record: "doubao-ast", "open-ai-realtime".
std::string_view record_provider_text(ProviderKind provider);

// The two writes: the record (stored products kept; a failure logged "snapshot session: {}"), then, only when there
// are rows, the speaker rows (whatever the first write did; "snapshot speakers: {}").
void run_live_snapshot(const PersistedSession& record, const std::vector<PersistedSpeaker>& speakers,
                       LogSink& log = process_log());

// Queues run_live_snapshot in the meeting's lane; the receiver tells when it ran. `log` must outlive the write.
rt::OneShotReceiver<bool> submit_live_snapshot(db::SessionWriteQueue& queue, PersistedSession record,
                                               std::vector<PersistedSpeaker> speakers, LogSink& log = process_log());

}  // namespace halvet
