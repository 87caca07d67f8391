/*
 * Checks the strings the client sends to open and feed a realtime session: the output language
 * picked from a list of targets, the session messages, the addresses and the audio events. The
 * functions are called with plain arguments, so no runtime or socket is started. Messages are
 * compared as whole strings, which makes key order and spacing part of the expectation: a
 * reordered key fails here although the JSON means the same.
 */
#include "base/base64.h"
#include "base/json/json.h"
#include "model-sdk/providers/openai_realtime/session_config.h"

#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <vector>

namespace halvet::openai_realtime {
namespace {

TEST(OpenAiSessionConfig, OutputLanguageTable) {
    struct Case {
        std::vector<Lang> targets;
        const char* code;
    };
    // With two targets the last one decides: {EnUs, JaJp} gives "ja". An empty list falls back to
    // "zh", and the four Chinese variants share that one code, without region or script.
    const Case cases[] = {
        {{Lang::EnUs, Lang::JaJp}, "ja"},
        {{Lang::EnUs}, "en"},
        {{}, "zh"},
        {{Lang::ZhTw}, "zh"},
        {{Lang::ZhHans}, "zh"},
        {{Lang::ZhHant}, "zh"},
        {{Lang::KoKr}, "ko"},
        {{Lang::EsEs}, "es"},
        {{Lang::FrFr}, "fr"},
        {{Lang::DeDe}, "de"},
        {{Lang::ItIt}, "it"},
        {{Lang::PtBr}, "pt"},
        {{Lang::RuRu}, "ru"},
        {{Lang::ZhCn}, "zh"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(output_language_code(translation_target(c.targets)), c.code) << c.code;
    }
    // Transcription picks from the other end of the list: of {EnUs, JaJp} it takes EnUs.
    EXPECT_EQ(transcription_lang({}), Lang::ZhCn);
    EXPECT_EQ(transcription_lang({Lang::EnUs, Lang::JaJp}), Lang::EnUs);
}

TEST(OpenAiSessionConfig, ExactSessionUpdates) {
    // With the flag off, the transcription key is left out altogether rather than written as null.
    EXPECT_EQ(translation_session_update(Lang::JaJp, false),
              R"({"type":"session.update","session":{"audio":{"input":{"noise_reduction":{"type":"near_field"}},)"
              R"("output":{"language":"ja"}}}})");
    EXPECT_EQ(translation_session_update(Lang::ZhCn, true),
              R"({"type":"session.update","session":{"audio":{"input":{"transcription":)"
              R"({"model":"gpt-realtime-whisper"},"noise_reduction":{"type":"near_field"}},)"
              R"("output":{"language":"zh"}}}})");
    EXPECT_EQ(transcription_session_update("m-1"),
              R"({"type":"session.update","session":{"type":"transcription","audio":{"input":)"
              R"({"format":{"type":"audio/pcm","rate":24000},"transcription":{"model":"m-1"},)"
              R"("noise_reduction":{"type":"near_field"}}}}})");
}

TEST(OpenAiSessionConfig, AddressesAndAudioEvents) {
    // The translation address names its model in the query; for transcription the model travels in
    // the session update instead.
    EXPECT_EQ(translation_address("wss://h/v1/realtime/translations", kTranslateModel),
              "wss://h/v1/realtime/translations?model=gpt-realtime-translate");
    EXPECT_EQ(transcription_address("wss://h/v1/realtime"), "wss://h/v1/realtime?intent=transcription");
    const std::vector<std::uint8_t> pcm{0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(audio_append_event(kTranslationAppendType, pcm),
              R"({"type":"session.input_audio_buffer.append","audio":"AQIDBA=="})");
    EXPECT_EQ(audio_append_event(kTranscriptionAppendType, pcm),
              R"({"type":"input_audio_buffer.append","audio":"AQIDBA=="})");
    EXPECT_EQ(session_close_event(), R"({"type":"session.close"})");
}

// The audio event is written without the JSON tree, so it is checked against the tree's own bytes: every byte
// value, each padding length, an empty frame, and a type that needs escaping.
TEST(OpenAiSessionConfig, AudioEventMatchesTheJsonWriter) {
    std::vector<std::uint8_t> every_byte(256);
    for (std::size_t i = 0; i < every_byte.size(); ++i) {
        every_byte[i] = static_cast<std::uint8_t>(i);
    }
    // The last type holds a quote, a backslash and a newline, so it cannot be copied into the
    // event as it stands.
    const std::vector<std::string_view> types = {kTranslationAppendType, kTranscriptionAppendType, "a\"b\\c\n"};
    for (std::string_view type : types) {
        // Lengths 3, 4 and 5 leave remainders 0, 1 and 2 when divided by 3, so they end in no, two
        // and one padding characters; 256 leaves 1.
        for (std::size_t n : {0, 1, 2, 3, 4, 5, 256}) {
            SCOPED_TRACE(::testing::Message() << type << " " << n);
            const std::span<const std::uint8_t> pcm(every_byte.data(), n);
            json::Value tree = json::Value::object();
            // Type is set before audio, the order the exact strings in the test above have.
            tree["type"] = type;
            tree["audio"] = base64::encode(pcm);
            EXPECT_EQ(audio_append_event(type, pcm), json::write_compact(tree));
        }
    }
}

}  // namespace
}  // namespace halvet::openai_realtime
