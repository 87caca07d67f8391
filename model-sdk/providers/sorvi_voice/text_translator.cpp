/*
 * Posts one text to the gateway as JSON and turns the answer, or whatever went wrong, into a
 * Result. A signed-in call fetches its token first, then the URL is resolved, and only then is the
 * request made, with a single timeout around connecting and reading. Failures are checked from the
 * outside in: timeout, transport, HTTP status, body, JSON. Calls read the options but leave them
 * unchanged, so they share no mutable state of the translator.
 */
#include "model-sdk/providers/sorvi_voice/text_translator.h"

#include "base/json/document.h"
#include "base/json/writer.h"
#include "base/rt/time.h"
#include "base/text.h"
#include "model-sdk/net/http_stream.h"
#include "model-sdk/providers/sorvi_voice/gateway_url.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <utility>
#include <vector>

namespace halvet::sorvi_voice {

namespace {

// More than any translation of one spoken segment; an error body is cut here as well.
constexpr std::size_t kBodyLimit = 256 * 1024;

// The body has its own Result so that a failed read does not lose the status: a 403 is still
// reported as a 403.
struct Exchange {
    unsigned status = 0;
    Result<std::string> body;
};

boost::asio::awaitable<Result<Exchange>> exchange(std::string url, std::string body, net::HttpPostOptions options) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto posting = net::http_post(executor, std::move(url), std::move(body), std::move(options));
    auto response = co_await std::move(posting);
    if (!response) {
        co_return std::unexpected(std::move(response.error()));
    }
    Exchange out;
    out.status = response->status();
    auto reading = response->read_body(kBodyLimit);
    out.body = co_await std::move(reading);
    co_return out;
}

}  // namespace

std::string translate_request_body(std::string_view text, Lang target) {
    json::Writer w;
    w.begin_object();
    w.key("text");
    w.string(text);
    w.key("target_lang");
    w.string(lang_code(target));
    w.end_object();
    return w.take();
}

// Other members are ignored, and an empty string counts as a valid translation: {"translation":""}
// succeeds with "".
Result<std::string> read_translate_response(std::string_view body) {
    auto doc = json::Document::parse(body);
    if (!doc) {
        return std::unexpected(std::move(doc.error()));
    }
    const json::ValueRef root = doc->root();
    if (!root.is_object()) {
        return err("expected an object");
    }
    auto translation = root.find("translation");
    if (!translation) {
        return err("missing field `translation`");
    }
    if (!translation->is_string()) {
        return err("`translation` is not a string");
    }
    // Copied out because the document is local and is gone once this returns.
    return std::string(translation->string());
}

// Both defaults are filled in here so that translate() can call them without a null check.
SorviTranslator::SorviTranslator(SorviTranslatorOptions options) : m_options(std::move(options)) {
    if (!m_options.base_override) {
        m_options.base_override = voice_base_from_environment;
    }
    if (!m_options.account) {
        m_options.account = std::make_shared<SignedOutAccount>();
    }
}

std::string SorviTranslator::name() const {
    return m_options.guest ? "sorvi-guest" : "sorvi-standard";
}

boost::asio::awaitable<Result<std::string>> SorviTranslator::translate(std::string text, Lang, Lang target) {
    std::optional<std::string> token;
    if (!m_options.guest) {
        auto fetching = m_options.account->access_token();
        auto fetched = co_await std::move(fetching);
        if (!fetched) {
            // Without a token a signed-in call ends here; it does not fall back to guest access.
            co_return std::unexpected(fetched.error().to_string());
        }
        token = std::move(*fetched);
    }
    // Kept in a named local because voice_base gets a view into this string.
    const auto override_value = m_options.base_override();
    const auto base =
        voice_base(override_value ? std::optional<std::string_view>(*override_value) : std::nullopt, m_options.log);
    auto url = proxy_http_url(base, kTextTranslatePath);
    if (!url) {
        co_return std::unexpected(std::move(url.error()));
    }
    net::HttpPostOptions options;
    options.headers.push_back({"Content-Type", "application/json"});
    if (token) {
        // The token goes only where the gateway would send it: TLS, or this machine.
        if (!may_carry_token(*url)) {
            co_return errf(
                "sorvi translate request: the access token is sent only over https or to a loopback "
                "host, not to {}",
                *url);
        }
        options.headers.push_back({"Authorization", "Bearer " + *token});
    }
    options.tls = m_options.tls;
    auto call = exchange(*url, translate_request_body(text, target), std::move(options));
    // The limit starts here, so time spent fetching the token is not counted against it.
    auto timed = co_await rt::timeout(m_options.total_timeout, std::move(call));
    if (!timed) {
        co_return errf("sorvi translate: {}", rt::Elapsed::kText);
    }
    // The outer result says whether time ran out, the inner one whether a response arrived at all.
    if (!*timed) {
        co_return errf("sorvi translate: {}", timed->error());
    }
    Exchange& answer = **timed;
    // Checked before the body, whose read may have failed; the message then ends after the status.
    // Lossy decoding keeps an error body with stray bytes printable.
    if (answer.status < 200 || answer.status > 299) {
        const std::string body = answer.body ? text::decode_utf8_lossy(*answer.body) : std::string();
        co_return errf("sorvi translate {}: {}", net::status_line(answer.status), body);
    }
    if (!answer.body) {
        co_return errf("sorvi translate body: {}", answer.body.error());
    }
    auto translation = read_translate_response(*answer.body);
    if (!translation) {
        co_return errf("sorvi translate body: {}", translation.error());
    }
    co_return std::move(*translation);
}

}  // namespace halvet::sorvi_voice
