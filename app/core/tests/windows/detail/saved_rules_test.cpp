// The saved-meeting view's rules: statistics, the summary's state, presets, the TL;DR's clipboard text, to-dos, key
// quotes, the talk share, the AI block, the speaker badge and the viewed mode.
#include "app/core/i18n/i18n.h"
#include "app/core/windows/main/detail/saved_talk_share.h"
#include "app/core/windows/main/detail/saved_view_model.h"
#include "app/core/windows/main/detail/speaker_badge.h"
#include "app/core/windows/main/detail/viewed_mode.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace halvet::history {
namespace {

// Checks the rules that turn a stored meeting and its surrounding state into what the saved view
// displays, from the statistics tiles to the AI block. Fixture tests edit the shared members and
// call build(), which gathers them into one input for build_saved_view; smaller rules such as
// talk_share are called directly. GoogleTest creates a new fixture for every test, so edits never
// leak between tests, but within one test they accumulate from one build() to the next. Two plain
// tests at the end cover the speaker badge and the viewed mode without needing the fixture.
class SavedRulesTest : public ::testing::Test {
protected:
    // Several expectations compare translated text, such as "Langs" or "Extraction failed: no
    // key", so the locale has to be fixed before each test body runs.
    void SetUp() override { i18n::set_locale("en-US"); }

    // Reads the members at the moment of the call, so a view built earlier doesn't reflect later
    // edits and tests rebuild after each change. An empty record is passed as a null pointer,
    // which stands for a meeting with no stored record.
    SavedView build(std::size_t cursor = 0) {
        return build_saved_view({.viewed = session,
                                 .record = record ? &*record : nullptr,
                                 .jobs = jobs,
                                 .user_presets = presets,
                                 .mode = mode,
                                 .lang_codes = {"en-US", "ja-JP"},
                                 .config_record_langs = config_record_langs,
                                 .translation_first = translation_first,
                                 .quote_cursor = cursor,
                                 .ai = std::nullopt});
    }
    std::string tile_value(const SavedView& view, std::string_view icon) {
        for (const StatTile& tile : view.stats) {
            if (tile.icon == icon) {
                return tile.value;
            }
        }
        return "<none>";
    }

