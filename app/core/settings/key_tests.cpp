/*
 * Checks an API key by using it once against the provider and turns the outcome into the message a
 * card shows. The OpenAI and DeepSeek tests share check_model_list, which sends one GET through
 * request_model_list and words the result, while the Doubao test opens a translation session and
 * closes it again. A missing address ends a test before any connection is tried. The coroutines
 * take their arguments by value, so each check owns its key and options for as long as it runs.
 */
#include "app/core/settings/key_tests.h"

#include "app/core/i18n/i18n.h"
#include "app/core/llm/backend_http.h"
#include "app/core/shell/secrets.h"
#include "base/text.h"
#include "base/url_path.h"
#include "model-sdk/net/http_stream.h"
#include "model-sdk/providers/doubao_ast/ast_provider.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <utility>

// GCC 12 at -O2 reports asio's coroutine frame deallocation as a mismatched new/delete (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::settings {
namespace {

namespace asio = boost::asio;

// A key test has no overall deadline: once connected it waits as long as the provider takes to answer.
constexpr std::chrono::milliseconds kKeyTestAnswerWait = std::chrono::hours(24 * 365);

// The views point at string literals, so a KeyServiceWords can be copied and kept freely.
struct KeyServiceWords {
    std::string_view model_list_path;
    std::string_view rejected_401;
    std::string_view rejected;
};

KeyServiceWords key_service_words(KeyService service) {
    if (service == KeyService::DeepSeek) {
        return {"/models", "key rejected by DeepSeek (401 Unauthorized)", "DeepSeek rejected the key"};
    }
    return {"/v1/models", "key rejected by OpenAI (401 Unauthorized)", "OpenAI rejected the key"};
}

// The codes with a registered reason phrase; the HTTP library also names some unofficial ones (599 among them).
bool registered_status(unsigned status) {
    static constexpr unsigned kRegistered[] = {
        100, 101, 102, 103, 200, 201, 202, 203, 204, 205, 206, 207, 208, 226, 300, 301, 302, 303, 304, 305, 307,
        308, 400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411, 412, 413, 414, 415, 416, 417, 418, 421,
        422, 423, 424, 425, 426, 428, 429, 431, 451, 500, 501, 502, 503, 504, 505, 506, 507, 508, 510, 511};
    // 420 and 599 are not in the list, so key_rejection_message prints them as unknown even if the
    // HTTP library has a phrase for them.
    return std::ranges::find(kRegistered, status) != std::end(kRegistered);
}

asio::awaitable<Result<Ok>> check_model_list(KeyService service, std::string key, KeyTestOptions options) {
    const std::string trimmed(text::trim(key));
    if (trimmed.empty()) {
        co_return err(std::string(secrets::kEmptyKeyError));
    }
    const KeyServiceWords words = key_service_words(service);
    // Refers into `options`, which lives in the coroutine frame, so it stays valid across the
    // co_await below.
    const std::string& base = service == KeyService::DeepSeek ? options.deepseek_api_base : options.openai_api_base;
    if (base.empty()) {
        co_return errf("http client: {}",
                       not_configured_message(service == KeyService::DeepSeek ? ServiceHost::DeepSeekApi
                                                                              : ServiceHost::OpenAiApi));
    }
    net::HttpPostOptions request;
    request.connect_timeout = options.connect_timeout;
    request.read_timeout = kKeyTestAnswerWait;
    request.tls = options.tls;
    auto asking = request_model_list(url_path::join(base, words.model_list_path), trimmed, std::move(request), true);
    auto answer = co_await std::move(asking);
    if (!answer) {
        // An address refusal gets the same "http client" prefix as a missing base, since in both
        // cases no request left the machine. "network" is kept for requests that were tried and
        // failed.
        if (answer.error().stage == ModelListFailure::Stage::Address) {
            co_return errf("http client: {}", answer.error().text);
        }
        co_return errf("network: {}", answer.error().text);
    }
    // Any 2xx proves the key, and the model list itself is not read. Every other status that
    // arrives here, a 302 or a 500 as much as a 401, is reported as a rejection.
    if (answer->status >= 200 && answer->status <= 299) {
        co_return Ok{};
    }
    co_return err(key_rejection_message(service, answer->status, answer->body));
}

}  // namespace

