// The live fields of the main window: what a running meeting holds between channel events, reset by every start.
//
//   const LiveSessionState& s = controller.state();
//   if (s.listening && !s.paused) { ... }
//
// UI thread only; plain data owned by LiveContext, which LiveSessionController holds for its parts: they alone write
// it, everyone else through the controller's intents.
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/start_request.h"
#include "app/core/corrections/speaker_review.h"
#include "app/core/live/engine_gate.h"
#include "app/core/live/face_worker.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_turn_updates.h"
#include "app/core/live/live_turns.h"
#include "app/core/live/meet_hint_rules.h"
#include "app/core/summaries/beat_state.h"
#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "diarization/override_layer.h"
#include "diarization/timeline.h"
#include "types/segmentation_mode.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

// A provider warning shown as a banner, with the channel it concerns.
struct ProviderWarning {
    std::string text;
    ChannelKind kind = ChannelKind::System;
};

// The watchdog's clocks of one channel (monotonic milliseconds).
struct ChannelWatch {
    std::optional<std::uint64_t> last_subtitle_at;
    std::optional<std::uint64_t> last_voiced_at;
    std::optional<std::uint64_t> voiced_since;
    std::optional<std::uint64_t> stall_reconnect_at;
    std::uint32_t stall_attempts = 0;
};

// The automatic-reconnection series of one channel.
struct AutoReconnect {
    std::uint64_t generation = 0;
    std::uint32_t attempts = 0;
    bool active = false;
    bool blocked = false;
    bool from_stall = false;
};

constexpr std::size_t channel_index(ChannelKind kind) {
    return kind == ChannelKind::Mic ? 0 : 1;
}

// The beat state (beats, calibration memory, title flags) is the base, shared with the live beats.
struct LiveSessionState : summaries::BeatState {
    bool listening = false;
    bool paused = false;
    std::optional<EngineError> current_error;
    std::optional<ProviderWarning> provider_warning;
    std::uint32_t system_end_events_to_ignore = 0;
    std::uint32_t mic_end_events_to_ignore = 0;
    std::array<AutoReconnect, 2> reconnect;  // by channel_index

    // Committed turns by segmentation; the pending partial of each channel and segmentation.
    LiveSets live_sets;
    PendingTurns pending;
    std::uint32_t turn_counter = 0;
    TtsStarts tts_started_at;
    // The segment key of each channel's partial that the face-to-face worker translates (by channel_index).
    std::array<std::optional<std::string>, 2> face_partial_keys;
    std::optional<std::string> peer_fallback_label;

    // Speakers of the meeting.
    SpeakerOverrideLayer overrides;
    std::optional<SpeakerTimeline> timeline;
    SpeakerTimelineCursor timeline_cursor;
    std::map<std::string, std::int64_t> person_links;  // speaker id -> person id
    std::optional<VoiceprintSession> voiceprint_session;
    // The meeting page's speaking hints.
    MeetHintState meet_hints;
    // The diarizer's moves off each speaker, and the merges and saved meetings' merges the review banner offers.
    RelabelLedger relabelled;
    SpeakerReviewState review;

    // Time and levels.
    std::uint64_t active_time_ms = 0;
    std::optional<std::uint64_t> running_since_ms;  // monotonic
    float input_level = 0;
    float mic_level = 0;
    channel_event::Usage usage;  // the leading channel's provider audio seconds

    // The meeting's tags (its beats are in the base).
    std::vector<std::string> tags;

    // The meeting.
    std::optional<Session> live_session;
    std::optional<std::filesystem::path> session_clusters_path;
    std::unique_ptr<LiveRecorder> recorder;
    bool record_mic_enabled = false;  // the microphone is captured
    bool record_mic_muted = false;
    bool face_mode = false;  // FaceToFace: several speakers share the microphone
    std::optional<float> input_volume;
    std::uint32_t face_failures = 0;

    // Watchdog.
    std::array<ChannelWatch, 2> watch;  // by channel_index
    std::uint64_t watchdog_generation = 0;
    std::uint64_t watchdog_armed_at = 0;
    std::optional<std::uint64_t> idle_deadline;
    bool idle_prompt_answered = false;

    // Face-to-face worker of the meeting, and its gate of partial texts.
    std::optional<TranslateWorker> face_worker;
    PartialGate face_gate;
    // Ending, saving and resuming.
    TurnAnchorIndex timing_anchors;
    std::optional<std::uint64_t> speakers_checkpointed_ms;  // monotonic; the last speaker data kept for a crash
    std::optional<std::string> pending_resume;              // the meeting to resume once the running one has ended
    bool resumed = false;                        // the live meeting was saved before: never discarded as empty
    std::set<std::string> finishing_recordings;  // meetings whose recording is still being finished
    // Empty meetings whose deletion is under way: not resumable, as they will be once deleted.
    std::set<std::string> discarding;
};

}  // namespace halvet
