// gzip (RFC 1952) of whole in-memory buffers through zlib.
//
//   std::vector<std::uint8_t> packed = gzip::compress(bytes);            // level 6, minimal header
//   Result<std::vector<std::uint8_t>> back = gzip::decompress(packed);   // one member, CRC and length checked
//
// Stateless; safe from any thread.
#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace halvet::gzip {

// Decompressed payloads from peers never grow past this; a larger one is refused rather than allocated.
inline constexpr std::size_t kMaxDecompressedBytes = 16u * 1024u * 1024u;

// One complete gzip member at compression level 6, without file name or modification time.
std::vector<std::uint8_t> compress(std::span<const std::uint8_t> bytes);

// The first gzip member of `bytes`; bytes after it are ignored. Error texts are the decompressor's cause.
Result<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> bytes,
                                             std::size_t max_bytes = kMaxDecompressedBytes);

}  // namespace halvet::gzip
