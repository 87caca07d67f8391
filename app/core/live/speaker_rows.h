// A meeting's speaker rows counted from its turns: after a crash, and after the diarizer's final pass moved turns.
//
//   rows = counted_speaker_rows(db::load_speakers(id), shown_turns);
#pragma once

#include "app/core/store/speakers.h"
#include "app/core/view_model/session.h"

#include <vector>

namespace halvet {

// The rows `stored` with their turn counts and talk shares taken from `turns`, then a row for each speaker key the
// turns name that no row has, in the order of their first turns ("我" is the user's, the others get their automatic
// names and palette colours).
std::vector<PersistedSpeaker> counted_speaker_rows(std::vector<PersistedSpeaker> stored,
                                                   const std::vector<Turn>& turns);

}  // namespace halvet
