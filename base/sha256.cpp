/*
 * Wraps an OpenSSL digest context in a copyable value type and builds the one-shot and hex helpers
 * on top. Each hasher owns one context, allocated on construction and freed by its destructor;
 * reading a digest finalizes a duplicate, so input can go on being fed afterwards. A failing
 * OpenSSL call ends the process, so no function here reports an error to its caller.
 */
#include "base/sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace halvet {
namespace {

// EVP calls on SHA-256 fail only when memory runs out; there is no sensible way to continue a digest then.
void check(int ok, const char* what) {
    if (ok != 1) {
        std::fprintf(stderr, "sha256: %s failed\n", what);
        std::abort();
    }
}

EVP_MD_CTX* new_ctx() {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    check(ctx != nullptr ? 1 : 0, "EVP_MD_CTX_new");
    return ctx;
}

EVP_MD_CTX* copy_ctx(const EVP_MD_CTX* from) {
    EVP_MD_CTX* ctx = new_ctx();
    check(EVP_MD_CTX_copy_ex(ctx, from), "EVP_MD_CTX_copy_ex");
    return ctx;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Sha256::Sha256() : m_ctx(new_ctx()) {
    check(EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr), "EVP_DigestInit_ex");
}

Sha256::Sha256(const Sha256& other) : m_ctx(copy_ctx(other.m_ctx)) {}

Sha256& Sha256::operator=(const Sha256& other) {
    if (this != &other) {
        // Copy and swap: the new context is complete before the old one is given up, and `copy`
        // frees the old one as it leaves scope.
        Sha256 copy(other);
        std::swap(m_ctx, copy.m_ctx);
    }
    return *this;
}

// A moved-from hasher holds a fresh state, so it stays usable.
Sha256::Sha256(Sha256&& other) noexcept : Sha256() {
    std::swap(m_ctx, other.m_ctx);
}

// The old state goes to `other`, which frees it later; a self-move swaps a pointer with itself and
// changes nothing.
Sha256& Sha256::operator=(Sha256&& other) noexcept {
    std::swap(m_ctx, other.m_ctx);
    return *this;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_ctx);
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // An empty span may carry a null data pointer, and adding no bytes leaves the digest as it
    // was.
    if (!bytes.empty()) {
        check(EVP_DigestUpdate(m_ctx, bytes.data(), bytes.size()), "EVP_DigestUpdate");
    }
}

void Sha256::update(std::string_view bytes) {
    update(as_bytes(bytes));
}

void Sha256::update_framed(std::span<const std::uint8_t> bytes) {
    std::uint64_t length = bytes.size();
    std::array<std::uint8_t, 8> prefix{};
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Least significant byte first whatever the host's byte order: a length of 300 gives 0x2c,
        // 0x01, then six zeros.
        prefix[i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    update(prefix);
    update(bytes);
}

void Sha256::update_framed(std::string_view bytes) {
    update_framed(as_bytes(bytes));
}

Sha256Digest Sha256::digest() const {
    Sha256 copy(*this);
    Sha256Digest out{};
    unsigned int size = 0;
    check(EVP_DigestFinal_ex(copy.m_ctx, out.data(), &size), "EVP_DigestFinal_ex");
    return out;
}

std::string Sha256::hex_digest() const {
    return to_hex(digest());
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256Digest out{};
    unsigned int size = 0;
    check(EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, EVP_sha256(), nullptr), "EVP_Digest");
    return out;
}

Sha256Digest sha256(std::string_view bytes) {
    return sha256(as_bytes(bytes));
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return to_hex(sha256(bytes));
}

std::string sha256_hex(std::string_view bytes) {
    return to_hex(sha256(bytes));
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        // High nibble first: 0xa5 becomes "a5".
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    return out;
}

}  // namespace halvet
