// Fixed facts about the application that several modules share.
#pragma once

#include <string_view>

namespace halvet::app_info {

inline constexpr std::string_view kName = "Halvet";
inline constexpr std::string_view kVersion = "0.8.5";
// Reverse-domain identifier: names the application data folder and the autostart desktop file.
inline constexpr std::string_view kBundleId = "app.halvet.Halvet";

}  // namespace halvet::app_info
