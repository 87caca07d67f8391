/*
 * Checks how a meeting's configuration comes out of the saved preferences and how it keeps up with
 * them afterwards. main_config_from turns the preferences into a MainConfig, which seeds a
 * MainConfigOwner. The meeting's choices are then made on the owner, and follow_preferences brings
 * in what was saved later. The owner decides field by field whether a choice or a saved value
 * wins, so the tests build it before they change the preferences. Readers go through config(),
 * which refers to the owner's own state.
 */
#include "app/core/live/main_config_owner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace halvet {
namespace {

TEST(MainConfig, BuiltFromThePreferences) {
    // Each routing text must give one output mode. The match is exact and case-sensitive:
    // "voice-over" gives 1, while "Voice-Over", "self" and an empty text all end at 0.
    struct Case {
        std::string routing;
        std::uint8_t output_mode;
    };
    for (const Case& c :
         {Case{"translate-only", 2}, Case{"voice-over", 1}, Case{"self", 0}, Case{"", 0}, Case{"Voice-Over", 0}}) {
        AppPreferences prefs = AppPreferences::defaults();
        prefs.routing = c.routing;
        EXPECT_EQ(main_config_from(prefs).output_mode, c.output_mode) << c.routing;
    }

    AppPreferences prefs = AppPreferences::defaults();
    // Three languages are saved but the configuration takes only the first two, in their saved
    // order, so fr-FR is dropped below.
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
    // Exact comparison works here because 1.25 has an exact float representation and the value is
    // carried over without arithmetic.
    EXPECT_EQ(config.font_scale, 1.25f);
    EXPECT_EQ(config.title_font, TitleFont::Serif);
    EXPECT_FALSE(config.hud_enabled);
    EXPECT_EQ(config.density, Density::Compact);
    EXPECT_FALSE(config.dual_display);
    EXPECT_EQ(config.record_langs, (std::vector<std::string>{"en-US", "ja-JP"}));
    EXPECT_EQ(config.mode, SessionMode::Presenter);
    EXPECT_EQ(config.input_device, "USB mic");
    // A configuration fresh from the preferences has no separate record provider. The empty
    // optional matters, because effective_provider falls back to the ordinary provider when it is
    // empty.
    EXPECT_FALSE(config.record_provider);
    EXPECT_FALSE(config.live_view_toggle);
    // Taking the first two languages must also cope with a shorter list: an empty one stays empty.
    prefs.record_langs.clear();
    EXPECT_TRUE(main_config_from(prefs).record_langs.empty());
}

// The provider in use depends on the mode. Face to face, DoubaoAst is kept only for an English and
// Chinese pair, in either direction; other pairs fall back to OpenAIRealtime. In Record-only a set
// record provider wins. Translate and Presenter ignore the record provider.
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
    // In the face-to-face rows "zh-Hans" with "en" still counts as the supported pair, but "zh-TW"
    // does not, nor does an unknown code such as "xx". The ja-JP rows in the other modes show that
    // the language check applies to face to face alone: DoubaoAst stays.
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
        // Designated initializers must name the members in their declaration order, so reordering
        // the fields of MainConfig breaks this build.
        MainConfig config{.peer_target_lang = c.peer,
                          .self_target_lang = c.self,
                          .provider = c.provider,
                          .record_provider = c.record_provider,
                          .mode = c.mode};
        EXPECT_EQ(config.effective_provider(), c.expected) << json::enum_name(c.mode) << " " << c.peer << " " << c.self;
    }
}

