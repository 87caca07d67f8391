// What the live session control reaches outside itself: the channels, the recorder, voiceprints, usage events, the
// sign-in probe, the environment, and the window state that other areas own. Each has a fake in app/core/testing/.
//
//   LiveSeams seams{.channels = host, .recorders = recorders, .voiceprints = voiceprints, ...};
//   LiveSessionController controller(std::move(seams), config);
//
// UI thread only.
#pragma once

#include "app/core/channel/channel_events.h"
#include "app/core/channel/final_reconciliation_capture.h"
#include "app/core/channel/start_request.h"
#include "app/core/diarizer_launch/diarizer_engine.h"
#include "app/core/live/channel_event_rules.h"
#include "app/core/live/engine_gate.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/override_layer.h"
#include "diarization/reconciliation.h"
#include "diarization/text_range.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// The two channel managers. Events of a channel reach the handler after the call that caused them returns.
class ChannelHost {
public:
    using EventHandler = std::function<void(ChannelKind, const ChannelEvent&)>;

    virtual ~ChannelHost() = default;
    // Closes the kind's channel (its Ended event follows), then starts it; the failure text is fit to show.
    virtual Result<Ok> start_channel(StartSpec spec) = 0;
    // Closes the kind's channel; nothing when none runs.
    virtual void stop_channel(ChannelKind kind) = 0;
    virtual ChannelState channel_state(ChannelKind kind) const = 0;
    virtual void reset_speaker_timeline_session(ChannelKind kind) = 0;
    virtual std::optional<CannotLinkSnapshot> speaker_cannot_link_sidecar_seed(ChannelKind kind) const = 0;
    virtual void set_event_handler(EventHandler handler) = 0;
    // Whether closing the kind's channel now emits its Ended event: it runs, failed, or still holds a run whose
    // session ended by itself.
    virtual bool close_emits_end(ChannelKind kind) const = 0;
};

// A running recording of one meeting.
class LiveRecorder {
public:
    virtual ~LiveRecorder() = default;
    // Installs the microphone, system, own-speech and peer-speech taps (routes 0 to 3).
    virtual void install_taps() = 0;
    // Removes the taps and waits for the files; the recorder is spent afterwards. Returns the peak envelope.
    virtual std::vector<float> finish() = 0;
    // Stops the recording clock (paused time leaves no silence); restarts a stopped one, under the recorder's lock.
    virtual void pause() = 0;
    virtual void resume() = 0;
    // The disk refuses the recording's audio now (held until it takes it again, or lost).
    virtual bool audio_unsaved() const = 0;
};

class RecorderFactory {
public:
    virtual ~RecorderFactory() = default;
    virtual Result<std::unique_ptr<LiveRecorder>> spawn(const std::filesystem::path& dir,
                                                        std::uint64_t initial_offset_secs, bool append) = 0;
};

class VoiceprintService {
public:
    virtual ~VoiceprintService() = default;
    virtual std::optional<VoiceprintSession> begin(bool fixture_mode) = 0;
};

// Usage events: a name and its (name, text) parameters in order.
class Analytics {
public:
    virtual ~Analytics() = default;
    virtual void track(std::string name, std::vector<std::pair<std::string, std::string>> params) = 0;
};

// Whether the engine's credentials are stored; read anew on every call.
class LoginProbe {
public:
    virtual ~LoginProbe() = default;
    virtual CredentialStatus probe(ModelAccessMode access, ProviderKind provider) = 0;
};

// The process environment as the live session reads it, anew at each check.
class LiveEnv {
public:
    virtual ~LiveEnv() = default;
    // The consented system-audio fixture is requested (the variable is set, even empty).
    virtual bool fixture_mode() const = 0;
};

// One warning banner of the toolbar, with the actions that can resolve it.
struct WarningBanner {
    std::string id;  // the banner's key: "conn", "provider", "byo-key", "sorvi-login", "api-key", ...
    std::string text;
    bool kept_out_of_toolbar = false;           // shown by the error dialog only
    std::optional<SettingsPage> settings_page;  // a Settings button opens this page
    std::optional<ChannelKind> reconnect;       // a Reconnect button restarts this channel
    bool sign_in = false;                       // Sign in and Use your own API Key; no Dismiss

