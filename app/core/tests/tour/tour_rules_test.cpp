// What the tour card and layer show, as tables: progress and dots in both access modes, the primary button, the
// engine latencies and the recommendation, the interface-language rule, the API-key forms, and the layer's
// spotlight, bands and card place.
#include "app/core/tour/tour_rules.h"

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace halvet::tour {
namespace {

using std::chrono::milliseconds;

class TourRulesTest : public ::testing::Test {
protected:
    // The tests compare shown texts such as "timeout" and "measuring…", so each one starts from
    // the same interface locale, whatever an earlier test left behind.
    void SetUp() override { i18n::set_locale("en-US"); }
};

// With own keys the tour walks 12 steps. Cloud mode passes over Engine and ApiKey, which leaves
// 10. Both come before OpenDemo, so that step is number 5 with own keys and 3 in the cloud, while
// Settings is the last step in both modes.
TEST_F(TourRulesTest, ProgressCountsWalkedStepsOnly) {
    EXPECT_EQ(progress_text(TourStep::Welcome, true), "1 / 10");
    EXPECT_EQ(progress_text(TourStep::Settings, true), "10 / 10");
    EXPECT_EQ(progress_text(TourStep::Settings, false), "12 / 12");
    EXPECT_EQ(progress(TourStep::OpenDemo, true), (Progress{3, 10}));
    EXPECT_EQ(progress(TourStep::OpenDemo, false), (Progress{5, 12}));
    // Steps the cloud mode passes over show position 1.
    EXPECT_EQ(progress(TourStep::Engine, true), (Progress{1, 10}));
    EXPECT_EQ(progress(TourStep::ApiKey, true), (Progress{1, 10}));

    // One dot stands for each walked step, and exactly one dot is set, the one of the current
    // step. The count of true values catches a row that also marks the steps already passed.
    const std::vector<bool> cloud_last = dots(TourStep::Settings, true);
    ASSERT_EQ(cloud_last.size(), 10u);
    EXPECT_TRUE(cloud_last.back());
    EXPECT_EQ(std::count(cloud_last.begin(), cloud_last.end(), true), 1);
    const std::vector<bool> own = dots(TourStep::ApiKey, false);
    // An assertion, not an expectation, because reading own[3] from a shorter vector would be
    // undefined. ApiKey is the fourth walked step with own keys, hence index 3.
    ASSERT_EQ(own.size(), 12u);
    EXPECT_TRUE(own[3]);
}

TEST_F(TourRulesTest, PrimaryButtonLabelsAndLooks) {
    using K = DemoImportStatus::Kind;
    // An empty `shown` means that the card has no primary button on that step, because the user
    // moves on by doing what the step asks.
    struct Case {
        const char* what;
        PrimaryFacts facts;
        std::optional<CardButton> shown;
    };
    const CardButton next{"tour.next", ButtonLook::Primary};
    // Each case names only the facts that matter and leaves the others at their defaults. On
    // SorviLogin the button keeps the label "tour.next" but turns Neutral while a cloud user is
    // not signed in; with own keys the sign-in is optional, so it is Primary. On ApiKey a key
    // saved just now and a key stored earlier both count as done.
    const std::vector<Case> cases = {
        {"preparing",
         {.step = TourStep::Welcome, .demo = K::Preparing},
         CardButton{"tour.welcome.preparing", ButtonLook::Neutral}},
        {"stopped",
         {.step = TourStep::Welcome, .demo = K::Stopped},
         CardButton{"tour.welcome.retry", ButtonLook::Primary}},
        {"idle", {.step = TourStep::Welcome}, CardButton{"tour.start", ButtonLook::Primary}},
        {"cloud without sign-in",
         {.step = TourStep::SorviLogin, .cloud = true},
         CardButton{"tour.next", ButtonLook::Neutral}},
        {"cloud signed in", {.step = TourStep::SorviLogin, .cloud = true, .signed_in = true}, next},
        {"own keys", {.step = TourStep::SorviLogin}, next},
        {"no key yet", {.step = TourStep::ApiKey}, CardButton{"tour.api_key.later", ButtonLook::Neutral}},
        {"key saved now", {.step = TourStep::ApiKey, .key_status = KeyStatus::Kind::Saved}, next},
        {"key stored", {.step = TourStep::ApiKey, .engine_key_configured = true}, next},
        {"open demo", {.step = TourStep::OpenDemo}, std::nullopt},
        {"play demo", {.step = TourStep::PlayDemo}, std::nullopt},
        {"chat open", {.step = TourStep::ChatOpen}, std::nullopt},
        {"chat ask", {.step = TourStep::ChatAsk}, next},
        {"done", {.step = TourStep::Settings, .cloud = true}, CardButton{"tour.finish", ButtonLook::Primary}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(primary_button(c.facts), c.shown) << c.what;
        // The try hint and the primary button exclude each other, so a step that loses its button
        // must gain the hint in the same change.
        EXPECT_EQ(shows_try_hint(c.facts.step), !c.shown.has_value()) << c.what;
    }
}

TEST_F(TourRulesTest, LatencyTextsAndRecommendation) {
    // Builds a result in which both endpoints answered. The cases with only one answer spell out
    // the struct, because a field left out means that this endpoint failed.
    auto both = [](int openai_ms, int doubao_ms) {
        return probe::EndpointLatencies{.openai = milliseconds(openai_ms), .doubao = milliseconds(doubao_ms)};
    };
    struct Case {
        int ms;
        LatencyText shown;
    };
    // The values sit on both sides of each limit: below 300 ms is Success, 300 to 799 is Warning,
    // and 800 or more is Danger. Doubao is fixed at 1 ms, so reading the wrong engine's latency
    // would give "1ms" and fail.
    for (const Case& c : {Case{299, {"299ms", LatencyTone::Success}}, Case{300, {"300ms", LatencyTone::Warning}},
                          Case{799, {"799ms", LatencyTone::Warning}}, Case{800, {"800ms", LatencyTone::Danger}}}) {
        EXPECT_EQ(latency_text(both(c.ms, 1), ProviderKind::OpenAIRealtime), c.shown) << c.ms;
    }
    // Microseconds are cut to whole milliseconds.
    EXPECT_EQ(latency_text(probe::EndpointLatencies{.openai = std::chrono::microseconds(299'999)},
                           ProviderKind::OpenAIRealtime)
                  .text,
              "299ms");
    // No result at all means that the probe is still running. A result without a value for the
    // asked engine means that its endpoint did not answer, which shows as a timeout.
    EXPECT_EQ(latency_text(std::nullopt, ProviderKind::DoubaoAst), (LatencyText{"measuring…", LatencyTone::Muted}));
    EXPECT_EQ(latency_text(probe::EndpointLatencies{.openai = milliseconds(5)}, ProviderKind::DoubaoAst),
              (LatencyText{"timeout", LatencyTone::Danger}));

    // The lower latency wins and a tie goes to Doubao. An engine that answered alone is
    // recommended even at 900 ms, since a slow answer beats none. Without any answer there is no
    // recommendation.
    EXPECT_EQ(recommended_engine(std::nullopt), std::nullopt);
    EXPECT_EQ(recommended_engine(probe::EndpointLatencies{}), std::nullopt) << "both failed";
    EXPECT_EQ(recommended_engine(both(200, 200)), ProviderKind::DoubaoAst) << "a tie";
    EXPECT_EQ(recommended_engine(both(199, 200)), ProviderKind::OpenAIRealtime);
    EXPECT_EQ(recommended_engine(probe::EndpointLatencies{.openai = milliseconds(900)}), ProviderKind::OpenAIRealtime);
    EXPECT_EQ(recommended_engine(probe::EndpointLatencies{.doubao = milliseconds(900)}), ProviderKind::DoubaoAst);
}

// The picked code becomes both the interface language and the peer's target language. The user's
// own target moves only when it equals the picked code: to zh-CN if that code is en-US, otherwise
// to en-US. In the last case ja-JP differs from the picked en-US and stays.
TEST_F(TourRulesTest, InterfaceLanguageChipMovesTheOwnTargetOffIt) {
    struct Case {
        const char* code;
        const char* self_before;
        const char* self_after;
    };
    for (const Case& c : {Case{"en-US", "en-US", "zh-CN"}, Case{"ja-JP", "ja-JP", "en-US"},
                          Case{"zh-TW", "zh-TW", "en-US"}, Case{"en-US", "ja-JP", "ja-JP"}}) {
        // Fresh preferences for each case, so that the languages one pick sets do not reach the
        // next.
        AppPreferences prefs;
        prefs.self_target_lang = c.self_before;
        pick_interface_locale(prefs, c.code);
        EXPECT_EQ(prefs.ui_locale, c.code);
        EXPECT_EQ(prefs.peer_target_lang, c.code);
        EXPECT_EQ(prefs.self_target_lang, c.self_after) << c.code << " over " << c.self_before;
    }
}

// Without the key of the picked engine the form asks for that key, whatever other keys exist.
// OpenAI needs only its own key. Doubao also needs a DeepSeek or an OpenAI key, and with neither
// of them the form is ConfiguredNeedsDeepSeek.
TEST_F(TourRulesTest, ApiKeyForms) {
    using P = ProviderKind;
    struct Case {
        P engine;
        KeyFacts keys;
        ApiKeyForm form;
    };
    const std::vector<Case> cases = {
        {P::DoubaoAst, {}, ApiKeyForm::DoubaoEntry},
        {P::DoubaoAst, {.openai = true}, ApiKeyForm::DoubaoEntry},
        {P::OpenAIRealtime, {.doubao = true}, ApiKeyForm::OpenAiEntry},
        {P::OpenAIRealtime, {.openai = true}, ApiKeyForm::Configured},
        {P::DoubaoAst, {.doubao = true}, ApiKeyForm::ConfiguredNeedsDeepSeek},
        {P::DoubaoAst, {.doubao = true, .deepseek = true}, ApiKeyForm::Configured},
        {P::DoubaoAst, {.openai = true, .doubao = true}, ApiKeyForm::Configured},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(api_key_form(c.engine, c.keys), c.form);
    }
}

TEST_F(TourRulesTest, LayerHidesShowsThePillOrCentresTheCard) {
    // The base has no target rectangle, so a case that changes nothing relevant ends as Centred.
    const LayerFacts base{.tour_present = true, .step = TourStep::Language, .width = 1000, .height = 700};
    struct Case {
        const char* what;
        LayerFacts facts;
        TourLayerModel::Kind kind;
    };
    // Changes a copy of the base, so that a case differs from it only in what its lambda sets.
    auto with = [&base](auto change) {
        LayerFacts f = base;
        change(f);
        return f;
    };
    // The hiding and pill cases have no target either, so their result comes from the open
    // popover, menu or record. The new-meeting menu hides the layer on the NewMeeting step only.
    const std::vector<Case> cases = {
        {"no tour", with([](LayerFacts& f) { f.tour_present = false; }), TourLayerModel::Kind::Hidden},
        {"language popover", with([](LayerFacts& f) { f.language_popover_open = true; }), TourLayerModel::Kind::Hidden},
        {"menu on another step", with([](LayerFacts& f) { f.new_meeting_menu_open = true; }),
         TourLayerModel::Kind::Centred},
        {"new-meeting menu", with([](LayerFacts& f) {
             f.step = TourStep::NewMeeting;
             f.new_meeting_menu_open = true;
         }),
         TourLayerModel::Kind::Hidden},
        {"playing demo", with([](LayerFacts& f) {
             f.step = TourStep::PlayDemo;
             f.full_record_open = true;
         }),
         TourLayerModel::Kind::Pill},
        {"no bounds", base, TourLayerModel::Kind::Centred},
        {"empty", with([](LayerFacts& f) {
             // A zero width alone makes the target empty, although its height is 20.
             f.target = TourRect{10, 10, 0, 20};
         }),
         TourLayerModel::Kind::Centred},
        {"right of the window", with([](LayerFacts& f) {
             // The window is 1000 wide, so a target starting at x 1000 only touches the right edge
             // and counts as outside.
             f.target = TourRect{1000, 10, 20, 20};
         }),
         TourLayerModel::Kind::Centred},
        {"below the window", with([](LayerFacts& f) {
             f.target = TourRect{10, 700, 20, 20};
         }),
         TourLayerModel::Kind::Centred},
        {"ends left of it", with([](LayerFacts& f) {
             // The right end is -20 + 20 = 0, so no pixel of the target lies inside the window.
             f.target = TourRect{-20, 10, 20, 20};
         }),
         TourLayerModel::Kind::Centred},
        {"ends above it", with([](LayerFacts& f) {
             f.target = TourRect{10, -20, 20, 20};
         }),
         TourLayerModel::Kind::Centred},
        {"inside", with([](LayerFacts& f) {
             f.target = TourRect{10, 10, 20, 20};
         }),
         TourLayerModel::Kind::Spotlight},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tour_layer(c.facts).kind, c.kind) << c.what;
    }
}

TEST_F(TourRulesTest, SpotlightBandsAndCardPlacement) {
    // A target in the middle: grown by 6, card below it, centred on it.
    LayerFacts facts{.tour_present = true,
                     .step = TourStep::Settings,
                     .target = TourRect{400, 100, 40, 30},
                     .width = 1000,
                     .height = 700};
    // Growing by 6 on each side turns 400, 100, 40, 30 into 394, 94, 52, 42. The bands run top,
    // left, right, bottom and, with the spotlight, cover the 1000 by 700 window without overlap:
    // the right one starts at 394 + 52 = 446 and the bottom one at 94 + 42 = 136.
    TourLayerModel layer = tour_layer(facts);
    EXPECT_EQ(layer.spotlight, (TourRect{394, 94, 52, 42}));
    EXPECT_EQ(layer.bands[0], (TourRect{0, 0, 1000, 94}));
    EXPECT_EQ(layer.bands[1], (TourRect{0, 94, 394, 42}));
    EXPECT_EQ(layer.bands[2], (TourRect{446, 94, 554, 42}));
    EXPECT_EQ(layer.bands[3], (TourRect{0, 136, 1000, 564}));
    // The card keeps a gap of 12 below the spotlight: 136 + 12.
    EXPECT_DOUBLE_EQ(layer.card_top, 148);
    // The target's centre is 400 + 20, and 165 is half of the card's width of 330.
    EXPECT_DOUBLE_EQ(layer.card_left, 420 - 165);

    // Touching the top-left corner: clamped, the bands on that side are empty.
    facts.target = TourRect{0, 0, 50, 40};
    // Growing would start the spotlight at -6. Clamping cuts the part outside but keeps the far
    // edge, so the width is 50 + 6 and not 50 + 12. The card centred on the target would start
    // left of the window, so it is held at 12.
    layer = tour_layer(facts);
    EXPECT_EQ(layer.spotlight, (TourRect{0, 0, 56, 46}));
    EXPECT_EQ(layer.bands[0].height, 0);
    EXPECT_EQ(layer.bands[1].width, 0);
    EXPECT_DOUBLE_EQ(layer.card_left, 12);

    // Near the bottom: the card goes above the spotlight.
    facts.target = TourRect{400, 600, 40, 40};
    // The spotlight spans 594 to 646. Below it the card would start at 658 and, being 220 high,
    // end at 878 in a window of 700.
    layer = tour_layer(facts);
    EXPECT_DOUBLE_EQ(layer.card_top, 594 - 12 - 220);
    // Not enough room above either: at least 12 from the top.
    facts.height = 300;
    // The spotlight spans 144 to 196. Below, the card would end at 208 + 220 = 428, past 300;
    // above, it would start at 144 - 12 - 220 = -88.
    facts.target = TourRect{400, 150, 40, 40};
    EXPECT_DOUBLE_EQ(tour_layer(facts).card_top, 12);

    // Narrow and low windows pin the card 12 px from the left and top edges.
    facts = LayerFacts{.tour_present = true,
                       .step = TourStep::Settings,
                       .target = TourRect{300, 200, 20, 20},
                       .width = 354,
                       .height = 244};
    // The window is exactly the card plus a margin of 12 on each side, 330 + 24 by 220 + 24, so 12
    // is the only place left on both axes.
    layer = tour_layer(facts);
    EXPECT_DOUBLE_EQ(layer.card_left, 12);
    EXPECT_DOUBLE_EQ(layer.card_top, 12);
}

TEST(TourBounds, RecordsTheFirstBoundsAndTellsWhetherTheyChanged) {
    TourBoundsMap map;
    const std::vector<TourRect> none;
    // An empty list records nothing and asks for no redraw.
    EXPECT_FALSE(record_bounds(map, TourTarget::Settings, none));
    EXPECT_TRUE(map.empty());
    // Only the first rectangle is recorded; the second is there to show that it is ignored.
    const std::vector<TourRect> painted = {{1, 2, 3, 4}, {9, 9, 9, 9}};
    EXPECT_TRUE(record_bounds(map, TourTarget::Settings, painted));
    EXPECT_EQ(map.at(TourTarget::Settings), (TourRect{1, 2, 3, 4}));
    EXPECT_FALSE(record_bounds(map, TourTarget::Settings, painted)) << "identical bounds ask no redraw";
    const std::vector<TourRect> moved = {{5, 2, 3, 4}};
    EXPECT_TRUE(record_bounds(map, TourTarget::Settings, moved));
    EXPECT_EQ(map.at(TourTarget::Settings), (TourRect{5, 2, 3, 4}));
}

TEST(TourSteps, KeysTargetsAndWalkedSteps) {
    EXPECT_EQ(TourStep::ALL.front(), TourStep::Welcome);
    EXPECT_EQ(TourStep(TourStep::SorviLogin).key(), "sorvi_login");
    EXPECT_EQ(TourStep(TourStep::Settings).key(), "settings");
    // The second argument is the cloud mode. These are the two steps missing from its 10.
    EXPECT_FALSE(TourStep::walked(TourStep::Engine, true));
    EXPECT_FALSE(TourStep::walked(TourStep::ApiKey, true));
    EXPECT_TRUE(TourStep::walked(TourStep::Engine, false));
    // Some steps point at nothing in the window, so callers must handle an empty target.
    EXPECT_EQ(target_of(TourStep::Welcome), std::nullopt);
    EXPECT_EQ(target_of(TourStep::VirtualMic), std::nullopt);
    EXPECT_EQ(target_of(TourStep::ChatAsk), TourTarget::ChatAsk);
    EXPECT_EQ(target_of(TourStep::Settings), TourTarget::Settings);
}

}  // namespace
}  // namespace halvet::tour
