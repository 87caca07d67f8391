// Echo-cancellation arming: the canceller runs only in a live RecordOnly meeting played from a loudspeaker (the
// default output is not headphones), never with the consented fixture.
//
//   sync_aec_arming(audio, {.live = state.listening, .fixture = fixture, .mode = cfg.mode}, false);   // start, probe
//   sync_aec_arming(audio, inputs, true);   // the microphone changed: an armed canceller restarts with a fresh filter
//
// UI thread. At most one enable or disable and at most one "[aec]" warning per call.
#pragma once

#include "app/core/live/audio_control.h"
#include "app/core/view_model/config_types.h"
#include "base/log_sink.h"

namespace halvet {

struct AecArmingInputs {
    bool live = false;     // the meeting's capture is running
    bool fixture = false;  // the consented system-audio fixture is requested
    SessionMode mode = SessionMode::Translate;
};

// Reads the output's echo risk and the armed flag from `audio` at the call.
void sync_aec_arming(AudioControl& audio, const AecArmingInputs& in, bool device_switched,
                     LogSink& log = process_log());

}  // namespace halvet
