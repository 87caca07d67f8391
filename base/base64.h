// base64 with the standard alphabet and "=" padding. Decoding is strict: no whitespace, no missing padding,
// no stray bits after the last symbol.
//
//   std::string text = base64::encode(pcm_bytes);
//   base64::encode_append(pcm_bytes, message);                        // the same text, at the end of `message`
//   Result<std::vector<std::uint8_t>> bytes = base64::decode(text);   // error: "invalid base64: {reason}"
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::base64 {

std::string encode(std::span<const std::uint8_t> bytes);
std::string encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out`, for callers that build a message around it.
void encode_append(std::span<const std::uint8_t> bytes, std::string& out);

Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace halvet::base64
