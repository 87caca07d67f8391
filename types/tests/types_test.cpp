/*
 * Checks the small value types: language codes, error texts, segmentation names, event kinds,
 * shared audio buffers and the silence limit. The language and error tests walk tables of inputs
 * and expected results, and the others compare single values. Several checks fix exact strings and
 * enum numbers, so rewording a text or reordering an enum shows up here.
 */
#include "types/lang.h"
#include "types/pcm_frame.h"
#include "types/provider_error.h"
#include "types/segmentation_mode.h"
#include "types/translate_config.h"
#include "types/translate_event.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

TEST(LangTest, FromCodeAcceptsBaseFullAndScriptCodesExactly) {
    struct Case {
        std::string text;
        std::optional<Lang> expected;
    };
    const std::vector<Case> cases = {
        {"en", Lang::EnUs},
        {"zh", Lang::ZhCn},
        {"ja", Lang::JaJp},
        {"ko", Lang::KoKr},
        {"es", Lang::EsEs},
        {"fr", Lang::FrFr},
        {"de", Lang::DeDe},
        {"it", Lang::ItIt},
        {"pt", Lang::PtBr},
        {"ru", Lang::RuRu},
        {"en-US", Lang::EnUs},
        {"zh-CN", Lang::ZhCn},
        {"zh-TW", Lang::ZhTw},
        {"ja-JP", Lang::JaJp},
        {"ko-KR", Lang::KoKr},
        {"es-ES", Lang::EsEs},
        {"fr-FR", Lang::FrFr},
        {"de-DE", Lang::DeDe},
        {"it-IT", Lang::ItIt},
        {"pt-BR", Lang::PtBr},
        {"ru-RU", Lang::RuRu},
        // Script codes map to the regional values, never to ZhHans/ZhHant.
        {"zh-Hans", Lang::ZhCn},
        {"zh-Hant", Lang::ZhTw},
        // Exact and case-sensitive; nothing trimmed.
        {"zh-hans", std::nullopt},
        {" en", std::nullopt},
        {"en ", std::nullopt},
        {"EN", std::nullopt},
        {"en-us", std::nullopt},
        {"en-GB", std::nullopt},
        {"pt-PT", std::nullopt},
        {"", std::nullopt},
        {"e", std::nullopt},
        {"zh-HK", std::nullopt},
        {"zh-Hansx", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes in the failure message make blanks visible, which tells " en" from "en " and
        // shows the empty string.
        EXPECT_EQ(lang_from_code(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(LangTest, CodeRoundTripsEveryRegionalValue) {
    // 12 is RuRu, the last enumerator; a language added after it is covered only once this bound
    // grows.
    for (int i = 0; i <= 12; ++i) {
        const auto lang = static_cast<Lang>(i);
        const auto code = std::string(lang_code(lang));
        if (lang == Lang::ZhHans || lang == Lang::ZhHant) {
            // The script values do not survive the trip: ZhHans gives "zh-Hans", which reads back
            // as ZhCn, and ZhHant ends as ZhTw.
            EXPECT_NE(lang_from_code(code), lang) << code;
        } else {
            EXPECT_EQ(lang_from_code(code), lang) << code;
        }
    }
    EXPECT_EQ(lang_code(Lang::ZhHans), "zh-Hans");
    EXPECT_EQ(lang_code(Lang::ZhHant), "zh-Hant");
}

TEST(ProviderErrorTest, DisplayTexts) {
    struct Case {
        ProviderError error;
        std::string text;
    };
    // A delay of 0 has to stay distinct from no delay, and the braces in the last text must come
    // through as plain characters, not as a format placeholder.
    const std::vector<Case> cases = {
        {ProviderError::network("reset"), "network error: reset"},
        {ProviderError::auth(11200, "bad key"), "auth failed (11200): bad key"},
        {ProviderError::rate_limited(), "rate limited"},
        {ProviderError::rate_limited(1500), "rate limited, retry after 1500 ms"},
        {ProviderError::rate_limited(0), "rate limited, retry after 0 ms"},
        {ProviderError::protocol("x"), "protocol error: x"},
        {ProviderError::unsupported(), "operation not supported by this provider"},
        {ProviderError::quota_exceeded(), "quota exceeded"},
        {ProviderError::invalid_audio("rate"), "invalid audio: rate"},
        {ProviderError::connection_closed(), "connection closed"},
        {ProviderError::other("as is: {}"), "as is: {}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.to_string(), c.text);
    }
    // kind() casts the variant's index, so Kind and Value must list the failures in the same
    // order: Auth is 1 and ConnectionClosed is 7 in both.
    EXPECT_EQ(ProviderError::connection_closed().kind(), ProviderError::Kind::ConnectionClosed);
    EXPECT_EQ(ProviderError::auth(401, "").kind(), ProviderError::Kind::Auth);
}

TEST(TypesTest, SegmentationModeNamesAndEventKinds) {
    EXPECT_EQ(segmentation_mode_name(SegmentationMode::Translation), "Translation");
    EXPECT_EQ(segmentation_mode_name(SegmentationMode::Source), "Source");
    EXPECT_EQ(parse_segmentation_mode("Source"), SegmentationMode::Source);
    // Names match by exact case, so a lowercase form gives no mode.
    EXPECT_EQ(parse_segmentation_mode("source"), std::nullopt);
    EXPECT_EQ(static_cast<int>(SegmentationMode::Translation), 0);

    EXPECT_EQ(TranslateEvent(TranslateEvent::Final{}).kind(), TranslateEvent::Kind::Final);
    EXPECT_EQ(TranslateEvent(TranslateEvent::Closed{}).kind(), TranslateEvent::Kind::Closed);
    // Fixes the number as well as the name: moving Closed to another position among the kinds
    // fails here.
    EXPECT_EQ(static_cast<int>(TranslateEvent(TranslateEvent::Closed{}).kind()), 6);
}

TEST(TypesTest, PcmFrameCloneSharesSamples) {
    // 1200 samples of two bytes each make 2400 bytes, and sample_count() halves the byte size to
    // get back to 1200.
    PcmFrame frame{SharedBytes::from(std::vector<std::uint8_t>(kCaptureFrameSamples * 2, 7)), kPcmSampleRate, 1, 16,
                   42};
    EXPECT_EQ(frame.data.size(), 2400u);
    EXPECT_EQ(frame.sample_count(), 1200u);
    const PcmFrame clone = frame;
    EXPECT_TRUE(clone.data.shares_buffer_with(frame.data));
    // Equal addresses show that copying the frame copied only the handle; both views start at the
    // same byte of one buffer.
    EXPECT_EQ(clone.data.data(), frame.data.data());
}

TEST(TypesTest, SilenceClampRange) {
    // One value below the range, one inside and one above: 0 rises to 500, 800 stays, and 60000
    // drops to 5000.
    EXPECT_EQ(clamp_silence_ms(0), 500u);
    EXPECT_EQ(clamp_silence_ms(800), 800u);
    EXPECT_EQ(clamp_silence_ms(60000), 5000u);
}

}  // namespace
}  // namespace halvet
