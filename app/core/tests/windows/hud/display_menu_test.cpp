// The display menu's rows by mode and scale, and its height limit.
#include "app/core/windows/hud/display_menu.h"

#include "app/core/i18n/i18n.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace halvet::windows::hud {
namespace {

// "title", "row" (with "*" when checked) and "---", in order.
std::vector<std::string> outline(const DisplayMenuState& state) {
    std::vector<std::string> lines;
    for (const DisplayMenuItem& item : display_menu_items(state)) {
        std::visit(
            [&](const auto& entry) {
                using T = std::decay_t<decltype(entry)>;
                if constexpr (std::is_same_v<T, GroupTitle>) {
                    lines.push_back("# " + entry.label);
                } else if constexpr (std::is_same_v<T, Separator>) {
                    lines.push_back("---");
                } else {
                    // This branch serves both the priority rows and the size rows, because it
                    // reads only label and checked. A new kind of menu item without those two
                    // fields would fail to compile here until it gets a branch of its own.
                    lines.push_back(entry.label + (entry.checked ? " *" : ""));
                }
            },
            item);
    }
    return lines;
}

// The expected labels are English text, so the locale is set before each test.
class HudDisplayMenu : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_locale("en-US"); }
};

TEST_F(HudDisplayMenu, OffersThePriorityByMode) {
    MainConfig config;
    config.mode = SessionMode::RecordOnly;
    // Without record languages there is no translation to put first, so the subtitle group and its
    // separator are both left out.
    EXPECT_EQ(outline(display_menu_state(config)), (std::vector<std::string>{"# Text size", "Std *", "Large", "XL"}));

    config.mode = SessionMode::Translate;  // the default priority leads with the translation
    EXPECT_EQ(outline(display_menu_state(config)),
              (std::vector<std::string>{"# Subtitles", "Source", "Translation *", "---", "# Text size", "Std *",
                                        "Large", "XL"}));

    struct Case {
        SessionMode mode;
        std::vector<std::string> record_langs;
        SegmentationMode priority;
        bool dual;
        std::optional<bool> translation_first;
    };
    // In the first four cases the priority and dual_display point in opposite directions, which
    // shows which one decides: Presenter follows the priority, while FaceToFace follows
    // dual_display and puts the translation first when it is true. Record-only offers the choice
    // only once a record language is set, and an empty value stands for no choice.
    const Case cases[] = {
        {SessionMode::Presenter, {}, SegmentationMode::Source, true, false},
        {SessionMode::Presenter, {}, SegmentationMode::Translation, false, true},
        {SessionMode::FaceToFace, {}, SegmentationMode::Translation, false, false},
        {SessionMode::FaceToFace, {}, SegmentationMode::Source, true, true},
        {SessionMode::RecordOnly, {"ja-JP"}, SegmentationMode::Translation, true, true},
        {SessionMode::RecordOnly, {}, SegmentationMode::Translation, true, std::nullopt},
    };
    // One config is reused for all cases, so every field that differs between them is written
    // again each time round.
    for (const Case& c : cases) {
        config.mode = c.mode;
        config.record_langs = c.record_langs;
        config.priority = c.priority;
        config.dual_display = c.dual;
        EXPECT_EQ(display_menu_state(config).translation_first, c.translation_first);
        // Only the row that is not checked toggles; nothing toggles where the priority is not offered.
        EXPECT_EQ(priority_click_toggles(config, true), c.translation_first == false);
        // An empty optional equals neither true nor false, so where no choice is offered both
        // comparisons expect that a click does not toggle.
        EXPECT_EQ(priority_click_toggles(config, false), c.translation_first == true);
    }
}

TEST_F(HudDisplayMenu, ChecksTheSizeWithinOneHundredth) {
    struct Case {
        float scale;
        std::vector<bool> checked;
    };
    // 1.009 is less than 0.01 away from 1.0 and still checks the first row, while 1.3 is 0.1 from
    // the nearest size and checks none.
    const Case cases[] = {
        {1.0f, {true, false, false}},   {1.2f, {false, true, false}},  {1.45f, {false, false, true}},
        {1.009f, {true, false, false}}, {1.3f, {false, false, false}},  // hand-edited: none
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        std::vector<bool> checked;
        std::vector<float> values;
        for (const ValueRow<float>& row : DisplayMenuState{.font_scale = c.scale}.size_rows()) {
            checked.push_back(row.checked);
            values.push_back(row.value);
        }
        EXPECT_EQ(checked, c.checked);
        // The three sizes on offer stay the same whatever the current scale is, so a scale that
        // matches none of them can still be replaced by a listed one.
        EXPECT_EQ(values, (std::vector<float>{1.0f, 1.2f, 1.45f}));
    }
}

TEST_F(HudDisplayMenu, HeightLimit) {
    // The limit is the given height less 52, but at least 120: 206 gives 154, 172 lands exactly on
    // 120, and 152 would give 100 and is raised to 120.
    EXPECT_DOUBLE_EQ(menu_height_limit(152), 120);
    EXPECT_DOUBLE_EQ(menu_height_limit(206), 154);
    EXPECT_DOUBLE_EQ(menu_height_limit(172), 120);
}

}  // namespace
}  // namespace halvet::windows::hud
