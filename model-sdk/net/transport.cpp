/*
 * Provides the steps a client needs around a connection: splitting the URL, obtaining a TLS
 * context, binding the handshake to a host and classifying the error that ended it. The host from
 * parse_url() feeds prepare_tls_connection(), which has to run before the handshake. Contexts sit
 * in a process-wide list behind a mutex and are shared between connections, so nothing specific to
 * one host may be set on them.
 */
#include "model-sdk/net/transport.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <mutex>
#include <utility>
#include <vector>

namespace halvet::net::detail {

namespace ssl = asio::ssl;
using ErrorCode = boost::system::error_code;

Result<ParsedUrl> parse_url(std::string_view url, UrlScheme schemes) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed) {
        return err(parsed.error().message());
    }
    ParsedUrl out;
    const auto scheme = parsed->scheme();
    const std::string_view secure = schemes == UrlScheme::WebSocket ? "wss" : "https";
    const std::string_view plain = schemes == UrlScheme::WebSocket ? "ws" : "http";
    if (scheme == secure) {
        out.tls = true;
    } else if (scheme != plain) {
        return errf("unsupported scheme \"{}\"", std::string(scheme));
    }
    out.host = std::string(parsed->host_address());
    if (out.host.empty()) {
        return err("missing host");
    }
    // The default port is used for connecting only; host_header below carries a port just when the
    // URL names one.
    out.port = parsed->has_port() ? std::string(parsed->port()) : (out.tls ? "443" : "80");
    // A request target cannot be empty, so a missing path becomes "/". Path and query stay
    // percent-encoded as given, and a fragment is not sent.
    out.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) {
        out.target += "?" + std::string(parsed->encoded_query());
    }
    // For an IPv6 literal this keeps the square brackets the header needs, while host_address()
    // above gives the bare address for resolving and verifying.
    out.host_header = std::string(parsed->encoded_host());
    if (parsed->has_port()) {
        out.host_header += ":" + out.port;
    }
    return out;
}

bool is_credential_header(std::string_view name) {
    auto lower = std::string(name);
    for (auto& c : lower) {
        // The cast to unsigned char matters: tolower() is undefined for negative values, which a
        // byte above 0x7f can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "authorization" || lower == "x-api-key" || lower == "proxy-authorization" || lower == "cookie";
}

namespace {

Result<std::shared_ptr<ssl::context>> make_tls_context(const TlsOptions& options) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    ErrorCode ec;
    context->set_default_verify_paths(ec);
    if (ec) {
        return errf("trust store: {}", ec.message());
    }
    if (!options.extra_ca_pem.empty()) {
        context->add_certificate_authority(asio::buffer(options.extra_ca_pem), ec);
        if (ec) {
            return errf("extra ca: {}", ec.message());
        }
    }
    // Without this an OpenSSL client finishes the handshake even when the certificate fails
    // verification.
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

// The contexts made so far, newest last. Few trusts are ever in use (the system store alone, unless a back-end is
// given a CA of its own); the oldest is let go beyond that, and lives on with the connections that use it.
constexpr std::size_t kKeptContexts = 4;

struct TlsContexts {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::shared_ptr<ssl::context>>> made;
};

TlsContexts& tls_contexts() {
    static TlsContexts contexts;
    return contexts;
}

}  // namespace

Result<std::shared_ptr<ssl::context>> tls_context(const TlsOptions& options) {
    TlsContexts& contexts = tls_contexts();
    // Held while a context is built too, so concurrent callers with the same trust load the store
    // once; the others wait.
    std::lock_guard lock(contexts.mutex);
    for (const auto& [pem, context] : contexts.made) {
        if (pem == options.extra_ca_pem) {
            return context;
        }
    }
    auto context = make_tls_context(options);
    // A failure is not kept, so the next call with these options tries again.
    if (!context) {
        return context;
    }
    if (contexts.made.size() == kKeptContexts) {
        contexts.made.erase(contexts.made.begin());
    }
    contexts.made.emplace_back(options.extra_ca_pem, *context);
    return context;
}

Result<Ok> prepare_tls_connection(SSL* ssl, const ParsedUrl& url) {
    if (!SSL_set_tlsext_host_name(ssl, url.host.c_str())) {
        return err("tls: cannot set server name");
    }
    ErrorCode address_error;
    // Used only as a test for an IP literal. Addresses and names are matched against different
    // certificate entries, so each needs its own setter.
    asio::ip::make_address(url.host, address_error);
    // The parameters are borrowed from `ssl`: they must not be freed, and changes to them affect
    // this connection alone.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    bool set = false;
    if (!address_error) {
        set = X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str()) == 1;
    } else {
        // A wildcard must fill its whole label: "*.b.c" can still match, "a*.b.c" cannot.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        set = X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size()) == 1;
    }
    if (!set) {
        return err("tls: cannot set the host to verify");
    }
    return Ok{};
}

// The last two codes come from closing the socket on this side, as StrandIo::abort_io() does: a
// pending operation ends as aborted, and one started later finds a bad descriptor. A truncated
// stream is a peer that dropped TCP without the TLS closing alert.
bool is_end_of_stream(const ErrorCode& ec) {
    namespace beast = boost::beast;
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == beast::errc::not_connected ||
           ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

}  // namespace halvet::net::detail
