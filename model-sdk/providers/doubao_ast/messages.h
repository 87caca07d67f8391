// Encoding of AST v2 requests and decoding of responses (messages in ast.proto).
//
//   auto start = doubao_ast::encode(doubao_ast::start_session_request(ids, params));
//   auto audio = doubao_ast::encode(doubao_ast::audio_request(ids, sequence, packet_bytes));
//   Result<pb::TranslateResponse> response = doubao_ast::decode_response(bytes);
//
// Pure functions; safe from any thread.
#pragma once

#include "base/result.h"
#include "providers/doubao_ast/ast.pb.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvet::doubao_ast {

namespace pb = halvet::doubao_ast::pb;

inline constexpr std::int32_t kEventStartSession = 100;
inline constexpr std::int32_t kEventFinishSession = 102;
inline constexpr std::int32_t kEventAudio = 200;

inline constexpr std::int32_t kEventSessionStarted = 150;
inline constexpr std::int32_t kEventSessionFinished = 152;
inline constexpr std::int32_t kEventSessionFailed = 153;
inline constexpr std::int32_t kEventUsage = 154;
inline constexpr std::int32_t kEventMuted = 250;
inline constexpr std::int32_t kEventTtsStart = 350;
inline constexpr std::int32_t kEventTtsEnd = 351;
inline constexpr std::int32_t kEventTtsAudio = 352;
inline constexpr std::int32_t kEventTtsEndAlt = 359;
inline constexpr std::int32_t kEventSourceStart = 650;
inline constexpr std::int32_t kEventSourceDelta = 651;
inline constexpr std::int32_t kEventSourceDone = 652;
inline constexpr std::int32_t kEventTranslationStart = 653;
inline constexpr std::int32_t kEventTranslationDelta = 654;
inline constexpr std::int32_t kEventTranslationDone = 655;

inline constexpr std::int32_t kStatusOk = 20000000;

// The two identities of one session, random UUIDs (version 4), lowercase hyphenated.
struct SessionIds {
    std::string connect_id;
    std::string session_id;

    static SessionIds generate();
};

// The voice of synthesized speech.
struct S2sVoice {
    std::string speaker;
    std::string model;

    friend bool operator==(const S2sVoice&, const S2sVoice&) = default;
};

struct StartSessionParams {
    std::string resource_id;
    std::string mode;             // "s2s" or "s2t"
    std::string source_language;  // "zh" or "en"
    std::string target_language;
    std::optional<S2sVoice> voice;  // only used in "s2s"
};

pb::TranslateRequest start_session_request(const SessionIds& ids, const StartSessionParams& params);
pb::TranslateRequest audio_request(const SessionIds& ids, std::int32_t sequence, std::span<const std::uint8_t> pcm16);
pb::TranslateRequest finish_request(const SessionIds& ids, std::int32_t sequence);

// The wire bytes, sized exactly in advance.
std::vector<std::uint8_t> encode(const pb::TranslateRequest& request);

// Fails on malformed input, and when a known field arrived with the wrong wire type; the text names the path of
// message and field names ("TranslateResponse.response_meta > ResponseMeta.sequence: wrong wire type 2").
Result<pb::TranslateResponse> decode_response(std::span<const std::uint8_t> bytes);

// Checks a parsed message (and its nested messages) for known fields that landed in the unknown-field set.
Result<Ok> check_wire_types(const google::protobuf::Message& message);

}  // namespace halvet::doubao_ast
