// Server-side frames of the Doubao streaming recognition protocol, for loopback peers and decoder tests.
//
//   std::string bytes = testing::asr_result_frame(R"({"result":{"utterances":[{"text":"hi","definite":true}]}})");
//   std::string error = testing::asr_error_frame(45000014, "audio send slow");
//   std::vector<std::uint8_t> raw = testing::asr_raw_frame({.type = 9, .flags = 1, .number = 7}, payload);
//
// Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::testing {

struct AsrRawHeader {
    std::uint8_t type = 9;
    std::uint8_t flags = 1;
    // Written after the header when set: the sequence number, or an error frame's code.
    std::optional<std::uint32_t> number = 1;
    bool gzip = true;
};

// Header, the optional number, the payload length and the payload (gzip-compressed when `gzip`).
std::vector<std::uint8_t> asr_raw_frame(const AsrRawHeader& header, std::string_view payload);

// A full server response (type 9, with a sequence number) holding gzip-compressed JSON.
std::string asr_result_frame(std::string_view json, std::uint32_t sequence = 1);
// A server error frame (type 15) with the gzip-compressed message.
std::string asr_error_frame(std::uint32_t code, std::string_view message);

}  // namespace halvet::testing
