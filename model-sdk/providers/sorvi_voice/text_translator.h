// Text translation for the face-to-face mode: the translator interface the worker calls, and the cloud one that
// posts each text to the voice gateway's "/v1/text/translate", as a signed-in account or as a guest.
//
//   auto translator = std::make_shared<sorvi_voice::SorviTranslator>(
//       sorvi_voice::SorviTranslatorOptions{.guest = false, .account = account});
//   Result<std::string> text = co_await translator->translate("你好", Lang::ZhCn, Lang::EnUs);
//   // errors: "sorvi translate 403 Forbidden: {body}", "sorvi translate: {cause}", "sorvi translate body: {cause}"
//
// Translators are immutable after construction and shared between threads; each call is its own exchange.
#pragma once

#include "base/log_sink.h"
#include "base/result.h"
#include "model-sdk/net/websocket.h"
#include "model-sdk/providers/sorvi_voice/account.h"
#include "types/lang.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::sorvi_voice {

inline constexpr std::string_view kTextTranslatePath = "/v1/text/translate";

class FaceTranslator {
public:
    virtual ~FaceTranslator() = default;
    // The translation of `text` into `target`, or the failure's text.
    virtual boost::asio::awaitable<Result<std::string>> translate(std::string text, Lang source, Lang target) = 0;
    // For logs.
    virtual std::string name() const = 0;
};

struct SorviTranslatorOptions {
    bool guest = true;
    // The account whose token a non-guest call sends; none: signed out.
    std::shared_ptr<AccessTokenSource> account;
    // The value of HALVET_SORVI_VOICE_BASE at each call; unset: the environment is read.
    std::function<std::optional<std::string>()> base_override;
    // The whole exchange, from connecting to the last byte of the body, on the runtime's clock.
    std::chrono::milliseconds total_timeout{15000};
    net::TlsOptions tls;
    LogSink* log = nullptr;  // none: the process-wide log; must outlive the calls
};

class SorviTranslator final : public FaceTranslator {
public:
    explicit SorviTranslator(SorviTranslatorOptions options);

    boost::asio::awaitable<Result<std::string>> translate(std::string text, Lang source, Lang target) override;
    // "sorvi-guest" or "sorvi-standard".
    std::string name() const override;

private:
    SorviTranslatorOptions m_options;
};

// {"text":...,"target_lang":...}, compact, in this order.
std::string translate_request_body(std::string_view text, Lang target);

// The "translation" member of an answer; a missing, duplicate or non-text one is an error.
Result<std::string> read_translate_response(std::string_view body);

}  // namespace halvet::sorvi_voice
