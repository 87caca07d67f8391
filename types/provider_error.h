// The closed set of provider failures, with fixed display texts that reach the user.
//
//   ProviderError error = ProviderError::auth(401, "websocket upgrade rejected (check api key)");
//   std::string shown = error.to_string();   // "auth failed (401): websocket upgrade rejected (check api key)"
//   if (error.kind() == ProviderError::Kind::ConnectionClosed) { ... }
//
// Plain values; safe to move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace halvet {

namespace provider_error {

struct Network {
    std::string text;
};
struct Auth {
    std::uint16_t status = 0;
    std::string message;
};
struct RateLimited {
    std::optional<std::uint64_t> retry_after_ms;
};
struct Protocol {
    std::string text;
};
struct Unsupported {};
struct QuotaExceeded {};
struct InvalidAudio {
    std::string text;
};
struct ConnectionClosed {};
struct Other {
    std::string text;
};

}  // namespace provider_error

struct ProviderError {
    enum class Kind : std::uint8_t {
        Network,
        Auth,
        RateLimited,
        Protocol,
        Unsupported,
        QuotaExceeded,
        InvalidAudio,
        ConnectionClosed,
        Other,
    };

    using Network = provider_error::Network;
    using Auth = provider_error::Auth;
    using RateLimited = provider_error::RateLimited;
    using Protocol = provider_error::Protocol;
    using Unsupported = provider_error::Unsupported;
    using QuotaExceeded = provider_error::QuotaExceeded;
    using InvalidAudio = provider_error::InvalidAudio;
    using ConnectionClosed = provider_error::ConnectionClosed;
    using Other = provider_error::Other;

    using Value = std::variant<Network, Auth, RateLimited, Protocol, Unsupported, QuotaExceeded, InvalidAudio,
                               ConnectionClosed, Other>;

    static ProviderError network(std::string text) { return {Network{std::move(text)}}; }
    static ProviderError auth(std::uint16_t status, std::string message) { return {Auth{status, std::move(message)}}; }
    static ProviderError rate_limited(std::optional<std::uint64_t> retry_after_ms = std::nullopt) {
        return {RateLimited{retry_after_ms}};
    }
    static ProviderError protocol(std::string text) { return {Protocol{std::move(text)}}; }
    static ProviderError unsupported() { return {Unsupported{}}; }
    static ProviderError quota_exceeded() { return {QuotaExceeded{}}; }
    static ProviderError invalid_audio(std::string text) { return {InvalidAudio{std::move(text)}}; }
    static ProviderError connection_closed() { return {ConnectionClosed{}}; }
    static ProviderError other(std::string text) { return {Other{std::move(text)}}; }

    Kind kind() const { return static_cast<Kind>(value.index()); }

    // The display text ("network error: ...", "auth failed (401): ...", "rate limited, retry after 1500 ms", ...).
    std::string to_string() const;

    Value value;
};

}  // namespace halvet
