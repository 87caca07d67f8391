/*
 * Connects the live session's interfaces to the application's own services. Channel calls go
 * through AppState to the manager of the given kind, and channel events come back through one
 * shared handler. The recorder, credential, analytics and follow-up classes mostly forward their
 * calls, adding what to answer when there is nothing to forward to. Queries look a manager up and
 * answer idle, none or false when there is none, while resets and restores go through
 * ensure_channel.
 */
#include "app/core/live/app_seams.h"

#include "app/core/audio/consented_system_audio_fixture.h"
#include "app/core/recording/recorder.h"
#include "app/core/services/analytics.h"
#include "app/core/services/sorvi_auth.h"
#include "app/core/shell/secrets.h"
#include "app/core/voiceprint/finalize.h"

namespace halvet {

AppStateChannelHost::AppStateChannelHost(std::shared_ptr<AppState> app_state, QObject* context)
    : m_app_state(std::move(app_state)) {
    // The body must use m_app_state, because the app_state parameter has already been moved from.
    for (ChannelKind kind : {ChannelKind::System, ChannelKind::Mic}) {
        entity::subscribe(m_app_state->ensure_channel(kind), context,
                          [handler = m_handler, kind](const ChannelEvent& event) {
                              // The slot is empty until set_event_handler fills it; events that
                              // arrive before then are dropped.
                              if (*handler) {
                                  (*handler)(kind, event);
                              }
                          });
    }
}

Result<Ok> AppStateChannelHost::start_channel(StartSpec spec) {
    return m_app_state->start_channel(std::move(spec));
}

void AppStateChannelHost::stop_channel(ChannelKind kind) {
    m_app_state->stop_channel(kind);
}

ChannelState AppStateChannelHost::channel_state(ChannelKind kind) const {
    const ChannelManager* manager = m_app_state->channel(kind);
    // A kind without a manager reads as idle, so callers need no separate check for it.
    return manager != nullptr ? manager->state() : ChannelState::idle();
}

void AppStateChannelHost::reset_speaker_timeline_session(ChannelKind kind) {
    m_app_state->ensure_channel(kind)->reset_speaker_timeline_session();
}

std::optional<CannotLinkSnapshot> AppStateChannelHost::speaker_cannot_link_sidecar_seed(ChannelKind kind) const {
    const ChannelManager* manager = m_app_state->channel(kind);
    return manager != nullptr ? manager->speaker_cannot_link_sidecar_seed() : std::nullopt;
}

// True while the channel is not idle, or when it is idle but its manager still has a session task.
// Testing the state alone would miss the second case.
bool AppStateChannelHost::close_emits_end(ChannelKind kind) const {
    const ChannelManager* manager = m_app_state->channel(kind);
    return manager != nullptr && (!manager->state().is_idle() || manager->has_session_task());
}

namespace {

// Adapts a Recorder to the LiveRecorder interface. The optional holds the recorder until finish()
// takes it out; after that, taps, pause and resume do nothing and audio_unsaved() answers false.
class MeetingRecorder : public LiveRecorder {
public:
    explicit MeetingRecorder(Recorder recorder) : m_recorder(std::move(recorder)) {}
    void install_taps() override {
        if (m_recorder) {
            m_recorder->install_taps();
        }
    }
    std::vector<float> finish() override {
        // The exchange empties the member before the recorder is finished, so a second finish()
        // finds nothing and returns an empty list of peaks.
        if (auto recorder = std::exchange(m_recorder, std::nullopt)) {
            // Recorder::finish is called on an rvalue, as it uses the recorder up; only the peaks
            // of its result are passed on.
            return std::move(*recorder).finish().peaks;
        }
        return {};
    }
    void pause() override {
        if (m_recorder) {
            m_recorder->pause();
        }
    }
    void resume() override {
        if (m_recorder) {
            m_recorder->resume();
        }
    }
    bool audio_unsaved() const override { return m_recorder && m_recorder->audio_unsaved(); }

private:
    std::optional<Recorder> m_recorder;
};

}  // namespace

Result<std::unique_ptr<LiveRecorder>> MeetingRecorders::spawn(const std::filesystem::path& dir,
                                                              std::uint64_t initial_offset_secs, bool append) {
    auto recorder = Recorder::spawn(dir, initial_offset_secs, append);
    if (!recorder) {
        // A failed spawn hands the recorder's own error to the caller, and no LiveRecorder is
        // created.
        return err(std::move(recorder.error()));
    }
    return std::unique_ptr<LiveRecorder>(std::make_unique<MeetingRecorder>(std::move(*recorder)));
}

void ProcessAnalytics::track(std::string name, std::vector<std::pair<std::string, std::string>> params) {
    analytics::track(std::move(name), std::move(params));
}

namespace {

// Signed in means a refresh token is stored; a store that cannot be read counts as signed out.
bool stored_sign_in() {
    const auto refresh = sorvi_auth::load_refresh();
    // Two checks are needed: the first is false when the load failed, the second when the load
    // worked but no token is stored.
    return refresh && refresh->has_value();
}

}  // namespace

// Reads all three secrets whatever the mode, unlike StoredCredentialsProbe::probe, which reads
// just one.
CredentialFacts read_stored_credential_facts() {
    return CredentialFacts{
        .signed_in = stored_sign_in(),
        .openai_key = secrets::get_api_key().has_value(),
        .doubao_complete = secrets::get_doubao_api_key().has_value(),
    };
}

CredentialStatus StoredCredentialsProbe::probe(ModelAccessMode access, ProviderKind provider) {
    // Only the secret the mode needs: the sign-in's read may wait on the desktop's secret service.
    const bool cloud = access == ModelAccessMode::SorviCloud;
    const bool doubao = provider == ProviderKind::DoubaoAst;
    // The && order keeps the other reads from running. In cloud mode only stored_sign_in() is
    // called; with an own key, DoubaoAst reads just the Doubao key and any other provider just the
    // OpenAI key. Facts that were not read stay false, so they mean "not asked" here, not
    // "absent".
    const CredentialFacts facts{
        .signed_in = cloud && stored_sign_in(),
        .openai_key = !cloud && !doubao && secrets::get_api_key().has_value(),
        .doubao_complete = !cloud && doubao && secrets::get_doubao_api_key().has_value(),
    };
    return login_gate::probe(cloud, doubao, facts);
}

bool ProcessLiveEnv::fixture_mode() const {
    return consented_system_audio_fixture::requested();
}

std::optional<SpeakerTimelineSnapshot> AppStateSpeakerData::speaker_timeline_snapshot(
    ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const {
    const ChannelManager* manager = m_app_state->channel(kind);
    // No manager gives the same answer as a manager without a snapshot, so callers can't tell the
    // two apart.
    return manager != nullptr ? manager->speaker_timeline_snapshot(bindings) : std::nullopt;
}

std::optional<FinalSessionReconciliationCapture> AppStateSpeakerData::final_session_reconciliation_capture(
    ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const {
    const ChannelManager* manager = m_app_state->channel(kind);
    return manager != nullptr ? manager->final_session_reconciliation_capture(bindings) : std::nullopt;
}

std::optional<CannotLinkSnapshot> AppStateSpeakerData::speaker_cannot_link_snapshot(ChannelKind kind) const {
    const ChannelManager* manager = m_app_state->channel(kind);
    return manager != nullptr ? manager->speaker_cannot_link_snapshot() : std::nullopt;
}

std::optional<TurnTimingAnchors> AppStateSpeakerData::transcript_timing_anchors(ChannelKind kind,
                                                                                TranscriptSegmentation segmentation,
                                                                                const std::string& segment_key) const {
    const ChannelManager* manager = m_app_state->channel(kind);
    return manager != nullptr ? manager->transcript_timing_anchors(segmentation, segment_key) : std::nullopt;
}

void AppStateSpeakerData::restore_speaker_timeline_session(ChannelKind kind, SpeakerTimelineSnapshot snapshot) {
    // Goes through ensure_channel, not channel(), so that the snapshot has a manager to go to even
    // if the kind had none before.
    m_app_state->ensure_channel(kind)->restore_speaker_timeline_session(std::move(snapshot));
}

void AppStateSpeakerData::restore_speaker_cannot_link_session(ChannelKind kind, CannotLinkSnapshot snapshot) {
    m_app_state->ensure_channel(kind)->restore_speaker_cannot_link_session(std::move(snapshot));
}

void WindowFollowUps::finalize_voiceprints(std::optional<VoiceprintSession> session,
                                           std::map<std::string, std::int64_t> person_links,
                                           CannotLinkGraph system_graph, CannotLinkGraph mic_graph,
                                           std::optional<std::string> meeting_id, std::shared_ptr<void> running) {
    // Everything is moved into the background job, including the running token, so the caller
    // keeps no share in the data through these arguments.
    voiceprint::finalize_in_background(std::move(session), std::move(person_links), std::move(system_graph),
                                       std::move(mic_graph), std::move(meeting_id), std::move(running));
}

void WindowFollowUps::spawn_products_extraction(ProductsExtractionInput input) {
    // An unset std::function throws when called, so each hook is tested first. Without a hook the
    // input is simply dropped and the caller is not told.
    if (on_products_extraction) {
        on_products_extraction(std::move(input));
    }
}

void WindowFollowUps::cancel_extraction(const std::string& session_id) {
    if (on_cancel_extraction) {
        on_cancel_extraction(session_id);
    }
}

void WindowFollowUps::spawn_final_session_reconciliation(std::string session_id, ReconciliationInput input,
                                                         FinalSessionReconciliationCapture capture,
                                                         std::shared_ptr<void> running) {
    if (on_reconciliation) {
        // The running token is handed to the hook along with the data. With no hook set, it is
        // released when this call's parameters are destroyed.
        on_reconciliation(std::move(session_id), std::move(input), std::move(capture), std::move(running));
    }
}

std::pair<DiarizerEngine, std::string> WindowFollowUps::diarizer_engine() const {
    return {diarizer_engine::active(), diarizer_engine::v3_embedding_key()};
}

}  // namespace halvet
