// The slow half of saving a finished meeting, off the UI thread: the meeting with its turns, speaker data and
// pending reconciliation job in one transaction, then its timing anchors; its speaker rows; its tags; and the
// recording's finishing with its peaks. Each piece reports back through a one-shot value that the caller's UI task
// receives.
//
//   MeetingSaveJob job{.record = record, .translation_turns = ..., .input = input};
//   bool saved = run_session_save(job, log);          // blocking: on the meeting's write lane
//   auto library = run_tag_save("42", {"Sales"}, log);
//
// Thread rule: the run_* functions block and open their own connections; call them off the UI thread.
// EndWork is thread-safe.
#pragma once

#include "app/core/store/final_save.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/session.h"
#include "base/log_sink.h"
#include "diarization/cannot_link.h"
#include "diarization/override_layer.h"
#include "diarization/reconciliation.h"
#include "diarization/timeline.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

struct MeetingSaveJob {
    PersistedSession record;
    std::vector<Turn> translation_turns;
    std::vector<Turn> source_turns;
    SpeakerOverrideSnapshot overrides;
    std::vector<PersistedTurnTimingAnchors> anchors;
    std::optional<SpeakerTimelineSnapshot> timeline;
    std::optional<CannotLinkSnapshot> cannot_links;
    std::optional<ReconciliationInput> input;
    std::optional<db::SpeakerRecount> recount;  // once the diarizer's final pass settled the turns
};

// The meeting (its row inserted when gone) with everything it carries, then the anchors in a transaction of their
// own. True when the meeting was saved, whatever happened to the anchors; failures are logged.
bool run_session_save(const MeetingSaveJob& job, LogSink& log);

// Replaces the meeting's speaker rows; false (logged "save speakers: {}") on failure.
bool run_speaker_save(const std::string& session_id, const std::vector<PersistedSpeaker>& rows, LogSink& log);

// Stores the meeting's tags, stored ones keeping their source and confidence, and returns the tag library (empty
// when it cannot be read).
std::vector<std::pair<std::string, std::uint32_t>> run_tag_save(const std::string& session_id,
                                                                const std::vector<std::string>& names, LogSink& log);

// The background work of ended meetings that quitting waits for: saves and recording finishes under way.
class EndWork {
public:
    void begin();
    void end();
    // Counts as one piece under way until the last copy is dropped: for work that runs on past the end's own pieces.
    static std::shared_ptr<void> hold(const std::shared_ptr<EndWork>& work);
    // True when nothing is under way any more within `limit`.
    bool wait_for(std::chrono::milliseconds limit);
    std::size_t running() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::size_t m_running = 0;
};

}  // namespace halvet
