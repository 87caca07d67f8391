// "application/x-www-form-urlencoded" bodies and query strings, as the sign-in and analytics requests send them.
//
//   net::form_encode({{"a b", "c&d"}});   // "a+b=c%26d"
//   net::form_decode("a+b=c%26d");        // {{"a b", "c&d"}}
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvet::net {

// Names and values percent-encoded (space as "+"), pairs joined by "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
// The pairs of a form-encoded text in order, "+" as space and %XX decoded; a malformed escape is kept as it is.
std::vector<std::pair<std::string, std::string>> form_decode(std::string_view text);

}  // namespace halvet::net
