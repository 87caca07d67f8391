// The name a speaker is shown under, in the UI language.
//
//   model::resolved_speaker_display_name("A", "发言人 A", false);   // "Speaker A" in en-US
//
// Thread rule: callable from any thread (reads the current UI locale).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvet::model {

// The user's self text for the key or trimmed name "我"; else the trimmed name unless it is blank or the automatic
// name; else the localized default name ("On-site" form when `onsite`).
std::string resolved_speaker_display_name(std::string_view key, std::optional<std::string_view> name, bool onsite);

}  // namespace halvet::model
