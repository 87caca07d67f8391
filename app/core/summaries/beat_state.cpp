/*
 * Puts the live beat state back to a known start for a new recording or a resumed meeting, and
 * spaces out retries after failed beats. A resume rebuilds the beats from the store and takes the
 * next window's start from the end of the last one.
 */
#include "app/core/summaries/beat_state.h"

#include <algorithm>

namespace halvet::summaries {

// Only llm_key_missing survives, since it describes the provider setup and not the meeting.
void BeatState::reset_for_recording_start() {
    *this = BeatState{.llm_key_missing = llm_key_missing};
}

void BeatState::reset_for_resume(const std::vector<PersistedBeat>& stored, std::size_t committed_turns) {
    beats = beats_from_persisted(stored);
    last_beat_sec = beats.empty() ? 0 : beats.back().to_sec;
    sent_turn_count = committed_turns;
    beat_in_flight = false;
    title_naming_in_flight = false;
    title_settled = true;
    unbound_names.clear();
    name_corrections.clear();
    applied_splits.clear();
    reveal = 1.0f;
    failed_beats = 0;
    beat_retry_sec = 0;
}

std::uint32_t beat_retry_delay_sec(std::uint32_t failed_beats) {
    constexpr std::uint32_t kFirstRetrySec = 30;
    constexpr std::uint32_t kMaxRetrySec = 600;
    if (failed_beats == 0) {
        return 0;
    }
    std::uint32_t delay = kFirstRetrySec;
    // One failure gives 30 s, three give 120, five give 480; the sixth reaches 960 and is cut to
    // 600. The bound on delay also ends the doubling long before it could overflow.
    for (std::uint32_t i = 1; i < failed_beats && delay < kMaxRetrySec; ++i) {
        delay *= 2;
    }
    return std::min(delay, kMaxRetrySec);
}

std::vector<SummaryBeat> beats_from_persisted(const std::vector<PersistedBeat>& stored) {
    std::vector<SummaryBeat> beats;
    beats.reserve(stored.size());
    for (const PersistedBeat& beat : stored) {
        beats.push_back({.text = beat.text, .from_sec = beat.from_sec, .to_sec = beat.to_sec});
    }
    return beats;
}

}  // namespace halvet::summaries
