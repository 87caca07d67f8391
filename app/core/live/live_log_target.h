// The log target of the live meeting's modules. A constant; safe from any thread.
#pragma once

#include <string_view>

namespace halvet {

inline constexpr std::string_view kLiveLogTarget = "live";

}  // namespace halvet
