// The bracketed detail at the end of a raw error, kept when the error is turned into a readable message.
//
//   support::bracket_tail("audio too slow [code 45000014]");   // " [code 45000014]"
//   support::bracket_tail("no detail");                         // ""
//
// Thread rule: pure functions; callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvet::support {

// One space and the raw text from the "[" of the " [" at byte `space_pos` to its end.
std::string bracket_tail_at(std::string_view raw, std::size_t space_pos);

// The tail after the last " [" of `raw`; empty when it has none.
std::string bracket_tail(std::string_view raw);

}  // namespace halvet::support
