// Addresses of the Sorvi Lab voice gateway: the base from the environment or the one the build was configured with
// (CMake cache entry HALVET_SORVI_VOICE_BASE; empty: the gateway is off), and the WebSocket address of one gateway
// path on it.
//
//   boost::urls::url base = voice_base(env_value(kVoiceBaseEnv), log);   // warns when the override is in use
//   Result<std::string> ast = proxy_ws_url(base, kDoubaoAstPath);   // "wss://host/v1/voice/realtime/doubao/ast"
//   if (!may_carry_token(*ast)) ...                                  // plain ws to a remote host
//
// Pure functions; safe from any thread.
#pragma once

#include "base/log_sink.h"
#include "base/result.h"

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace halvet::sorvi_voice {

inline constexpr std::string_view kVoiceBaseEnv = "HALVET_SORVI_VOICE_BASE";

inline constexpr std::string_view kDoubaoAstPath = "/v1/voice/realtime/doubao/ast";
inline constexpr std::string_view kDoubaoAsrPath = "/v1/voice/realtime/doubao/asr";
inline constexpr std::string_view kOpenAiTranslatePath = "/v1/voice/realtime/openai/translate";
inline constexpr std::string_view kOpenAiTranscribePath = "/v1/voice/realtime/openai/transcribe";
inline constexpr std::string_view kTextGeneratePath = "/v1/text/generate";

// The base the build was configured with; empty when the gateway is off.
std::string_view built_in_voice_base();

// The override when set (trailing "/" removed) and parseable as a URI, else the built-in base; an empty URL when
// neither parses (the gateway is off).
boost::urls::url gateway_base(std::optional<std::string_view> override_value, std::string_view built_in);

// gateway_base with the built-in address; an override in use is logged as a warning (it redirects the access token).
boost::urls::url voice_base(std::optional<std::string_view> override_value, LogSink* log);

// `path` resolved against `base` (it replaces path, query and fragment), scheme "http" -> "ws", any other -> "wss".
// Errors: "the Sorvi Lab voice gateway is not configured (set HALVET_SORVI_VOICE_BASE)" for an empty base, the URL
// parser's text, or "invalid Sorvi Voice URL".
Result<std::string> proxy_ws_url(boost::urls::url_view base, std::string_view path);

// `path` resolved against `base` the same way, scheme "http" kept, any other -> "https".
Result<std::string> proxy_http_url(boost::urls::url_view base, std::string_view path);

// The value of HALVET_SORVI_VOICE_BASE in the process environment, if set.
std::optional<std::string> voice_base_from_environment();

// Whether the bearer token may travel to this address: TLS, or a loopback host (tests and development).
bool may_carry_token(std::string_view address);

}  // namespace halvet::sorvi_voice
