/*
 * Builds the viewed meeting's speaker projection from the stored records and what the window holds
 * for it.
 */
#include "app/core/windows/main/detail/shown_projection.h"

namespace halvet::windows::main::detail {

speakers::SpeakerConsumerProjection shown_meeting_projection(const std::vector<PersistedSession>& stored,
                                                             const WindowSessions& window, SessionMode mode,
                                                             SegmentationMode set) {
    const ViewedMeetingData& viewed = window.viewed_extra;
    // A meeting without a timeline passes null; otherwise the pointer refers to the window's own
    // timeline, not to a copy.
    return halvet::speakers::detail_speaker_consumer_projection(
        stored, window.viewed, window.viewed.legacy_speaker_authority, mode,
        viewed.timeline ? &*viewed.timeline : nullptr, viewed.overrides, set);
}

}  // namespace halvet::windows::main::detail
