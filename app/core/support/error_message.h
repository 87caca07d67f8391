// Raw provider, device and key errors as the short messages the warning banners show.
//
//   support::humanize_error("WebSocket: peer closed connection");   // "服务端关闭了连接 — 可点「重连」继续"
//   support::humanize_error(raw);   // unknown texts come back as they are, cut to 160 characters
//
// Thread rule: pure function; callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace halvet::support {

// Longer unrecognised errors are cut to this many characters and "…".
inline constexpr std::size_t kRawErrorMaxChars = 160;

std::string humanize_error(std::string_view raw);

}  // namespace halvet::support