    // The id must match the key used in jobs: "7" is how a job is tied to the viewed meeting.
    Session session{.id = "7"};
    std::optional<PersistedSession> record;
    std::map<std::string, summaries::ExtractJob, std::less<>> jobs;
    std::vector<TldrPrompt> presets;
    SessionMode mode = SessionMode::Translate;
    std::vector<std::string> config_record_langs;
    bool translation_first = false;
};

TEST_F(SavedRulesTest, LengthComesFromTheRecordElseTheMinutes) {
    struct Case {
        std::optional<std::uint32_t> elapsed;  // none: no stored record
        std::uint32_t minutes;
        std::string text;
    };
    // The minutes differ from the elapsed time on purpose: 3599 s with 9 minutes must read 59:59,
    // not 09:00. Hours appear from 3600 s on, so 3729 s is 1 h 2 min 9 s, or 1:02:09. A record
    // with zero elapsed seconds falls back to the minutes just as a missing record does.
    for (const Case& c : std::vector<Case>{{3599, 9, "59:59"},
                                           {3600, 9, "1:00:00"},
                                           {425, 0, "07:05"},
                                           {3729, 0, "1:02:09"},
                                           {0, 3, "03:00"},
                                           {std::nullopt, 75, "1:15:00"}}) {
        record.reset();
        if (c.elapsed) {
            record = PersistedSession{.id = "7"};
            record->elapsed_sec = *c.elapsed;
        }
        session.duration_min = c.minutes;
        EXPECT_EQ(tile_value(build(), "clock"), c.text) << c.minutes;
    }
}

TEST_F(SavedRulesTest, WordsAndTurns) {
    // Counts below 1000 are printed whole; from 1000 on they become thousands with one rounded
    // decimal, so 15360 is 15.36k and shows as 15.4k.
    for (const auto& [words, text] : std::vector<std::pair<std::uint32_t, std::string>>{
             {999, "999"}, {1000, "1.0k"}, {1234, "1.2k"}, {15360, "15.4k"}}) {
        EXPECT_EQ(words_text(words), text);
    }
    // The words tile adds both sides, 600 + 634 = 1234, and the turns tile sums the speakers, 4 +
    // 9 = 13.
    session.words_peer = 600;
    session.words_self = 634;
    session.speakers = {{.label = "A", .turns = 4}, {.label = "B", .turns = 9}};
    const SavedView view = build();
    EXPECT_EQ(tile_value(view, "sparkles"), "1.2k");
    EXPECT_EQ(tile_value(view, "doc"), "13");
}

TEST_F(SavedRulesTest, LanguagesTileByMode) {
    EXPECT_EQ(tile_value(build(), "globe"), "EN ⇄ JA");
    // The language tile comes last, which is why back() finds it here and why its absence in
    // record-only mode leaves three tiles.
    EXPECT_EQ(build().stats.back().label, "Langs");

    mode = SessionMode::RecordOnly;
    EXPECT_EQ(build().stats.size(), 3u) << "no record, no configured languages: no tile";
    config_record_langs = {"en", "ja"};
    EXPECT_EQ(tile_value(build(), "globe"), "EN / JA");
    record = PersistedSession{.id = "7"};
    record->record_translate = true;
    record->record_langs = {"zh"};
    EXPECT_EQ(tile_value(build(), "globe"), "ZH") << "the record's languages win over the configured ones";
}

TEST_F(SavedRulesTest, EmptySummaryShowsItsStateBlock) {
    SavedView view = build();
    EXPECT_TRUE(view.empty);
    EXPECT_EQ(view.summary_block, SummaryBlock::NotExtracted);
    EXPECT_FALSE(view.tldr_shown);
    EXPECT_FALSE(view.todos_card);
    EXPECT_FALSE(view.quote);

    // A running job replaces the "not extracted" block, and its stage selects the progress text.
    jobs["7"] = summaries::ExtractJob{
        summaries::ExtractJob::Running{.step = {.stage = halvet::summaries::ExtractionProgress::Stage::Compact}}};
    view = build();
    EXPECT_EQ(view.summary_block, SummaryBlock::Working);
    EXPECT_EQ(view.extraction.progress, "Condensing long meeting notes…");

    jobs["7"] = summaries::ExtractJob{summaries::ExtractJob::Failed{.message = "no key"}};
    view = build();
    EXPECT_EQ(view.summary_block, SummaryBlock::Failed);
    EXPECT_EQ(view.failed_text, "Extraction failed: no key");

    // Jobs are looked up by the viewed meeting's id, so a job running under "8" leaves meeting "7"
    // as not extracted.
    jobs["8"] = summaries::ExtractJob{summaries::ExtractJob::Running{}};
    jobs.erase("7");
    EXPECT_EQ(build().summary_block, SummaryBlock::NotExtracted) << "another meeting's job";
}

TEST_F(SavedRulesTest, ARunningJobHidesTheTldrAndAFailureShowsOnlyWhileEmpty) {
    // With a summary already present, job state no longer produces a summary block. A running job
    // swaps the TL;DR for its working state, while a failed one brings the old text back and
    // leaves the failure text empty.
    session.summary.tldr = {"first", "second"};
    jobs["7"] = summaries::ExtractJob{summaries::ExtractJob::Running{}};
    SavedView view = build();
    EXPECT_TRUE(view.tldr_working);
    EXPECT_FALSE(view.tldr_shown);
    EXPECT_FALSE(view.summary_block);

    jobs["7"] = summaries::ExtractJob{summaries::ExtractJob::Failed{.message = "down"}};
    view = build();
    EXPECT_TRUE(view.tldr_shown);
    EXPECT_EQ(view.tldr, session.summary.tldr);
    EXPECT_TRUE(view.failed_text.empty());
    // The clipboard text is numbered from 1, with a line break between items and none after the
    // last.
    EXPECT_EQ(view.tldr_copy_text, "1. first\n2. second");
}

TEST_F(SavedRulesTest, PresetsAndTheirControl) {
    session.summary.tldr = {"x"};
    struct Case {
        std::vector<TldrPrompt> user;
        std::size_t shown;
        ReextractControl control;
    };
    // With no user presets two defaults are offered; user presets replace them rather than add to
    // them. One preset needs no choice and gets a plain button, two get a popover.
    for (const Case& c : std::vector<Case>{{{}, 2, ReextractControl::Popover},
                                           {{{"Short", "be brief"}}, 1, ReextractControl::Button},
                                           {{{"A", "a"}, {"B", "b"}}, 2, ReextractControl::Popover}}) {
        presets = c.user;
        const SavedView view = build();
        EXPECT_EQ(view.presets.size(), c.shown);
        EXPECT_EQ(view.reextract, c.control);
    }
    // The id is built from the lower-case hex of the name's UTF-8 bytes (R gives 52, é gives
    // c3a9), so spaces, accents and markup characters never reach the element id.
    EXPECT_EQ(preset_element_id("Résumé <b>"), "hv-reextract-52c3a973756dc3a9203c623e");
}

TEST_F(SavedRulesTest, TodosOpenFirstWithTheirCounter) {
    session.summary.todos = {{.text = "A", .due = "Mon"}, {.text = "B", .done = true}, {.text = "C"}};
    const SavedView view = build();
    ASSERT_EQ(view.todos.size(), 3u);
    // Open items move ahead of done ones in stored order, while index keeps each item's position
    // in the summary: A is 0, C is 2, B is 1. Code acting on a row must use index, not the row's
    // place on screen.
    EXPECT_EQ((std::vector<std::size_t>{view.todos[0].index, view.todos[1].index, view.todos[2].index}),
              (std::vector<std::size_t>{0, 2, 1}));
    EXPECT_EQ(view.todos[0].due, "Mon");
    // The counter is open items over the total, so one done item out of three reads "2 / 3".
    EXPECT_EQ(view.todo_counter, "2 / 3");

    session.summary.todos.clear();
    // Decisions alone are enough to show the card.
    session.summary.decisions = {{.text = "d"}};
    EXPECT_TRUE(build().todos_card);
    EXPECT_FALSE(build().todo_counter) << "no counter without to-dos";
}

TEST_F(SavedRulesTest, QuoteCursorClampsAndWraps) {
    EXPECT_EQ(previous_quote(0, 3), 2u);
    EXPECT_EQ(next_quote(2, 3), 0u);
    EXPECT_EQ(next_quote(5, 2), 0u);
    EXPECT_EQ(previous_quote(0, 1), 0u);
    EXPECT_EQ(next_quote(4, 1), 4u) << "fewer than two quotes: the cursor stays";

    session.summary.quotes = {{.speaker = "A", .source = "one"}, {.speaker = "B", .source = "two", .sec = 3600}};
    session.speakers = {{.label = "B", .name = "Bea"}};
    // A cursor past the end still yields a quote: 5 with two quotes lands on index 1. The speaker
    // label "B" is resolved to the name "Bea" for the meta line.
    const SavedView view = build(5);
    ASSERT_TRUE(view.quote);
    EXPECT_EQ(view.quote->index, 1u);
    EXPECT_EQ(view.quote->counter, "2 / 2");
    EXPECT_EQ(view.quote->texts.primary, "two");
    EXPECT_EQ(view.quote->meta, "Bea · 14:15");
}

TEST_F(SavedRulesTest, QuoteTextsAndClock) {
    struct Case {
        KeyQuote quote;
        bool translation_first;
        QuoteTexts texts;
    };
    // The second text is dropped when it is blank or equals the first after trimming. A blank
    // translation can't lead, so the source takes its place, but a blank source still leads when
    // translation_first is off.
    for (const Case& c : std::vector<Case>{
             {{.source = "hola", .target = "hello"}, false, {"hola", "hello"}},
             {{.source = "hola", .target = "hello"}, true, {"hello", "hola"}},
             {{.source = "same", .target = " same "}, false, {"same", std::nullopt}},
             {{.source = "only", .target = "  "}, true, {"only", std::nullopt}},
             {{.source = " ", .target = "text"}, false, {" ", "text"}},
             {{.source = " ", .target = "text"}, true, {"text", std::nullopt}},
         }) {
        EXPECT_EQ(quote_texts(c.quote, c.translation_first), c.texts) << c.quote.source << "|" << c.quote.target;
    }
    EXPECT_EQ(quote_clock(0), "13:15");
    EXPECT_EQ(quote_clock(3600), "14:15");
    // Hours run past midnight instead of wrapping: 40000 s is 11:06:40, which added to the 13:15
    // start gives 24:21, with seconds cut off.
    EXPECT_EQ(quote_clock(40000), "24:21");
}

TEST_F(SavedRulesTest, TalkShareFromStoredShares) {
    const std::vector<Speaker> speakers = {
        {.label = "A", .name = "Ann", .talk_pct = 0.125f, .color = 0x112233ff},
        {.label = "B", .name = "Bo", .role = Role::Me, .talk_pct = 0.875f},
        {.label = "C", .name = "Cy", .talk_pct = 0.004f},
        {.label = "D", .name = "Di", .talk_pct = 0.004f},
    };
    const TalkShare share = talk_share(speakers, std::nullopt);
    EXPECT_FALSE(share.caption);
    ASSERT_EQ(share.rows.size(), 4u);
    EXPECT_EQ(share.rows[0].key, "B");
    EXPECT_TRUE(share.rows[0].mine);
    // Halves round up: 87.5 becomes 88% and 12.5 becomes 13%, so the displayed shares can add up
    // to more than 100.
    EXPECT_EQ(share.rows[0].percent, "88%");
    EXPECT_EQ(share.rows[1].percent, "13%");
    EXPECT_EQ(share.rows[1].color, 0x112233ffu);
    EXPECT_EQ(share.rows[2].key, "C") << "equal shares keep their order";
    EXPECT_EQ(share.rows[3].key, "D");
    EXPECT_EQ(share.rows[3].percent, "0%");
    EXPECT_TRUE(talk_share({}, std::nullopt).rows.empty());
}

TEST_F(SavedRulesTest, TalkShareFromTheAttribution) {
    const std::vector<Speaker> speakers = {{.label = "A", .name = "Ann"}, {.label = "B", .name = "Bo"}};
    // Each activity row reaches a speaker through labels, from sid to label to name. Shares come
    // from the summed time: 180000 of 240000 ms is 75%.
    ActivityFacts activity{
        .rows = {{.speaker_id = "sid-1", .total_ms = 60'000}, {.speaker_id = "sid-2", .total_ms = 180'000}},
        .labels = {{"sid-1", "A"}, {"sid-2", "B"}},
        .mic_authoritative = true,
        .overlap_ms = 3240};
    TalkShare share = talk_share(speakers, activity);
    ASSERT_EQ(share.rows.size(), 2u);
    EXPECT_EQ(share.rows[0].name, "Bo");
    EXPECT_EQ(share.rows[0].percent, "75%");
    EXPECT_EQ(share.rows[1].percent, "25%");
    EXPECT_EQ(share.caption, "Mic authoritative track · overlap 3.2s");

    for (auto& row : activity.rows) {
        row.total_ms = 0;
    }
    activity.mic_authoritative = false;
    activity.overlap_ms = 0;
    share = talk_share(speakers, activity);
    // A zero total must not be used as a divisor; each share becomes 0% instead.
    ASSERT_EQ(share.rows.size(), 2u) << "all-zero rows still list their speakers";
    EXPECT_EQ(share.rows[0].percent, "0%");
    EXPECT_EQ(share.caption, "System authoritative track · overlap 0.0s");

    activity.labels.clear();
    // Once attribution is present it replaces the stored shares even when no row resolves to a
    // speaker, so the list is empty but the caption remains.
    for (const auto& rows : std::vector<std::vector<SpeakerActivityDuration>>{{}, {{.speaker_id = "ghost"}}}) {
        activity.rows = rows;
        share = talk_share(speakers, activity);
        EXPECT_TRUE(share.rows.empty()) << "rows that make no speaker: not the stored list";
        EXPECT_TRUE(share.caption);
    }
    EXPECT_EQ(overlap_seconds(3260), "3.3s");
}

TEST_F(SavedRulesTest, AiBlockVisibilityAndAdoptAll) {
    using summaries::AiSuggestions;
    struct Case {
        std::optional<AiSuggestions> in;
        bool shown;
        bool title_row;
        bool adopt_all;
    };
    // The block appears whenever suggestions exist. Adopt-all needs at least one checked tag or
    // title; an unchecked title still gets its row.
    for (const Case& c : std::vector<Case>{
             {std::nullopt, false, false, false},
             {AiSuggestions{.tags = {{"a", false}, {"b", false}}}, true, false, false},
             {AiSuggestions{.tags = {{"a", false}, {"b", true}}}, true, false, true},
             {AiSuggestions{.title = "Plan", .title_checked = true}, true, true, true},
             {AiSuggestions{.title = "Plan", .title_checked = false}, true, true, false},
         }) {
        const auto block = ai_block(c.in);
        ASSERT_EQ(block.has_value(), c.shown);
        if (block) {
            EXPECT_EQ(block->title.has_value(), c.title_row);
            EXPECT_EQ(block->adopt_all, c.adopt_all);
        }
    }
}

// Leading whitespace is skipped and one whole UTF-8 character is taken, not one byte. Only ASCII
// letters are upper-cased, so é stays as it is, and a blank key gives "?".
TEST(SpeakerBadge, FirstCharacterUpperCasedForAsciiLetters) {
    for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
             {" a", "A"}, {"b2", "B"}, {"é", "é"}, {"张三", "张"}, {"", "?"}, {"  \t", "?"}, {"3", "3"}}) {
        EXPECT_EQ(speaker_badge_text(key), text) << key;
    }
}

