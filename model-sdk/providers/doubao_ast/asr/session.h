// The transcription-only session on Doubao streaming recognition: the opening (configuration frame, first server
// frame), the writer's 100 ms packets with the negated last sequence, and the reader task.
//
//   AsrEndpoint endpoint{.url = provider.asr_url(), .bearer_token = token, .api_key = key};
//   auto session = co_await asr::open_session(endpoint, options, config);   // the session or a ProviderError
//
// The opening runs on the calling task's runtime and spawns the writer and reader tasks there.
#pragma once

#include "model-sdk/provider.h"
#include "model-sdk/providers/doubao_ast/ast_provider.h"
#include "model-sdk/providers/doubao_ast/session.h"
#include "model-sdk/providers/doubao_ast/writer.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvet::doubao_ast::asr {

inline constexpr std::string_view kAsrResourceId = "volc.seedasr.sauc.duration";
inline constexpr std::size_t kAsrPacketSamples = 1600;  // 100 ms at 16 kHz
inline constexpr std::uint64_t kAsrPacketMs = 100;

// Audio-only frames (type 2, flags 1) of 100 ms; the finish is the last packet: flags 3, the negated sequence number
// and 100 ms of silence.
PacketWire packet_wire();

struct AsrEndpoint {
    std::string url;
    std::optional<std::string> bearer_token;
    std::string api_key;
};

boost::asio::awaitable<ProviderResult<std::unique_ptr<TranslateSession>>> open_session(AsrEndpoint endpoint,
                                                                                       DoubaoAstOptions options,
                                                                                       TranslateConfig config);

}  // namespace halvet::doubao_ast::asr
