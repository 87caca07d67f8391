/*
 * Builds the addresses and outgoing JSON text of translation and transcription sessions. The two
 * session updates set up the input side of a session, and the translation one also names the
 * output language. The audio event then carries the PCM as base64, and the close event ends a
 * session. No function keeps state, so the order of the calls is up to the caller.
 */
#include "model-sdk/providers/openai_realtime/session_config.h"

#include "base/base64.h"
#include "base/json/json.h"

#include <fmt/format.h>

#include <algorithm>

namespace halvet::openai_realtime {

std::string_view output_language_code(Lang lang) {
    switch (lang) {
        case Lang::EnUs:
            return "en";
        case Lang::ZhCn:
        case Lang::ZhHans:
        case Lang::ZhHant:
        case Lang::ZhTw:
            return "zh";
        case Lang::JaJp:
            return "ja";
        case Lang::KoKr:
            return "ko";
        case Lang::EsEs:
            return "es";
        case Lang::FrFr:
            return "fr";
        case Lang::DeDe:
            return "de";
        case Lang::ItIt:
            return "it";
        case Lang::PtBr:
            return "pt";
        case Lang::RuRu:
            return "ru";
    }
    // The switch has no default label, so compiler warnings can point out an enumerator that was
    // added without a code. A value it does not list ends up here as English.
    return "en";
}

Lang translation_target(const std::vector<Lang>& target_langs) {
    if (target_langs.empty()) {
        return Lang::ZhCn;
    }
    // English is passed over wherever it stands: {EnUs, JaJp} gives JaJp, while {EnUs} finds
    // nothing else and falls back to EnUs.
    auto other = std::find_if(target_langs.begin(), target_langs.end(), [](Lang l) { return l != Lang::EnUs; });
    return other != target_langs.end() ? *other : target_langs.front();
}

Lang transcription_lang(const std::vector<Lang>& target_langs) {
    return target_langs.empty() ? Lang::ZhCn : target_langs.front();
}

std::string translation_address(std::string_view base, std::string_view model) {
    return fmt::format("{}?model={}", base, model);
}

std::string transcription_address(std::string_view base) {
    return fmt::format("{}?intent=transcription", base);
}

std::string translation_session_update(Lang target, bool source_transcript) {
    json::Value input = json::Value::object();
    // Without a source transcript the "transcription" key is left out altogether rather than sent
    // as null or false.
    if (source_transcript) {
        input["transcription"] = {{"model", kTranscribeModel}};
    }
    input["noise_reduction"] = {{"type", "near_field"}};
    json::Value audio = json::Value::object();
    audio["input"] = std::move(input);
    audio["output"] = {{"language", output_language_code(target)}};
    json::Value event = json::Value::object();
    event["type"] = "session.update";
    event["session"] = {{"audio", std::move(audio)}};
    return json::write_compact(event);
}

std::string transcription_session_update(std::string_view model) {
    json::Value input = json::Value::object();
    // An append event names no format of its own, so the PCM handed to audio_append_event has to
    // match what is declared here.
    input["format"] = {{"type", "audio/pcm"}, {"rate", 24000}};
    input["transcription"] = {{"model", model}};
    input["noise_reduction"] = {{"type", "near_field"}};
    json::Value session = json::Value::object();
    session["type"] = "transcription";
    session["audio"] = {{"input", std::move(input)}};
    json::Value event = json::Value::object();
    event["type"] = "session.update";
    event["session"] = std::move(session);
    return json::write_compact(event);
}

namespace {

// Text the JSON writer would copy as it stands: printable ASCII without quote or backslash.
bool needs_no_json_escape(std::string_view text) {
    // Bytes from 0x80 up fail on either kind of char: signed ones are negative and miss the lower
    // bound, unsigned ones miss the upper.
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; });
}

}  // namespace

std::string audio_append_event(std::string_view append_type, std::span<const std::uint8_t> pcm) {
    if (!needs_no_json_escape(append_type)) {
        json::Value event = json::Value::object();
        event["type"] = append_type;
        event["audio"] = base64::encode(pcm);
        return json::write_compact(event);
    }
    // Sent for every frame: written straight into one buffer, the same bytes as the writer above (base64 needs no
    // escaping).
    constexpr std::string_view kHead = R"({"type":")";
    constexpr std::string_view kMiddle = R"(","audio":")";
    constexpr std::string_view kTail = R"("})";
    std::string event;
    // Base64 writes 4 characters for every 3 bytes begun, so 4 bytes of PCM give (4 + 2) / 3 * 4 =
    // 8. The sum is the exact final length, and the appends below need no second allocation.
    event.reserve(kHead.size() + append_type.size() + kMiddle.size() + (pcm.size() + 2) / 3 * 4 + kTail.size());
    event += kHead;
    event += append_type;
    event += kMiddle;
    base64::encode_append(pcm, event);
    event += kTail;
    return event;
}

std::string session_close_event() {
    return R"({"type":"session.close"})";
}

}  // namespace halvet::openai_realtime
