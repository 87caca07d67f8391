// The StartSpec of each capture channel, built from the window's state each time a channel starts or restarts, and
// where a meeting's diarizer keeps its speaker clusters between runs.
//
//   SpecInputs in = window.spec_inputs();                       // copies of configuration, preferences, probe
//   StartSpec mic = mic_start_spec(in, [&] { return mic_manager.speaker_cannot_link_sidecar_seed(); });
//   StartSpec system = system_start_spec(in, [&] { return system_manager.speaker_cannot_link_sidecar_seed(); });
//   auto folder = prepare_live_files_folder();                  // once per start, before the channels run
//   state.session_clusters_path = session_clusters_path_for(id);   // ".../live-files/halvet-session-speakers-42.json"
//
// The builders are pure reads: no database, no blocking, nothing changed. The clusters file lives in the per-user
// owner-only folder of the application data (app_paths::live_files_dir), never in the shared temporary folder nor in
// the runtime folder, which is emptied at logout while the clusters serve a later resume.
#pragma once

#include "app/core/channel/start_request.h"
#include "app/core/support/app_paths.h"
#include "app/core/view_model/config_types.h"
#include "app/core/voiceprint/voiceprint_session.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "types/segmentation_mode.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace halvet {

// What the builders read, copied by the caller from the window's configuration and state.
struct SpecInputs {
    SessionMode mode = SessionMode::Translate;
    std::string peer_target_lang;  // the system channel translates into it
    std::string self_target_lang;  // the microphone channel translates into it
    SpeechRouting output_mode = SpeechRouting::Self;
    bool sim_self = false;  // speak the user's translation
    bool sim_peer = false;  // speak the peer's translation
    SegmentationMode text_priority = SegmentationMode::Translation;
    std::uint32_t silence_ms = 800;
    SpeakerSensitivity sensitivity = SpeakerSensitivity::Balanced;
    bool peer_speech_muted = false;  // the live view's switch that mutes the other side's voiced translation
    ModelAccessMode access_mode = ModelAccessMode::Direct;
    ProviderKind effective_provider = ProviderKind::OpenAIRealtime;
    bool fixture = false;                            // the consented system-audio fixture is requested
    bool virtual_mic_present = false;                // the routing probe found "BlackHole 2ch"
    bool face_to_face_mic = false;                   // several speakers share the microphone
    const VoiceprintSession* voiceprints = nullptr;  // the meeting's voiceprint session, if any
    std::optional<std::filesystem::path> session_clusters_path;
};

// Reads a channel manager's cannot-link seed; called only for a start that takes it.
using CannotLinkSeedReader = std::function<std::optional<CannotLinkSnapshot>()>;

// conservative 0.8, balanced 0.6, sensitive 0.45.
float speaker_threshold(SpeakerSensitivity sensitivity);

StartSpec mic_start_spec(const SpecInputs& in, const CannotLinkSeedReader& mic_seed);
StartSpec system_start_spec(const SpecInputs& in, const CannotLinkSeedReader& system_seed);

// "halvet-session-speakers-{id}.json"
std::string session_clusters_file_name(std::string_view meeting_id);

// The meeting's clusters file in the live-files folder; none for an empty id or when the folder cannot be resolved.
// Creates nothing.
std::optional<std::filesystem::path> session_clusters_path_for(
    std::string_view meeting_id, const app_paths::Environment& env = app_paths::Environment::process());

// Creates the live-files folder owner-only (0700) and refuses one that is a symbolic link, not a directory, not this
// user's or writable by others; returns the folder. The diarizer writes its files there 0600 by renaming over them.
Result<std::filesystem::path> prepare_live_files_folder(
    const app_paths::Environment& env = app_paths::Environment::process());

}  // namespace halvet
