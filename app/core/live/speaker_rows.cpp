/*
 * Recounts speaker rows from a list of turns. One pass gathers the count of each key and the order
 * of first appearance; stored rows are then updated in place, and missing ones are appended.
 */
#include "app/core/live/speaker_rows.h"

#include "app/core/view_model/speaker_labels.h"

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace halvet {
namespace {

// The roster's colour of the user's own speaker, which no speaker map gives.
constexpr std::uint32_t kSelfColor = 0x4DA3FFFF;

}  // namespace

std::vector<PersistedSpeaker> counted_speaker_rows(std::vector<PersistedSpeaker> stored,
                                                   const std::vector<Turn>& turns) {
    std::vector<std::pair<std::string, Role>> keys;  // in the order of their first turns
    std::map<std::string, std::uint32_t, std::less<>> counts;
    for (const Turn& turn : turns) {
        // The lookup creates a zero count, so the test holds only at a key's first turn, whose
        // role is the one kept.
        if (counts[turn.speaker]++ == 0) {
            keys.emplace_back(turn.speaker, turn.role);
        }
    }
    // At least 1, so a meeting without turns gets shares of 0 and no division by zero. Shares go
    // by number of turns, not by time: 3 of 12 turns give 0.25.
    const float total = static_cast<float>(std::max<std::size_t>(turns.size(), 1));
    auto count_of = [&](std::string_view key) -> std::uint32_t {
        auto found = counts.find(key);
        return found == counts.end() ? 0 : found->second;
    };
    std::size_t peers = 0;
    for (PersistedSpeaker& row : stored) {
        row.turns = count_of(row.key);
        row.talk_pct = static_cast<float>(row.turns) / total;
        // Counts the stored peers so that new ones continue the palette: after two, the next takes
        // index 2.
        peers += row.role == "me" ? 0 : 1;
    }
    for (const auto& [key, role] : keys) {
        // Turns with a blank speaker get no row but still count in the total.
        if (key.empty() || std::ranges::any_of(stored, [&](const PersistedSpeaker& row) { return row.key == key; })) {
            continue;
        }
        const bool self = key == model::kSelfSpeakerKey;
        PersistedSpeaker row;
        row.key = key;
        row.name = self ? key : model::automatic_speaker_name(key);
        row.role = self || role == Role::Me ? "me" : "peer";
        row.turns = count_of(key);
        row.talk_pct = static_cast<float>(row.turns) / total;
        row.color = row.role == "me" ? kSelfColor : windows::shared::speaker_palette_color(peers++);
        stored.push_back(std::move(row));
    }
    return stored;
}

}  // namespace halvet
