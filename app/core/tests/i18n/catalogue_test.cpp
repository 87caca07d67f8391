/*
 * Checks the message table and the functions that read it. The first test parses the built-in
 * table itself and holds every key and locale to common rules: equal key sets, a key grammar,
 * matching placeholders and pinned totals. The next ones read single texts through the catalogue
 * and compare their shape or exact wording, and one fills templates to see which markers survive.
 * The last feeds the parser small hand-made tables, to pin how bad lines are reported and what is
 * still loaded. Two helpers, for placeholder names and for splitting lists, serve the table
 * checks.
 */
#include "app/core/i18n/catalogue.h"

#include "app/core/i18n/i18n.h"
#include "app/core/i18n/ui_locale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::i18n {
namespace {

// Returns the names inside %{...} in the order they occur, repeats included, so that two texts can
// be compared placeholder by placeholder. "%{year}-%{month}" gives year, month. A bare {name}
// without the percent sign is not matched, nor is an empty %{}, and a percent sign after the
// closing brace, as in "%{pct}%", is left out of the name. Text without placeholders gives an
// empty list.
std::vector<std::string> placeholders_of(std::string_view text) {
    // Static, so the pattern is compiled once rather than on each call; the table test alone calls
    // this five times per key, once for the reference and once for each of four locales. The
    // braces are escaped because a regex would otherwise read them as a repeat count.
    static const std::regex kPlaceholder(R"(%\{([A-Za-z0-9_]+)\})");
    std::vector<std::string> names;
    // The regex iterator used here walks std::string iterators, which a string_view does not
    // provide. The matches point into this copy, so it has to be a named local that lives through
    // the whole loop, not a temporary made inside the call.
    const std::string s(text);
    // A default-constructed iterator stands for the end of the matches, so a text without any
    // match skips the loop at once.
    for (auto it = std::sregex_iterator(s.begin(), s.end(), kPlaceholder); it != std::sregex_iterator(); ++it) {
        // Group 1 is the name alone; group 0 would be the whole match with its percent sign and
        // braces. str() copies the characters, so the names stay valid after the local string is
        // gone.
        names.push_back((*it)[1].str());
    }
    return names;
}

// Cuts the text at every separator and keeps empty pieces, so n separators always give n + 1
// parts: "a,,b" gives "a", "" and "b", and a trailing separator adds an empty last part. An empty
// text gives one empty part, so the result has at least one element and front() can be used on it.
// Nothing is trimmed.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The only way out is the return below, taken once no separator is left, after the last piece
    // has been added. Each other round moves start past a separator, so the loop ends.
    while (true) {
        const std::size_t at = text.find(sep, start);
        // substr takes a length, not an end position, hence at - start; for the last piece npos
        // means "up to the end". Positions are bytes: in UTF-8 "月,火" has its comma at 3, so the
        // first piece is substr(0, 3) and the next search starts at 4. An ASCII separator cannot
        // turn up inside a multi-byte character, so no character is cut in half.
        parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) {
            return parts;
        }
        // Steps over the separator itself. When it was the last character, start equals the text's
        // size, which both find and substr accept, and the next round adds the empty last part.
        start = at + 1;
    }
}

// The whole built-in table, checked as one: any edit to assets/messages/messages.tsv that breaks a rule of the
// catalogue fails here with the key and locale named.
TEST(I18nCatalogue, BuiltInTableInvariants) {
    // Parsed here rather than taken from catalogue(), because only the parse result carries the
    // list of problems next to the catalogue. The reference taken below points into this object,
    // so it has to stay alive for the whole test.
    const ParsedCatalogue parsed = parse_message_table(builtin_message_table());
    // Compared with an empty list instead of asking empty(), so that a failure prints the reported
    // problems themselves. The checks that follow still run, as this is an EXPECT.
    EXPECT_EQ(parsed.problems, std::vector<std::string>{});
    const Catalogue& cat = parsed.catalogue;

    // The list is compared as a whole, order included: adding, dropping or reordering a locale of
    // the table fails here until the expected list is changed with it.
    std::vector<std::string_view> locales = cat.available_locales();
    EXPECT_EQ(locales, (std::vector<std::string_view>{"en-US", "ja-JP", "zh-CN", "zh-TW"}));
    // Ties the table to the locales the interface knows: a code added to kUiLocaleCodes without
    // texts in the table fails with that code named. It works in one direction only; a table
    // locale absent from kUiLocaleCodes is not reported by this loop.
    for (std::string_view code : kUiLocaleCodes) {
        EXPECT_NE(std::find(locales.begin(), locales.end(), code), locales.end()) << code;
    }

    // The en-US keys serve as the reference for everything below: the other locales' key sets are
    // compared with them, and the counts and the grammar check run over them. A set also gives a
    // fixed, sorted order, whatever order keys() uses.
    std::set<std::string_view> en_keys;
    for (std::string_view key : cat.keys("en-US")) {
        en_keys.insert(key);
    }
    // Sets are compared, so the order in which a locale lists its keys does not matter, while a
    // missing key and a surplus key both fail. Equality of string views goes by their characters,
    // not by where they point. A set would hide a key listed twice; that case is covered by the
    // parser's own duplicate report, checked through the problems list above.
    for (std::string_view locale : locales) {
        const std::vector<std::string_view> keys = cat.keys(locale);
        EXPECT_EQ(std::set<std::string_view>(keys.begin(), keys.end()), en_keys) << locale;
    }

    // A pinned total, so adding or removing a message is meant to fail here until the number is
    // updated. The segment counts below have to move with it, since they add up to it: 281 + 376 =
    // 657. When a new message has placeholders, the two placeholder counts change as well, and a
    // placeholder name not used before has to join the list.
    EXPECT_EQ(en_keys.size(), 657u);
    std::size_t two_segments = 0;
    std::size_t three_segments = 0;
    std::size_t longest = 0;
    std::size_t placeholder_keys = 0;
    // Counts each use, whereas the set of names keeps one entry per name and the counter above
    // counts a key once. For "Processing segment %{current}/%{total}…" the keys go up by one and
    // the occurrences by two.
    std::size_t placeholder_occurrences = 0;
    std::set<std::string> placeholder_names;
    // Two or three segments of lower-case letters, digits and underscores, joined by dots.
    // "cal.day" and "list.menu.export_meeting" fit; "Cal.day", "cal" and "a.b.c.d" do not.
    // regex_match has to cover the whole key, so a stray space at either end fails too. Built
    // outside the loop so that it is compiled once for all keys.
    const std::regex key_grammar(R"([a-z0-9_]+\.[a-z0-9_]+(\.[a-z0-9_]+)?)");
    for (std::string_view key : en_keys) {
        // Adds the key to every failure reported in this round, and the locale's own trace below
        // nests inside it. That is why the checks themselves need no message. The copy to
        // std::string is for the trace only.
        SCOPED_TRACE(std::string(key));
        EXPECT_TRUE(std::regex_match(std::string(key), key_grammar));
        // One dot means two segments; any other number is counted with the three-segment keys.
        // That split is exact only for keys that fit the grammar, which the check above reports
        // without stopping the loop. "cal.week" has one dot, "main.chat.welcome" has two.
        const auto dots = std::count(key.begin(), key.end(), '.');
        (dots == 1 ? two_segments : three_segments) += 1;
        // Length in bytes, which for keys that fit the grammar is also the number of characters.
        // It is compared after the loop with the length of one named key, so a longer new key
        // shows up there.
        longest = std::max(longest, key.size());

        // The key was taken from the en-US list itself, so a text is expected to be present. Its
        // placeholders become the yardstick for every locale in the inner loop, which is why they
        // are collected once here, before that loop starts.
        const std::vector<std::string> en_placeholders = placeholders_of(*cat.translate("en-US", key));
        // Only the en-US text feeds the three totals. The other locales need no counting of their
        // own: the comparison in the inner loop already requires the same names in the same
        // number, so counting them again would only multiply the figures by four.
        if (!en_placeholders.empty()) {
            ++placeholder_keys;
            placeholder_occurrences += en_placeholders.size();
            placeholder_names.insert(en_placeholders.begin(), en_placeholders.end());
        }
        // Includes en-US itself. The placeholder comparison is trivially true there, but the
        // checks for empty text, for a text equal to its key and for line breaks matter for the
        // reference text as much as for a translation.
        for (std::string_view locale : locales) {
            SCOPED_TRACE(std::string(locale));
            const std::string_view text = *cat.translate(locale, key);
            // A line with nothing between two tabs still has the right number of fields, so an
            // untranslated cell is caught by looking at the text itself.
            EXPECT_FALSE(text.empty());
            // A text that merely repeats its key would put something like "menu.quit" on the
            // screen, and it would pass the check for empty text.
            EXPECT_NE(text, key);
            // find_first_of looks for either character, not for the pair. Every message has to be
            // a single line. The parser drops a carriage return at the end of a table line, as the
            // parser test shows, so this would catch one left anywhere else in a text.
            EXPECT_EQ(text.find_first_of("\n\r"), std::string_view::npos);
            // Lists are compared, so names, number and order all have to agree with en-US. For
            // "detail.resume_guard_body" that is resume, then live, in all four languages. A
            // translation that needs the two the other way round fails here, although filling by
            // name might cope with it; the sentence has to be worded so that the order stays.
            EXPECT_EQ(placeholders_of(text), en_placeholders);
        }
    }
    // Two-segment keys such as "cal.day". Moving a key under a group of its own, from "a.b" to
    // "a.c.b", lowers this count by one and raises the next one, while the total above stays the
    // same.
    EXPECT_EQ(two_segments, 281u);
    EXPECT_EQ(three_segments, 376u);
    // States the limit through a key that has exactly that length, 43 characters, instead of a
    // bare number. Any key of the same length would satisfy it; a longer one fails, and so does
    // removing this key when no other is as long.
    EXPECT_EQ(longest, std::string_view("detail.speaker_attribution_boundary_pending").size());
    // 45 messages contain at least one placeholder and together hold 55, so some have several:
    // "record.header_meta" alone has four, date, start, end and n. The two figures are kept apart
    // because adding a second placeholder to a message that already has one changes only the
    // second of them.
    EXPECT_EQ(placeholder_keys, 45u);
    EXPECT_EQ(placeholder_occurrences, 55u);
    // The complete vocabulary, 28 names, written in the sorted order a std::set keeps. A name
    // misspelt in one locale already fails the comparison with en-US; a name misspelt alike in all
    // of them passes that comparison and is caught here. The list also shows that target_lang and
    // tldr_len are not placeholders of this form, which the template test further down builds on.
    EXPECT_EQ(placeholder_names,
              (std::set<std::string>{"build", "current", "date",  "end",      "err",    "format",  "found",
                                     "key",   "live",    "m",     "max",      "month",  "msg",     "n",
                                     "name",  "overlap", "pct",   "provider", "resume", "speaker", "start",
                                     "time",  "title",   "total", "version",  "what",   "winner",  "year"}));
}

