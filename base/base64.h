// base64 with the standard alphabet and "=" padding. Decoding is strict: no whitespace, no missing padding,
// no stray bits after the last symbol.
//
//   std::string text = base64::encode(pcm_bytes);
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

Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace halvet::base64
