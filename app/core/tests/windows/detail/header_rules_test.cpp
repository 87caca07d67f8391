// The meeting header's pure rules: the chip by mode and live, the shown meeting's language pair, the record-only
// targets, the pair rows' picks, the title's type, the speaker chips, the rename field's width, the action row and
// the resume guard's text.
#include "app/core/windows/main/detail/header_rules.h"

#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/detail/header_actions.h"
#include "app/core/windows/main/detail/header_speakers.h"
#include "app/core/windows/main/list/meeting_row.h"

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvet::windows::main::detail {
namespace {

class HeaderRulesTest : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_locale("en-US"); }
};

TEST_F(HeaderRulesTest, ChipByModeAndLive) {
    struct Case {
        SessionMode mode;
        bool live;
        HeaderChip chip;
    };
    const HeaderChip language{HeaderChipKind::Language, {}, {}, true, true};
    const Case cases[] = {
        {SessionMode::Translate, true, language},
        {SessionMode::Translate, false, language},
        {SessionMode::FaceToFace, true, language},
        {SessionMode::FaceToFace, false, language},
        {SessionMode::RecordOnly, true, {HeaderChipKind::Mode, "record-list", "detail.record_only_chip", true, true}},
        {SessionMode::RecordOnly,
         false,
         {HeaderChipKind::Mode, "record-list", "detail.record_only_chip", false, false}},
        {SessionMode::Presenter, true, {HeaderChipKind::Mode, "mic", "detail.presenter_chip", true, true}},
        {SessionMode::Presenter, false, {HeaderChipKind::Mode, "mic", "detail.presenter_chip", false, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(header_chip(c.mode, c.live), c.chip) << static_cast<int>(c.mode) << " live " << c.live;
    }
}

TEST_F(HeaderRulesTest, LangCodesOfTheShownMeeting) {
    // The user speaks English with a Chinese-speaking peer: the other side's speech is translated into English (the
    // peer target) and the user's into Chinese (the self target). Mine is English.
    MainConfig config;
    config.peer_target_lang = "en-US";
    config.self_target_lang = "zh-CN";
    SessionListState list;
    PersistedSession coded;  // stored by a user speaking Japanese with a Traditional-Chinese-speaking peer
    coded.id = "5";
    coded.lang_peer_code = "ja-JP";
    coded.lang_self_code = "zh-TW";
    PersistedSession half;
    half.id = "6";
    half.lang_peer_code = "ja-JP";
    list.stored_sessions = {coded, half};
    list.session_rows = {SessionListItem{.id = "9"}, list::meeting_row(coded, i18n::current_locale_code()),
                         list::meeting_row(half, i18n::current_locale_code())};
    const LangPair configured{.mine = "en-US", .theirs = "zh-CN"};

    struct Case {
        bool live;
        std::optional<std::string> selected;
        std::string shown;
        LangPair expected;
    };
    const Case cases[] = {
        {true, "9", "9", configured},                 // the live meeting: the configured pair
        {true, "5", "5", {"ja-JP", "zh-TW"}},         // a stored meeting viewed while another records
        {false, "9", "5", {"ja-JP", "zh-TW"}},        // first row selected, but nothing records
        {false, "6", "6", configured},                // a stored record with one code missing
        {false, std::nullopt, "sample", configured},  // no record at all
    };
    for (const Case& c : cases) {
        list.selected_id = c.selected;
        EXPECT_EQ(detail_lang_codes({.live = c.live, .list = list, .shown_id = c.shown, .config = config}), c.expected)
            << c.shown;
    }
}

TEST_F(HeaderRulesTest, RecordLanguagesKeepTheTwoLatestPicks) {
    std::vector<std::string> langs;
    const std::vector<std::pair<std::string, std::vector<std::string>>> clicks = {
        {"en-US", {"en-US"}},
        {"ja-JP", {"en-US", "ja-JP"}},
        {"zh-TW", {"ja-JP", "zh-TW"}},
        {"ja-JP", {"zh-TW"}},
    };
    for (const auto& [code, expected] : clicks) {
        auto next = next_record_langs(langs, code);
        ASSERT_TRUE(next.has_value()) << code;
        EXPECT_EQ(*next, expected) << code;
        langs = *next;
    }
    // A list longer than two (stored by hand) keeps two even after a removal.
    EXPECT_EQ(next_record_langs({"en-US", "ja-JP", "zh-TW"}, "ko-KR"), (std::vector<std::string>{"ja-JP", "zh-TW"}));
}

TEST_F(HeaderRulesTest, PairPicksCompareLanguagesByGlyph) {
    const LangPair shown{"zh-CN", "en-US"};
    struct Case {
        PairSide side;
        std::string code;
        LangPair expected;
    };
    const Case cases[] = {
        {PairSide::Mine, "en-US", {"en-US", "zh-CN"}},    // the other side's language: a swap
        {PairSide::Mine, "ja-JP", {"ja-JP", "en-US"}},    // any other: only my side changes
        {PairSide::Mine, "zh-TW", {"zh-TW", "en-US"}},    // same glyph as mine: no swap
        {PairSide::Theirs, "zh-TW", {"en-US", "zh-TW"}},  // "ZH" is my glyph: a swap
        {PairSide::Theirs, "ja-JP", {"zh-CN", "ja-JP"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pick_pair(c.side, c.code, shown), c.expected) << c.code;
    }

    // Both Chinese codes read "ZH", so both are chosen in my row.
    std::vector<std::string> chosen;
    for (const PickButton& button : pick_row(PairSide::Mine, shown)) {
        if (button.chosen) {
            chosen.push_back(button.code);
        }
    }
    EXPECT_EQ(chosen, (std::vector<std::string>{"zh-CN", "zh-TW"}));
}

TEST_F(HeaderRulesTest, TitleTypeAndEngineLabels) {
    EXPECT_EQ(title_type(true, TitleFont::Sans), (TitleType{26, 36, 600}));
    EXPECT_EQ(title_type(false, TitleFont::Sans), (TitleType{30, 40, 600}));
    EXPECT_EQ(title_type(true, TitleFont::Serif), (TitleType{26, 36, 500}));
    EXPECT_EQ(title_type(false, TitleFont::Serif), (TitleType{30, 40, 500}));
    EXPECT_EQ(engine_label(ProviderKind::OpenAIRealtime), "OpenAI");
    EXPECT_EQ(engine_label(ProviderKind::DoubaoAst), "豆包");
    EXPECT_EQ(kEngines[0], ProviderKind::OpenAIRealtime);
}

TEST_F(HeaderRulesTest, RenameFieldWidths) {
    const std::pair<std::string, double> cases[] = {
        {"", 74.0},
        {"Anna", 74.0},                  // W = 2.2
        {"Alexandra Petrovna", 153.65},  // 18 characters with a space: W = 9.9
        {"张三李四", 74.0},              // W = 4
        {"欧阳娜娜子", 87.5},            // W = 5
    };
    for (const auto& [name, width] : cases) {
        EXPECT_NEAR(rename_field_width(name), width, 1e-9) << name;
    }
}

SpeakerInfo info(std::string label, std::optional<std::string> name, std::uint32_t color,
                 std::optional<std::int64_t> person = std::nullopt) {
    return {.person_id = person, .label = std::move(label), .display_name = std::move(name), .color = color};
}

std::vector<std::string> names(const std::vector<SpeakerChip>& chips) {
    std::vector<std::string> shown;
    for (const auto& chip : chips) {
        shown.push_back(chip.element_id + " " + chip.name);
    }
    return shown;
}

TEST_F(HeaderRulesTest, LiveSpeakerChipsOnePerPersonAndGroupOfTheSpeakersTheRowsShow) {
    SpeakerMap map;
    map.insert("speaker-1", info("A", "Ana", 0x111111ff, 7));
    map.insert("speaker-2", info("B", "Ana again", 0x222222ff, 7));  // the same person as A
    map.insert("speaker-3", info("C", "Bo", 0x333333ff));
    map.insert("speaker-4", info("D", "Bo", 0x444444ff));  // grouped under C by name
    map.insert("speaker-5", info("E", "Eve", 0x555555ff));
    map.insert("mic-self", info("我", std::nullopt, 0x666666ff));
    const struct {
        std::set<std::string> shown;
        std::vector<std::string> chips;
    } cases[] = {
        {{"A", "B", "C", "D", "E"},
         {"hv-spk-mic-self Me", "hv-spk-speaker-1 Ana", "hv-spk-speaker-3 Bo", "hv-spk-speaker-5 Eve"}},
        // A speaker no row shows has no chip; the person's and the name's next shown speaker stands for them.
        {{"B", "D"}, {"hv-spk-mic-self Me", "hv-spk-speaker-2 Ana again", "hv-spk-speaker-4 Bo"}},
        {{}, {"hv-spk-mic-self Me"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(live_speaker_chips(map, c.shown)), c.chips) << fmt::format("{}", c.shown);
    }
    const auto chips = live_speaker_chips(map, {"A", "C", "D"});
    EXPECT_EQ(chips[1].rename_key, "speaker-1");
    EXPECT_EQ(chips[2].color, 0x333333ffU);  // the group's colour
}

TEST_F(HeaderRulesTest, SavedSpeakerChipsPutTheUserFirstInTheMineAccent) {
    std::vector<Speaker> speakers = {
        {.label = "A", .name = "发言人 A", .color = 0x111111ff},
        {.label = "B", .name = "Ana", .color = 0x222222ff},
        {.label = "C", .name = "Ana", .color = 0x333333ff},  // collapsed into B
        {.label = "我", .name = "Me", .role = Role::Me, .color = 0x444444ff},
    };
    const auto chips = saved_speaker_chips(speakers, 0xabcdefff);
    EXPECT_EQ(names(chips), (std::vector<std::string>{"hv-hspk-e68891 Me", "hv-hspk-a Speaker A", "hv-hspk-b Ana"}));
    EXPECT_EQ(chips[0].color, 0xabcdefffU);
    EXPECT_EQ(chips[1].color, 0x111111ffU);
}

TEST_F(HeaderRulesTest, ActionRowAndGuardText) {
    const auto header = action_buttons({}, false);
    ASSERT_EQ(header.size(), 4U);
    EXPECT_EQ(header[0].icon_path, "icons/flag.svg");
    EXPECT_EQ(header[1].icon_path, "icons/star.svg");
    EXPECT_EQ(header[2].tip_id, "hv-detail-export-tip");
    EXPECT_EQ(header[3].element_id, "hv-detail-delete");

    const auto full = action_buttons({.pinned = true, .favorite = true, .assistant_open = true}, true);
    ASSERT_EQ(full.size(), 5U);
    EXPECT_EQ(full[0].icon_path, "icons/flag-fill.svg");
    EXPECT_EQ(full[1].icon_path, "icons/star-fill.svg");
    EXPECT_EQ(full[4].element_id, "hv-detail-asst");
    EXPECT_TRUE(full[4].selected);

    // A title holding a placeholder shows as typed, and an empty live title stays empty.
    EXPECT_EQ(resume_guard_body("Plan %{live}", "Standup"),
              "Only one meeting can record at a time. Resuming \"Plan %{live}\" will first end and save \"Standup\".");
    EXPECT_EQ(resume_guard_body("Plan", ""),
              "Only one meeting can record at a time. Resuming \"Plan\" will first end and save \"\".");
}

}  // namespace
}  // namespace halvet::windows::main::detail