// Covers texts whose exact punctuation matters, because they are split into parts or carry their
// own spacing. The first loop holds for all interface locales; the checks after it pin particular
// values, with the English forms set against those of the East Asian locales. A translator may
// change wording elsewhere, but here a comma or a space is part of the meaning.
TEST(I18nCatalogue, ListValuedAndSeparatorTexts) {
    // Reads through catalogue(), as the golden texts below do, whereas the test above parses the
    // table for itself to get at the problems.
    const Catalogue& cat = catalogue();
    for (std::string_view locale : kUiLocaleCodes) {
        SCOPED_TRACE(std::string(locale));
        // The whole week is one message, its days separated by ASCII commas: "月,火,水,木,金,土,日" has
        // six commas and so gives seven parts. A full-width comma typed by habit would not be seen
        // as a separator, and the count below would fall short.
        const std::vector<std::string> days = split(*cat.translate(locale, "cal.weekdays"), ',');
        // An ASSERT, so a wrong number of days ends the whole test, later locales included,
        // instead of going on to examine parts that are not days.
        ASSERT_EQ(days.size(), 7u);
        for (const std::string& day : days) {
            EXPECT_FALSE(day.empty());
            // split does not trim, so "Mo, Tu" would give a second day with a leading blank.
            // Forbidding the space in the parts keeps the message in the form "Mo,Tu".
            EXPECT_EQ(day.find(' '), std::string::npos);
        }
        // Rules for the three East Asian locales in the table, which use full-width punctuation
        // where English uses ASCII. The branch is taken for every interface locale other than
        // en-US, so a further language added to kUiLocaleCodes would have to meet these rules too,
        // or this condition would have to change.
        if (locale != "en-US") {
            // The enumeration comma stands alone, with no space after it; the English counterpart
            // checked below is a comma followed by a space.
            EXPECT_EQ(cat.translate(locale, "detail.speaker_list_separator"), "、");
            // Only the opening bracket is pinned here, so the wording after it may differ by
            // language. It has to be the full-width one, and with nothing before it: the English
            // suffix starts with a space, these must not.
            EXPECT_TRUE(cat.translate(locale, "detail.speaker_attribution_legacy_suffix")->starts_with("（"));
            // Both messages quote a meeting title. In these locales the title stands between
            // corner brackets, as in 「%{title}」, and a straight ASCII quotation mark anywhere in
            // the text fails, which is what a translation copied from the English pattern would
            // bring with it. The key is added to the failure because two keys share one check.
            for (std::string_view key : {"detail.resume_guard_body", "main.delete.confirm_body"}) {
                EXPECT_EQ(cat.translate(locale, key)->find('"'), std::string_view::npos) << key;
            }
        }
    }
    // The first part tells on which day the list starts: Monday, in English and in Japanese. Seven
    // parts in a different order would pass the loop above, so the start is pinned separately. The
    // two Chinese lists, and the Japanese one in full, are compared word for word among the golden
    // texts.
    EXPECT_EQ(split(*cat.translate("en-US", "cal.weekdays"), ',').front(), "Mo");
    EXPECT_EQ(split(*cat.translate("ja-JP", "cal.weekdays"), ',').front(), "月");
    // The trailing space belongs to the text. A parser or an editor that trimmed the ends of a
    // field would leave "," and this comparison would fail.
    EXPECT_EQ(cat.translate("en-US", "detail.speaker_list_separator"), ", ");
    // The same at the other end: the leading space separates the suffix from whatever it is
    // appended to, so it has to survive parsing.
    EXPECT_EQ(cat.translate("en-US", "detail.speaker_attribution_legacy_suffix"), " (legacy display)");
}

