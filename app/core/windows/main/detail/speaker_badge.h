// The one character a speaker's round badge shows (the detail header's chips, the talk share's legend).
//
//   history::speaker_badge_text(" a");   // "A"
//
// Thread rule: pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvet::history {

// The first character of the trimmed key, a to z in upper case, others as they are; "?" for a blank key.
std::string speaker_badge_text(std::string_view key);

}  // namespace halvet::history
