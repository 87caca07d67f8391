// The log target of the channel's modules. A constant; safe from any thread.
#pragma once

#include <string_view>

namespace halvet {

inline constexpr std::string_view kChannelLogTarget = "channel";

}  // namespace halvet
