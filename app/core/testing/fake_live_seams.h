// Fakes of the live session's seams: channels that follow a script, a recorder that writes nothing, voiceprints,
// usage events, the sign-in probe and the fixture variable.
//
//   auto channels = std::make_shared<testing::FakeChannelHost>();
//   channels->fail_next_start(ChannelKind::Mic, "mic busy");
//   ... start ...
//   EXPECT_EQ(channels->started_kinds(), (std::vector{ChannelKind::System, ChannelKind::Mic}));
//   channels->deliver_events();   // the Ended events of the closes, after the call that caused them
//
// UI thread only.
#pragma once

#include "app/core/live/live_seams.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace halvet::testing {

class FakeChannelHost : public ChannelHost {
public:
    struct Call {
        enum class Op { Start, Stop, ResetTimeline } op = Op::Start;
        ChannelKind kind = ChannelKind::Mic;
        std::optional<StartSpec> spec;  // for Start
    };

    // The next start of `kind` is refused with `text`; the channel stays idle, as a refused start leaves it.
    void fail_next_start(ChannelKind kind, std::string text) { m_failures[kind].push_back(std::move(text)); }
    void set_state(ChannelKind kind, ChannelState state) { m_states[kind] = std::move(state); }
    // The next successful start of `kind` leaves it in `state` (Running otherwise), as a provider still connecting.
    void next_start_state(ChannelKind kind, ChannelState state) { m_start_states[kind].push_back(std::move(state)); }
    // The run's session ended by itself: Idle, but the run is still held, so a close still emits Ended.
    void end_run_by_itself(ChannelKind kind) { m_states[kind] = ChannelState::idle(); }
    void set_seed(ChannelKind kind, std::optional<CannotLinkSnapshot> seed) { m_seeds[kind] = std::move(seed); }

    Result<Ok> start_channel(StartSpec spec) override;
    void stop_channel(ChannelKind kind) override;
    ChannelState channel_state(ChannelKind kind) const override;
    void reset_speaker_timeline_session(ChannelKind kind) override;
    std::optional<CannotLinkSnapshot> speaker_cannot_link_sidecar_seed(ChannelKind kind) const override;
    void set_event_handler(EventHandler handler) override { m_handler = std::move(handler); }
    bool close_emits_end(ChannelKind kind) const override;

    // Hands the queued events to the handler, in emission order.
    void deliver_events();
    void queue_event(ChannelKind kind, ChannelEvent event) { m_pending.emplace_back(kind, std::move(event)); }

    const std::vector<Call>& calls() const { return m_calls; }
    std::vector<ChannelKind> started_kinds() const;
    // The start request of the last start of `kind`.
    std::optional<StartSpec> last_spec(ChannelKind kind) const;
    const std::vector<std::pair<ChannelKind, ChannelEvent>>& pending_events() const { return m_pending; }

private:
    // As ChannelManager::close: Ended only when the channel runs, failed or still holds a run.
    void close(ChannelKind kind);

    std::map<ChannelKind, std::deque<std::string>> m_failures;
    std::map<ChannelKind, ChannelState> m_states;
    std::map<ChannelKind, std::deque<ChannelState>> m_start_states;
    std::map<ChannelKind, bool> m_runs;  // a successful start holds a run until the next close
    std::map<ChannelKind, std::optional<CannotLinkSnapshot>> m_seeds;
    std::vector<Call> m_calls;
    std::vector<std::pair<ChannelKind, ChannelEvent>> m_pending;
    EventHandler m_handler;
};

class FakeRecorderFactory : public RecorderFactory {
public:
    struct Spawn {
        std::filesystem::path dir;
        std::uint64_t initial_offset_secs = 0;
        bool append = false;
    };
    // What happened to the recorders made so far, shared with them.
    struct Log {
        std::vector<Spawn> spawns;
        std::size_t taps_installed = 0;
        std::atomic<std::size_t> finished = 0;  // finishes may run on another thread
        std::vector<float> peaks;               // what each finish returns
        std::size_t pauses = 0;
        std::size_t resumes = 0;
        bool audio_unsaved = false;  // what every recorder answers

