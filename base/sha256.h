// SHA-256 (OpenSSL EVP) with lower-case hex output, streaming or one-shot.
//
//   Sha256 hasher;
//   hasher.update(bytes);                 // raw bytes, no framing
//   hasher.update_framed("mic");          // 8-byte little-endian length, then the bytes
//   std::string so_far = hasher.hex_digest();   // digests a copy; the hasher keeps running
//   hasher.update(more);
//
//   std::string id = sha256_hex(text);    // one-shot
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace halvet {

using Sha256Digest = std::array<std::uint8_t, 32>;

// A running SHA-256 state. Not thread-safe: one owner at a time (share it behind a mutex).
class Sha256 {
public:
    Sha256();
    Sha256(const Sha256& other);
    Sha256& operator=(const Sha256& other);
    Sha256(Sha256&& other) noexcept;
    Sha256& operator=(Sha256&& other) noexcept;
    ~Sha256();

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);

    // Feeds one field length-framed: its byte length as an unsigned 64-bit little-endian integer, then its bytes.
    // Framing keeps a sequence of fields unambiguous ("ab","c" differs from "a","bc").
    void update_framed(std::span<const std::uint8_t> bytes);
    void update_framed(std::string_view bytes);

    // Finishes a copy of the running state; the hasher itself stays usable and unchanged.
    Sha256Digest digest() const;
    std::string hex_digest() const;

private:
    evp_md_ctx_st* m_ctx = nullptr;
};

Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);
std::string sha256_hex(std::string_view bytes);

// Two lower-case hex digits per byte, first byte first.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace halvet
