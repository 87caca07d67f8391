// The end of a live meeting's voiceprint work: the voices the diarizers exported are kept with the meeting, and the
// voice of each speaker the user linked to a person becomes one of that person's voiceprints when the learning
// policy allows it.
//
//   voiceprint::finalize_in_background(std::move(window.voiceprint_session), links, system_graph, mic_graph,
//                                      meeting_id);   // returns at once; "voiceprint-finalize" does the rest
//
// The UI-thread preparation (prepare_finalization) drops the links that must not enrol; the thread
// (run_finalization) waits for the diarizers' exit signal, stashes, ingests, enrols and deletes the files.
//
// Thread rule: prepare_finalization and finalize_in_background on the UI thread; run_finalization on any thread,
// owning its job.
#pragma once

#include "app/core/voiceprint/voiceprint_session.h"
#include "diarization/cannot_link.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::voiceprint {

// Live speaker id ("speaker-3", "mic-speaker-vp-2-9") to the person the user linked it to.
using SpeakerLinks = std::map<std::string, std::int64_t>;

struct ExportIngestContext {
    const SpeakerLinks& speaker_links;
    std::string_view prefix;  // "speaker-" or "mic-speaker-"
    std::string_view model_space;
    const CannotLinkGraph& cannot_link;
    std::size_t embedding_dim = 0;
};

struct EnrollCandidate {
    std::string speaker;  // the whole exported element, compact
    std::int64_t person_id = 0;
    std::size_t dim = 0;
    friend bool operator==(const EnrollCandidate&, const EnrollCandidate&) = default;
};

// The exported speakers of one channel that may be enrolled, in the order of the array.
std::vector<EnrollCandidate> ingest_exported(std::string_view text, const ExportIngestContext& context);

// Everything the finalisation thread owns.
struct FinalizationJob {
    CloseSignalReceiver exit_signal_rx;
    std::filesystem::path export_path;
    std::filesystem::path mic_export_path;
    CannotLinkGraph system_graph;
    CannotLinkGraph mic_graph;
    std::string model_space;
    std::optional<std::string> meeting_id;
    std::optional<std::filesystem::path> seed_path;
    SpeakerLinks speaker_links;
    std::size_t embedding_dim = 0;
};

// Drops the links of restored speakers and of seeded speakers whose voiceprint of the same person still exists,
// then releases the session's own exit-signal sender. None without a session.
std::optional<FinalizationJob> prepare_finalization(std::optional<VoiceprintSession> session, SpeakerLinks links,
                                                    CannotLinkGraph system_graph, CannotLinkGraph mic_graph,
                                                    std::optional<std::string> meeting_id);

// The thread's work; blocks up to the configured exit wait.
void run_finalization(FinalizationJob job);

// Prepares, then hands the job to a detached "voiceprint-finalize" thread. If the thread cannot start, the job is
// dropped and the files stay. `running` is held until the job is done, or dropped with it.
void finalize_in_background(std::optional<VoiceprintSession> session, SpeakerLinks links, CannotLinkGraph system_graph,
                            CannotLinkGraph mic_graph, std::optional<std::string> meeting_id,
                            std::shared_ptr<void> running = nullptr);

}  // namespace halvet::voiceprint
