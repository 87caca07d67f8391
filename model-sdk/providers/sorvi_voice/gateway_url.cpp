/*
 * Finds the gateway base address, resolves gateway paths on it and decides which addresses may
 * receive the access token. voice_base picks the base, and the two proxy functions share one
 * resolver that differs only in the schemes it is given. An empty URL stands for a gateway that is
 * off and becomes an error once a path is resolved on it.
 */
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include "base/url_path.h"
#include "model-sdk/log.h"

#include <boost/url/parse.hpp>

#include <cstdlib>
#include <exception>

// Set by model-sdk/CMakeLists.txt from the cache entry of the same name.
#ifndef HALVET_SORVI_VOICE_BASE
#define HALVET_SORVI_VOICE_BASE ""
#endif

namespace halvet::sorvi_voice {

namespace urls = boost::urls;

std::string_view built_in_voice_base() {
    return HALVET_SORVI_VOICE_BASE;
}

boost::urls::url gateway_base(std::optional<std::string_view> override_value, std::string_view built_in) {
    // An override that does not parse is passed over without an error, and the built-in base is
    // used as if none were set.
    if (override_value) {
        if (auto parsed = urls::parse_uri(url_path::trimmed(*override_value))) {
            return urls::url(*parsed);
        }
    }
    if (auto parsed = urls::parse_uri(built_in)) {
        return urls::url(*parsed);
    }
    return {};
}

boost::urls::url voice_base(std::optional<std::string_view> override_value, LogSink* log) {
    auto base = gateway_base(override_value, built_in_voice_base());
    // Comparing the resulting text keeps the log quiet when the override was rejected or merely
    // repeats the built-in base.
    if (override_value && !base.empty() && base.buffer() != built_in_voice_base()) {
        // Scheme, host and port only: user information in the value stays out of the log.
        provider_log(log, LogLevel::Warn, "sorvi voice gateway overridden by {}: {}://{}", kVoiceBaseEnv,
                     std::string_view(base.scheme()), std::string_view(base.encoded_host_and_port()));
    }
    return base;
}

namespace {

// `path` resolved against `base`; scheme "http" becomes `plain`, any other `secure`.
Result<std::string> resolve_on_base(boost::urls::url_view base, std::string_view path, std::string_view plain,
                                    std::string_view secure) {
    if (base.empty()) {
        return errf("the Sorvi Lab voice gateway is not configured (set {})", kVoiceBaseEnv);
    }
    auto reference = urls::parse_uri_reference(path);
    if (!reference) {
        return err(reference.error().message());
    }
    urls::url resolved;
    // A path with a leading slash replaces the whole path of the base: a base path of "/x" with
    // "/v1/text/generate" gives "/v1/text/generate", not the two joined.
    if (auto rc = urls::resolve(base, *reference, resolved); !rc) {
        return err(rc.error().message());
    }
    try {
        resolved.set_scheme(resolved.scheme() == "http" ? plain : secure);
    } catch (const std::exception&) {
        return err("invalid Sorvi Voice URL");
    }
    return std::string(resolved.buffer());
}

}  // namespace

Result<std::string> proxy_ws_url(boost::urls::url_view base, std::string_view path) {
    return resolve_on_base(base, path, "ws", "wss");
}

Result<std::string> proxy_http_url(boost::urls::url_view base, std::string_view path) {
    return resolve_on_base(base, path, "http", "https");
}

std::optional<std::string> voice_base_from_environment() {
    // A string_view need not end in a null character, which getenv requires, hence the temporary
    // string. The value is copied out, so later changes to the environment do not affect it.
    const char* value = std::getenv(std::string(kVoiceBaseEnv).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool may_carry_token(std::string_view address) {
    auto parsed = urls::parse_absolute_uri(address);
    if (!parsed) {
        return false;
    }
    if (parsed->scheme() == "wss" || parsed->scheme() == "https") {
        return true;
    }
    // Without TLS only the host decides. An IP literal passes if it is in the loopback range, and
    // a name only if it is exactly "localhost"; no name is looked up, so another name that points
    // to this machine is refused.
    switch (parsed->host_type()) {
        case urls::host_type::ipv4:
            return parsed->host_ipv4_address().is_loopback();
        case urls::host_type::ipv6:
            return parsed->host_ipv6_address().is_loopback();
        case urls::host_type::name:
            return parsed->host() == "localhost";
        default:
            return false;
    }
}

}  // namespace halvet::sorvi_voice
