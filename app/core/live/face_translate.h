// Text rules of face-to-face translation that the live turns use.
//
//   face_translate::collapse_repeated_text("嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯");              // "嗯嗯嗯"
//   face_translate::collapse_repeated_text("ok, ok, ok, ok, ok");             // "ok, ok, ok, "
//
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvet::face_translate {

// Cleans a transcript of stuttered repetitions. A run of more than 8 equal characters becomes 3 of them. Then, when
// the text splits into at least 5 pieces (each ending after white space, "," U+3001 or U+FF0C), a piece repeated
// back to back (compared without its separators, lower-cased) is kept for its first 3 occurrences only, and the
// separator-only pieces after a dropped one go with it.
std::string collapse_repeated_text(std::string_view text);

}  // namespace halvet::face_translate
