// Binary frames of the Doubao streaming recognition service (transcription-only sessions).
//
//   send(asr::encode(asr::kFullClientRequest, asr::kFlagSequence, 1, asr::config_payload(connect_id, 800)));
//   send(asr::encode(asr::kAudioOnlyRequest, asr::kFlagSequence, ++seq, packet));
//   send(asr::encode(asr::kAudioOnlyRequest, asr::kFlagLastPacket, -(++seq), silence));
//   Result<asr::AsrServerFrame> frame = asr::decode_server_frame(message);   // Response or ServerError
//
// Pure functions; safe from any thread.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvet::doubao_ast::asr {

inline constexpr std::uint8_t kFullClientRequest = 1;
inline constexpr std::uint8_t kAudioOnlyRequest = 2;
inline constexpr std::uint8_t kFullServerResponse = 9;
inline constexpr std::uint8_t kServerError = 15;

// A positive sequence number follows the header.
inline constexpr std::uint8_t kFlagSequence = 1;
// The last audio packet; the number after the header is the negated sequence number.
inline constexpr std::uint8_t kFlagLastPacket = 3;

struct AsrUtterance {
    std::string text;
    bool definite = false;
    std::int64_t end_time = -1;

    friend bool operator==(const AsrUtterance&, const AsrUtterance&) = default;
};

struct AsrResponse {
    std::vector<AsrUtterance> utterances;
};

struct AsrServerError {
    std::uint32_t code = 0;
    std::string message;
};

using AsrServerFrame = std::variant<AsrResponse, AsrServerError>;

// Header, big-endian sequence number and payload length, then the gzip of `payload`. `flags` is not masked.
std::vector<std::uint8_t> encode(std::uint8_t message_type, std::uint8_t flags, std::int32_t sequence,
                                 std::span<const std::uint8_t> payload);

// The session configuration JSON (uncompressed, compact, fixed key order).
std::vector<std::uint8_t> config_payload(std::string_view uid, std::uint32_t end_window_size);

// Errors: "frame too short: {}B", "frame truncated at byte {}", "payload truncated: want {}B at byte {}",
// "gunzip: {}", "result payload: {}", "unexpected message type 0x{}".
Result<AsrServerFrame> decode_server_frame(std::span<const std::uint8_t> frame);

}  // namespace halvet::doubao_ast::asr
