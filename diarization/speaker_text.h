// Speaker-model text rules on top of base/text: the code-point view that text attribution indexes, and which
// speaker ids may be shown or given text.
//
//   std::u32string chars = speaker_text::decode(turn_text);
//   if (!speaker_text::is_resolved_speaker_id(id)) { ...skip... }
//
// Thread rule: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace halvet::speaker_text {

// Unicode White_Space, the property that text::trim uses.
bool is_white_space(char32_t c);

// Unicode scalar values of the text; ill-formed input is decoded lossily as text::decode_utf8_lossy does, so
// positions agree with text::code_point_count.
std::u32string decode(std::string_view utf8);

// Speaker ids beginning with this prefix are placeholders that never receive text or rank.
inline constexpr std::string_view kUnresolvedPrefix = "unresolved-";

// Non-blank and, once trimmed, not an "unresolved-" placeholder.
bool is_resolved_speaker_id(std::string_view id);

}  // namespace halvet::speaker_text
