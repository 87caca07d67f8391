// Debug forms of values inside error texts: ids are shown quoted, so blank, padded or odd ids stay visible.
//
//   fmt::format("CannotLinkCollapsed {{ first: {}, second: {} }}", debug_quoted(a), debug_quoted(b));
//   debug_quoted("say \"hi\"\n")   // "\"say \\\"hi\\\"\\n\""
//
// Thread rule: stateless functions.
#pragma once

#include <string>
#include <string_view>

namespace halvet {

// The text between double quotes, with a backslash before `"` and `\`; tab, carriage return, line feed and NUL as
// \t, \r, \n, \0; other control characters (U+0000 to U+001F, U+007F to U+009F) as \u{hex}. Everything else is
// written as it is; ill-formed UTF-8 becomes U+FFFD.
std::string debug_quoted(std::string_view text);

}  // namespace halvet