    friend bool operator==(const WarningBanner&, const WarningBanner&) = default;
};

// The window's warning banners as a live start uses them: the dismissed keys, the banners, the toolbar's popover.
class LiveWarnings {
public:
    virtual ~LiveWarnings() = default;
    virtual std::set<std::string>& dismissed_warnings() = 0;
    virtual std::vector<WarningBanner> warnings() = 0;
    virtual void set_warnings_popover_open(bool open) = 0;
};

// The window state that other areas own and a start touches.
class LiveWindowPort {
public:
    virtual ~LiveWindowPort() = default;
    // The meeting shown in the detail view.
    virtual Session& viewed_session() = 0;
    virtual const std::vector<SessionListItem>& session_rows() const = 0;
    // The recording meeting's row, labelled as the list labels its rows, goes first as the only live row.
    virtual void put_live_meeting(const ListedSession& meeting) = 0;
    virtual void remove_row(const std::string& id) = 0;
    // Drops every row whose id appeared in an earlier row.
    virtual void dedup_sessions() = 0;
    // Selects the first row (loading it), or shows the sample meeting when the list is empty.
    virtual void show_latest_saved() = 0;
    virtual void clear_viewed_peaks() = 0;
    // Drops the viewed meeting's player; playback stops.
    virtual void drop_player() = 0;
    // Closes the add-tag field, collapses the live summary panel (fade-in 1.0) and clears the views' display flags.
    virtual void reset_live_display() = 0;
    virtual void request_redraw() = 0;
    // The live transcript list's heights as it shows them now, and the scroll to its end.
    virtual ListExtent live_list_extent() = 0;
    virtual void scroll_live_to_bottom() = 0;
    // Brings the main window to the front.
    virtual void surface_main_window() = 0;
};

// The window's speaker area as the live meeting uses it.
class LiveSpeakers {
public:
    virtual ~LiveSpeakers() = default;
    // The label of the speaker id, registering the speaker when new.
    virtual std::string ensure_speaker_label(std::string_view speaker_id) = 0;
    // Pulls the new timeline revisions of the channel that captures the meeting's speakers in `mode`.
    virtual void refresh_live_speaker_timeline(SessionMode mode) = 0;
    // The live speakers with their counts; none when there is nobody.
    virtual std::optional<std::vector<Speaker>> real_speakers() const = 0;
    virtual std::vector<PersistedSpeaker> current_speaker_rows() const = 0;
    virtual SpeakerMap& speaker_map() = 0;
    // Every label the live rows of `source_turns` show: the diarizer's speakers under the corrections of `overrides`.
    virtual std::set<std::string> live_row_speakers(std::span<const Turn> source_turns,
                                                    const SpeakerOverrideLayer& overrides) const = 0;
    // Empties the speaker map and the persons disowned during the last meeting: a meeting starts with neither.
    virtual void forget_meeting_speakers() = 0;
};

// ---- Ending, saving and resuming a meeting

// Timing anchors of the meeting's turns by (segmentation, sequence number).
using TurnAnchorIndex = std::map<std::pair<SegmentationMode, std::uint32_t>, TurnTimingAnchors>;

