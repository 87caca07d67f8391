// The speech engines a session can run on, with their stored names.
//
//   std::string_view name = speech_engine_name(SpeechEngine::OpenAIRealtime);   // "open-ai-realtime"
//
// Plain values; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string_view>

namespace halvet {

enum class SpeechEngine : std::uint8_t {
    OpenAIRealtime = 0,
    DoubaoAst = 1,
};

constexpr std::string_view speech_engine_name(SpeechEngine engine) {
    return engine == SpeechEngine::OpenAIRealtime ? "open-ai-realtime" : "doubao-ast";
}

}  // namespace halvet
