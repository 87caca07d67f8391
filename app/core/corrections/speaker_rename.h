// The pending speaker rename and the pure rules of a rename: the text the field opens with and the speakers that
// take the new name.
//
//   std::string text = rename_prefill(map, /*live=*/true, roster, "speaker-1");   // "发言人 A" without a name
//   auto ids = live_rename_members(map, "speaker-1", /*single=*/false);           // the display-name group
//
// Thread rule: plain data and pure functions; UI thread by use.
#pragma once

#include "app/core/view_model/session.h"
#include "app/core/view_model/speaker_map.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet {

// The transcript row a rename was started from; `anchored` false for the header and the speaker chips.
struct SpeakerRenameAnchor {
    bool anchored = false;
    bool inline_row = false;  // the row shows the field in place of the name
    std::uint32_t seq = 0;
    friend bool operator==(const SpeakerRenameAnchor&, const SpeakerRenameAnchor&) = default;
};

// The rename being edited; `target` none when there is none. Live: a speaker map id; saved: a speaker key.
struct PendingSpeakerRename {
    std::optional<std::string> target;
    SpeakerRenameAnchor anchor;
    bool single = true;  // false: the target's whole display-name group
    std::string text;    // the rename field's text
};

// What the rename field is asked to do once the window has drawn it.
enum class RenameFieldRequest { Focus, SelectAll };

// The live speaker's name as the views show it (its default name in the UI language without one); empty for an id
// the map does not hold.
std::string live_rename_prefill(const SpeakerMap& map, std::string_view id);
// The first roster speaker with that key's name as the views show it; empty when none has it.
std::string saved_rename_prefill(const std::vector<Speaker>& roster, std::string_view key);
// `text` is a default name of `key` (either UI form or the stored label): an unchanged pre-fill names nobody.
bool is_default_display_name(std::string_view key, std::string_view text);

// The map ids that take the name: the target alone, or the ids of its group's labels; the target alone when the map
// does not hold it.
std::vector<std::string> live_rename_members(const SpeakerMap& map, const std::string& target, bool single);
// The keys that take the name.
std::vector<std::string> saved_rename_members(const std::vector<Speaker>& roster, const std::string& target,
                                              bool single);

// (row seq, key) of the transcript row that shows the field: a pending, anchored, inline rename; live, the label of
// the target's entry (none without one); saved, the target itself.
std::optional<std::pair<std::uint32_t, std::string>> editing_speaker_transcript_row(const PendingSpeakerRename& rename,
                                                                                    const SpeakerMap& map, bool live);

}  // namespace halvet
