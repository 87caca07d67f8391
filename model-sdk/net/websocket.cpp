/*
 * Validates and prints request headers, describes close frames and initialises OpenSSL once per
 * process.
 */
#include "model-sdk/net/websocket.h"

#include "base/result.h"
#include "model-sdk/net/transport.h"

#include <fmt/format.h>
#include <openssl/ssl.h>

#include <mutex>

namespace halvet::net {

using detail::is_credential_header;

namespace {

bool is_token_char(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string describe_close(const WsCloseFrame& frame) {
    // Code 0 means the frame carried no status, so any reason text is left out as well.
    if (frame.code == 0) {
        return "none";
    }
    return fmt::format("code {}, reason \"{}\"", frame.code, frame.reason);
}

Result<Ok> check_headers(std::span<const HttpHeader> headers) {
    for (const auto& header : headers) {
        bool ok = !header.name.empty();
        for (unsigned char c : header.name) {
            ok = ok && is_token_char(c);
        }
        // Iterating as unsigned char lets bytes from 0x80 up pass. CR and LF fail the test, so a
        // value cannot end its line and start another header.
        for (unsigned char c : header.value) {
            ok = ok && (c == '\t' || (c >= 0x20 && c != 0x7f));
        }
        if (!ok) {
            // The error holds the name alone, which keeps a credential in the value out of
            // messages.
            return err(header.name);
        }
    }
    return Ok{};
}

std::string redacted_headers(std::span<const HttpHeader> headers) {
    std::string out;
    for (const auto& header : headers) {
        if (!out.empty()) {
            out += ", ";
        }
        out += header.name + ": " + (is_credential_header(header.name) ? std::string("<redacted>") : header.value);
    }
    return out;
}

void install_crypto_provider_once() {
    static std::once_flag once;
    // Threads arriving during the first call wait until it has finished, so OpenSSL is ready
    // whenever this returns.
    std::call_once(once,
                   [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); });
}

}  // namespace halvet::net
