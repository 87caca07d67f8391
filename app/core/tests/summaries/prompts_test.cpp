// The instruction texts sent to the language model, pinned by golden files beside this test, and the rules that
// fill them: output-language names, TL;DR presets and their placeholders, the tag library line, the beat's
// multi-speaker insertions and length rule.
#include "app/core/summaries/prompts.h"

#include "app/core/i18n/i18n.h"
#include "app/core/tests/i18n/test_support.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace halvet::summaries {
namespace {

namespace fs = std::filesystem;

// Initialized with the other namespace-scope objects, so fixture_dir() can't rely on anything that
// a test or its fixture sets up.
const fs::path kGolden = testing::fixture_dir() / "summarizer";

// Compares with the golden file; HALVET_UPDATE_GOLDEN=1 rewrites it instead.
void expect_golden(const std::string& actual, const std::string& name) {
    // Both streams are binary, so line endings are compared and written byte for byte on each
    // platform.
    const fs::path path = kGolden / name;
    // Only the presence of the variable counts, so setting it to 0 rewrites the files too. Nothing
    // is compared in this mode; run again without it to check the texts.
    if (std::getenv("HALVET_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    // A failed ASSERT leaves only this helper. The calling test goes on to its next golden file,
    // so one run reports each missing one.
    ASSERT_TRUE(in.good()) << path;
    std::stringstream golden;
    golden << in.rdbuf();
    EXPECT_EQ(actual, golden.str()) << name;
}

// Counts matches that don't overlap: "aa" is found once in "aaa". The piece must not be empty,
// since the search position would then never advance and the loop would not end.
std::size_t count(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

using PromptsTest = i18n::testing::LocaleTest;

TEST_F(PromptsTest, OutputLanguageAndPresetNamesFollowTheUiLocale) {
    struct Case {
        const char* locale;
        const char* lang;
        const char* default_name;
        const char* interview_name;
    };
    // The output language is named in Chinese even for English and Japanese, since it is inserted
    // into Chinese instructions. The preset names are shown in the UI's own language.
    const Case cases[] = {
        {"zh-CN", "简体中文", "默认", "面试总结"},
        {"zh-TW", "繁體中文", "預設", "面試總結"},
        {"en-US", "英文", "Default", "Interview summary"},
        {"ja-JP", "日文", "既定", "面接サマリー"},
    };
    for (const auto& c : cases) {
        i18n::set_locale(c.locale);
        EXPECT_EQ(ai_output_lang(), c.lang);
        // Fetched again after each locale change, because the returned presets carry names already
        // translated.
        auto presets = builtin_tldr_prompts();
        ASSERT_EQ(presets.size(), 2u);
        EXPECT_EQ(presets[0].name, c.default_name);
        EXPECT_EQ(presets[1].name, c.interview_name);
    }
}

TEST_F(PromptsTest, TldrPresetsAndTheirFallbacks) {
    // The two references below point into this vector, so it has to stay alive and unchanged for
    // the whole test.
    const auto builtin = builtin_tldr_prompts();
    const std::string& review = builtin[0].instruction;
    const std::string& interview = builtin[1].instruction;
    EXPECT_TRUE(review.starts_with("数组，4~6 条，专为会议复盘提炼，按维度概括（有则写、无需凑数）：\n"));
    // The presets keep {target_lang} unfilled; product_extraction_instructions replaces it when
    // the final text is built.
    EXPECT_TRUE(review.ends_with("用{target_lang}书写，每条约 30–50 字。"));
    EXPECT_EQ(count(review, "\n"), 8u);
    EXPECT_NE(review.find("「维度：」"), std::string::npos);
    EXPECT_TRUE(interview.starts_with("数组，4~6 条，专为面试复盘提炼，按维度概括（有则写、无需凑数）："));
    EXPECT_TRUE(interview.ends_with("用{target_lang}书写，每条约 30–50 字。"));
    EXPECT_EQ(count(interview, "\n"), 0u);
    EXPECT_EQ(interview.find("说话人标签"), std::string::npos);

    // With no presets the built-in review text is used; otherwise the first preset in the list
    // decides, which is why the swapped list gives the interview text. A blank instruction is
    // handed back as it is, and the fallback for it comes later, in
    // product_extraction_instructions.
    EXPECT_EQ(default_tldr_instruction({}), review);
    EXPECT_EQ(default_tldr_instruction({builtin[1], builtin[0]}), interview);
    EXPECT_EQ(default_tldr_instruction({{"mine", "  "}}), "  ");

    // A blank instruction, as a preset may hold, falls back to the meeting review text.
    for (const char* blank : {"", "  \n\t"}) {
        const std::string text = product_extraction_instructions("简体中文", {}, kDirectPreamble, blank);
        EXPECT_NE(text.find("- \"tldr\": 数组，4~6 条，专为会议复盘提炼"), std::string::npos) << blank;
        EXPECT_NE(text.find("用简体中文书写，每条约 30–50 字。"), std::string::npos);
    }
}

TEST_F(PromptsTest, PlaceholdersAndTagLine) {
    struct Case {
        const char* locale;
        const char* length;
    };
    // The three East Asian locales limit an entry by characters and English by words, so
    // {tldr_len} has two wordings.
    const Case cases[] = {
        {"zh-CN", "每条不超过约 36 个字"},
        {"zh-TW", "每条不超过约 36 个字"},
        {"ja-JP", "每条不超过约 36 个字"},
        {"en-US", "每条不超过约 14 个词、务必精炼克制"},
    };
    for (const auto& c : cases) {
        i18n::set_locale(c.locale);
        const std::string lang(ai_output_lang());
        // Each placeholder appears twice, so replacing only the first occurrence would fail here.
        const std::string text = product_extraction_instructions(
            lang, {}, kDirectPreamble, "要点（{tldr_len}），用{target_lang}；再次：{tldr_len}；{target_lang}");
        EXPECT_NE(text.find(std::string("- \"tldr\": 要点（") + c.length + "），用" + lang + "；再次：" + c.length +
                            "；" + lang + "\n"),
                  std::string::npos)
            << c.locale;
        // Twice in the template, twice in the TL;DR text.
        EXPECT_EQ(count(text, lang), 4u) << c.locale;
        EXPECT_EQ(text.find("{tldr_len}"), std::string::npos);
    }

    const std::string none = product_extraction_instructions("简体中文", {}, kDirectPreamble, "");
    // An empty library puts a sentence between the brackets instead of leaving them empty, telling
    // the model to offer each tag as new.
    EXPECT_NE(none.find("用户已有标签库为：[（用户暂无已有标签，全部作为新标签提出，existing 均为 false）]。"),
              std::string::npos);
    const std::string two = product_extraction_instructions("简体中文", {"A", "B"}, kDirectPreamble, "");
    EXPECT_NE(two.find("用户已有标签库为：[A、B]。"), std::string::npos);
    EXPECT_TRUE(two.starts_with(
        "你是一名资深会议纪要助手。下面给你一整场对话。每行对话格式通常为「[时间] 说话人标签: 原文 → 译文」"));
    EXPECT_TRUE(two.ends_with("\n无法判断的字段给空数组或空串，不要编造。"));
}

// The three products calls vary the preamble, the tag list and the source of the TL;DR text
// together: blank with no tags, a built-in preset with two tags, and a custom text with a
// placeholder. No locale is set here; the output language comes in as an argument.
TEST_F(PromptsTest, ProductsChunkAndReduceInstructionsMatchTheirGoldenFiles) {
    expect_golden(product_extraction_instructions("简体中文", {}, kDirectPreamble, ""), "products_direct_zh-CN.txt");
    expect_golden(product_extraction_instructions("英文", {"Sales", "招聘"}, kCompactPreamble,
                                                  builtin_tldr_prompts()[1].instruction),
                  "products_compact_en-US.txt");
    expect_golden(product_extraction_instructions("日文", {"预算"}, kChunkedFinalPreamble, "自定义：{tldr_len}"),
                  "products_final_ja-JP.txt");
    // These two are the exact lines of the chunked mode.
    expect_golden(chunk_digest_instructions("繁體中文"), "chunk_zh-TW.txt");
    expect_golden(digest_reduce_instructions("繁體中文"), "reduce_zh-TW.txt");
}

TEST_F(PromptsTest, BeatInstructionsWithAndWithoutTheMultiSpeakerParagraphs) {
    struct Case {
        const char* locale;
        bool multi;
        const char* golden;
        const char* gist_rule;
    };
    const Case cases[] = {
        {"en-US", false, "beat_en-US.txt", "\"gist\": 一句英文（约 16 个词以内、尽量精炼）摘要"},
        {"en-US", true, "beat_en-US_multi.txt", "\"gist\": 一句英文（约 16 个词以内、尽量精炼）摘要"},
        {"zh-CN", false, "beat_zh-CN.txt", "\"gist\": 一句简体中文（不超过 40 个字）摘要"},
        {"zh-CN", true, "beat_zh-CN_multi.txt", "\"gist\": 一句简体中文（不超过 40 个字）摘要"},
    };
    // Each find is compared with c.multi, so one line checks both that the multi-speaker text is
    // present when asked for and that it is absent otherwise.
    for (const auto& c : cases) {
        i18n::set_locale(c.locale);
        const std::string text = summary_instructions(ai_output_lang(), c.multi);
        expect_golden(text, c.golden);
        EXPECT_NE(text.find(c.gist_rule), std::string::npos) << c.golden;
        EXPECT_EQ(text.find("⟪姓名⟫") != std::string::npos, c.multi) << c.golden;
        EXPECT_EQ(text.find("本段 X 秒") != std::string::npos, c.multi) << c.golden;
        const std::string two_names = "带多人时间占比的行里，若甲和乙各自留下了自己的姓名线索，可以为甲、乙各出一条。";
        // The size is in bytes: 39 characters of three bytes each. It catches an edited sentence
        // or a source file saved in another encoding before the search below is judged.
        EXPECT_EQ(two_names.size(), 117u);
        EXPECT_EQ(text.find(two_names) != std::string::npos, c.multi) << c.golden;
        if (!c.multi) {
            // Without the multi-speaker paragraphs their neighbours must meet at a single line
            // break, with no blank line left in the gap.
            EXPECT_NE(text.find("在说。\n输入可能包含「当前段落摘要」「前文参考」「本轮新增」三部分"),
                      std::string::npos);
        }
        EXPECT_TRUE(
            text.ends_with(R"(格式示例：{"same_topic":false,"gist":"...","speakers":[{"label":"A","name":"...",)"
                           R"("evidence":"..."}],"splits":[],"mentioned_names":[]})"));
    }
}

TEST(BeatInput, SectionsInOrderAndTheUnboundNamesBlock) {
    // No names give an empty string and not a heading without content, so the result can be passed
    // straight to beat_input_text.
    EXPECT_EQ(unbound_names_prompt({}), "");
    EXPECT_EQ(unbound_names_prompt({"金梅", "Tom"}),
              "（已听到但还没对上人的名字：金梅、Tom——若本轮某个标签的发言能确认是其中某人，请在 speakers "
              "里绑定；对不上就不要勉强）\n\n");
    // A missing summary and blank context drop out together with their headings; only the new
    // lines remain.
    EXPECT_EQ(beat_input_text(std::nullopt, "", " \n", "[3] A: hi"), "（本轮新增对话——摘要只覆盖这一段）\n[3] A: hi");
    // The sections are the current summary, the unbound names, the earlier context and the new
    // lines, in that order. The names block brings its own trailing blank line, so it is inserted
    // unchanged; without that ending it would run into the next heading.
    EXPECT_EQ(beat_input_text("旧要点", unbound_names_prompt({"金梅"}), "[1] B: 早", "[3] A: hi"),
              "（当前段落摘要：旧要点）\n\n"
              "（已听到但还没对上人的名字：金梅——若本轮某个标签的发言能确认是其中某人，请在 speakers "
              "里绑定；对不上就不要勉强）\n\n"
              "（前文参考——只用于理解上下文与辨认说话人，不要写进摘要）\n[1] B: 早\n\n"
              "（本轮新增对话——摘要只覆盖这一段）\n[3] A: hi");
}

}  // namespace
}  // namespace halvet::summaries
