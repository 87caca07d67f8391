// Which audio channel a start is for, and everything one start of it needs. The live session control builds one
// StartSpec per channel and moves it into ChannelManager::start_listen.
//
//   StartSpec request{.kind = ChannelKind::System, .target_lang = "en-US", .diarizer_engine = "cluster"};
//   log::info("channel", "[{}] ...", channel_label(request.kind));   // "system"
//
// Plain values; safe to move between threads.
#pragma once

#include "app/core/channel/speech_routing.h"
#include "app/core/view_model/config_types.h"
#include "diarization/cannot_link.h"
#include "diarization/supervisor.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace halvet {

// The user's microphone (the "self" side), or the meeting application's audio (the "peer" side).
enum class ChannelKind : std::uint8_t { Mic = 0, System = 1 };

// "Mic", "System".
constexpr std::string_view channel_kind_text(ChannelKind kind) {
    return kind == ChannelKind::Mic ? "Mic" : "System";
}
// The label of log lines, payloads and runtime tasks: "mic", "system".
constexpr std::string_view channel_label(ChannelKind kind) {
    return kind == ChannelKind::Mic ? "mic" : "system";
}

struct StartSpec {
    ChannelKind kind = ChannelKind::Mic;
    std::string target_lang;  // must parse with lang_from_code
    // Handed to the diarizer.
    std::string diarizer_engine;  // "cluster" or "lseend"
    std::optional<CannotLinkSnapshot> cannot_link_seed;
    std::optional<DiarizerExitNotifier> voiceprint_signal;  // the voiceprint session's signal line
    std::optional<std::string> known_speakers;              // voiceprint seed file
    std::optional<std::string> profiles_out;                // this channel's voiceprint export file
    std::optional<std::string> session_clusters;            // read at start (resumed meetings)
    std::optional<std::string> session_clusters_out;
    std::optional<float> speaker_threshold;
    std::uint32_t silence_ms = 800;  // clamped to 500..5000 at start
    ModelAccessMode access_mode = ModelAccessMode::Direct;
    ProviderKind direct_provider = ProviderKind::OpenAIRealtime;  // also the engine asked of the cloud gateway
    bool reply_mode = false;         // synthesized speech of the translations is wanted (the start may refuse it)
    bool source_transcript = false;  // the live source transcript is wanted
    SegmentationMode segmentation_mode = SegmentationMode::Translation;  // the initial text stream
    bool transcribe_only = false;                                        // no translation and no speech
    bool tts_enabled = true;                                             // the initial spoken-output switch
    bool consented_fixture = false;
    bool voiceprint_session = false;    // a voiceprint enrolment runs for the meeting
    bool merged_record_source = false;  // no provider: the audio only feeds the recording mix
    bool listen_only = false;           // transcription-only for this channel; the echo gate depends on it
    bool diarize = false;               // run the diarizer on the microphone (the system channel always does)
    bool presenter = false;             // the own translation is played on the local output
    SpeechRouting routing = SpeechRouting::Self;
};

}  // namespace halvet
