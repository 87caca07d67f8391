// Meetings that a killed process left mid-recording: their tracks are still "<stem>.flac.part" and their record
// has neither length nor end time. At start-up, before anything can record, each such meeting is finished as an
// end would have left it: the tracks become valid FLAC (sample count and checksum written), the recorded time is
// taken from the tracks, the final speaker reconciliation the meeting missed runs on what it kept of its speakers
// (interrupted_speakers.h), the record gets its length and end time, and its character counts and speakers come from
// the turns as stored and settled, so that playback, export, the saved view and a resume (which appends after
// the stored time) work as for a meeting that ended normally. Its summary stays owed (owed_extractions.h) for the
// window to extract.
//
//   for (const auto& meeting : recover_interrupted_meetings()) { ... }   // one info line per meeting in the log
//
// Thread rule: free functions; call recover_interrupted_meetings only while no meeting records (single instance,
// before the window starts one).
#pragma once

#include "app/core/store/speakers.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halvet {

struct RecoveredMeeting {
    std::string id;
    std::uint32_t elapsed_sec = 0;  // the recorded time the record now holds
    std::size_t tracks = 0;         // tracks that hold audio after the recovery
    bool operator==(const RecoveredMeeting&) const = default;
};

// The recorded seconds of a meeting whose longest track holds `longest_samples`: rounded up, so that audio recorded
// after a resume starts behind all that was kept, and never below what the record held already.
std::uint32_t recovered_elapsed_secs(std::uint64_t longest_samples, std::uint32_t stored_secs);

// The meeting's speaker rows after a crash: the stored rows (a snapshot may have written them) with their turn
// counts and talk shares taken from `turns`, then a row for each speaker key the turns name that no row has, in the
// order of their first turns ("我" is the user's, the others get their automatic names and palette colours).
std::vector<PersistedSpeaker> recovered_speaker_rows(std::vector<PersistedSpeaker> stored,
                                                     const std::vector<Turn>& turns);

// Finds every stored meeting whose audio folder (in any of the store's places) holds an unfinished track, recovers
// its tracks and saves its record with the recorded time, length, end time, character counts and speakers. Folders of
// meetings that are not stored are left alone. Failures are logged at warning level and the meeting is skipped.
std::vector<RecoveredMeeting> recover_interrupted_meetings(LogSink* log = nullptr);

}  // namespace halvet
