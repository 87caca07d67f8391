/*
 * Opens a recognition session and supplies the frame encoders its writer uses. open_session builds
 * the headers and the configuration frame, lets connect_and_handshake run await_first_frame as the
 * acceptance check, then hands the connection, the packet encoders and an AsrReaderState to
 * start_session. One connect id ties the headers to the configuration payload. Failures come back
 * as ProviderError values rather than as a session.
 */
#include "model-sdk/providers/doubao_ast/asr/session.h"

#include "base/uuid.h"
#include "model-sdk/providers/doubao_ast/asr/frame.h"
#include "model-sdk/providers/doubao_ast/asr/reader.h"
#include "model-sdk/providers/doubao_ast/opening.h"

#include <fmt/format.h>

#include <algorithm>

// GCC 12 at -O2 reports asio's coroutine frame deallocation here as a mismatched new/delete (a known false
// positive: the frame's operator new and delete are a matching pair in asio's awaitable_frame_base).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace halvet::doubao_ast::asr {

namespace asio = boost::asio;

namespace {

constexpr std::uint32_t kMinSilenceMs = 500;
constexpr std::uint32_t kMaxSilenceMs = 5000;

// The first server frame decides: anything but an error frame accepts the session.
asio::awaitable<ProviderResult<Ok>> await_first_frame(net::WsReceiver receiver) {
    auto reading = next_handshake_message(std::move(receiver), Branch::Recognition);
    // Only one message is read here, unlike the translation handshake, which loops until a
    // response decides.
    auto message = co_await std::move(reading);
    if (!message) {
        co_return std::unexpected(std::move(message.error()));
    }
    auto frame =
        decode_server_frame(std::span(reinterpret_cast<const std::uint8_t*>(message->data()), message->size()));
    if (!frame) {
        co_return std::unexpected(ProviderError::protocol(fmt::format("asr handshake decode: {}", frame.error())));
    }
    if (auto* refused = std::get_if<AsrServerError>(&*frame)) {
        // The refusal code is mapped to a ProviderError kind here; a frame that can't be decoded
        // is a protocol error instead.
        co_return std::unexpected(map_asr_open_error(refused->code, std::move(refused->message)));
    }
    co_return Ok{};
}

}  // namespace

PacketWire packet_wire() {
    PacketWire wire;
    wire.packet_samples = kAsrPacketSamples;
    wire.packet_ms = kAsrPacketMs;
    // These lambdas capture nothing, so the returned PacketWire holds no reference to this
    // function's locals.
    wire.audio = [](std::int32_t sequence, std::span<const std::uint8_t> pcm16) {
        return encode(kAudioOnlyRequest, kFlagSequence, sequence, pcm16);
    };
    wire.finish = [](std::int32_t sequence) {
        // 1600 samples of two bytes each make 3200 zero bytes, the size of a full audio packet.
        // With sequence 7 the frame carries -7.
        const std::vector<std::uint8_t> silence(kAsrPacketSamples * 2, 0);
        return encode(kAudioOnlyRequest, kFlagLastPacket, -sequence, silence);
    };
    wire.log_name = "doubao asr";
    return wire;
}

asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_session(AsrEndpoint endpoint,
                                                                                DoubaoAstOptions options,
                                                                                TranslateConfig config) {
    using Opened = ProviderResult<std::unique_ptr<TranslateSession>>;
    const std::string connect_id = Uuid::v4().to_string();

    net::WsConnectOptions connect;
    connect.headers = ast_headers(endpoint.bearer_token, endpoint.api_key, std::string(kAsrResourceId), connect_id);
    connect.timeout = options.open_timeout;
    connect.tls = options.tls;
    // Out-of-range settings are pulled to the nearest limit rather than refused: 200 becomes 500
    // and 9000 becomes 5000.
    const auto window = std::clamp(config.silence_ms, kMinSilenceMs, kMaxSilenceMs);
    auto opening = connect_and_handshake(
        std::move(endpoint.url), std::move(connect), Branch::Recognition,
        encode(kFullClientRequest, kFlagSequence, 1, config_payload(connect_id, window)), &await_first_frame);
    auto opened = co_await std::move(opening);
    if (!opened) {
        co_return Opened(std::unexpected(std::move(opened.error())));
    }
    // An empty or unlisted target list is not an error here, because asr_languages falls back to a
    // default pair.
    const auto langs = asr_languages(config.target_langs);
    // The state takes its share of the pacing statistics before the next statement moves the
    // opened connection away.
    AsrReaderState state(langs.source, langs.target, opened->pacing);
    co_return start_session(std::move(*opened), packet_wire(), std::move(state), &decode_server_frame,
                            "doubao asr frame decode failed", options.log);
}

}  // namespace halvet::doubao_ast::asr
