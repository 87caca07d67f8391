// Addresses and outgoing JSON events of OpenAI Realtime sessions. Every event is one compact JSON object with its
// keys in a fixed order.
//
//   std::string url = translation_address(provider.translate_url, kTranslateModel);   // "...?model=..."
//   send_text(translation_session_update(translation_target(config.target_langs), config.source_transcript));
//   send_text(audio_append_event(kTranslationAppendType, frame.data.span()));
//   send_text(session_close_event());
//
// Pure functions; safe from any thread.
#pragma once

#include "types/lang.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::openai_realtime {

inline constexpr std::string_view kTranslatePath = "/v1/realtime/translations";
inline constexpr std::string_view kTranscribePath = "/v1/realtime";
inline constexpr std::string_view kTranslateModel = "gpt-realtime-translate";
inline constexpr std::string_view kTranscribeModel = "gpt-realtime-whisper";
inline constexpr std::string_view kTranslationAppendType = "session.input_audio_buffer.append";
inline constexpr std::string_view kTranscriptionAppendType = "input_audio_buffer.append";

// The two-letter code of the "output" language ("en", "zh", "ja", ...).
std::string_view output_language_code(Lang lang);

// The first target that is not EnUs; else the first; ZhCn for an empty list.
Lang translation_target(const std::vector<Lang>& target_langs);
// The first target, or ZhCn for an empty list.
Lang transcription_lang(const std::vector<Lang>& target_langs);

std::string translation_address(std::string_view base, std::string_view model);
std::string transcription_address(std::string_view base);

std::string translation_session_update(Lang target, bool source_transcript);
std::string transcription_session_update(std::string_view model);

// {"type":append_type,"audio":base64 of the PCM bytes}
std::string audio_append_event(std::string_view append_type, std::span<const std::uint8_t> pcm);
std::string session_close_event();

}  // namespace halvet::openai_realtime
