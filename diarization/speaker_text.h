// Unicode helpers of the speaker model: blank tests on ids and sources, and the code-point view that text
// attribution indexes.
//
//   if (speaker_text::is_blank(id)) { ...refuse... }
//   std::u32string chars = speaker_text::decode(turn_text);
#pragma once

#include <string>
#include <string_view>

namespace halvet::speaker_text {

// Unicode White_Space.
bool is_white_space(char32_t c);

// True when nothing but Unicode white space is left after trimming both ends.
bool is_blank(std::string_view utf8);

// The text with Unicode white space removed at both ends.
std::string_view trim(std::string_view utf8);

// Decodes UTF-8 into Unicode scalar values; a malformed sequence becomes one U+FFFD per bad byte.
std::u32string decode(std::string_view utf8);

// Speaker ids beginning with this prefix are placeholders that never receive text or rank.
inline constexpr std::string_view kUnresolvedPrefix = "unresolved-";

// True for an id that may be shown or given text: non-blank and not an "unresolved-" placeholder once trimmed.
bool is_resolved_speaker_id(std::string_view id);

}  // namespace halvet::speaker_text
