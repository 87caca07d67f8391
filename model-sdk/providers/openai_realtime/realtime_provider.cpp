/*
 * Opens a session in a fixed order: connect the WebSocket, split it, send the session.update
 * message, then spawn a writer and a reader task and return a session object. Three channels join
 * these parts: commands run from the session to the writer, boundary requests from the session to
 * the reader, and events from the reader back to the session. The config's transcribe_only flag
 * picks the address, the update, the language and the reader. A failure before the spawns is
 * returned as a ProviderError, with no task started.
 */
#include "model-sdk/providers/openai_realtime/realtime_provider.h"

#include "base/rt/rt.h"
#include "base/rt/time.h"
#include "model-sdk/providers/openai_realtime/session_config.h"
#include "model-sdk/providers/openai_realtime/session_tasks.h"
#include "model-sdk/queued_session.h"

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::openai_realtime {

namespace asio = boost::asio;

namespace {

// The queue-only session, plus boundary requests forwarded to the reader.
class OpenAiRealtimeSession final : public QueuedSession {
public:
    OpenAiRealtimeSession(rt::Sender<WriterCmd> writer, rt::Sender<Ok> boundary, rt::Receiver<TranslateEvent> events,
                          LogSink* log)
        : QueuedSession(std::move(writer), std::move(events), log), m_boundary(std::move(boundary)) {}

    // A receiver that is gone no longer wants it.
    void request_segment_boundary() override { (void)m_boundary.send(Ok{}); }

private:
    // Sending end of the boundary channel; open_translate_session gives the receiving end to the
    // reader task.
    rt::Sender<Ok> m_boundary;
};

// Maps each way a connect can fail to the provider's error classes: a bad address is a protocol
// error, a bad header an auth error, and the rest are network errors.
ProviderError connect_failure(const net::WsConnectError& error) {
    using Kind = net::WsConnectError::Kind;
    switch (error.kind) {
        case Kind::InvalidUrl:
            return ProviderError::protocol(fmt::format("invalid url: {}", error.text));
        case Kind::BadHeader:
            // The only header connect_ws sets is the one built from the key, so a header that
            // cannot be used points at the key. The status is 0 because no HTTP response is
            // involved.
            return ProviderError::auth(0, "failed to parse header value");
        case Kind::Timeout:
            // Leaves the switch for the return below it, which reports the configured limit:
            // "websocket connect timeout (10s)".
            break;
        case Kind::Rejected:
            // A rejection may carry a response body; it is appended so that the service's own
            // explanation reaches the caller.
            if (!error.body.empty()) {
                return ProviderError::network(fmt::format("websocket connect: {}: {}", error.text, error.body));
            }
            return ProviderError::network(fmt::format("websocket connect: {}", error.text));
        case Kind::Failed:
            return ProviderError::network(fmt::format("websocket connect: {}", error.text));
    }
    return ProviderError::network(fmt::format("websocket connect timeout ({}s)", kConnectTimeout.count()));
}

}  // namespace

// `api_key` is a view and an asio awaitable does not start until it is awaited, so the key's
// storage must live until then. `address` and `tls` are taken by value and moved onwards.
asio::awaitable<ProviderResult<net::WsConnection>> connect_ws(std::string address, std::string_view api_key,
                                                              net::TlsOptions tls) {
    net::WsConnectOptions options;
    options.headers = {{"Authorization", fmt::format("Bearer {}", api_key)}};
    options.timeout = kConnectTimeout;
    options.tls = std::move(tls);
    auto executor = co_await asio::this_coro::executor;
    // Named awaitables: GCC 12 mishandles non-trivial temporaries inside co_await expressions.
    auto connecting = net::ws_connect_timed(executor, std::move(address), std::move(options));
    auto connected = co_await std::move(connecting);
    if (!connected) {
        co_return std::unexpected(connect_failure(connected.error()));
    }
    co_return std::move(*connected);
}

// The addresses and models are public members read at each open, so a value assigned after
// construction applies to the next session.
OpenAiRealtimeProvider::OpenAiRealtimeProvider(std::string key, std::string_view service_base,
                                               OpenAiRealtimeOptions options)
    : api_key(std::move(key)),
      translate_url(fmt::format("{}{}", service_base, kTranslatePath)),
      transcribe_url(fmt::format("{}{}", service_base, kTranscribePath)),
      translate_model(kTranslateModel),
      transcribe_model(kTranscribeModel),
      m_options(std::move(options)) {
    // Done in the constructor so that it comes before any connection this provider opens;
    // connect_ws does not do it itself.
    net::install_crypto_provider_once();
}

namespace {

// One count for every translation session of the process.
AudioDeltaCounter& process_audio_deltas() {
    // Static storage outlives any single provider or session, so reader tasks can keep its
    // address. The language guarantees that its first initialisation is thread-safe.
    static AudioDeltaCounter counter{0};
    return counter;
}

}  // namespace

ProviderCapabilities openai_capabilities() {
    // Describes the provider as a whole: the values do not change with transcribe_only. The
    // session limit is one hour.
    return ProviderCapabilities{.max_session_secs = 3600,
                                .flags = {.streaming_audio = true,
                                          .any_target_language = true,
                                          .partial_results = true,
                                          .translation = true,
                                          .speech_output = true,
                                          .segment_boundaries = true}};
}

ProviderCapabilities OpenAiRealtimeProvider::capabilities() const {
    return openai_capabilities();
}

asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> OpenAiRealtimeProvider::open_translate_session(
    TranslateConfig config) {
    using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;
    const bool transcription = config.transcribe_only;
    // The translation model goes into building the address, while the transcription model is
    // passed to the session update further down.
    const std::string address =
        transcription ? transcription_address(transcribe_url) : translation_address(translate_url, translate_model);
    const std::string_view prefix = transcription ? kTranscribeTracePrefix : kTranslateTracePrefix;
    auto connecting = connect_ws(address, api_key, m_options.tls);
    auto connected = co_await std::move(connecting);
    if (!connected) {
        co_return Opened(std::unexpected(std::move(connected.error())));
    }
    auto [sender, receiver] = std::move(*connected).split();

    // Silence is not part of either session update; the clamped value goes to the reader, which is
    // the one that uses it.
    const auto silence = std::chrono::milliseconds(clamp_silence_ms(config.silence_ms));
    std::string update;
    // Set in both branches below. It holds the transcript's language for transcription and the
    // target language for translation.
    Lang lang = Lang::ZhCn;
    if (transcription) {
        lang = transcription_lang(config.target_langs);
        write_trace_line(m_options.trace, fmt::format("{} session open: {} model={} silence={}ms", prefix, address,
                                                      transcribe_model, silence.count()));
        update = transcription_session_update(transcribe_model);
    } else {
        write_trace_line(m_options.trace, fmt::format("{} session open: {}", prefix, address));
        lang = translation_target(config.target_langs);
        update = translation_session_update(lang, config.source_transcript);
    }
    // Sent before the command channel and the writer task exist, so no audio can go out ahead of
    // the configuration.
    if (auto sent = co_await sender.send_text(update); !sent) {
        co_return Opened(std::unexpected(ProviderError::network(fmt::format("send session.update: {}", sent.error()))));
    }

    auto [commands_tx, commands_rx] = rt::channel<WriterCmd>();
    auto [events_tx, events_rx] = rt::channel<TranslateEvent>();
    auto [boundary_tx, boundary_rx] = rt::channel<Ok>();
    if (transcription) {
        // The writer runs on the sender's strand, so its steps never overlap with other work on
        // that strand. The reader needs only the receiving half and is spawned separately.
        rt::spawn_on(sender.strand(), run_writer(sender, std::move(commands_rx), kTranscriptionWriter, m_options.log));
        rt::spawn(run_transcription_reader(std::move(receiver), std::move(boundary_rx), std::move(events_tx),
                                           {.silence = silence, .lang = lang}, m_options.log, m_options.trace));
    } else {
        rt::spawn_on(sender.strand(), run_writer(sender, std::move(commands_rx), kTranslationWriter, m_options.log));
        // `source_transcript` is the same value that went into the session update, so what the
        // reader expects matches what the service was asked for. Change both together.
        rt::spawn(run_translation_reader(std::move(receiver), std::move(boundary_rx), std::move(events_tx),
                                         {.silence = silence,
                                          .target = lang,
                                          .source_transcript = config.source_transcript,
                                          .audio_deltas = &process_audio_deltas()},
                                         m_options.log, m_options.trace));
    }
    // Returned without waiting for a reply to session.update, so a refusal by the service can only
    // show up later, through the reader.
    co_return Opened(std::make_unique<OpenAiRealtimeSession>(std::move(commands_tx), std::move(boundary_tx),
                                                             std::move(events_rx), m_options.log));
}

}  // namespace halvet::openai_realtime