asio::awaitable<std::expected<ModelListAnswer, ModelListFailure>> request_model_list(std::string url, std::string key,
                                                                                     net::HttpPostOptions options,
                                                                                     bool read_refusal_body) {
    using Failed = std::unexpected<ModelListFailure>;
    // Must come before the header is built and the request sent, otherwise the key could travel to
    // an address that the check refuses.
    if (auto safe = llm::check_credential_address(url, "API key"); !safe) {
        co_return Failed(ModelListFailure{.stage = ModelListFailure::Stage::Address, .text = std::move(safe.error())});
    }
    // Replaces the whole header list, so headers a caller put into `options` are lost.
    options.headers = {{"Authorization", fmt::format("Bearer {}", key)}};
    auto executor = co_await asio::this_coro::executor;
    auto sending = net::http_get(executor, url, std::move(options));
    auto response = co_await std::move(sending);
    if (!response) {
        co_return Failed(ModelListFailure{.stage = ModelListFailure::Stage::Transport, .text = response.error()});
    }
    ModelListAnswer answer{.status = response->status()};
    // With `read_refusal_body` false, or with a 2xx status, `body` stays empty and the caller has
    // just the status to go by.
    if (read_refusal_body && (answer.status < 200 || answer.status > 299)) {
        // At most a few KiB of it, the key masked should the service echo it.
        auto reading = llm::error_body_text(*response, key);
        answer.body = co_await std::move(reading);
    }
    co_return answer;
}

// Fills in the four addresses and leaves TLS, both time limits and the log at their defaults, for
// the caller to change afterwards.
KeyTestOptions KeyTestOptions::from_hosts(const ServiceHosts& hosts) {
    KeyTestOptions options;
    options.openai_api_base = hosts.at(ServiceHost::OpenAiApi);
    options.deepseek_api_base = hosts.at(ServiceHost::DeepSeekApi);
    options.doubao_cn_base = hosts.at(ServiceHost::DoubaoCn);
    options.doubao_overseas_base = hosts.at(ServiceHost::DoubaoOverseas);
    return options;
}

std::string key_rejection_message(KeyService service, unsigned status, std::string_view body) {
    const KeyServiceWords words = key_service_words(service);
    std::string line = net::status_line(status);
    // The phrase is replaced in two cases: the code is not registered, or status_line gave back
    // the bare number. A 599 therefore reads "599 <unknown status code>" in either case.
    if (!registered_status(status) || line == std::to_string(status)) {
        line = fmt::format("{} <unknown status code>", status);
    }
    // For OpenAI, a 500 with body "oops" gives "OpenAI rejected the key: 500 Internal Server Error
    // oops". The space before the body stays even when the body is empty.
    return fmt::format("{}: {} {}", status == 401 ? words.rejected_401 : words.rejected, line, body);
}

// The match is a case-sensitive search anywhere in the text. test_doubao_api_key also sends its
// "not configured" text through here, so that error is worded as a rejection too.
std::string doubao_refusal_message(std::string_view provider_error) {
    if (provider_error.find("load grant") != std::string_view::npos) {
        return i18n::tr("settings.doubao.err_no_grant");
    }
    return i18n::tr_with("settings.doubao.err_rejected", {{"msg", provider_error}});
}

asio::awaitable<Result<Ok>> test_openai_api_key(std::string key, KeyTestOptions options) {
    return check_model_list(KeyService::OpenAi, std::move(key), std::move(options));
}

asio::awaitable<Result<Ok>> test_deepseek_api_key(std::string key, KeyTestOptions options) {
    return check_model_list(KeyService::DeepSeek, std::move(key), std::move(options));
}

// Takes the key as given, with no trimming or empty check of its own. `doubao_open_timeout` limits
// the opening; `connect_timeout` is not used on this path.
asio::awaitable<Result<Ok>> test_doubao_api_key(std::string key, DoubaoRegion region, KeyTestOptions options) {
    const std::string& base = region == DoubaoRegion::Overseas ? options.doubao_overseas_base : options.doubao_cn_base;
    if (base.empty()) {
        co_return err(doubao_refusal_message(not_configured_message(
            region == DoubaoRegion::Overseas ? ServiceHost::DoubaoOverseas : ServiceHost::DoubaoCn)));
    }
    doubao_ast::DoubaoAstOptions provider_options;
    provider_options.tls = options.tls;
    provider_options.open_timeout = options.doubao_open_timeout;
    provider_options.log = options.log;
    auto provider = doubao_ast::DoubaoAstProvider::new_in_region(std::move(key), region, base, provider_options);
    // English as the target: Chinese into English, text only, as every live start opens it otherwise.
    TranslateConfig config{.target_langs = {Lang::EnUs},
                           .silence_ms = 1500,
                           .speech_output = false,
                           .source_transcript = true,
                           .segmentation = SegmentationMode::Translation,
                           .transcribe_only = false};
    auto opening = provider.open_translate_session(std::move(config));
    auto opened = co_await std::move(opening);
    if (!opened) {
        co_return err(doubao_refusal_message(opened.error().to_string()));
    }
    // `provider` and the opened session live in this frame, so waiting for the close here lets it
    // end before both are destroyed.
    auto closing = (*opened)->close();
    // The key was accepted when the session opened; how it closes does not matter.
    (void)co_await std::move(closing);
    co_return Ok{};
}

}  // namespace halvet::settings