        // While held, every finish waits for release_finishes(): the test holds the thread that finishes a recording.
        void hold_finishes();
        void release_finishes();
        void wait_while_held();

    private:
        std::mutex m_gate;
        std::condition_variable m_released;
        bool m_held = false;
    };

    Result<std::unique_ptr<LiveRecorder>> spawn(const std::filesystem::path& dir, std::uint64_t initial_offset_secs,
                                                bool append) override;

    std::optional<std::string> failure;  // the next spawns fail with this text
    std::shared_ptr<Log> log = std::make_shared<Log>();
};

class FakeVoiceprintService : public VoiceprintService {
public:
    std::optional<VoiceprintSession> begin(bool fixture_mode) override {
        begins.push_back(fixture_mode);
        return std::nullopt;
    }
    std::vector<bool> begins;  // the fixture flag of each begin
};

class FakeAnalytics : public Analytics {
public:
    struct Event {
        std::string name;
        std::vector<std::pair<std::string, std::string>> params;
    };
    void track(std::string name, std::vector<std::pair<std::string, std::string>> params) override {
        events.push_back({std::move(name), std::move(params)});
    }
    std::vector<Event> events;
};

class FakeLoginProbe : public LoginProbe {
public:
    CredentialStatus probe(ModelAccessMode access, ProviderKind provider) override {
        probes.emplace_back(access, provider);
        return status;
    }

    CredentialStatus status = CredentialStatus::Ready;
    std::vector<std::pair<ModelAccessMode, ProviderKind>> probes;
};

// The window's banners as plain values: the banners a start reads come from `banners`.
class FakeLiveWarnings : public LiveWarnings {
public:
    std::set<std::string>& dismissed_warnings() override { return dismissed; }
    std::vector<WarningBanner> warnings() override { return banners; }
    void set_warnings_popover_open(bool open) override { popover_open = open; }

    std::set<std::string> dismissed;
    std::vector<WarningBanner> banners;
    bool popover_open = false;
};

// The fixture variable: none is unset; a value, even empty, is set.
class FakeLiveEnv : public LiveEnv {
public:
    bool fixture_mode() const override {
        ++reads;
        return fixture_variable.has_value() || (set_from_read && reads >= *set_from_read);
    }
    std::optional<std::string> fixture_variable;
    // The variable appears at this read (counted from 1) and stays.
    std::optional<std::size_t> set_from_read;
    mutable std::size_t reads = 0;
};

// A speaker area that labels ids in order of first sight ("A", "B", ...) and counts the timeline pulls.
class FakeLiveSpeakers : public LiveSpeakers {
public:
    std::string ensure_speaker_label(std::string_view speaker_id) override {
        return map.ensure(speaker_id, std::span<const std::uint32_t>(kPalette)).label;
    }
    void refresh_live_speaker_timeline(SessionMode mode) override {
        ++timeline_refreshes;
        refreshed_modes.push_back(mode);
    }
    std::optional<std::vector<Speaker>> real_speakers() const override { return speakers; }
    std::vector<PersistedSpeaker> current_speaker_rows() const override { return rows; }
    SpeakerMap& speaker_map() override { return map; }
    // `row_labels` when set; else, with no timeline, a row shows the key its turn carries.
    std::set<std::string> live_row_speakers(std::span<const Turn> source_turns,
                                            const SpeakerOverrideLayer& /*overrides*/) const override {
        if (row_labels) {
            return *row_labels;
        }
        std::set<std::string> labels;
        for (const Turn& turn : source_turns) {
            labels.insert(turn.speaker);
        }
        return labels;
    }
    void forget_meeting_speakers() override {
        map.clear();
        disowned_persons.clear();
    }

    static constexpr std::uint32_t kPalette[] = {0x112233FF};
    SpeakerMap map;
    std::set<std::int64_t> disowned_persons;
    std::size_t timeline_refreshes = 0;
    std::vector<SessionMode> refreshed_modes;  // the mode each pull was asked for
    std::optional<std::vector<Speaker>> speakers;
    std::vector<PersistedSpeaker> rows;
    std::optional<std::set<std::string>> row_labels;
};

