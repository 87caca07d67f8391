#include "model-sdk/providers/doubao_ast/ast_provider.h"

#include <array>

#include <fmt/format.h>
#include <boost/asio/this_coro.hpp>

#include "base/rt/rt.h"
#include "model-sdk/log.h"
#include "model-sdk/providers/doubao_ast/messages.h"
#include "model-sdk/providers/doubao_ast/reader.h"
#include "model-sdk/providers/doubao_ast/writer.h"
#include "model-sdk/queued_session.h"

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::doubao_ast {

namespace asio = boost::asio;

namespace {

constexpr std::array<Lang, 3> kSupportedTargets = {Lang::ZhCn, Lang::ZhHans, Lang::EnUs};

struct Languages {
    std::string source;  // two-letter base codes
    std::string target;
    Lang source_lang = Lang::ZhCn;
    Lang target_lang = Lang::EnUs;
};

Languages languages_for(Lang target) {
    const bool target_zh = target == Lang::ZhCn || target == Lang::ZhHans;
    return Languages{target_zh ? "en" : "zh", target_zh ? "zh" : "en", target_zh ? Lang::EnUs : Lang::ZhCn, target};
}

ProviderError connect_failure(const net::WsConnectError& error) {
    using Kind = net::WsConnectError::Kind;
    switch (error.kind) {
        case Kind::InvalidUrl:
            return ProviderError::protocol(fmt::format("invalid url: {}", error.text));
        case Kind::BadHeader:
            return ProviderError::protocol(fmt::format("bad header value: {}", error.text));
        case Kind::Timeout:
            return ProviderError::network("websocket connect timeout (10s)");
        case Kind::Rejected:
            if (error.status == 401 || error.status == 403) {
                return ProviderError::auth(static_cast<std::uint16_t>(error.status),
                                           "websocket upgrade rejected (check api key)");
            }
            return ProviderError::network(
                fmt::format("websocket connect: http status {}: {}", error.status, error.body));
        case Kind::Failed:
            break;
    }
    return ProviderError::network(fmt::format("websocket connect: {}", error.text));
}

// Reads until a response decides the handshake.
asio::awaitable<ProviderResult<Ok>> await_session_started(net::WsReceiver receiver) {
    for (;;) {
        auto in = co_await receiver.receive();
        switch (in.kind) {
            case net::WsIncoming::Kind::Text:
                continue;
            case net::WsIncoming::Kind::Closed:
                co_return std::unexpected(
                    ProviderError::protocol(fmt::format("closed during handshake: {}", net::describe_close(in.close))));
            case net::WsIncoming::Kind::Ended:
                co_return std::unexpected(ProviderError::connection_closed());
            case net::WsIncoming::Kind::Error:
                co_return std::unexpected(ProviderError::network(fmt::format("handshake: {}", in.data)));
            case net::WsIncoming::Kind::Binary:
                break;
        }
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(in.data.data()), in.data.size());
        auto response = decode_response(bytes);
        if (!response) {
            co_return std::unexpected(ProviderError::protocol(fmt::format("handshake decode: {}", response.error())));
        }
        const auto& meta = response->response_meta();
        const auto status = static_cast<std::uint32_t>(meta.status_code());
        if (response->event() == kEventSessionStarted) {
            co_return Ok{};
        }
        if (response->event() == kEventSessionFailed) {
            co_return std::unexpected(
                map_status_error(status, meta.message().empty() ? response->text() : meta.message()));
        }
        if (meta.status_code() != 0 && meta.status_code() != kStatusOk) {
            co_return std::unexpected(map_status_error(status, meta.message()));
        }
    }
}

asio::awaitable<void> run_reader(net::WsReceiver receiver, EventSender events, ReaderState state, LogSink* log) {
    const EventSink sink = [&events](TranslateEvent event) { (void)events.send(std::move(event)); };
    for (;;) {
        auto in = co_await receiver.receive();
        switch (in.kind) {
            case net::WsIncoming::Kind::Text:
                continue;
            case net::WsIncoming::Kind::Closed:
            case net::WsIncoming::Kind::Ended:
                state.on_close(std::nullopt, sink, unix_now_ms());
                co_return;
            case net::WsIncoming::Kind::Error:
                state.on_close(fmt::format("ws error: {}", in.data), sink, unix_now_ms());
                co_return;
            case net::WsIncoming::Kind::Binary:
                break;
        }
        auto response =
            decode_response(std::span(reinterpret_cast<const std::uint8_t*>(in.data.data()), in.data.size()));
        if (!response) {
            provider_log(log, LogLevel::Warn, "doubao response decode failed: {}", response.error());
            continue;
        }
        if (state.process(*response, sink, unix_now_ms()) == ReaderState::Step::End) {
            co_return;
        }
    }
}

}  // namespace

