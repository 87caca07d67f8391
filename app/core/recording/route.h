// The four recorded routes of a meeting, in file order: every list of tracks uses this order.
//
//   for (Route route : kRoutes) open(route_file_name(route));   // "self.flac", "peer.flac", ...
//
// Thread rule: constants only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace halvet {

enum class Route : std::uint8_t { SelfMic = 0, Peer = 1, SelfTts = 2, PeerTts = 3 };

inline constexpr std::size_t kRouteCount = 4;
inline constexpr std::array<Route, kRouteCount> kRoutes = {Route::SelfMic, Route::Peer, Route::SelfTts, Route::PeerTts};

inline constexpr std::size_t route_index(Route route) {
    return static_cast<std::size_t>(route);
}

// The name in log lines: "SelfMic", "Peer", "SelfTts", "PeerTts".
inline constexpr std::string_view route_log_name(Route route) {
    constexpr std::array<std::string_view, kRouteCount> names = {"SelfMic", "Peer", "SelfTts", "PeerTts"};
    return names[route_index(route)];
}

// The track file stem: "self", "peer", "self_tts", "peer_tts".
inline constexpr std::string_view route_stem(Route route) {
    constexpr std::array<std::string_view, kRouteCount> stems = {"self", "peer", "self_tts", "peer_tts"};
    return stems[route_index(route)];
}

// "{stem}.flac"
inline std::string route_file_name(Route route) {
    return std::string(route_stem(route)) + ".flac";
}

// "{stem}.flac.part": a track still being recorded.
inline std::string route_part_name(Route route) {
    return route_file_name(route) + ".part";
}

}  // namespace halvet
