// UI thread only. The meeting page's speaking hints on the live meeting: buffered from the control server's
// requests, and turned by a pass into names for unnamed speakers and moves of the runs another participant spoke
// (folded into the speaker already named so, or split off to a new one). A request starts a pass at most every 5 s of
// recording time; the meeting's end runs one more.
//
//   MeetHints hints(ctx, events);
//   hints.set_corrections(&corrections);   // the moves go through the speaker corrections
//   hints.buffer_speaker_hints(request_events);
//   hints.apply_meet_hints();
#pragma once

#include "app/core/corrections/speaker_corrections.h"
#include "app/core/live/live_context.h"
#include "app/core/live/meet_hint_rules.h"
#include "app/core/services/control_server.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace halvet {

class LiveEvents;

class MeetHints {
public:
    MeetHints(LiveContext& ctx, LiveEvents& events) : m_ctx(ctx), m_events(events) {}
    MeetHints(const MeetHints&) = delete;
    MeetHints& operator=(const MeetHints&) = delete;

    // The run moves' corrections, built after the live session; unset, no run moves.
    void set_corrections(SpeakerCorrections* corrections) { m_corrections = corrections; }

    // False when "HALVET_MEET_HINTS" is exactly "0", read once. Hints are still buffered then; no pass runs.
    bool meet_hints_enabled();
    // Buffers a request's events on the recording clock and runs a pass when 5 s have passed since the last one.
    // The caller has checked that the meeting records and is not paused.
    void buffer_speaker_hints(const std::vector<HintEvent>& events);
    // The pass over the whole buffer: names, then run moves, then one snapshot save and a redraw when any changed.
    void apply_meet_hints();

private:
    struct Cluster;
    // Whole seconds of recording time.
    float recording_now() const;
    // Moves the runs that hints give to another participant; the number of runs moved.
    std::size_t split_step(const std::vector<Cluster>& clusters, const std::vector<NameIntervals>& intervals,
                           const std::vector<std::pair<std::int64_t, std::string>>& snapshot,
                           const std::optional<CannotLinkGraph>& graph);
    // The speaker a run folds into: the one speaker displayed under its name, unless cannot-link evidence keeps the
    // cluster apart from it.
    std::optional<std::string> fold_target(const Cluster& cluster, const std::string& name,
                                           const std::optional<CannotLinkGraph>& graph);

    LiveContext& m_ctx;
    LiveEvents& m_events;
    SpeakerCorrections* m_corrections = nullptr;
    std::optional<bool> m_enabled;
};

}  // namespace halvet
