// How a channel's speaker state leaves it: the "mic-" namespace of microphone speaker ids, the combination of all
// diarizer runs of one channel into one stored timeline and one cannot-link graph, and the seed handed back to a
// new diarizer with the ids it knows.
//
//   auto id = channel::namespaced_speaker_id(true, "spk-1");                    // "mic-spk-1"
//   auto stored = channel::combined_timeline_snapshot(ChannelKind::Mic, captures, bindings);
//   auto seed = channel::cannot_link_sidecar_seed(ChannelKind::Mic, *combined_graph);
//
// Pure functions; each shared object is locked alone while it is read.
#pragma once

#include "app/core/channel/channel_speaker_state.h"
#include "app/core/channel/start_request.h"
#include "diarization/cannot_link.h"
#include "diarization/timeline.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::channel {

inline constexpr std::string_view kMicIdPrefix = "mic-";
inline constexpr std::string_view kMicTrackPrefix = "halvet-track/mic/";
inline constexpr std::string_view kSystemTrackPrefix = "halvet-track/system/";
// The source of the diarizer's final-pass revision, the last of its run: the final reconciliation's candidate, never
// part of the live timeline.
inline constexpr std::string_view kFinalPassSource = "halvet-diarizer/final";

// "mic-" in front unless it is there already.
std::string namespaced_mic_timeline_id(std::string_view id);

// The microphone rule on the microphone channel; unchanged on the system channel or when absent.
std::optional<std::string> namespaced_speaker_id(bool mic, std::optional<std::string> id);

// Every span of one microphone revision with namespaced ids. A span without ids becomes uncertain without a
// dominant speaker; a span with ids but no dominant speaker fails the whole revision (none).
std::optional<std::vector<SpeakerSpanSpec>> namespace_mic_revision_spans(const std::vector<SpeakerSpanSpec>& spans);

// The turn and stored range of each binding whose segment the map holds, in binding order.
std::vector<TranscriptAssociation> bound_ranges(const SegmentAudioRanges& ranges,
                                                const std::vector<TranscriptTurnBinding>& bindings);

// All captures (earlier runs first) as one snapshot, revisions renumbered consecutively and the bound turns tied
// to their ranges; without `final_pass`, the live timeline: the final-pass revisions left out. None when no capture
// holds a revision or any step fails.
std::optional<SpeakerTimelineSnapshot> combined_timeline_snapshot(ChannelKind kind,
                                                                  const std::vector<SpeakerTimelineCapture>& captures,
                                                                  const std::vector<TranscriptTurnBinding>& bindings,
                                                                  bool final_pass = true);

// All graphs (earlier runs first) as one snapshot; decisions without a pair are observed again under the
// channel's own track prefix. None without a graph or when any step fails.
std::optional<CannotLinkSnapshot> combined_cannot_link_snapshot(ChannelKind kind,
                                                                const std::vector<SharedCannotLinkGraph>& graphs);

// The part of a combined snapshot that belongs to this channel's diarizer, with the microphone namespace taken
// off again. None when the snapshot does not rebuild or an item does not survive the stripping.
std::optional<CannotLinkSnapshot> cannot_link_sidecar_seed(ChannelKind kind, const CannotLinkSnapshot& combined);

}  // namespace halvet::channel
