// The voiceprint state of one live recording: the model space its voices belong to, the seed file that hands the
// diarizers the known voices of that space, the export files they leave behind, and the exit signal the
// end-of-meeting enrolment waits on. Also the operations the speaker corrections use while the meeting runs.
//
//   auto session = VoiceprintSession::begin(fixture_mode);          // none in fixture mode
//   spec.known_speakers = session->seed_path; spec.profiles_out = session->export_path;
//   spec.exit_notify = session->exit_signal_tx;                     // a clone per channel
//   voiceprint::refresh_seed_file(session->seed_path, session->model_space);   // after a correction
//   auto who = voiceprint::seeded_identity_from_sid("speaker-vp-12-7");        // (12, 7)
//   auto kept = voiceprint::delete_offending_voiceprint("mic-speaker-vp-3-41"); // for undo
//
// The seed and export files lie in the per-user owner-only folder (app_paths::live_files_dir), never in the
// shared temporary folder: they hold biometric data, and an export planted by another user would be enrolled.
//
// Thread rule: UI thread, synchronous (store reads and file writes included); `restored_voiceprints` is shared and
// locked alone.
#pragma once

#include "app/core/diarizer_launch/diarizer_engine.h"
#include "app/core/store/voiceprints.h"
#include "base/locked.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "diarization/supervisor.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// A removed voiceprint as read back before its deletion, for a later restore.
using StashedVoiceprint = db::FullVoiceprintRow;

// Speaker id to (person id, voiceprint id) of the voiceprints restored when an automatic merge was undone.
using RestoredVoiceprints = Locked<std::map<std::string, std::pair<std::int64_t, std::int64_t>>>;

namespace voiceprint {

inline constexpr std::string_view kLogTarget = "voiceprint";

// Removes a file the diarizers left behind; one already gone or not removable is left alone.
void remove_quietly(const std::filesystem::path& path);

struct ModelSpace {
    DiarizerEngine engine = DiarizerEngine::CamPlusPlus;
    std::string id;  // "wespeaker-256", "campplus-zh-192", "campplus-zhen-192" or "eres2netv2-zh-192"
    std::size_t embedding_dim = 0;
    friend bool operator==(const ModelSpace&, const ModelSpace&) = default;
};

// FluidAudio: "wespeaker-256"/256; CAM++ by embedding key: "campplus-zh-en" "campplus-zhen-192", "eres2netv2"
// "eres2netv2-zh-192", anything else "campplus-zh-192", all 192.
ModelSpace model_space_for(DiarizerEngine engine, std::string_view v3_embedding_key);

// What the module reads of the process; tests and benchmarks inject their own. Until configured: the active
// engine, app_paths::live_files_dir, a 30 s wait for the diarizers and the process-wide log.
struct Context {
    std::function<ModelSpace()> model_space;
    std::function<Result<std::filesystem::path>()> files_dir;
    std::chrono::milliseconds exit_wait{std::chrono::seconds(30)};
    LogSink* log = nullptr;
};
// Empty members take their defaults. Thread-safe.
void configure(Context context);
Context context();
LogSink& log_sink();

// "{pid}-{ns since the epoch}-{sequence}", the sequence counting sessions of this process from 0.
std::string temp_stamp();

// The rows' speaker objects as one compact array, newest first and in their own key order; rows that do not parse
// are skipped with a warning. None when no row parsed.
std::optional<std::string> build_seed_json(const std::vector<db::VoiceprintRow>& rows);

// Rewrites the seed file from the store; nothing without a seed path or when the store cannot be read.
void refresh_seed_file(const std::optional<std::filesystem::path>& seed_path, std::string_view model_space);

// "speaker-vp-{person}-{voiceprint}" or "mic-speaker-vp-{person}-{voiceprint}", both signed decimal 64-bit.
std::optional<std::pair<std::int64_t, std::int64_t>> seeded_identity_from_sid(std::string_view speaker_id);

// After the user disowned a seeded speaker's identity: reads the voiceprint that caused it (kept for undo) and
// deletes it. Nothing happens for a speaker that was not seeded.
std::optional<StashedVoiceprint> delete_offending_voiceprint(std::string_view speaker_id);

// Reads a file a diarizer wrote for us: only a regular file of this user, never through a symbolic link.
Result<std::string> read_own_file(const std::filesystem::path& path);

}  // namespace voiceprint

struct VoiceprintSession {
    DiarizerExitNotifier exit_signal_tx;  // a clone per channel; the signal closes when every copy is released
    CloseSignalReceiver exit_signal_rx;
    std::filesystem::path export_path;
    std::filesystem::path mic_export_path;
    std::string model_space;
    std::optional<std::filesystem::path> seed_path;  // none when no seed was written
    std::shared_ptr<RestoredVoiceprints> restored_voiceprints;
    std::size_t embedding_dim = 0;

    // None in fixture mode, and when the private folder cannot be resolved (logged).
    static std::optional<VoiceprintSession> begin(bool fixture_mode);
};

}  // namespace halvet
