// The live session's seams in the running application: the channel registry, the meeting recorder, the voiceprint
// session, the usage events, the stored credentials and the process environment.
//
//   auto channels = std::make_shared<AppStateChannelHost>(services.app_state, window);
//   LiveSeams seams{.channels = channels, .recorders = std::make_shared<MeetingRecorders>(), ...};
//
// UI thread only.
#pragma once

#include "app/core/live/live_seams.h"
#include "app/core/shell/app_state.h"

#include <QtCore/QObject>

#include <memory>

namespace halvet {

// Over AppState's two channel managers, which it registers; their events reach the handler through subscriptions
// that end with `context`.
class AppStateChannelHost : public ChannelHost {
public:
    AppStateChannelHost(std::shared_ptr<AppState> app_state, QObject* context);

    Result<Ok> start_channel(StartSpec spec) override;
    void stop_channel(ChannelKind kind) override;
    ChannelState channel_state(ChannelKind kind) const override;
    void reset_speaker_timeline_session(ChannelKind kind) override;
    std::optional<CannotLinkSnapshot> speaker_cannot_link_sidecar_seed(ChannelKind kind) const override;
    void set_event_handler(EventHandler handler) override { *m_handler = std::move(handler); }
    bool close_emits_end(ChannelKind kind) const override;

private:
    std::shared_ptr<AppState> m_app_state;
    std::shared_ptr<EventHandler> m_handler = std::make_shared<EventHandler>();
};

// Recorder::spawn, with the four taps installed in the audio slots.
class MeetingRecorders : public RecorderFactory {
public:
    Result<std::unique_ptr<LiveRecorder>> spawn(const std::filesystem::path& dir, std::uint64_t initial_offset_secs,
                                                bool append) override;
};

class SessionVoiceprints : public VoiceprintService {
public:
    std::optional<VoiceprintSession> begin(bool fixture_mode) override {
        return VoiceprintSession::begin(fixture_mode);
    }
};

// analytics::track.
class ProcessAnalytics : public Analytics {
public:
    void track(std::string name, std::vector<std::pair<std::string, std::string>> params) override;
};

// The secret store's answers: a stored refresh token, the OpenAI key, the Doubao key. Each read may block on the
// desktop's secret service: call it off the UI thread. An unreadable secret counts as absent.
CredentialFacts read_stored_credential_facts();

// The stored credentials, read anew at each probe: the cloud sign-in, or the own-key engine's key.
class StoredCredentialsProbe : public LoginProbe {
public:
    CredentialStatus probe(ModelAccessMode access, ProviderKind provider) override;
};

class ProcessLiveEnv : public LiveEnv {
public:
    bool fixture_mode() const override;
};

// The channel managers' speaker data, for the end and the resume of a meeting.
class AppStateSpeakerData : public ChannelSpeakerData {
public:
    explicit AppStateSpeakerData(std::shared_ptr<AppState> app_state) : m_app_state(std::move(app_state)) {}

    std::optional<SpeakerTimelineSnapshot> speaker_timeline_snapshot(
        ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const override;
    std::optional<FinalSessionReconciliationCapture> final_session_reconciliation_capture(
        ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const override;
    std::optional<CannotLinkSnapshot> speaker_cannot_link_snapshot(ChannelKind kind) const override;
    std::optional<TurnTimingAnchors> transcript_timing_anchors(ChannelKind kind, TranscriptSegmentation segmentation,
                                                               const std::string& segment_key) const override;
    void restore_speaker_timeline_session(ChannelKind kind, SpeakerTimelineSnapshot snapshot) override;
    void restore_speaker_cannot_link_session(ChannelKind kind, CannotLinkSnapshot snapshot) override;

private:
    std::shared_ptr<AppState> m_app_state;
};

// The follow-up work of an ended meeting that belongs to other areas: the voiceprint finalizer and the diarizer
// engine here; the products extraction and the final reconciliation's spawn through the window's hooks (nothing
// while unset).
class WindowFollowUps : public MeetingFollowUps {
public:
    void finalize_voiceprints(std::optional<VoiceprintSession> session,
                              std::map<std::string, std::int64_t> person_links, CannotLinkGraph system_graph,
                              CannotLinkGraph mic_graph, std::optional<std::string> meeting_id,
                              std::shared_ptr<void> running) override;
    void spawn_products_extraction(ProductsExtractionInput input) override;
    void cancel_extraction(const std::string& session_id) override;
    void spawn_final_session_reconciliation(std::string session_id, ReconciliationInput input,
                                            FinalSessionReconciliationCapture capture,
                                            std::shared_ptr<void> running) override;
    std::pair<DiarizerEngine, std::string> diarizer_engine() const override;

    std::function<void(ProductsExtractionInput)> on_products_extraction;
    std::function<void(const std::string&)> on_cancel_extraction;
    std::function<void(std::string, ReconciliationInput, FinalSessionReconciliationCapture, std::shared_ptr<void>)>
        on_reconciliation;
};

}  // namespace halvet
