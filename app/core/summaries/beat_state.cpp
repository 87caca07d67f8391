#include "app/core/summaries/beat_state.h"

namespace halvet::main {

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
}

std::vector<SummaryBeat> beats_from_persisted(const std::vector<PersistedBeat>& stored) {
    std::vector<SummaryBeat> beats;
    beats.reserve(stored.size());
    for (const PersistedBeat& beat : stored) {
        beats.push_back({.text = beat.text, .from_sec = beat.from_sec, .to_sec = beat.to_sec});
    }
    return beats;
}

}  // namespace halvet::main
