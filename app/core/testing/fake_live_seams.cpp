/*
 * Plays the live session's channels, recorder and speaker data from scripted values and records
 * what was asked of them. A channel's start or stop first closes what it held, which may queue an
 * ended event; the handler hears of it when deliver_events() runs. Recorders share one log with
 * their factory, so a test can read their counts and block their finishes from outside. Speaker
 * data is looked up by channel in maps the test fills, and a missing entry answers none.
 */
#include "app/core/testing/fake_live_seams.h"

namespace halvet::testing {

// The kind is copied out first because the spec is moved into the call record. Recording comes
// before the failure check, so a refused start also shows in calls(), started_kinds() and
// last_spec().
Result<Ok> FakeChannelHost::start_channel(StartSpec spec) {
    const ChannelKind kind = spec.kind;
    m_calls.push_back({Call::Op::Start, kind, std::move(spec)});
    // Closing precedes the refusal: a running channel whose restart is refused still queues its
    // ended event and is left idle. Each refusal is used up by one start.
    close(kind);
    if (auto& failures = m_failures[kind]; !failures.empty()) {
        std::string text = std::move(failures.front());
        failures.pop_front();
        return err(std::move(text));
    }
    // The run is held whatever state the script gives, so even a start scripted as idle emits an
    // end when closed.
    m_runs[kind] = true;
    if (auto& scripted = m_start_states[kind]; !scripted.empty()) {
        m_states[kind] = std::move(scripted.front());
        scripted.pop_front();
    } else {
        m_states[kind] = ChannelState::running();
    }
    return Ok{};
}

void FakeChannelHost::stop_channel(ChannelKind kind) {
    m_calls.push_back({Call::Op::Stop, kind, std::nullopt});
    close(kind);
}

// Clearing both the run and the state makes a second close silent: start, stop, stop queues one
// ended event.
void FakeChannelHost::close(ChannelKind kind) {
    if (!close_emits_end(kind)) {
        return;
    }
    m_runs[kind] = false;
    m_states[kind] = ChannelState::idle();
    m_pending.emplace_back(kind, ChannelEvent{channel_event::SessionEnded{}});
}

bool FakeChannelHost::close_emits_end(ChannelKind kind) const {
    auto run = m_runs.find(kind);
    // The state alone is not enough: after end_run_by_itself() it is idle while the run is still
    // held, and a failed state counts without a run.
    return !channel_state(kind).is_idle() || (run != m_runs.end() && run->second);
}

ChannelState FakeChannelHost::channel_state(ChannelKind kind) const {
    auto found = m_states.find(kind);
    return found == m_states.end() ? ChannelState::idle() : found->second;
}

void FakeChannelHost::reset_speaker_timeline_session(ChannelKind kind) {
    m_calls.push_back({Call::Op::ResetTimeline, kind, std::nullopt});
}

std::optional<CannotLinkSnapshot> FakeChannelHost::speaker_cannot_link_sidecar_seed(ChannelKind kind) const {
    auto found = m_seeds.find(kind);
    return found == m_seeds.end() ? std::nullopt : found->second;
}

void FakeChannelHost::deliver_events() {
    // The queue is emptied before the loop, so a handler that starts or stops a channel queues
    // events for the next delivery instead of growing the vector being walked. Without a handler
    // the events are dropped.
    auto pending = std::exchange(m_pending, {});
    for (auto& [kind, event] : pending) {
        if (m_handler) {
            m_handler(kind, event);
        }
    }
}

std::vector<ChannelKind> FakeChannelHost::started_kinds() const {
    std::vector<ChannelKind> kinds;
    for (const auto& call : m_calls) {
        if (call.op == Call::Op::Start) {
            kinds.push_back(call.kind);
        }
    }
    return kinds;
}

std::optional<StartSpec> FakeChannelHost::last_spec(ChannelKind kind) const {
    for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
        if (it->op == Call::Op::Start && it->kind == kind) {
            return it->spec;
        }
    }
    return std::nullopt;
}

namespace {

class FakeRecorder : public LiveRecorder {
public:
    explicit FakeRecorder(std::shared_ptr<FakeRecorderFactory::Log> log) : m_log(std::move(log)) {}
    void install_taps() override { ++m_log->taps_installed; }
    std::vector<float> finish() override {
        // Waits before counting, so `finished` does not move while finishes are held.
        m_log->wait_while_held();
        ++m_log->finished;
        return m_log->peaks;
    }
    void pause() override { ++m_log->pauses; }
    void resume() override { ++m_log->resumes; }
    bool audio_unsaved() const override { return m_log->audio_unsaved; }

private:
    std::shared_ptr<FakeRecorderFactory::Log> m_log;
};

}  // namespace

void FakeRecorderFactory::Log::hold_finishes() {
    std::lock_guard lock(m_gate);
    m_held = true;
}

void FakeRecorderFactory::Log::release_finishes() {
    {
        std::lock_guard lock(m_gate);
        m_held = false;
    }
    // Notified after the lock is released, so a woken finish need not wait for this thread to let
    // go of the mutex.
    m_released.notify_all();
}

void FakeRecorderFactory::Log::wait_while_held() {
    std::unique_lock lock(m_gate);
    m_released.wait(lock, [this] { return !m_held; });
}

Result<std::unique_ptr<LiveRecorder>> FakeRecorderFactory::spawn(const std::filesystem::path& dir,
                                                                 std::uint64_t initial_offset_secs, bool append) {
    log->spawns.push_back({dir, initial_offset_secs, append});
    // The failure text is copied, not consumed: spawns keep failing until the test resets it, and
    // each attempt is already in the log.
    if (failure) {
        return err(*failure);
    }
    return std::unique_ptr<LiveRecorder>(std::make_unique<FakeRecorder>(log));
}

std::optional<SpeakerTimelineSnapshot> FakeChannelSpeakerData::speaker_timeline_snapshot(
    ChannelKind kind, const std::vector<TranscriptTurnBinding>& /*bindings*/) const {
    auto found = timelines.find(kind);
    return found != timelines.end() ? std::optional(found->second) : std::nullopt;
}

std::optional<FinalSessionReconciliationCapture> FakeChannelSpeakerData::final_session_reconciliation_capture(
    ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const {
    // Needs both a timeline for the channel and digest input; an empty but set input still gives a
    // capture. Only captures given are noted in captured_kinds.
    if (!timelines.contains(kind) || !capture_digest_input) {
        return std::nullopt;
    }
    captured_kinds.push_back(kind);
    auto fingerprint = std::make_shared<DiarizerAudioFingerprint>();
    const std::string& bytes = *capture_digest_input;
    fingerprint->update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return FinalSessionReconciliationCapture{.captures = final_captures,
                                             .cannot_link_graphs = {},
                                             .bindings = bindings,
                                             .audio_fingerprint = fingerprint,
                                             .kind = kind};
}

std::optional<TurnTimingAnchors> FakeChannelSpeakerData::transcript_timing_anchors(
    ChannelKind kind, TranscriptSegmentation segmentation, const std::string& segment_key) const {
    auto found = anchors.find({kind, segmentation, segment_key});
    return found != anchors.end() ? std::optional(found->second) : std::nullopt;
}

}  // namespace halvet::testing
