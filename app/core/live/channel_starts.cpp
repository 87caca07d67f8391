/*
 * Turns a snapshot of the window's state into the start request of the microphone or the system
 * channel, and settles where the speaker clusters are stored. Both builders begin with common_spec
 * and then add their own language, speech routing and diarizer settings. Voiceprint paths and
 * cannot-link seeds are added only on the branches that use them. The folder must be prepared
 * before a channel runs, since the path function only composes a name.
 */
#include "app/core/live/channel_starts.h"

#include "app/core/audio/audio_dump.h"

#include <fmt/format.h>

namespace halvet {

// Balanced leaves the switch and shares the final return, so the function still yields 0.6 for a
// value outside the enumeration.
float speaker_threshold(SpeakerSensitivity sensitivity) {
    switch (sensitivity) {
        case SpeakerSensitivity::Conservative:
            return 0.8f;
        case SpeakerSensitivity::Sensitive:
            return 0.45f;
        case SpeakerSensitivity::Balanced:
            break;
    }
    return 0.6f;
}

namespace {

// Shared by both channels' transcribe_only and the microphone's listen_only, so a new mode that
// does not translate has to be added here.
bool transcribes_only(SessionMode mode) {
    return mode == SessionMode::RecordOnly || mode == SessionMode::FaceToFace;
}

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return std::nullopt;
    }
    return path->string();
}

// The fields both channels fill alike.
StartSpec common_spec(const SpecInputs& in, ChannelKind kind) {
    StartSpec spec;
    spec.kind = kind;
    spec.access_mode = in.access_mode;
    spec.direct_provider = in.effective_provider;
    // Any priority other than Source falls back to Translation.
    spec.segmentation_mode =
        in.text_priority == SegmentationMode::Source ? SegmentationMode::Source : SegmentationMode::Translation;
    spec.transcribe_only = transcribes_only(in.mode);
    spec.silence_ms = in.silence_ms;
    spec.consented_fixture = in.fixture;
    spec.voiceprint_session = in.voiceprints != nullptr;
    // Input and output name the same file, so a restarted channel can pick up the clusters an
    // earlier run left. Both stay empty when the meeting has no path.
    spec.session_clusters = path_text(in.session_clusters_path);
    spec.session_clusters_out = path_text(in.session_clusters_path);
    spec.source_transcript = true;
    spec.merged_record_source = false;
    return spec;
}

// The exit signal and the seed come from the session for either channel; the export path is a
// parameter because each channel passes a different session member.
void add_voiceprints(StartSpec& spec, const VoiceprintSession& session, const std::filesystem::path& export_path) {
    spec.voiceprint_signal = session.exit_signal_tx;
    spec.known_speakers = path_text(session.seed_path);
    spec.profiles_out = export_path.string();
}

}  // namespace

StartSpec mic_start_spec(const SpecInputs& in, const CannotLinkSeedReader& mic_seed) {
    StartSpec spec = common_spec(in, ChannelKind::Mic);
    spec.target_lang = in.self_target_lang;
    switch (in.mode) {
        // With sim_self on, a virtual microphone that is present and a routing other than Self
        // give false; without the device, or with Self routing, the result is true.
        case SessionMode::Translate:
            // Speech into the virtual microphone would be heard by the meeting as the user's own voice twice.
            spec.reply_mode = in.sim_self && !(in.virtual_mic_present && in.output_mode != SpeechRouting::Self);
            spec.routing = in.output_mode;
            break;
        case SessionMode::RecordOnly:
            spec.reply_mode = false;
            spec.routing = in.output_mode;
            break;
        case SessionMode::Presenter:
            spec.reply_mode = true;
            spec.routing = SpeechRouting::Self;
            break;
        case SessionMode::FaceToFace:
            spec.reply_mode = false;
            spec.routing = SpeechRouting::Self;
            break;
    }
    spec.tts_enabled = true;
    spec.listen_only = transcribes_only(in.mode);
    spec.presenter = in.mode == SessionMode::Presenter;
    spec.diarize = in.face_to_face_mic;
    // Only a shared microphone takes the cluster engine with its threshold, seed and voiceprints.
    // Otherwise those fields keep the defaults of StartSpec and the seed reader is not called.
    if (in.face_to_face_mic) {
        spec.diarizer_engine = "cluster";
        spec.speaker_threshold = speaker_threshold(in.sensitivity);
        // The reader may be empty, and calling an empty std::function throws.
        if (mic_seed) {
            spec.cannot_link_seed = mic_seed();
        }
        if (in.voiceprints != nullptr) {
            add_voiceprints(spec, *in.voiceprints, in.voiceprints->mic_export_path);
        }
    } else {
        spec.diarizer_engine = "lseend";
    }
    return spec;
}

StartSpec system_start_spec(const SpecInputs& in, const CannotLinkSeedReader& system_seed) {
    StartSpec spec = common_spec(in, ChannelKind::System);
    spec.target_lang = in.peer_target_lang;
    // RecordOnly overrides the peer speech preference, so the system channel stays silent there
    // even with sim_peer set.
    spec.reply_mode = in.sim_peer && in.mode != SessionMode::RecordOnly;
    spec.routing = SpeechRouting::Self;
    spec.tts_enabled = !in.peer_speech_muted;
    spec.listen_only = in.mode == SessionMode::RecordOnly;
    spec.presenter = false;
    spec.diarize = false;
    spec.diarizer_engine = "cluster";
    spec.speaker_threshold = speaker_threshold(in.sensitivity);
    if (system_seed) {
        spec.cannot_link_seed = system_seed();
    }
    if (in.voiceprints != nullptr) {
        add_voiceprints(spec, *in.voiceprints, in.voiceprints->export_path);
    }
    return spec;
}

std::string session_clusters_file_name(std::string_view meeting_id) {
    return fmt::format("halvet-session-speakers-{}.json", meeting_id);
}

// The id becomes part of a file name: "42" gives halvet-session-speakers-42.json. The separator
// set is built with an explicit length of 2, because without it the view would end before the NUL
// and ids containing one would pass.
std::optional<std::filesystem::path> session_clusters_path_for(std::string_view meeting_id,
                                                               const app_paths::Environment& env) {
    // Ids are row numbers; one that could name another folder gets no file.
    if (meeting_id.empty() || meeting_id.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        meeting_id == "." || meeting_id == "..") {
        return std::nullopt;
    }
    auto folder = app_paths::live_files_dir(env);
    if (!folder) {
        return std::nullopt;
    }
    return *folder / session_clusters_file_name(meeting_id);
}

Result<std::filesystem::path> prepare_live_files_folder(const app_paths::Environment& env) {
    auto folder = app_paths::live_files_dir(env);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    if (auto prepared = audio_dump::prepare_dump_dir(*folder); !prepared) {
        // The folder is put before the reason so that the message shows which path was refused.
        return errf("{}: {}", folder->string(), prepared.error());
    }
    return folder;
}

}  // namespace halvet