// The channels' speaker data that a saved meeting takes and a resumed one gets back.
class ChannelSpeakerData {
public:
    virtual ~ChannelSpeakerData() = default;
    virtual std::optional<SpeakerTimelineSnapshot> speaker_timeline_snapshot(
        ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const = 0;
    virtual std::optional<FinalSessionReconciliationCapture> final_session_reconciliation_capture(
        ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const = 0;
    virtual std::optional<CannotLinkSnapshot> speaker_cannot_link_snapshot(ChannelKind kind) const = 0;
    virtual std::optional<TurnTimingAnchors> transcript_timing_anchors(ChannelKind kind,
                                                                       TranscriptSegmentation segmentation,
                                                                       const std::string& segment_key) const = 0;
    virtual void restore_speaker_timeline_session(ChannelKind kind, SpeakerTimelineSnapshot snapshot) = 0;
    virtual void restore_speaker_cannot_link_session(ChannelKind kind, CannotLinkSnapshot snapshot) = 0;
};

// What the detail views show of the viewed meeting besides its model.
struct ViewedMeetingData {
    std::vector<Turn> turns;  // the turns of `set`, the segmentation on view
    SegmentationMode set = SegmentationMode::Source;
    SpeakerOverrideLayer overrides;
    std::optional<SpeakerTimeline> timeline;
    TurnAnchorIndex anchors;
    std::vector<PersistedBeat> beats;
};

// The saved meetings as the window holds them, and the window's answers to a meeting's end and resume.
class SavedMeetingsPort {
public:
    virtual ~SavedMeetingsPort() = default;
    // The stored records, newest first.
    virtual const std::vector<PersistedSession>& stored_records() const = 0;
    virtual void remove_record(const std::string& id) = 0;
    // A meeting just saved: its record goes first, its row is replaced where it stands or goes first.
    virtual void put_saved(const PersistedSession& record) = 0;
    // A resumed meeting given up: its record back at its place by creation time, the rows built anew from the records.
    virtual void put_back(PersistedSession record) = 0;
    // The meeting's row and record count its settled speakers.
    virtual void set_speaker_count(const std::string& id, std::uint32_t count) = 0;
    virtual std::optional<std::string> selected_meeting() const = 0;
    // The meeting already on view becomes the selected row without being loaded again (a live meeting just saved).
    virtual void mark_selected(const std::string& id) = 0;
    virtual ViewedMeetingData& viewed_data() = 0;
    // Selects the meeting's row and loads it from the store.
    virtual void select_row(const std::string& id) = 0;
    // An information toast, after the current update; nothing when the window is gone by then.
    virtual void push_info_toast(std::string text) = 0;
    virtual void set_tag_library(std::vector<std::pair<std::string, std::uint32_t>> library) = 0;
    // The finished recording's peaks: the folder name brought up to date, the peaks shown, the decoded audio
    // dropped and the full-record player prepared again when it shows this meeting.
    virtual void recording_finished(const std::string& session_id, std::vector<float> peaks) = 0;
    // The meeting's decoded audio leaves the cache, so the grown recordings are decoded again.
    virtual void forget_decoded_audio(const std::string& session_id) = 0;
    virtual std::map<std::int64_t, std::string> person_names() const = 0;
};

// What the products extraction takes from the live side; the window adds its projection, TL;DR instruction and
// speaker labels.
struct ProductsExtractionInput {
    std::string session_id;
    std::vector<Turn> translation_turns;
    std::vector<Turn> source_turns;
    std::vector<std::pair<std::string, std::string>> speakers;  // (key, name) of the saved meeting
    std::vector<std::string> existing_tags;
    std::string beats_text;
    std::string no_content_text;
    std::string empty_result_text;
};

// The work that follows a meeting's end and belongs to other areas.
class MeetingFollowUps {
public:
    virtual ~MeetingFollowUps() = default;
    // Keeps the voices of the meeting's linked speakers on a thread of its own. `running` is held until it is done.
    virtual void finalize_voiceprints(std::optional<VoiceprintSession> session,
                                      std::map<std::string, std::int64_t> person_links, CannotLinkGraph system_graph,
                                      CannotLinkGraph mic_graph, std::optional<std::string> meeting_id,
                                      std::shared_ptr<void> running) = 0;
    virtual void spawn_products_extraction(ProductsExtractionInput input) = 0;
    // Cancels a products extraction still running for the meeting.
    virtual void cancel_extraction(const std::string& session_id) = 0;
    // Claims the pending job on its own thread and applies its result to the window. `running` is held until the
    // run has sent its result.
    virtual void spawn_final_session_reconciliation(std::string session_id, ReconciliationInput input,
                                                    FinalSessionReconciliationCapture capture,
                                                    std::shared_ptr<void> running) = 0;
    // The diarizer engine in use and its embedding key, for the run key.
    virtual std::pair<DiarizerEngine, std::string> diarizer_engine() const = 0;
};

}  // namespace halvet
