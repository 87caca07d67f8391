// The name a speaker is shown under, in the UI language.
//
//   model::resolved_speaker_display_name("A", "发言人 A", false);   // "Speaker A" in en-US
//   model::speaker_display_name(session.speakers, turn.speaker);   // the first speaker of that key, else the key
//
// Thread rule: callable from any thread (reads the current UI locale).
#pragma once

#include "app/core/view_model/session.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::model {

// The user's self text for the key or trimmed name "我"; else the trimmed name unless it is blank or the automatic
// name; else the localized default name ("On-site" form when `onsite`).
std::string resolved_speaker_display_name(std::string_view key, std::optional<std::string_view> name, bool onsite);

// "Speaker {key}", or "On-site {key}" for someone heard on the user's microphone.
std::string default_speaker_display(bool onsite, std::string_view key);

// The first speaker of `key` with a name decides; without one, a key of three or more characters is shown as it is
// and a shorter one as "Speaker {key}" (never the on-site form: the key alone does not tell).
std::string speaker_display_name(const std::vector<Speaker>& speakers, std::string_view key);

// The speakers as the detail view lists them: the same speakers in the same order.
std::vector<Speaker> stable_session_speakers(const std::vector<Speaker>& speakers);

}  // namespace halvet::model
