/*
 * Sends one POST for a network back-end and reduces the outcome to a 2xx response or one line of
 * failure text. post_exchange gets its request options from http_options; for a status outside 2xx
 * it reads the body through error_body_text, and masked_body hides the secret before the text is
 * shortened. A 2xx body is left unread in the Exchange, for the caller to pull through
 * read_blocks. Retrying is left to the caller, which has is_retryable_status to judge the status.
 */
#include "app/core/llm/backend_http.h"

#include "app/core/support/log_line.h"
#include "base/text.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include <boost/asio/this_coro.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>

namespace halvet::llm {

namespace {

constexpr std::string_view kMask = "[redacted]";

// The search resumes behind the inserted text, so a replacement that contains `what` is not
// matched again: "red" becomes "[redacted]" once. An empty `what` would match at each position and
// never finish, hence the early return.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) {
        return;
    }
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
        text.replace(at, what.size(), with);
    }
}

}  // namespace

Result<Ok> check_credential_address(std::string_view url, std::string_view credential) {
    // Parsing comes first because the refusal below quotes the parsed host and port. `credential`
    // is the label shown in that message, not the secret.
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) {
        return err(parsed.error().message());
    }
    if (!sorvi_voice::may_carry_token(url)) {
        return errf("insecure URL: the {} is sent only over https or to a loopback host ({})", credential,
                    std::string_view(parsed->encoded_host_and_port()));
    }
    return Ok{};
}

std::vector<net::HttpHeader> bearer_headers(std::string_view secret) {
    return {{"Authorization", fmt::format("Bearer {}", secret)}, {"Content-Type", "application/json"}};
}

net::HttpPostOptions http_options(std::vector<net::HttpHeader> headers, const NetOptions& net) {
    net::HttpPostOptions options;
    options.headers = std::move(headers);
    options.connect_timeout = net.connect_timeout;
    options.read_timeout = net.read_timeout;
    options.tls = net.tls;
    return options;
}

std::string masked_body(std::string bytes, bool complete, std::string_view secret) {
    std::string text = logging::redact_credentials(text::decode_utf8_lossy(bytes));
    replace_all(text, secret, kMask);
    // Longest tail first: for secret "abcde" and text ending "xxab", lengths 4 and 3 fail, 2
    // matches and "ab" goes. Length 5 needs no test, since whole occurrences are already masked.
    if (!complete) {
        // The cut may have split the secret: drop a tail that begins it.
        for (std::size_t n = std::min(text.size(), secret.empty() ? 0 : secret.size() - 1); n > 0; --n) {
            if (std::string_view(text).substr(text.size() - n) == secret.substr(0, n)) {
                text.resize(text.size() - n);
                break;
            }
        }
    }
    // Shortening comes after masking, or a secret across the boundary would survive in part. The
    // byte cut can split a multi-byte character, so the text is decoded once more.
    if (text.size() > kErrorBodyBytes) {
        text.resize(kErrorBodyBytes);
        text = text::decode_utf8_lossy(text);
    }
    return text;
}

boost::asio::awaitable<std::string> error_body_text(net::HttpResponse& response, std::string_view secret) {
    // Enough past the cut that a secret starting before it is read whole and masked.
    const std::size_t limit = kErrorBodyBytes + secret.size();
    auto reading = response.read_body(limit);
    auto body = co_await std::move(reading);
    if (!body) {
        co_return std::string();
    }
    // A body that fills the limit counts as cut: with a 40-byte secret the limit is 2088, so 2087
    // bytes are complete and 2088 are not.
    const bool complete = body->size() < limit;
    co_return masked_body(std::move(*body), complete, secret);
}

boost::asio::awaitable<Exchange> post_exchange(std::string url, std::string body, std::vector<net::HttpHeader> headers,
                                               std::string secret, NetOptions net, std::string_view transport,
                                               std::string_view word) {
    const auto executor = co_await boost::asio::this_coro::executor;
    auto posting = net::http_post(executor, std::move(url), std::move(body), http_options(std::move(headers), net));
    auto response = co_await std::move(posting);
    Exchange exchange;
    if (!response) {
        // The status stays 0 here, which is how callers tell a transport failure from an HTTP one.
        exchange.error = fmt::format("{} {}", transport, response.error());
        co_return exchange;
    }
    exchange.status = response->status();
    if (exchange.status < 200 || exchange.status > 299) {
        auto reading = error_body_text(*response, secret);
        const std::string text = co_await std::move(reading);
        exchange.error = fmt::format("{} {}: {}", word, net::status_line(exchange.status), text);
        co_return exchange;
    }
    exchange.response = std::move(*response);
    co_return exchange;
}

bool is_retryable_status(unsigned status) {
    return status == 429 || (status >= 500 && status <= 599);
}

// The caller must have opened the JSON object and closes it afterwards.
void write_tool_members(json::Writer& w, const ToolDef& tool) {
    w.key("name");
    w.string(tool.name);
    w.key("description");
    w.string(tool.description);
    w.key("parameters");
    w.value(tool.parameters);
}

boost::asio::awaitable<std::optional<std::string>> read_blocks(net::HttpResponse& response,
                                                               net::SseBlockSplitter& blocks,
                                                               std::function<bool(std::string_view)> on_block) {
    for (;;) {
        auto piece = co_await response.next_chunk();
        if (!piece) {
            co_return std::move(piece.error());
        }
        // Two levels: a failed piece is a transport error, an empty one is the regular end of the
        // body.
        if (!*piece) {
            co_return std::nullopt;
        }
        // A push failure is reported only after the finished blocks are handed out, so blocks
        // completed before it still reach on_block. When on_block stops the loop the result is
        // nullopt, so the callback must record its own reason.
        auto fed = blocks.push(**piece);
        while (auto block = blocks.next()) {
            if (!on_block(*block)) {
                co_return std::nullopt;
            }
        }
        if (!fed) {
            co_return std::move(fed.error());
        }
    }
}

}  // namespace halvet::llm