// What a meeting chose against what the preferences say next: a shadowed value gives way only to a change of its
// own preference, and the meeting's own choices never do.
TEST(MainConfigOwner, AMeetingsChoiceLastsUntilItsOwnPreferenceChanges) {
    // One scenario: choose acts on the owner, change edits the preferences as a later save would,
    // and expect reads the resulting configuration.
    struct Case {
        std::string name;
        std::function<void(MainConfigOwner&)> choose;
        std::function<void(AppPreferences&)> change;
        std::function<void(const MainConfig&)> expect;
    };
    // In the third case the pick equals the saved en-US and zh-CN, so nothing is shadowed and the
    // later ja-JP shows through. In the fourth the gain of 2.5 yields to 0.5, because that same
    // preference changed.
    const std::vector<Case> cases = {
        {"a pair picked in the header outlives another live setting",
         [](MainConfigOwner& o) { o.choose_pair("fr-FR", "de-DE"); },
         [](AppPreferences& p) {
             // Neither changed setting is a language, so silence_ms must move to 900 while the
             // picked pair stays.
             p.silence_ms = 900;
             p.routing = "translate-only";
         },
         [](const MainConfig& c) {
             EXPECT_EQ(c.peer_target_lang, "fr-FR");
             EXPECT_EQ(c.self_target_lang, "de-DE");
             EXPECT_EQ(c.silence_ms, 900u);
         }},
        {"a saved language replaces its side of the picked pair only",
         [](MainConfigOwner& o) { o.choose_pair("fr-FR", "de-DE"); },
         [](AppPreferences& p) { p.peer_target_lang = "ja-JP"; },
         [](const MainConfig& c) {
             // Only the peer language was saved anew, so the two sides of a pair have to be
             // tracked separately.
             EXPECT_EQ(c.peer_target_lang, "ja-JP");
             EXPECT_EQ(c.self_target_lang, "de-DE");
         }},
        {"a pick equal to the saved pair follows the next saved one",
         [](MainConfigOwner& o) { o.choose_pair("en-US", "zh-CN"); },
         [](AppPreferences& p) { p.peer_target_lang = "ja-JP"; },
         [](const MainConfig& c) { EXPECT_EQ(c.peer_target_lang, "ja-JP"); }},
        {"a resumed meeting's gain gives way to a saved one", [](MainConfigOwner& o) { o.choose_tts_amp(2.5f); },
         [](AppPreferences& p) { p.tts_amp = 0.5f; }, [](const MainConfig& c) { EXPECT_FLOAT_EQ(c.tts_amp, 0.5f); }},
        {"the caption scale stays until its own changes", [](MainConfigOwner& o) { o.choose_font_scale(1.45f); },
         [](AppPreferences& p) { p.density = Density::Compact; },
         [](const MainConfig& c) {
             EXPECT_FLOAT_EQ(c.font_scale, 1.45f);
             EXPECT_EQ(c.density, Density::Compact);
         }},
        {"the meeting's own choices ignore the saved mode, priority and record languages",
         [](MainConfigOwner& o) {
             o.set_mode(SessionMode::RecordOnly);
             o.set_priority(SegmentationMode::Source);
             // Both flags start false in a configuration built from the preferences, so toggling
             // once leaves them true.
             o.toggle_dual_display();
             o.toggle_peer_voice();
             o.choose_record_langs({"ja-JP"});
             o.choose_record_provider(ProviderKind::DoubaoAst);
         },
         [](AppPreferences& p) {
             p.default_session_mode = SessionMode::Presenter;
             p.priority = SegmentationMode::Translation;
             p.record_langs = {"fr-FR"};
         },
         [](const MainConfig& c) {
             EXPECT_EQ(c.mode, SessionMode::RecordOnly);
             EXPECT_EQ(c.priority, SegmentationMode::Source);
             EXPECT_TRUE(c.dual_display);
             EXPECT_TRUE(c.live_view_toggle);
             EXPECT_EQ(c.record_langs, std::vector<std::string>{"ja-JP"});
             EXPECT_EQ(c.record_provider, ProviderKind::DoubaoAst);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppPreferences prefs = AppPreferences::defaults();
        // The saved pair is pinned rather than left to the defaults, because the case with an
        // equal pick needs exactly these two values.
        prefs.peer_target_lang = "en-US";
        prefs.self_target_lang = "zh-CN";
        prefs.provider = ProviderKind::OpenAIRealtime;
        // The owner must be built before the change: the preferences it starts from are the
        // baseline against which a later save counts as a change. Built afterwards, it would see
        // no difference and the cases would prove nothing.
        MainConfigOwner owner(main_config_from(prefs));
        c.choose(owner);
        c.change(prefs);
        owner.follow_preferences(prefs);
        c.expect(owner.config());
    }
}

// A view keeps a reference to the configuration: every change shows through it.
TEST(MainConfigOwner, ChangesShowThroughAHeldReference) {
    MainConfigOwner owner(MainConfig{.mode = SessionMode::Translate});
    // The reference is taken before any change on purpose. If config() returned a copy, or the
    // owner replaced its configuration with another object, this would go on showing Translate.
    const MainConfig& held = owner.config();
    owner.set_mode(SessionMode::FaceToFace);
    AppPreferences prefs = AppPreferences::defaults();
    prefs.hud_enabled = false;
    owner.follow_preferences(prefs);
    EXPECT_EQ(held.mode, SessionMode::FaceToFace);
    EXPECT_FALSE(held.hud_enabled);
}

}  // namespace
}  // namespace halvet
