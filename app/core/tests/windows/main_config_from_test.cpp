/*
 * Checks how stored preferences become the main window's configuration, and which provider that
 * configuration then picks for a session. One test sends preferences through main_config_from and
 * compares the result field by field. The other fills MainConfig directly, without preferences, so
 * a failure there points at effective_provider alone. Where one input decides one output the cases
 * stand in a table, and a failing row prints its inputs.
 */
#include "app/core/windows/main_config_from.h"

#include <gtest/gtest.h>

namespace halvet {
namespace {

TEST(MainConfig, BuiltFromThePreferences) {
    struct Case {
        std::string routing;
        std::uint8_t output_mode;
    };
    // Matching is exact: "Voice-Over" gives 0 although "voice-over" gives 1. Unknown and empty
    // routings share 0 with "self", so they raise no error.
    for (const Case& c :
         {Case{"translate-only", 2}, Case{"voice-over", 1}, Case{"self", 0}, Case{"", 0}, Case{"Voice-Over", 0}}) {
        AppPreferences prefs = AppPreferences::defaults();
        prefs.routing = c.routing;
        EXPECT_EQ(main_config_from(prefs).output_mode, c.output_mode) << c.routing;
    }

    AppPreferences prefs = AppPreferences::defaults();
    // Three languages go in and two come out further down: the list is cut after the second entry,
    // and the order is kept.
    prefs.record_langs = {"en-US", "ja-JP", "fr-FR"};
    prefs.default_session_mode = SessionMode::Presenter;
    prefs.input_device = "USB mic";
    prefs.self_accent = 0x11223344;
    prefs.peer_accent = 0x55667788;
    prefs.live = 0x99aabbcc;
    prefs.font_scale = 1.25f;
    prefs.title_font = TitleFont::Serif;
    prefs.hud_enabled = false;
    prefs.density = Density::Compact;
    MainConfig config = main_config_from(prefs);
    EXPECT_EQ(config.self_accent, 0x11223344u);
    EXPECT_EQ(config.peer_accent, 0x55667788u);
    EXPECT_EQ(config.live_accent, 0x99aabbccu);
    EXPECT_EQ(config.font_scale, 1.25f);
    EXPECT_EQ(config.title_font, TitleFont::Serif);
    EXPECT_FALSE(config.hud_enabled);
    EXPECT_EQ(config.density, Density::Compact);
    EXPECT_FALSE(config.dual_display);
    EXPECT_EQ(config.record_langs, (std::vector<std::string>{"en-US", "ja-JP"}));
    EXPECT_EQ(config.mode, SessionMode::Presenter);
    EXPECT_EQ(config.input_device, "USB mic");
    EXPECT_FALSE(config.record_provider);
    EXPECT_FALSE(config.live_view_toggle);
    // An empty list stays empty; no default language is put in its place.
    prefs.record_langs.clear();
    EXPECT_TRUE(main_config_from(prefs).record_langs.empty());
}

TEST(MainConfig, EffectiveProviderByMode) {
    using enum ProviderKind;
    struct Case {
        SessionMode mode;
        ProviderKind provider;
        std::optional<ProviderKind> record_provider;
        std::string peer;
        std::string self;
        ProviderKind expected;
    };
    // Face to face, DoubaoAst is kept only for a Chinese and English pair, in either direction;
    // ja-JP with zh-CN, zh-TW and an unknown code go to OpenAIRealtime. Record-only mode has no
    // such language test, as ja-JP on both sides keeps DoubaoAst. It is also the only mode here in
    // which record_provider replaces provider: the Translate and Presenter rows set one and it is
    // ignored.
    const Case cases[] = {
        {SessionMode::FaceToFace, DoubaoAst, std::nullopt, "en-US", "zh-CN", DoubaoAst},
        {SessionMode::FaceToFace, DoubaoAst, std::nullopt, "zh-Hans", "en", DoubaoAst},
        {SessionMode::FaceToFace, DoubaoAst, std::nullopt, "ja-JP", "zh-CN", OpenAIRealtime},
        {SessionMode::FaceToFace, DoubaoAst, std::nullopt, "en-US", "zh-TW", OpenAIRealtime},
        {SessionMode::FaceToFace, DoubaoAst, std::nullopt, "xx", "en-US", OpenAIRealtime},
        {SessionMode::FaceToFace, OpenAIRealtime, std::nullopt, "en-US", "zh-CN", OpenAIRealtime},
        {SessionMode::RecordOnly, DoubaoAst, std::nullopt, "ja-JP", "ja-JP", DoubaoAst},
        {SessionMode::RecordOnly, DoubaoAst, OpenAIRealtime, "en-US", "zh-CN", OpenAIRealtime},
        {SessionMode::Translate, DoubaoAst, OpenAIRealtime, "ja-JP", "ja-JP", DoubaoAst},
        {SessionMode::Presenter, OpenAIRealtime, DoubaoAst, "en-US", "zh-CN", OpenAIRealtime},
    };
    for (const auto& c : cases) {
        MainConfig config{.peer_target_lang = c.peer,
                          .self_target_lang = c.self,
                          .provider = c.provider,
                          .record_provider = c.record_provider,
                          .mode = c.mode};
        EXPECT_EQ(config.effective_provider(), c.expected) << json::enum_name(c.mode) << " " << c.peer << " " << c.self;
    }
}

}  // namespace
}  // namespace halvet
