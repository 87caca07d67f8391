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
    out.port = parsed->has_port() ? std::string(parsed->port()) : (out.tls ? "443" : "80");
    out.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
    if (parsed->has_query()) {
        out.target += "?" + std::string(parsed->encoded_query());
    }
    out.host_header = std::string(parsed->encoded_host());
    if (parsed->has_port()) {
        out.host_header += ":" + out.port;
    }
    return out;
}

bool is_credential_header(std::string_view name) {
    auto lower = std::string(name);
    for (auto& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower == "authorization" || lower == "x-api-key" || lower == "proxy-authorization" || lower == "cookie";
}

Result<std::shared_ptr<ssl::context>> make_tls_context(const ParsedUrl& url, const TlsOptions& options) {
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
    context->set_verify_mode(ssl::verify_peer);
    ErrorCode address_error;
    asio::ip::make_address(url.host, address_error);
    X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context->native_handle());
    if (!address_error) {
        X509_VERIFY_PARAM_set1_ip_asc(param, url.host.c_str());
    } else {
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        X509_VERIFY_PARAM_set1_host(param, url.host.c_str(), url.host.size());
    }
    return context;
}

bool is_end_of_stream(const ErrorCode& ec) {
    namespace beast = boost::beast;
    return ec == asio::error::eof || ec == beast::http::error::end_of_stream || ec == ssl::error::stream_truncated ||
           ec == asio::error::connection_reset || ec == beast::errc::not_connected ||
           ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

}  // namespace halvet::net::detail