TEST(ViewedSessionMode, LiveFirstRowThenStoredModeThenTranslate) {
    std::vector<PersistedSession> records(2);
    records[0].id = "9";
    records[0].mode = SessionMode::RecordOnly;
    records[1].id = "5";
    records[1].mode = SessionMode::FaceToFace;
    detail::ViewedModeFacts facts{.live = true,
                                  .first_row_id = "9",
                                  .selected_id = "9",
                                  .viewed_id = "9",
                                  .config_mode = SessionMode::Presenter,
                                  .records = records};
    EXPECT_EQ(detail::viewed_session_mode(facts), SessionMode::Presenter);
    // The configured mode applies only while recording; once live is off, the same first row takes
    // its stored mode.
    facts.live = false;
    EXPECT_EQ(detail::viewed_session_mode(facts), SessionMode::RecordOnly);
    facts.live = true;
    facts.selected_id = facts.viewed_id = "5";
    EXPECT_EQ(detail::viewed_session_mode(facts), SessionMode::FaceToFace);
    // An id with no stored record falls back to Translate, even while another meeting is live.
    facts.selected_id = facts.viewed_id = "404";
    EXPECT_EQ(detail::viewed_session_mode(facts), SessionMode::Translate);
}

}  // namespace
}  // namespace halvet::history