// Texts that other parts of the system rely on word for word.
TEST(I18nCatalogue, GoldenTexts) {
    // One expected text. The members are views, which is enough because the rows below are built
    // from string literals, and those live as long as the program. The order of the members is the
    // order of the values in each row, and since all three have the same type, swapping two of
    // them would still compile and only show up as a failed comparison.
    struct Row {
        std::string_view locale;
        std::string_view key;
        // The text exactly as the table stores it, before anything is filled in, so placeholders
        // appear here as %{name} and not as sample values.
        std::string_view text;
    };
    // Changing the wording of a listed text means changing it in the table and here. Not every key
    // has a row for each locale: "cal.day" is pinned in English only, and its translations are
    // held just to the general rules of the first test. Long texts are split into adjacent
    // literals that the compiler joins, so a piece has to end with the space that separates it
    // from the next. A comma between two pieces would give Row a fourth value, which does not
    // compile. "detail.lang_tag_source" is the same character in all four locales, English
    // included.
    const std::vector<Row> rows = {
        {"en-US", "cal.day", "Day"},
        {"en-US", "cal.month", "Month"},
        {"en-US", "cal.month_title", "%{year}-%{month}"},
        {"ja-JP", "cal.month_title", "%{year}年%{month}月"},
        {"zh-CN", "cal.month_title", "%{year}年%{month}月"},
        {"zh-TW", "cal.month_title", "%{year}年%{month}月"},
        {"en-US", "cal.week", "Week"},
        {"ja-JP", "cal.weekdays", "月,火,水,木,金,土,日"},
        {"zh-CN", "cal.weekdays", "一,二,三,四,五,六,日"},
        {"zh-TW", "cal.weekdays", "一,二,三,四,五,六,日"},
        {"en-US", "chat.cite_peer", "Peer %{speaker}"},
        {"en-US", "chat.clear_thread", "Clear chat"},
        {"ja-JP", "chat.clear_thread", "チャットを消去"},
        {"zh-CN", "chat.clear_thread", "清空当前对话"},
        {"zh-TW", "chat.clear_thread", "清空目前對話"},
        {"en-US", "chat.new_thread", "New chat"},
        {"ja-JP", "chat.new_thread", "新規チャット"},
        {"zh-CN", "chat.new_thread", "新建对话"},
        {"zh-TW", "chat.new_thread", "新建對話"},
        {"en-US", "config.sensitivity_balanced", "Balanced"},
        {"en-US", "config.sensitivity_conservative", "Conservative"},
        {"en-US", "config.sensitivity_sensitive", "Sensitive"},
        {"en-US", "detail.confirm_identity_suggestion", "Voice may match %{name} · Confirm link"},
        {"en-US", "detail.empty_hint", "Click \"New meeting\" above to start recording"},
        {"en-US", "detail.empty_title", "No meetings yet"},
        {"en-US", "detail.extract_failed", "Extraction failed: %{err}"},
        {"en-US", "detail.extract_progress.chunk", "Processing segment %{current}/%{total}…"},
        {"ja-JP", "detail.extract_progress.chunk", "分割処理中 %{current}/%{total}…"},
        {"zh-CN", "detail.extract_progress.chunk", "正在分段整理 %{current}/%{total}…"},
        {"en-US", "detail.extract_progress.compact", "Condensing long meeting notes…"},
        {"ja-JP", "detail.extract_progress.compact", "長い会議の要点を整理中…"},
        {"zh-CN", "detail.extract_progress.compact", "正在整理长会议要点…"},
        {"zh-TW", "detail.extract_progress.compact", "正在整理長會議重點…"},
        {"en-US", "detail.extract_progress.direct", "Generating summary…"},
        {"ja-JP", "detail.extract_progress.direct", "要約を生成中…"},
        {"zh-CN", "detail.extract_progress.direct", "正在生成摘要…"},
        {"zh-TW", "detail.extract_progress.direct", "正在產生摘要…"},
        {"en-US", "detail.extract_progress.final", "Generating final summary…"},
        {"ja-JP", "detail.extract_progress.final", "最終要約を生成中…"},
        {"zh-CN", "detail.extract_progress.final", "正在生成最终摘要…"},
        {"zh-TW", "detail.extract_progress.final", "正在產生最終摘要…"},
        {"en-US", "detail.extract_progress.prepare", "Preparing transcript…"},
        {"ja-JP", "detail.extract_progress.prepare", "会話を準備中…"},
        {"zh-CN", "detail.extract_progress.prepare", "正在准备对话…"},
        {"zh-TW", "detail.extract_progress.prepare", "正在準備對話…"},
        {"en-US", "detail.extract_progress.reduce", "Merging summaries %{current}/%{total}…"},
        {"ja-JP", "detail.extract_progress.reduce", "分割要約を統合中 %{current}/%{total}…"},
        {"zh-CN", "detail.extract_progress.reduce", "正在归并分段摘要 %{current}/%{total}…"},
        {"zh-TW", "detail.extract_progress.reduce", "正在合併分段摘要 %{current}/%{total}…"},
        {"en-US", "detail.extract_progress.saving", "Saving summary…"},
        {"ja-JP", "detail.extract_progress.saving", "要約を保存中…"},
        {"zh-CN", "detail.extract_progress.saving", "正在保存摘要…"},
        {"zh-TW", "detail.extract_progress.saving", "正在儲存摘要…"},
        {"en-US", "detail.face_to_face_switch_hint",
         "The mode can't be switched mid-recording; change the engine in Settings before starting."},
        {"en-US", "detail.jump_latest", "Latest"},
        {"en-US", "detail.lang_tag_source", "原"},
        {"ja-JP", "detail.lang_tag_source", "原"},
        {"zh-CN", "detail.lang_tag_source", "原"},
        {"zh-TW", "detail.lang_tag_source", "原"},
        {"en-US", "detail.listening", "Listening to the other party…"},
        {"en-US", "detail.merge_review_evidence", "Rename merge"},
        {"en-US", "detail.merge_review_merged_into", "merged into %{name}"},
        {"ja-JP", "detail.merge_review_merged_into", "%{name} に統合されました"},
        {"zh-CN", "detail.merge_review_merged_into", "已并入 %{name}"},
        {"zh-TW", "detail.merge_review_merged_into", "已併入 %{name}"},
        {"en-US", "detail.presenter_desc",
         "Speak into the mic; the translation plays out the speaker for the room. The mic auto-mutes while the "
         "translation plays — pause between sentences and continue after it finishes."},
        {"en-US", "detail.presenter_switch_hint",
         "The mode can't be switched mid-recording; change the translation language in Settings before starting."},
        {"en-US", "detail.record_engine_hint",
         "豆包 hears zh/en only but more accurately; OpenAI covers every language. Translation targets are "
         "unaffected."},
        {"en-US", "detail.record_translate_sub", "Pick up to two target languages — subtitles only, no voice injected"},
        {"en-US", "detail.resume_guard_body",
         "Only one meeting can record at a time. Resuming \"%{resume}\" will first end and save \"%{live}\"."},
        {"ja-JP", "detail.resume_guard_body",
         "同時に録音できる会議は 1 つです。「%{resume}」を再開すると、先に「%{live}」を終了して保存します。"},
        {"zh-CN", "detail.resume_guard_body", "同时只能录制一个会议。继续「%{resume}」会先结束并保存「%{live}」。"},
        {"zh-TW", "detail.resume_guard_body", "同時只能錄製一個會議。繼續「%{resume}」會先結束並儲存「%{live}」。"},
        {"en-US", "detail.resume_guard_title", "A meeting is already recording"},
        {"en-US", "detail.search_hits", "%{n} matches"},
        {"en-US", "detail.search_hits_capped", "500+ matches"},
        {"en-US", "detail.speaker_attribution_boundary_pending", "Speaker boundary pending"},
        {"ja-JP", "detail.speaker_attribution_boundary_pending", "話者境界を確認中"},
        {"zh-CN", "detail.speaker_attribution_boundary_pending", "说话人边界待确认"},
        {"zh-TW", "detail.speaker_attribution_boundary_pending", "說話人邊界待確認"},
        {"en-US", "detail.speaker_attribution_legacy_suffix", " (legacy display)"},
        {"ja-JP", "detail.speaker_attribution_legacy_suffix", "（旧記録の表示）"},
        {"zh-CN", "detail.speaker_attribution_legacy_suffix", "（旧记录显示）"},
        {"zh-TW", "detail.speaker_attribution_legacy_suffix", "（舊記錄顯示）"},
        {"en-US", "detail.speaker_attribution_legacy_unknown", "Legacy speaker (identity unknown)"},
        {"ja-JP", "detail.speaker_attribution_legacy_unknown", "旧記録の話者（身元不明）"},
        {"zh-CN", "detail.speaker_attribution_legacy_unknown", "旧记录说话人（身份未知）"},
        {"zh-TW", "detail.speaker_attribution_legacy_unknown", "舊記錄說話人（身分未知）"},
        {"en-US", "detail.speaker_attribution_multiple", "Multiple speakers (text not aligned by speaker)"},
        {"ja-JP", "detail.speaker_attribution_multiple", "複数話者（文章は話者別に未対応）"},
        {"zh-CN", "detail.speaker_attribution_multiple", "多人发言（文字未逐人对齐）"},
        {"zh-TW", "detail.speaker_attribution_multiple", "多人發言（文字未逐人對齊）"},
        {"en-US", "detail.speaker_attribution_overlap", "Overlapping speakers (text not aligned by speaker)"},
        {"ja-JP", "detail.speaker_attribution_overlap", "複数話者の重なり（文章は話者別に未対応）"},
        {"zh-CN", "detail.speaker_attribution_overlap", "多人重叠发言（文字未逐人对齐）"},
        {"zh-TW", "detail.speaker_attribution_overlap", "多人重疊發言（文字未逐人對齊）"},
        {"en-US", "detail.speaker_attribution_unresolved", "Speaker pending"},
        {"ja-JP", "detail.speaker_attribution_unresolved", "話者を確認中"},
        {"zh-CN", "detail.speaker_attribution_unresolved", "说话人待确认"},
        {"zh-TW", "detail.speaker_attribution_unresolved", "說話人待確認"},
        {"en-US", "detail.speaker_list_separator", ", "},
        {"ja-JP", "detail.speaker_list_separator", "、"},
        {"zh-CN", "detail.speaker_list_separator", "、"},
        {"zh-TW", "detail.speaker_list_separator", "、"},
        {"en-US", "detail.speaker_review_keep", "Keep"},
        {"en-US", "detail.speaker_review_title", "Speaker check"},
        {"en-US", "detail.speaker_review_undo", "Undo"},
        {"en-US", "detail.summary_first_countdown", "First summary in about %{n}s"},
        {"ja-JP", "detail.summary_first_countdown", "最初の要約まで約 %{n} 秒"},
        {"zh-CN", "detail.summary_first_countdown", "约 %{n} 秒后生成首条摘要"},
        {"zh-TW", "detail.summary_first_countdown", "約 %{n} 秒後生成首條摘要"},
        {"en-US", "detail.summary_history_count", "+%{n} earlier"},
        {"ja-JP", "detail.summary_history_count", "+%{n} 件の履歴"},
        {"zh-CN", "detail.summary_history_count", "+%{n} 条历史"},
        {"zh-TW", "detail.summary_history_count", "+%{n} 條歷史"},
        {"en-US", "detail.talk_share_authoritative_mic", "Mic authoritative track · overlap %{overlap}"},
        {"en-US", "detail.talk_share_authoritative_system", "System authoritative track · overlap %{overlap}"},
        {"en-US", "hud.display_menu", "Display"},
        {"en-US", "hud.font_scale_value_large", "Large"},
        {"en-US", "hud.font_scale_value_std", "Std"},
        {"en-US", "hud.font_scale_value_xlarge", "XL"},
        {"en-US", "hud.idle_countdown", "No audio — auto-ending in %{n}s"},
        {"en-US", "hud.idle_keep", "Keep recording"},
        {"en-US", "hud.priority_value_source", "Source"},
        {"en-US", "hud.priority_value_translation", "Translation"},
        {"en-US", "hud.width_narrow", "Back to half width"},
        {"en-US", "hud.width_wide", "Full screen width"},
        {"en-US", "list.duration_min", "%{n} min"},
        {"en-US", "list.group_earlier", "Earlier"},
        {"en-US", "list.group_last_week", "Last week"},
        {"en-US", "list.group_pinned", "Pinned"},
        {"en-US", "list.group_this_week", "This week"},
        {"en-US", "list.group_today", "Today"},
        {"en-US", "list.group_yesterday", "Yesterday"},
        {"en-US", "list.import_tip", "Import meeting (.halvet session)"},
        {"en-US", "list.menu.export_meeting", "Export meeting"},
        {"en-US", "list.menu.export_script", "Export transcript"},
        {"en-US", "list.menu.script_srt", "SRT subtitles"},
        {"en-US", "list.menu.script_txt", "Plain text"},
        {"en-US", "list.search_hits_total", "%{n} matches"},
        {"ja-JP", "list.search_hits_total", "%{n} 件"},
        {"zh-CN", "list.search_hits_total", "共 %{n} 处"},
        {"zh-TW", "list.search_hits_total", "共 %{n} 處"},
        {"en-US", "list.speakers_count", "%{n} speakers"},
        {"ja-JP", "list.speakers_count", "発言者 %{n} 人"},
        {"zh-CN", "list.speakers_count", "%{n} 个发言人"},
        {"zh-TW", "list.speakers_count", "%{n} 位發言人"},
        {"en-US", "list.speakers_count_one", "1 speaker"},
        {"en-US", "main.audio_dir_fallback_title", "Session"},
        {"ja-JP", "main.audio_dir_fallback_title", "セッション"},
        {"zh-CN", "main.audio_dir_fallback_title", "会话"},
        {"zh-TW", "main.audio_dir_fallback_title", "會話"},
        {"en-US", "main.blocker.doubao_pair",
         "Doubao interpretation only supports the Chinese↔English pair — set the translation language to Chinese or "
         "English in Settings."},
        {"en-US", "main.blocker.manual_credentials", "%{what} isn't configured yet — save it in Settings first."},
        {"ja-JP", "main.blocker.manual_credentials", "%{what}が未設定です — まず設定で保存してください。"},
        {"zh-CN", "main.blocker.manual_credentials", "还没配置%{what} — 请先在设置中保存。"},
        {"zh-TW", "main.blocker.manual_credentials", "尚未設定%{what} — 請先在設定中儲存。"},
        {"en-US", "main.blocker.sorvi_login", "Sign in to Sorvi Lab first, or switch to your own API Key."},
        {"en-US", "main.chat.answer_failed", "Sorry, the answer failed: %{err}"},
        {"ja-JP", "main.chat.answer_failed", "申し訳ありません、回答に失敗しました：%{err}"},
        {"zh-CN", "main.chat.answer_failed", "抱歉，回答失败：%{err}"},
        {"zh-TW", "main.chat.answer_failed", "抱歉，回答失敗：%{err}"},
        {"en-US", "main.chat.new_thread", "New chat"},
        {"ja-JP", "main.chat.new_thread", "新しい会話"},
        {"zh-CN", "main.chat.new_thread", "新对话"},
        {"zh-TW", "main.chat.new_thread", "新對話"},
        {"en-US", "main.chat.no_answer", "(No answer)"},
        {"ja-JP", "main.chat.no_answer", "（回答が得られませんでした）"},
        {"zh-CN", "main.chat.no_answer", "（没有得到回答）"},
        {"zh-TW", "main.chat.no_answer", "（沒有得到回答）"},
        {"en-US", "main.chat.no_api_key", "OpenAI API Key isn't configured — save it in Settings first."},
        {"en-US", "main.chat.no_meetings", "No meetings recorded yet — record one first, then ask me."},
        {"en-US", "main.chat.no_series",
         "No saved meetings share this title yet — record one to ask across the series."},
        {"en-US", "main.chat.no_transcript", "This meeting has no transcript yet."},
        {"en-US", "main.chat.welcome",
         "I've read this meeting's full transcript. Ask me anything — I'll cite the relevant lines."},
        {"ja-JP", "main.chat.welcome",
         "この会議の全文を読みました。詳細を何でも聞いてください。該当箇所を引用してお答えします。"},
        {"zh-CN", "main.chat.welcome", "我已读完这次会议的完整记录。你可以问我任何细节，我会附上对应的原话出处。"},
        {"zh-TW", "main.chat.welcome", "我已讀完這次會議的完整記錄。你可以問我任何細節，我會附上對應的原話出處。"},
        {"en-US", "main.cred.doubao", "Doubao API Key"},
        {"en-US", "main.cred.openai_key", "OpenAI API Key"},
        {"en-US", "main.default_session_title", "New meeting"},
        {"ja-JP", "main.default_session_title", "新しい会議"},
        {"zh-CN", "main.default_session_title", "新会议"},
        {"zh-TW", "main.default_session_title", "新會議"},
        {"en-US", "main.delete.confirm_body",
         "Delete \"%{title}\"? Notes, transcript, audio, and assistant chats will be removed. This cannot be undone."},
        {"ja-JP", "main.delete.confirm_body",
         "「%{title}」を削除しますか？議事録・文字起こし・録音・アシスタント履歴がすべて削除され、元に戻せません。"},
        {"zh-CN", "main.delete.confirm_body", "删除「%{title}」？会议记录、转写、录音和助手对话都会被移除，无法撤销。"},
        {"zh-TW", "main.delete.confirm_body", "刪除「%{title}」？會議記錄、轉寫、錄音和助手對話都會被移除，無法復原。"},
        {"en-US", "main.delete.confirm_cancel", "Cancel"},
        {"en-US", "main.delete.confirm_ok", "Delete"},
        {"en-US", "main.delete.confirm_title", "Delete meeting?"},
        {"en-US", "main.delete.failed", "Delete failed: %{err}"},
        {"en-US", "main.delete.live_blocked_notice", "A recording meeting can't be deleted — end and save it first."},
        {"en-US", "main.delete.live_blocked_title", "Can't delete this meeting"},
        {"en-US", "main.error.audio_setup_failed",
         "Couldn't prepare the local recording files, so the meeting didn't start. Check disk space and try again."},
        {"en-US", "main.error.db_write_failed", "Couldn't write the local database; recording didn't start."},
        {"en-US", "main.error.dismiss", "Got it"},
        {"en-US", "main.error.go_settings", "Settings"},
        {"en-US", "main.error.title", "Something went wrong"},
        {"en-US", "main.extract.empty_result", "Extraction came back empty (model returned nothing usable)"},
        {"ja-JP", "main.extract.empty_result", "抽出結果が空です（モデルから有効な内容なし）"},
        {"zh-CN", "main.extract.empty_result", "提取结果为空（模型未返回有效内容）"},
        {"zh-TW", "main.extract.empty_result", "擷取結果為空（模型未回傳有效內容）"},
        {"en-US", "main.extract.job_interrupted", "Extraction interrupted"},
        {"ja-JP", "main.extract.job_interrupted", "抽出処理が中断されました"},
        {"zh-CN", "main.extract.job_interrupted", "提取任务中断"},
        {"zh-TW", "main.extract.job_interrupted", "擷取任務中斷"},
        {"en-US", "main.extract.no_api_key", "No API Key configured"},
        {"ja-JP", "main.extract.no_api_key", "API Key が未設定"},
        {"zh-CN", "main.extract.no_api_key", "未配置 API Key"},
        {"zh-TW", "main.extract.no_api_key", "尚未設定 API Key"},
        {"en-US", "main.extract.no_content", "No conversation to extract (no finalized turns)"},
        {"ja-JP", "main.extract.no_content", "抽出できる会話がありません（確定した発話なし）"},
        {"zh-CN", "main.extract.no_content", "没有可提取的对话内容（未产生最终话轮）"},
        {"zh-TW", "main.extract.no_content", "沒有可提取的對話內容（未產生最終話輪）"},
        {"en-US", "main.idle_end.body",
         "No audio for a while — this recording will auto-end and save in %{n}s. Speak to keep recording."},
        {"en-US", "main.idle_end.title", "Meeting seems to be over"},
        {"en-US", "main.import.audio_extract_failed", "Audio could not be extracted: %{err}"},
        {"en-US", "main.import_panel_prompt", "Import"},
        {"en-US", "main.login.blocker_title", "Sign-in required"},
        {"en-US", "main.login.required",
         "Not signed in to Sorvi Lab. Signing in is required to record and to use AI summaries."},
        {"en-US", "main.login.sign_in", "Sign in"},
        {"en-US", "main.login.signing_in", "Signing in to Sorvi Lab in your browser…"},
        {"en-US", "main.login.use_own_key", "Use your own API Key"},
        {"en-US", "main.placeholder.search", "Search meetings, #tag, @person"},
        {"en-US", "main.summary.llm_key_missing",
         "Configure the %{provider} API Key in Settings → Models → LLM model."},
        {"ja-JP", "main.summary.llm_key_missing",
         "設定 → モデル → LLM モデル で %{provider} の API Key を設定してください。"},
        {"zh-CN", "main.summary.llm_key_missing", "请在 设置 → 模型 → LLM 模型 配置 %{provider} API Key。"},
        {"zh-TW", "main.summary.llm_key_missing", "請在 設定 → 模型 → LLM 模型 設定 %{provider} API Key。"},
        {"en-US", "main.toast.empty_session_deleted", "Empty session — deleted automatically"},
        {"en-US", "main.toast.export_busy", "Meeting is still recording or processing — export after it finishes"},
        {"en-US", "main.toast.export_failed", "Export failed: %{err}"},
        {"en-US", "main.toast.import_failed", "Import failed: %{err}"},
        {"en-US", "main.toast.import_recording", "Recording in progress — import after it finishes"},
        {"en-US", "main.toast.import_wrong_file", "Please pick a .halvet session file"},
        {"en-US", "main.toast.imported", "Meeting imported"},
        {"en-US", "main.toast.no_files", "This meeting has no files to reveal"},
        {"en-US", "main.warn.api_key_missing",
         "The selected LLM model's API Key isn't configured — AI summaries are unavailable"},
        {"en-US", "main.warn.blackhole_degraded",
         "BlackHole not found: your translated speech won't reach the meeting mic — running subtitles-only. Install in "
         "Settings"},
        {"en-US", "main.warn.blackhole_needed", "BlackHole 2ch is required to inject TTS into the meeting mic"},
        {"en-US", "main.warn.channel_mic", "Talk channel"},
        {"en-US", "main.warn.channel_system", "Peer audio channel"},
        {"en-US", "main.warn.conn_dropped",
         "%{provider} live connection dropped, capture paused — tap Reconnect to resume"},
        {"en-US", "main.warn.face_translate_failed",
         "Translation keeps failing; subtitles show the original text only — check the network and the engine "
         "credentials. It resumes automatically once calls succeed."},
        {"en-US", "main.warn.headphones",
         "Speaker playback: to keep meeting audio from looping back through your mic, your mic is auto-muted while the "
         "other side talks (and while translation plays) — you can't cut in until they pause. Put on headphones to "
         "restore two-way conversation"},
        {"en-US", "main.warn.mic_volume_low",
         "Mic input volume is low (%{pct}%) — raise the input volume in your system's sound settings for better "
         "recognition"},
        {"en-US", "main.warn.presenter_headphones",
         "Headphone output: the translation plays into your headphones only — the room can't hear it. Switch the "
         "system output to a speaker"},
        {"en-US", "menu.about", "About Halvet"},
        {"en-US", "menu.appearance", "Appearance"},
        {"en-US", "menu.appearance_dark", "Dark"},
        {"en-US", "menu.appearance_light", "Light"},
        {"en-US", "menu.appearance_system", "Follow System"},
        {"en-US", "menu.close_window", "Close Window"},
        {"en-US", "menu.copy", "Copy"},
        {"en-US", "menu.cut", "Cut"},
        {"en-US", "menu.edit", "Edit"},
        {"en-US", "menu.end_recording", "End & Save"},
        {"en-US", "menu.export", "Export Meeting…"},
        {"en-US", "menu.file", "File"},
        {"ja-JP", "menu.file", "ファイル"},
        {"en-US", "menu.help", "Help"},
        {"en-US", "menu.hide", "Hide Halvet"},
        {"en-US", "menu.hide_others", "Hide Others"},
        {"en-US", "menu.import", "Import Meeting…"},
        {"en-US", "menu.minimize", "Minimize"},
        {"en-US", "menu.new_face_to_face", "New Face-to-Face Meeting"},
        {"en-US", "menu.new_presenter", "New Presenter Meeting"},
        {"en-US", "menu.new_record_only", "New Record-Only Meeting"},
        {"en-US", "menu.new_simultaneous", "New Interpretation Meeting"},
        {"en-US", "menu.open_logs", "Open Log Folder"},
        {"en-US", "menu.paste", "Paste"},
        {"en-US", "menu.pause_resume", "Pause / Resume"},
        {"en-US", "menu.quit", "Quit Halvet"},
        {"en-US", "menu.recording", "Recording"},
        {"en-US", "menu.redo", "Redo"},
        {"en-US", "menu.replay_tour", "Replay Guided Tour"},
        {"en-US", "menu.select_all", "Select All"},
        {"en-US", "menu.services", "Services"},
        {"en-US", "menu.settings", "Settings…"},
        {"en-US", "menu.show_all", "Show All"},
        {"en-US", "menu.start_recording", "Start Recording"},
        {"en-US", "menu.undo", "Undo"},
        {"en-US", "menu.view", "View"},
        {"en-US", "menu.view_assistant", "Voice Assistant"},
        {"en-US", "menu.view_list", "Meeting List"},
        {"en-US", "menu.window", "Window"},
        {"en-US", "menu.zoom", "Zoom"},
        {"en-US", "rail.all_meetings", "All"},
        {"en-US", "rail.calendar", "Calendar"},
        {"en-US", "rail.favorite", "Starred"},
        {"en-US", "rail.has_action", "To-dos"},
        {"en-US", "rail.pinned", "Pinned"},
        {"en-US", "rail.settings", "Settings"},
        {"en-US", "rail.untagged", "Untagged"},
        {"en-US", "record.back_10s_tip", "Back 10s"},
        {"ja-JP", "record.back_10s_tip", "10 秒戻る"},
        {"zh-CN", "record.back_10s_tip", "后退 10 秒"},
        {"zh-TW", "record.back_10s_tip", "後退 10 秒"},
        {"en-US", "record.beats_count", "%{n} items"},
        {"en-US", "record.header_meta", "%{date} · %{start} — %{end} · %{n} segments"},
        {"en-US", "record.mode_mine", "Voiced"},
        {"en-US", "record.mode_mix", "Mix"},
        {"en-US", "record.mode_peer", "Source"},
        {"en-US", "session_io.bundle_corrupt_no_session", "Session bundle is corrupt (missing session.json)"},
        {"en-US", "session_io.not_session_bundle_format", "Not a Halvet session bundle (format: %{format})"},
        {"en-US", "session_io.not_session_bundle_no_manifest", "Not a Halvet session bundle (missing manifest.json)"},
        {"en-US", "session_io.version_too_new",
         "Session bundle version too new (v%{found}, this build supports up to v%{max}) — please update Halvet to "
         "import"},
        {"en-US", "settings.audio.default_mode_desc",
         "Simultaneous interpretation is half-duplex push-to-talk and injects translated voice into the meeting; "
         "record-only keeps the mic passively capturing both sides with no injection. For auto-recorded meetings, "
         "record-only is recommended."},
        {"en-US", "settings.audio.diarizer_engine_campplus", "CAM++ (Chinese voiceprint)"},
        {"en-US", "settings.audio.diarizer_engine_desc",
         "CAM++ pairs a Chinese-trained voiceprint model with global re-clustering that retroactively corrects early "
         "mislabels — more accurate for multi-speaker Chinese meetings (default). FluidAudio is the legacy engine "
         "(English voiceprints). Takes effect next session. Note the two engines' voiceprint libraries are separate; "
         "stored voiceprints must be re-registered under the new engine."},
        {"en-US", "settings.audio.diarizer_engine_fluidaudio", "FluidAudio (legacy)"},
        {"en-US", "settings.audio.input_auto", "Automatic (recommended)"},
        {"en-US", "settings.audio.input_default_tag", "system default"},
        {"en-US", "settings.audio.input_device_desc",
         "Auto (default) follows the microphone currently selected in your system settings, including a Bluetooth "
         "headset (audio drops to HFP, but every meeting app does the same with a headset, so it's an acceptable "
         "trade). To pin a specific mic regardless of the system default, pick it here. A change takes effect the next "
         "time a meeting starts."},
        {"en-US", "settings.audio.mode_face_to_face", "Face-to-face"},
        {"en-US", "settings.audio.mode_record_only", "Record only"},
        {"en-US", "settings.audio.mode_translate", "Simultaneous interpretation"},
        {"en-US", "settings.audio.routing_self", "Just me (this computer)"},
        {"en-US", "settings.audio.routing_translate_only", "Translation only (to meeting)"},
        {"en-US", "settings.audio.routing_voice_over", "Voice + translation (to meeting)"},
        {"en-US", "settings.audio.silence_1000", "1.0 s"},
        {"en-US", "settings.audio.silence_1500", "1.5 s"},
        {"en-US", "settings.audio.silence_2000", "2.0 s"},
        {"en-US", "settings.audio.silence_desc",
         "A speech pause longer than this counts as the end of a sentence. Shorter means faster subtitles but choppier "
         "long sentences; longer means cleaner breaks but slightly delayed subtitles. Adjustable anytime during a "
         "meeting."},
        {"en-US", "settings.audio.speaker_sensitivity_desc",
         "How aggressively to tell speakers apart. With few people (1–3), pick Conservative to avoid splitting one "
         "person into several; for many people taking turns, pick Sensitive; Balanced suits most meetings. Changes "
         "apply within seconds during a meeting."},
        {"en-US", "settings.audio.tts_amp_desc",
         "Volume of the spoken translation. Bump it up a notch if it sounds quiet; too high may distort. Takes effect "
         "instantly during a meeting."},
        {"en-US", "settings.blackhole.card_title", "BlackHole 2ch"},
        {"en-US", "settings.blackhole.uninstall_note", "Only remove it when no other app relies on it."},
        {"en-US", "settings.credentials.idle_empty_llm",
         "Enter a key to enable summaries, TL;DR and the assistant. Stored only on this computer."},
        {"en-US", "settings.credentials.idle_empty_voice",
         "Enter a key to enable translation. Stored only on this computer."},
        {"en-US", "settings.doubao.api_key_placeholder", "API Key (UUID)"},
        {"en-US", "settings.doubao.blurb",
         "How to get it: Volcengine console → Speech → enable both “Simultaneous Interpretation” and “Streaming ASR "
         "(large-model)” under Service List → create an app and attach both services → copy the API Key (new-console "
         "auth, a UUID — not the App ID / Access Token under App Management). One key serves both simultaneous and "
         "record-only."},
        {"en-US", "settings.doubao.blurb_overseas",
         "How to get it: BytePlus console → Voice Technology → enable both “Simultaneous Interpretation” and "
         "“Streaming ASR” → create an app and attach both → copy the API Key (a UUID). The region is stored with the "
         "key — a key is only valid in its own region."},
        {"en-US", "settings.doubao.card_title", "Doubao Speech 2.0"},
        {"en-US", "settings.doubao.err_no_grant",
         "This API Key's app hasn't enabled the required speech service (simultaneous interpretation / streaming ASR) "
         "— enable it in the Volcengine console and retry."},
        {"en-US", "settings.doubao.err_rejected", "Volcengine rejected the credentials: %{msg}"},
        {"en-US", "settings.doubao.region_cn", "China (Volcengine)"},
        {"en-US", "settings.doubao.region_overseas", "Overseas (BytePlus)"},
        {"en-US", "settings.extension.enable_desc",
         "When on, Halvet listens on a loopback port (127.0.0.1) for the extension's start/stop commands. Off by "
         "default. Toggling it takes effect after restarting Halvet."},
        {"en-US", "settings.extension.install_desc",
         "No browser extension ships with this build of Halvet. Once you have the extension's folder, open "
         "chrome://extensions in Chrome, turn on Developer mode (top-right), click \"Load unpacked\", and select that "
         "folder."},
        {"en-US", "settings.extension.mcp_desc",
         "Let Claude & other agents search/read your local meetings (same endpoint & token)"},
        {"en-US", "settings.extension.pairing_desc",
         "Copy the token below into the browser extension's options page; the extension uses it to reach the endpoint "
         "shown. Keep it private."},
        {"en-US", "settings.extension.safari_desc",
         "The Safari extension ships inside Halvet. Click \"Open Safari settings\" and enable Halvet in Safari's "
         "Extensions pane; it matches the Chrome extension feature-for-feature."},
        {"en-US", "settings.feedback.test_ok", "Connection OK — the key works."},
        {"en-US", "settings.general.color_theme_desc",
         "The interface color style, auto-adapting to light and dark mode."},
        {"en-US", "settings.general.density_comfy", "Comfy"},
        {"en-US", "settings.general.density_compact", "Compact"},
        {"en-US", "settings.general.density_desc", "How tight or loose the subtitle line spacing is."},
        {"en-US", "settings.general.density_regular", "Regular"},
        {"en-US", "settings.general.hud_enabled", "Recording caption overlay"},
        {"en-US", "settings.general.hud_enabled_desc",
         "While recording with the main window out of sight (minimized, covered, screen-sharing), pop up an "
         "always-on-top caption overlay. Turn off to record quietly in the background — handy when you don't want it "
         "seen on a shared screen."},
        {"en-US", "settings.general.my_language_desc",
         "Used for the interface, subtitles, and AI output; the other side's speech is translated into it for you. "
         "Follows the system by default."},
        {"en-US", "settings.general.peer_language_desc_doubao",
         "The language the other side speaks; your speech is translated into it for them. The current engine (Doubao) "
         "only supports Chinese and English — to use other languages, switch to OpenAI under Model."},
        {"en-US", "settings.general.reset_tour_desc",
         "Show the first-run interface tour again and restore the \"Welcome to Halvet\" sample meeting."},
        {"en-US", "settings.general.theme_desc", "Follow the system, or lock to light / dark."},
        {"en-US", "settings.general.title_font_desc", "Use a sans-serif or serif font for session titles."},
        {"en-US", "settings.group.extension_desc",
         "A companion browser extension can auto-start recording when you join a web meeting (e.g. Google Meet) and "
         "stop when you close the tab or leave."},
        {"en-US", "settings.group.llm_desc",
         "The text model behind summaries, TL;DR and the voice assistant. If its API Key is missing those features ask "
         "for setup — meetings and subtitles are unaffected."},
        {"en-US", "settings.group.mode_desc",
         "Which mode new meetings — including the browser extension's auto-start — use by default."},
        {"en-US", "settings.llm.openai_shared", "Shares the same OpenAI API Key as the translation engine."},
        {"en-US", "settings.llm.provider_desc_deepseek", "Uses DeepSeek's deepseek-v4-flash model."},
        {"en-US", "settings.llm.provider_desc_openai", "Uses OpenAI's gpt-5.6-luna model."},
        {"en-US", "settings.model.access_mode_desc",
         "Sign in to Sorvi Lab to use cloud voice and text models — or switch to your own API Key."},
        {"en-US", "settings.model.access_mode_desc_byo",
         "The voice engine runs on the API Key saved below — the active engine decides which one. No Sorvi Lab sign-in "
         "needed."},
        {"en-US", "settings.model.engine_desc",
         "Takes effect at your next meeting. Doubao is more stable on mainland networks and can mimic your voice, but "
         "only supports Chinese ⇄ English for now. AI summary & chat run on a separate model that this setting doesn't "
         "affect."},
        {"en-US", "settings.model.engine_doubao", "Doubao Simultaneous 2.0"},
        {"en-US", "settings.model.engine_openai", "OpenAI Realtime"},
        {"en-US", "settings.model.engine_probe_failed", "Network check: neither engine is reachable right now."},
        {"en-US", "settings.model.engine_probe_name_doubao", "Doubao"},
        {"en-US", "settings.model.engine_probe_name_openai", "OpenAI"},
        {"en-US", "settings.model.engine_probe_prefix", "Network check: "},
        {"ja-JP", "settings.model.engine_probe_prefix", "ネットワーク実測："},
        {"zh-CN", "settings.model.engine_probe_prefix", "网络实测："},
        {"zh-TW", "settings.model.engine_probe_prefix", "網路實測："},
        {"en-US", "settings.model.engine_probe_recommend", " — %{winner} is recommended on this network."},
        {"ja-JP", "settings.model.engine_probe_recommend", "。この回線では%{winner}がおすすめです。"},
        {"zh-CN", "settings.model.engine_probe_recommend", "，当前网络建议用%{winner}。"},
        {"zh-TW", "settings.model.engine_probe_recommend", "，目前網路建議用%{winner}。"},
        {"en-US", "settings.model.engine_probe_timeout", "timeout"},
        {"ja-JP", "settings.model.engine_probe_timeout", "タイムアウト"},
        {"zh-CN", "settings.model.engine_probe_timeout", "超时"},
        {"zh-TW", "settings.model.engine_probe_timeout", "逾時"},
        {"en-US", "settings.privacy.analytics_desc",
         "Helps us understand active users, usage time, and popular features. Only event names and coarse parameters "
         "(e.g. meeting mode, export format) are reported — never meeting content, titles, or names; the identifier is "
         "a random install ID unrelated to any account."},
        {"en-US", "settings.startup.launch_at_login_desc",
         "Start Halvet automatically after you log in to your desktop. Halvet adds itself to your desktop's autostart "
         "entries (~/.config/autostart)."},
        {"en-US", "settings.tldr.add", "+ Add prompt"},
        {"ja-JP", "settings.tldr.add", "+ プロンプトを追加"},
        {"zh-CN", "settings.tldr.add", "+ 添加配置"},
        {"zh-TW", "settings.tldr.add", "+ 新增設定"},
        {"en-US", "settings.tldr.cancel", "Cancel"},
        {"en-US", "settings.tldr.default_name", "Default"},
        {"ja-JP", "settings.tldr.default_name", "既定"},
        {"zh-CN", "settings.tldr.default_name", "默认"},
        {"zh-TW", "settings.tldr.default_name", "預設"},
        {"en-US", "settings.tldr.interview_name", "Interview summary"},
        {"ja-JP", "settings.tldr.interview_name", "面接サマリー"},
        {"zh-CN", "settings.tldr.interview_name", "面试总结"},
        {"zh-TW", "settings.tldr.interview_name", "面試總結"},
        {"en-US", "settings.tldr.new_name", "New prompt"},
        {"en-US", "settings.update.available", "New version %{version} (build %{build}) available"},
        {"ja-JP", "settings.update.available", "新バージョン %{version} (build %{build}) が利用可能"},
        {"zh-CN", "settings.update.available", "发现新版本 %{version} (build %{build})"},
        {"zh-TW", "settings.update.available", "發現新版本 %{version} (build %{build})"},
        {"en-US", "settings.update.dev", "Dev build — auto-update unavailable"},
        {"en-US", "settings.update.downloading_pct", "Downloading update %{pct}%"},
        {"en-US", "settings.update.failed", "Update failed: %{err}"},
        {"en-US", "settings.update.ready", "Update ready — restart to finish"},
        {"en-US", "settings.update.show_changelog_desc", "Pop up what's new on the first launch after an update."},
        {"en-US", "settings.voiceprint.clear_all", "Clear all"},
        {"en-US", "settings.voiceprint.count", "%{n} voiceprint(s)"},
        {"ja-JP", "settings.voiceprint.count", "声紋 %{n} 件"},
        {"zh-CN", "settings.voiceprint.count", "%{n} 条声纹"},
        {"zh-TW", "settings.voiceprint.count", "%{n} 條聲紋"},
        {"en-US", "settings.voiceprint.delete", "Remove"},
        {"en-US", "settings.voiceprint.empty",
         "No one remembered yet. Name a speaker during a meeting to remember them."},
        {"en-US", "settings.voiceprint.remember_desc",
         "After you name a speaker, remember their voiceprint to recognize them next time. Voiceprints are biometric "
         "data, stored only on this computer and never uploaded."},
        {"en-US", "settings.voiceprint.rename", "Rename"},
        {"en-US", "speaker.default_name", "Speaker %{key}"},
        {"ja-JP", "speaker.default_name", "話者 %{key}"},
        {"zh-CN", "speaker.default_name", "发言人 %{key}"},
        {"zh-TW", "speaker.default_name", "發言人 %{key}"},
        {"en-US", "speaker.onsite_name", "On-site %{key}"},
        {"zh-CN", "speaker.onsite_name", "现场 %{key}"},
        {"en-US", "speaker.self", "Me"},
        {"en-US", "toolbar.new_meeting_pick_mode", "· Pick a mode"},
        {"ja-JP", "toolbar.new_meeting_pick_mode", "· モードを選択"},
        {"zh-CN", "toolbar.new_meeting_pick_mode", "· 选择模式"},
        {"zh-TW", "toolbar.new_meeting_pick_mode", "· 選擇模式"},
        {"en-US", "toolbar.new_meeting_tip", "New meeting · Ctrl+N"},
        {"en-US", "toolbar.paused_timer", "Paused · %{time}"},
        {"en-US", "toolbar.presenter_talk_lost", "Speech right now is NOT captured"},
        {"en-US", "toolbar.reconnecting", "Reconnecting (%{n})"},
        {"en-US", "toolbar.recovering", "Recovering (%{n})"},
        {"en-US", "toolbar.update_downloading_pct", "Downloading %{pct}%"},
        {"en-US", "toolbar.warn_dismiss", "Dismiss"},
        {"en-US", "toolbar.warn_go_settings", "Settings"},
        {"en-US", "toolbar.warn_reconnect", "Reconnect"},
        {"en-US", "tour.api_key.doubao_api_key_placeholder", "Doubao API Key (UUID)"},
        {"en-US", "tour.api_key.empty", "Fill in the credentials first"},
        {"en-US", "tour.api_key.llm_missing_hint",
         "Note: AI summaries & the assistant have no LLM key yet. Add a DeepSeek API Key below to enable them."},
        {"en-US", "tour.engine.body",
         "Translation latency mostly depends on which engine is closer to your network. Below are live measurements — "
         "the faster one was auto-picked on first launch; click a card to switch (takes effect next meeting), or "
         "change it later under Settings → Model."},
        {"en-US", "tour.play_demo.title", "Play it through (~2 minutes)"},
        {"en-US", "tour.progress", "%{n} / %{m}"},
        {"en-US", "tour.welcome.failed",
         "The sample meeting could not be prepared. Retry, or continue the tour without it."},
        {"en-US", "tour.welcome.sorvi_login_required", "Sign in before using Sorvi Lab Cloud"},
        {"en-US", "tour.welcome.timeout",
         "Preparing the sample meeting timed out. Retry, or continue the tour without it."},
        {"en-US", "tour.welcome.title", "Welcome to Halvet"},
    };
    const Catalogue& cat = catalogue();
    // Uses EXPECT, so the loop goes through all rows and one run reports every text that differs,
    // not just the first. That helps when a batch of wordings is changed at once.
    for (const Row& row : rows) {
        // The optional result is compared directly, without being dereferenced first. A key or
        // locale that is absent gives an empty result, which equals no text, so a missing message
        // fails like a wrong one instead of ending the run. The locale and key are added because
        // the failure would otherwise show only the two texts.
        EXPECT_EQ(cat.translate(row.locale, row.key), row.text) << row.locale << " " << row.key;
    }
}

