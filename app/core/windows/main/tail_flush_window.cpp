/*
 * Answers from the session state shared with the window, so the records, selection and overrides
 * it reads are those of the moment of the call. Moving a run goes through the corrections object
 * instead, which is set after construction and not owned here.
 */
#include "app/core/windows/main/tail_flush_window.h"

#include "app/core/speakers/speaker_consumers.h"

#include <algorithm>
#include <utility>

namespace halvet {

WindowTailFlush::WindowTailFlush(std::shared_ptr<WindowSessions> sessions, MeetingsController& meetings,
                                 std::function<SessionMode()> window_mode, LogSink* log)
    : m_sessions(std::move(sessions)), m_meetings(meetings), m_window_mode(std::move(window_mode)), m_log(log) {}

bool WindowTailFlush::is_stored(const std::string& session_id) const {
    // Ids must match exactly; an empty record list gives false.
    const auto& records = m_sessions->stored_records();
    return std::ranges::find(records, session_id, &PersistedSession::id) != records.end();
}

speakers::SpeakerConsumerProjection WindowTailFlush::detail_source_projection() const {
    // The projection receives a pointer into this viewed state, or null when the meeting has no
    // timeline. Segmentation is fixed to Source whatever set is on show.
    const ViewedMeetingData& viewed = m_sessions->viewed_extra;
    return speakers::detail_speaker_consumer_projection(
        m_sessions->stored_records(), m_sessions->viewed, m_sessions->viewed.legacy_speaker_authority, m_window_mode(),
        viewed.timeline ? &*viewed.timeline : nullptr, viewed.overrides, SegmentationMode::Source);
}

std::optional<std::string> WindowTailFlush::reassign_run_history(const std::string& speaker_key, std::int64_t start_seq,
                                                                 const std::optional<std::string>& name,
                                                                 const std::string& evidence,
                                                                 const std::string& origin_sid) {
    if (m_corrections == nullptr) {
        return std::nullopt;
    }
    // The target is a new split, not an existing speaker, and the automatic provenance together
    // with manual=false keeps the move distinct from a user's correction.
    return m_corrections->reassign_run_history(speaker_key, start_seq,
                                               RunTarget::new_split(name, Provenance::automatic(evidence, origin_sid)),
                                               /*manual=*/false, /*persist_speakers=*/false);
}

}  // namespace halvet
