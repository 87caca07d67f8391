// The events-drain task of a channel run: the one reader of the provider session's event stream. It turns segments
// into transcript payloads with a speaker and an echo mark, plays, records or drops synthesized speech, forwards
// warnings and errors, and every 250 ms signals timeline revisions, hands a changed text stream to the session and
// runs the speaker work. At its end it takes the session out of the slot, closes it and reports SessionEnded.
//
//   channel::spawn_events_drain_task(runtime, EventsDrainSetup{
//       .channel = "mic", .session = slot, .events = events_tx, .cells = cells, ..., .stop = std::move(drain_stop)});
//
// The task runs on the runtime; it shares the slot, the cells and the speaker maps, each behind its own lock.
#pragma once

#include "app/core/audio/audio_output.h"
#include "app/core/channel/channel_events.h"
#include "app/core/channel/channel_manager.h"
#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/session_slot.h"
#include "base/clock.h"
#include "base/log_sink.h"
#include "base/rt/channel.h"
#include "base/rt/oneshot.h"
#include "base/rt/runtime.h"
#include "diarization/map.h"
#include "diarization/supervisor.h"
#include "types/lang.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <variant>

namespace halvet {

struct ActivityWindows;

namespace text_echo_guard {
class TextEchoGuard;
}

struct EventsDrainSetup {
    std::string channel;  // "mic" or "system": the log label; "mic" is the microphone channel
    SessionSlot session;
    rt::Sender<RuntimeEvent> events;
    std::shared_ptr<ChannelCells> cells;  // text stream, speech on, skip request
    SharedTimingAnchors timing_anchors;
    SharedSegmentAudioRanges segment_audio_ranges;
    std::shared_ptr<UsageCounter> usage;
    std::string provider_id;                      // for log lines
    map::SharedLiveSpeakerMap intervals;          // none: segments get no speaker
    rt::OneShotReceiver<std::monostate> stop;     // a value or a dropped sender ends the task
    SpeakerMapGeneration speaker_map_generation;  // none: no timeline signals
    std::shared_ptr<AudioSink> speech_sink;
    bool fixture = false;  // the local fixture provider: any event at all ends the task
    bool presenter = false;
    Lang target = Lang::EnUs;
    const clock::Clock* clock = nullptr;                   // wall clock and now_ms; nullptr: clock::current()
    text_echo_guard::TextEchoGuard* echo_guard = nullptr;  // nullptr: the process-wide guard
    ActivityWindows* activity = nullptr;                   // nullptr: the process-wide activity windows
    LogSink* log = nullptr;                                // nullptr: the process-wide log
};

namespace channel {

// Spawns the task on `runtime` and detaches it; it ends by itself.
void spawn_events_drain_task(rt::Runtime& runtime, EventsDrainSetup setup);

// The task itself, for callers that want its handle.
boost::asio::awaitable<void> run_events_drain_task(EventsDrainSetup setup);

}  // namespace channel
}  // namespace halvet