// Looks at the two kinds of marker a message can contain. %{name} is a placeholder that gets
// filled, while {name} without the percent sign is ordinary text to fill_placeholders and has to
// reach the reader unchanged. The settings description needs the second kind, as it mentions the
// markers by name; the microphone warning needs the first, with a literal percent sign right
// behind it. Each interface locale is checked, since a translation could turn one kind into the
// other.
TEST(I18nCatalogue, TemplatesThatKeepTheirMarkers) {
    for (std::string_view locale : kUiLocaleCodes) {
        SCOPED_TRACE(std::string(locale));
        const std::string_view tldr = *try_translate(locale, "settings.group.tldr_desc");
        // Values for exactly these two names are offered on purpose. If the text used
        // %{target_lang}, or if filling also replaced bare braces, the marker would turn into X
        // and the searches below would find nothing. With an empty list of values, a marker that
        // survives would prove much less.
        const std::vector<PlaceholderValue> values = {{"target_lang", "X"}, {"tldr_len", "Y"}};
        const std::string filled = fill_placeholders(tldr, values);
        // The braces are part of what is searched for; finding the bare name would not show that
        // the marker is still written in the form a reader has to type. The next check does the
        // same for the other marker.
        EXPECT_NE(filled.find("{target_lang}"), std::string::npos);
        EXPECT_NE(filled.find("{tldr_len}"), std::string::npos);
        // It also tells where the presets after the first one are offered, by the menu's own name.
        EXPECT_NE(tldr.find(*try_translate(locale, "detail.reextract")), std::string::npos) << tldr;
        // The message has "%{pct}%", a placeholder followed directly by a real percent sign. With
        // 40 filled in it has to read "40%": the first percent sign goes with the placeholder, the
        // last one stays. Searching for the joined result checks both at once, and leaves each
        // language free to word the rest of the sentence.
        const std::vector<PlaceholderValue> pct = {{"pct", "40"}};
        EXPECT_NE(fill_placeholders(*try_translate(locale, "main.warn.mic_volume_low"), pct).find("40%"),
                  std::string::npos);
    }
}

