// The rules of ending and saving a live meeting, as pure functions over copied window state: the usage event's
// figures, the saved end time, the voiceprint person links, the extraction's tag names, the reconciliation channel and
// run key, the merged cannot-link evidence and the kept sources of stored tags.
//
//   auto params = meeting_end_params(SessionMode::Translate, recorded);   // "mode", "duration_bucket", ...
//   record.end = meeting_end_time("23:50", 25);                           // "00:15"
//   auto key = reconciliation_run_key(capture_digest, engine, embedding_key, config, SessionMode::Presenter);
//
// Plain values; any thread.
#pragma once

#include "app/core/diarizer_launch/diarizer_engine.h"
#include "app/core/live/live_state.h"
#include "app/core/store/persisted_session.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/tags.h"
#include "app/core/view_model/config_types.h"
#include "app/core/view_model/speaker_map.h"
#include "app/core/voiceprint/finalize.h"
#include "diarization/cannot_link.h"
#include "diarization/reconciliation.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet {

// Whole seconds of a recorded duration as the usage figures take them: the low 32 bits.
std::uint32_t recorded_secs_u32(std::chrono::nanoseconds recorded);

// The "meeting_end" parameters in order: "mode", "duration_bucket", "duration_min" and the engagement time in
// milliseconds (at least 1).
std::vector<std::pair<std::string, std::string>> meeting_end_params(SessionMode mode,
                                                                    std::chrono::nanoseconds recorded);

// The end time of a meeting that started at `start` ("H:M") and lasted `duration_min`: "HH:MM" of the day; the start
// text itself when it does not parse.
std::string meeting_end_time(std::string_view start, std::uint32_t duration_min);

// The speakers the user linked to a person ("speaker-…" of at least 8 bytes, "mic-speaker-…" of at least 12),
// suggestions still awaiting confirmation left out.
voiceprint::SpeakerLinks voiceprint_person_links(const SpeakerMap& map);

// The tag names the extraction already knows: the viewed meeting's, then the live ones; trimmed, leading '#'s
// dropped, empty names and repeats skipped.
std::vector<std::string> existing_tag_names(const std::vector<std::string>& viewed,
                                            const std::vector<std::string>& live);

// The beats' texts joined with "\n".
std::string beats_text(const std::vector<SummaryBeat>& beats);

// The channel whose speaker data the meeting's reconciliation takes: the system channel in Translate and
// RecordOnly, the microphone channel in Presenter and FaceToFace.
ChannelKind reconciliation_channel(SessionMode mode);
ReconciliationTrack reconciliation_track(SessionMode mode);

// "{program}@0.8.5:{embedding model}" of the diarizer engine in use.
std::string diarizer_engine_version(DiarizerEngine engine, std::string_view embedding_key);

// SHA-256 (lowercase hex) of "speaker_sensitivity={};silence_ms={};track={}".
std::string reconciliation_configuration_fingerprint(SpeakerSensitivity sensitivity, std::uint32_t silence_ms,
                                                     ReconciliationTrack track);

// The run key of the meeting's reconciliation; none when a text is blank.
struct RunKeyInputs {
    std::string audio_fingerprint;  // the capture's digest
    DiarizerEngine engine = DiarizerEngine::FluidAudio;
    std::string embedding_key;
    SpeakerSensitivity sensitivity = SpeakerSensitivity::Balanced;
    std::uint32_t silence_ms = 0;
    SessionMode mode = SessionMode::Translate;
};
std::optional<ReconciliationRunKey> reconciliation_run_key(const RunKeyInputs& in);

// The input stored as the pending job: the snapshot as live and candidate timeline, no learning decisions, the
// channel's own cannot-link evidence (an empty snapshot when it has none).
ReconciliationInput reconciliation_input(ReconciliationRunKey key, const SpeakerTimelineSnapshot& timeline,
                                         std::optional<CannotLinkSnapshot> channel_cannot_links);

// The evidence of both channels to store with the meeting: none when neither holds any, or when a snapshot does not
// merge.
std::optional<CannotLinkSnapshot> merged_cannot_links(std::optional<CannotLinkSnapshot> system,
                                                      std::optional<CannotLinkSnapshot> mic);

// The live timing anchors with the channel's answers for each turn laid over them, as stored rows ordered by
// segmentation, then sequence number.
using AnchorLookup = std::function<std::optional<TurnTimingAnchors>(SegmentationMode, const std::string& key)>;
std::vector<PersistedTurnTimingAnchors> collect_timing_anchors(const TurnAnchorIndex& live, const LiveSets& sets,
                                                               const AnchorLookup& lookup);
TurnAnchorIndex anchor_index(const std::vector<PersistedTurnTimingAnchors>& rows);

// The tags to store for `names`: a stored tag of the same name keeps its source and confidence; a new one is
// "manual" with confidence 1.
std::vector<PersistedTag> tags_keeping_source(const std::vector<std::string>& names,
                                              const std::vector<PersistedTag>& stored);

// "doubao-ast" selects Doubao, any other stored value the realtime engine; only a RecordOnly meeting has one.
std::optional<ProviderKind> resumed_record_provider(SessionMode mode, const std::optional<std::string>& stored);

}  // namespace halvet
