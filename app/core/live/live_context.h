// UI thread only. What every part of the live session shares, owned once by LiveSessionController and handed to
// each part by reference: the seams, the window's configuration and live fields, and the channel helpers that
// several parts call (start specifications, the microphone capture switch, the restart bookkeeping).
//
//   LiveContext ctx(std::move(seams), config);
//   ctx.expect_restart_end(ChannelKind::Mic);
//   (void)ctx.seams.channels->start_channel(ctx.mic_start_spec());
#pragma once

#include "app/core/entity/ui_clock.h"
#include "app/core/live/audio_control.h"
#include "app/core/live/channel_starts.h"
#include "app/core/live/face_worker.h"
#include "app/core/live/live_seams.h"
#include "app/core/live/live_state.h"
#include "app/core/live/main_config_owner.h"
#include "app/core/live/tail_flush.h"
#include "app/core/shell/preferences.h"
#include "app/core/store/session_writes.h"
#include "app/core/support/app_paths.h"
#include "app/core/view_model/main_config.h"
#include "base/clock.h"
#include "base/log_sink.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>

namespace halvet {

struct LiveSeams {
    std::shared_ptr<ChannelHost> channels;
    std::shared_ptr<RecorderFactory> recorders;
    std::shared_ptr<VoiceprintService> voiceprints;
    std::shared_ptr<Analytics> analytics;
    std::shared_ptr<LoginProbe> login;
    std::shared_ptr<LiveEnv> env;
    std::optional<app_paths::Environment> environment;  // the switches read once; none: the process's
    std::shared_ptr<AudioControl> audio;
    std::shared_ptr<LiveWindowPort> window;
    std::shared_ptr<LiveWarnings> warnings;  // none: a start surfaces no advisory
    std::shared_ptr<LiveSpeakers> speakers;
    // The preferences as stored now (the window's cached copy).
    std::function<AppPreferences()> prefs;
    // Local wall-clock time for the new meeting's date and start.
    std::function<std::tm()> local_time;
    const clock::Clock* clock = nullptr;      // nullptr: clock::current()
    LogSink* log = nullptr;                   // nullptr: the process-wide log
    entity::UiClock* ui_clock = nullptr;      // nullptr: entity::system_ui_clock()
    db::SessionWriteQueue* writes = nullptr;  // nullptr: db::session_writes()
    // Wall-clock nanoseconds since the Unix epoch, for the reconnection pauses' jitter; unset: the system clock.
    std::function<std::int64_t()> unix_ns;
    // The face-to-face worker's runtime and translators; unset: rt::shared() and the cloud translator of `prefs`.
    rt::Runtime* runtime = nullptr;
    std::function<FaceTranslators()> face_translators;
    std::shared_ptr<sorvi_voice::AccessTokenSource> account;  // the cloud account; nullptr: signed out
    // The background tail flush's window, provider, back-end and model call.
    TailFlushSeams tail_flush;
    // Ending, saving and resuming a meeting.
    std::shared_ptr<ChannelSpeakerData> speaker_data;
    std::shared_ptr<SavedMeetingsPort> saved;
    std::shared_ptr<MeetingFollowUps> follow_ups;
};

struct LiveContext {
    LiveContext(LiveSeams seams, MainConfig config);

    LiveSeams seams;
    MainConfigOwner configs;
    LiveSessionState state;

    const MainConfig& config() const { return configs.config(); }

    LogSink& log() const { return sink_or_process(seams.log); }
    const clock::Clock& clock() const { return seams.clock != nullptr ? *seams.clock : clock::current(); }
    entity::UiClock& ui_clock() const {
        return seams.ui_clock != nullptr ? *seams.ui_clock : entity::system_ui_clock();
    }
    db::SessionWriteQueue& writes() const { return seams.writes != nullptr ? *seams.writes : db::session_writes(); }
    rt::Runtime& runtime() const { return seams.runtime != nullptr ? *seams.runtime : rt::shared(); }
    std::int64_t unix_ns() const;
    // Whole Unix seconds of the clock, 0 before 1970.
    std::int64_t unix_secs() const { return std::max<std::int64_t>(clock().unix_ms() / 1000, 0); }
    // The recorded time so far: the active time plus the running stretch.
    std::chrono::nanoseconds elapsed() const;

    // What the start specifications read of the window now.
    SpecInputs spec_inputs() const;
    StartSpec mic_start_spec() const;
    StartSpec system_start_spec() const;
    // A copy of the channel's state (Idle when there is no channel).
    ChannelState channel_state(ChannelKind kind) const;
    // Applies the echo-cancellation rule to the current state.
    void sync_aec_arming(bool device_switched);
    // The microphone capture switch, the window's copy with the process-wide one.
    void set_mic_capture(bool on);
    // Counts the Ended event that closing the kind's channel for a restart will emit, so that it is swallowed.
    void expect_restart_end(ChannelKind kind);
    // The consented fixture's microphone: its channel stopped, capture and echo canceller off, muted.
    void hold_mic_for_fixture();
};

}  // namespace halvet