// Small tables made by hand show what the parser does with input the built-in table must not
// contain. A bad line is reported and skipped, and the lines after it are still read, so one run
// names every problem. The lookups then confirm which messages were loaded, and that a table
// without a header line is a problem of its own.
TEST(I18nCatalogue, ParserReportsMalformedLines) {
    // In order: a comment, an empty line, the header with two locales, a good message, one with a
    // field too few, a key used before, and a good message that ends in a carriage return, as in a
    // file with Windows line endings. The order matters because the expected reports name
    // positions, and the good line comes last to show that parsing continues after the errors.
    const std::vector<std::string_view> lines = {
        "# comment", "", "key\ten-US\tja-JP", "a.b\tA\tエー", "a.c\tonly one", "a.b\tA2\tエー2", "a.d\tD\tディー\r",
    };
    // The parser takes lines that are already separated, so the test needs no file; the built-in
    // table is handed over in the same way in the first test.
    const ParsedCatalogue parsed = parse_message_table(lines);
    // Positions start at 1 and count every line, comments and empty ones too: "a.c" is the third
    // line after the comment, the blank and the header, plus the good message before it, which
    // makes 5. The header sets the expected number of fields, here the key and two locales, so 3.
    // The comment and the empty line are not problems, and the reports come in the order of the
    // lines.
    EXPECT_EQ(parsed.problems, (std::vector<std::string>{"line 5: 2 fields, expected 3", "line 6: duplicate key a.b"}));
    // The line ends in a carriage return, which must not become part of the last column's text.
    // Were it kept, every message of the last locale in such a file would carry an invisible
    // character. The result also shows that a message after two bad lines is loaded.
    EXPECT_EQ(parsed.catalogue.translate("ja-JP", "a.d"), "ディー");
    // The short line is dropped as a whole: although it does have a field in the en-US position,
    // that text is not kept. Otherwise a key could exist in one locale and be missing in another,
    // which the key comparison in the first test rules out.
    EXPECT_EQ(parsed.catalogue.translate("en-US", "a.c"), std::nullopt);
    // The locale has to be given exactly as the header writes it. "en" is not taken as a short
    // form of "en-US", so choosing a close match for such a code is not something this lookup
    // does.
    EXPECT_EQ(parsed.catalogue.translate("en", "a.b"), std::nullopt);

    // The only line looks like a message, but no header came before it, so the parser cannot know
    // which locale the second field belongs to.
    const std::vector<std::string_view> no_header = {"a.b\tA"};
    // Only the number of reports is checked, so their wording may change. It has to be exactly
    // one: the missing header is neither passed over in silence nor reported a second time for the
    // line itself.
    EXPECT_EQ(parse_message_table(no_header).problems.size(), 1u);
}

}  // namespace
}  // namespace halvet::i18n
