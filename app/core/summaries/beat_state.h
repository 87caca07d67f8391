// The live meeting's beat state: the rolling gist's beats, the window and in-flight bookkeeping of the beat trigger,
// the speaker-name calibration's memory and the automatic title's flags. The live session holds it (its state
// derives from BeatState) and the live beats read and change it through their port.
//
//   state.reset_for_recording_start();                          // a new meeting
//   state.reset_for_resume(record.summary_beats, turn_count);   // a saved meeting continues
//
// UI thread only; plain data.
#pragma once

#include "app/core/store/persisted_session.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace halvet {

// One live summary beat.
struct SummaryBeat {
    std::string text;
    std::uint32_t from_sec = 0;
    std::uint32_t to_sec = 0;
    friend bool operator==(const SummaryBeat&, const SummaryBeat&) = default;
};

namespace summaries {

inline constexpr std::size_t kMaxUnboundNames = 10;

struct BeatState {
    std::vector<SummaryBeat> beats;  // in recording order; the last one is the current gist
    bool beat_in_flight = false;
    std::uint32_t last_beat_sec = 0;  // end of the last applied beat window
    std::size_t sent_turn_count = 0;  // committed turns of the beat segmentation when the last beat fired
    bool title_naming_in_flight = false;
    // The title is final for the automatic naming: given from outside, or a resumed meeting's.
    bool title_settled = false;
    bool title_user_set = false;                           // the user or the control server named the meeting
    std::vector<std::string> unbound_names;                // heard but not bound yet, oldest first, at most 10
    std::map<std::string, std::uint8_t> name_corrections;  // speaker key -> names replaced by the calibration
    std::set<std::pair<std::string, std::uint32_t>> applied_splits;  // (speaker key, start seq)
    float reveal = 1.0f;                                             // the summary bar's reveal of the last beat, 0..1
    // Own-key mode without a readable key for the chosen text-generation provider.
    bool llm_key_missing = false;
    // Beats failed in a row, and the recorded second before which no beat is tried after the last failure.
    std::uint32_t failed_beats = 0;
    std::uint32_t beat_retry_sec = 0;

    void reset_for_recording_start();
    // Keeps the stored beats; the title counts as settled.
    void reset_for_resume(const std::vector<PersistedBeat>& stored, std::size_t committed_turns);
};

std::vector<SummaryBeat> beats_from_persisted(const std::vector<PersistedBeat>& stored);

// The wait after the `failed_beats`-th failure in a row: 30 s, doubled with each further failure, at most 10 minutes.
std::uint32_t beat_retry_delay_sec(std::uint32_t failed_beats);

}  // namespace summaries
}  // namespace halvet