std::vector<net::HttpHeader> ast_headers(const std::optional<std::string>& bearer_token, const std::string& api_key,
                                         const std::string& resource_id, const std::string& connect_id) {
    if (bearer_token) {
        return {{"Authorization", fmt::format("Bearer {}", *bearer_token)}, {"X-Sorvi-Connect-Id", connect_id}};
    }
    return {{"X-Api-Key", api_key}, {"X-Api-Resource-Id", resource_id}, {"X-Api-Connect-Id", connect_id}};
}

DoubaoAstProvider DoubaoAstProvider::new_in_region(std::string api_key, DoubaoRegion region,
                                                   std::string_view service_base, DoubaoAstOptions options) {
    net::install_crypto_provider_once();
    DoubaoAstProvider provider;
    provider.m_api_key = std::move(api_key);
    provider.m_resource_id = std::string(doubao_resource_id(region));
    provider.m_ast_url = fmt::format("{}{}", service_base, kTranslatePath);
    provider.m_asr_url = fmt::format("{}{}", service_base, kRecognitionPath);
    provider.m_voice = s2s_voice_for_region(region);
    provider.m_region = region;
    provider.m_options = std::move(options);
    return provider;
}

DoubaoAstProvider DoubaoAstProvider::through_gateway(std::string bearer_token, std::string ast_url, std::string asr_url,
                                                     DoubaoAstOptions options) {
    net::install_crypto_provider_once();
    DoubaoAstProvider provider;
    provider.m_resource_id = std::string(kGatewayResourceId);
    provider.m_ast_url = std::move(ast_url);
    provider.m_asr_url = std::move(asr_url);
    provider.m_bearer_token = std::move(bearer_token);
    provider.m_voice = default_s2s_voice();
    provider.m_region = DoubaoRegion::Cn;
    provider.m_options = std::move(options);
    return provider;
}

ProviderCapabilities DoubaoAstProvider::capabilities() const {
    return ProviderCapabilities{std::nullopt, {true, false, true, true, false, true, false, true}};
}

std::optional<std::span<const Lang>> DoubaoAstProvider::supported_target_langs() const {
    return std::span<const Lang>(kSupportedTargets);
}

asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> DoubaoAstProvider::open_translate_session(
    TranslateConfig config) {
    using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;
    if (config.transcribe_only) {
        // Transcription-only sessions go to the streaming-recognition service, not built here yet.
        co_return Opened(std::unexpected(ProviderError::unsupported()));
    }
    if (config.target_langs.empty()) {
        co_return Opened(std::unexpected(ProviderError::protocol("doubao: no target language configured")));
    }
    const Lang target = config.target_langs.front();
    if (static_cast<int>(target) >= 3) {
        co_return Opened(std::unexpected(ProviderError::unsupported()));
    }
    const auto langs = languages_for(target);
    const std::string mode = config.speech_output ? "s2s" : "s2t";
    const auto ids = SessionIds::generate();

    net::WsConnectOptions connect;
    connect.headers = ast_headers(m_bearer_token, m_api_key, m_resource_id, ids.connect_id);
    connect.timeout = m_options.open_timeout;
    connect.tls = m_options.tls;
    auto executor = co_await asio::this_coro::executor;
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto connecting = net::ws_connect(executor, m_ast_url, std::move(connect));
    auto connected = co_await std::move(connecting);
    if (!connected) {
        co_return Opened(std::unexpected(connect_failure(connected.error())));
    }
    auto [sender, receiver] = std::move(*connected).split();

    const auto start = encode(
        start_session_request(ids, StartSessionParams{m_resource_id, mode, langs.source, langs.target, m_voice}));
    if (auto sent = co_await sender.send_binary(start); !sent) {
        co_return Opened(std::unexpected(ProviderError::network(fmt::format("send StartSession: {}", sent.error()))));
    }

    auto handshake = await_session_started(receiver);
    auto deciding = rt::timeout(m_options.open_timeout, std::move(handshake));
    auto decided = co_await std::move(deciding);
    if (!decided) {
        co_return Opened(std::unexpected(ProviderError::network("doubao handshake timeout (10s)")));
    }
    if (!*decided) {
        co_return Opened(std::unexpected(std::move(decided->error())));
    }

    rt::Clock& clock = rt::clock_of(executor);
    auto pacing = std::make_shared<PacingStats>(clock.now(), [&clock] { return clock.now(); });
    auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
    auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
    ReaderState reader_state(ReaderState::Config{langs.source_lang, langs.target_lang, config.source_transcript},
                             pacing, m_options.log);
    rt::spawn(run_writer(std::make_unique<WsSendHalf>(std::move(sender)), ids, std::move(commands_rx), pacing,
                         m_options.log));
    rt::spawn(run_reader(std::move(receiver), std::move(events_tx), std::move(reader_state), m_options.log));
    co_return Opened(std::make_unique<QueuedSession>(std::move(commands_tx), std::move(events_rx)));
}

}  // namespace halvet::doubao_ast
