// Resuming a saved meeting: what is read of it from the store (all of it, or an error: a meeting half read is never
// resumed, since its next save would replace what was not read), and the rules that put it back as live state.
//
//   auto stored = load_stored_meeting("42");            // one connection, every read or the first failure
//   auto graphs = split_cannot_links(stored->cannot_links);
//   seed_speaker_map(map, stored->speakers, person_names);
//
// Plain values; load_stored_meeting blocks on the store.
#pragma once

#include "app/core/live/live_turns.h"
#include "app/core/store/speaker_state.h"
#include "app/core/store/speakers.h"
#include "app/core/view_model/speaker_map.h"
#include "base/log_sink.h"
#include "base/result.h"
#include "diarization/cannot_link.h"
#include "diarization/override_layer.h"
#include "diarization/timeline.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

struct StoredMeeting {
    std::optional<SpeakerOverrideSnapshot> overrides;
    std::vector<Turn> translation_turns;
    std::vector<Turn> source_turns;
    std::vector<PersistedSpeaker> speakers;
    std::optional<SpeakerTimelineSnapshot> timeline;
    std::optional<CannotLinkSnapshot> cannot_links;
    std::vector<PersistedTurnTimingAnchors> anchors;
};

// Every stored part of the meeting, read on one connection; the first failed read is the error.
Result<StoredMeeting> load_stored_meeting(const std::string& session_id);

// The stored evidence split per channel: pairs of two "mic-" ids to the microphone, pairs without one to the system
// channel, mixed pairs dropped; a pairless decision goes by its candidate's source, else by its speaker ids. Both
// none when the snapshot does not rebuild or a decision does not apply.
struct ChannelCannotLinks {
    std::optional<CannotLinkSnapshot> system;
    std::optional<CannotLinkSnapshot> mic;
};
ChannelCannotLinks split_cannot_links(std::optional<CannotLinkSnapshot> stored);

// One more than the largest stored `seq` of both sets; 0 when both are empty.
std::uint32_t resumed_turn_counter(const LiveSets& sets);

// The speaker of the last source-stream turn that is not the user's and has one.
std::optional<std::string> last_peer_speaker(const LiveSet& source);

// Fills the speaker map from the stored speakers: "me" and blank ids skipped; the name the user set, else the linked
// person's current name, else the stored one, none when it is empty or the default "发言人 {label}".
void seed_speaker_map(SpeakerMap& map, const std::vector<PersistedSpeaker>& speakers,
                      const std::map<std::int64_t, std::string>& person_names);

// Removes the unnamed speakers that no turn of the sets (or pending partial) names.
void prune_unused_speakers(SpeakerMap& map, const LiveSets& sets, const PendingTurns& pending);

// The folder the resumed recording appends to: the meeting's existing one, else a new one in the Documents audio
// root (the legacy move scheduled), else the legacy folder; none, logged, when nothing can be made. New folders are
// the user's alone (0700).
std::optional<std::filesystem::path> resume_audio_dir(const std::string& session_id, const std::string& title,
                                                      const std::string& date, LogSink& log);

}  // namespace halvet