// The channels' speaker data as a test sets it, and what a resume put back.
class FakeChannelSpeakerData : public ChannelSpeakerData {
public:
    std::optional<SpeakerTimelineSnapshot> speaker_timeline_snapshot(
        ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const override;
    std::optional<FinalSessionReconciliationCapture> final_session_reconciliation_capture(
        ChannelKind kind, const std::vector<TranscriptTurnBinding>& bindings) const override;
    std::optional<CannotLinkSnapshot> speaker_cannot_link_snapshot(ChannelKind kind) const override {
        auto found = cannot_links.find(kind);
        return found != cannot_links.end() ? found->second : std::nullopt;
    }
    std::optional<TurnTimingAnchors> transcript_timing_anchors(ChannelKind kind, TranscriptSegmentation segmentation,
                                                               const std::string& segment_key) const override;
    void restore_speaker_timeline_session(ChannelKind kind, SpeakerTimelineSnapshot snapshot) override {
        restored_timelines.emplace_back(kind, std::move(snapshot));
    }
    void restore_speaker_cannot_link_session(ChannelKind kind, CannotLinkSnapshot snapshot) override {
        restored_cannot_links.emplace_back(kind, std::move(snapshot));
    }

    // The channel's timeline snapshot; a capture is given with it when `capture_digest_input` is set.
    std::map<ChannelKind, SpeakerTimelineSnapshot> timelines;
    std::optional<std::string> capture_digest_input;     // bytes the capture's audio fingerprint digests
    std::vector<SpeakerTimelineCapture> final_captures;  // the diarizer runs the capture holds
    std::map<ChannelKind, std::optional<CannotLinkSnapshot>> cannot_links;
    std::map<std::tuple<ChannelKind, TranscriptSegmentation, std::string>, TurnTimingAnchors> anchors;

    std::vector<std::pair<ChannelKind, SpeakerTimelineSnapshot>> restored_timelines;
    std::vector<std::pair<ChannelKind, CannotLinkSnapshot>> restored_cannot_links;
    mutable std::vector<ChannelKind> captured_kinds;
};

// The follow-up work of an ended meeting, recorded.
class FakeMeetingFollowUps : public MeetingFollowUps {
public:
    struct Finalize {
        std::map<std::string, std::int64_t> links;
        std::optional<std::string> meeting_id;
    };
    struct Reconciliation {
        std::string session_id;
        ReconciliationInput input;
        std::shared_ptr<void> running;  // the run under way until dropped
    };

    void finalize_voiceprints(std::optional<VoiceprintSession> /*session*/,
                              std::map<std::string, std::int64_t> person_links, CannotLinkGraph /*system_graph*/,
                              CannotLinkGraph /*mic_graph*/, std::optional<std::string> meeting_id,
                              std::shared_ptr<void> /*running*/) override {
        finalizes.push_back({std::move(person_links), std::move(meeting_id)});
    }
    void spawn_products_extraction(ProductsExtractionInput input) override { extractions.push_back(std::move(input)); }
    void cancel_extraction(const std::string& session_id) override { cancelled.push_back(session_id); }
    void spawn_final_session_reconciliation(std::string session_id, ReconciliationInput input,
                                            FinalSessionReconciliationCapture /*capture*/,
                                            std::shared_ptr<void> running) override {
        // A run ends at once unless the test holds it.
        reconciliations.push_back({std::move(session_id), std::move(input), keep_runs ? std::move(running) : nullptr});
    }
    std::pair<DiarizerEngine, std::string> diarizer_engine() const override { return engine; }

    std::pair<DiarizerEngine, std::string> engine{DiarizerEngine::FluidAudio, "campplus"};

    std::vector<Finalize> finalizes;
    std::vector<ProductsExtractionInput> extractions;
    std::vector<std::string> cancelled;
    std::vector<Reconciliation> reconciliations;
    bool keep_runs = false;
};

}  // namespace halvet::testing
