/*
 * Builds the instructions and input texts of the summary requests from fixed Chinese templates.
 * The templates are fmt format strings filled by position, so the braces of their JSON samples are
 * doubled. The TL;DR presets are plain text with named placeholders, which are replaced before the
 * preset goes into the products template as an argument. The output-language name also decides
 * whether lengths are given in words or characters. The beat template refers to the parts of its
 * input by the words of their headings, so the two have to change together.
 */
#include "app/core/summaries/prompts.h"

#include "app/core/i18n/i18n.h"
#include "base/text.h"

#include <fmt/format.h>

namespace halvet::summaries {

namespace {

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. `from` must not be empty: an empty pattern matches at every position and the
// loop would not end.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    return fmt::format("{}", fmt::join(items, separator));
}

// English answers are measured in words, the others in characters.
bool is_english(std::string_view lang) {
    // Compares with the exact name that output_lang_name gives for English. Any other spelling,
    // "English" for instance, is measured in characters.
    return lang == output_lang_name(i18n::UiLocale::EnUs);
}

// ---- TL;DR presets

constexpr std::string_view kMeetingReviewTldr =
    "数组，4~6 条，专为会议复盘提炼，按维度概括（有则写、无需凑数）：\n"
    "会议主题与背景、核心议题与讨论焦点、各方主要观点与立场、\n"
    "分歧与争议点、达成的共识与决议、待办事项与责任分工、\n"
    "遗留问题或风险点、后续计划与关键时间节点。\n"
    "每条以「维度：」开头（维度名加全角冒号），用一句话给出结论并附简要依据。\n"
    "说话人标签仅供参考，可能有误；观点归属以内容与上下文为准，无法确定归属的观点只概括内容、不要点名。\n"
    "保持客观，只依据本次会议中实际出现的内容，\n"
    "不臆测、不夸大、不编造。\n"
    "用{target_lang}书写，每条约 30–50 字。";

// "{target_lang}" keeps single braces because this text is never a format string itself;
// replace_all fills it. The length is written out here, so "{tldr_len}" has no part in this
// preset.
constexpr std::string_view kInterviewReviewTldr =
    "数组，4~6 条，专为面试复盘提炼，按维度概括（有则写、无需凑数）："
    "候选人背景与求职意向、核心能力与亮点、项目/经历的深度与可信度、关键问题的回答质量与思维方式、"
    "沟通表达与软素质、明显短板或风险点、需进一步核实的疑点、初步推荐结论及理由。"
    "每条以「维度：」开头（维度名加全角冒号），用一句话给出结论并附简要依据；保持客观，只依据本次对话内容，"
    "不臆测、不编造。用{target_lang}书写，每条约 30–50 字。";

// Reaches the model only through a TL;DR instruction that contains "{tldr_len}"; neither built-in
// preset does.
constexpr std::string_view kTldrLenWords = "每条不超过约 14 个词、务必精炼克制";
constexpr std::string_view kTldrLenChars = "每条不超过约 36 个字";
// Takes the place of the tag list inside the square brackets of the products template, so the
// model is told what an empty library means for "existing" instead of seeing empty brackets.
constexpr std::string_view kNoTags = "（用户暂无已有标签，全部作为新标签提出，existing 均为 false）";

// ---- Products template: preamble, language, language, TL;DR text, tag text

constexpr std::string_view kProductsTemplate =
    "你是一名资深会议纪要助手。{}"
    "每行对话格式通常为「[时间] 说话人标签: 原文 → 译文」（纯录音会议没有译文，一行只有原文）；"
    "「我」是软件使用者本人；行首时间是距会议开始的时间。\n"
    "请提炼这场对话的结构化产物，**只输出一个 JSON 对象**，不要代码块，不要任何其他文字；"
    "所有自然语言字段用{}书写。字段如下：\n"
    "- \"title\": 一个不超过 14 字的{}名词性短标题（精修工作标题，无标点引号）。\n"
    "- \"tldr\": {}\n"
    "- \"tags\": 数组，3~6 个主题标签（不含 # 号，简短名词）。\n"
    "- \"tag_matches\": 与 tags 一一对应的数组，元素 {{\"name\":\"标签名\",\"existing\":boolean,\"confidence\":0~1}}。"
    "用户已有标签库为：[{}]。若某主题在语义上命中库中标签，name 必须**原样照抄**该标签（不含 #），existing 为 true，"
    "confidence 表示匹配强度；否则作为新标签，existing 为 false，confidence 表示该标签对本次对话的核心程度。\n"
    "- \"next_steps\": 数组，2~4 条结合 action 与决策的下一步建议。\n"
    "- \"chapters\": 数组，按话题边界切分，元素 {{\"title\":\"章节名\",\"from_sec\":起始秒}}。\n"
    "- \"actions\": "
    "数组，只列**「我」需要执行的待办事项**（不是所有人的任务清单）：站在「我」的视角，主要看「我」的发言"
    "及其上下文；只有「我」认领的（如「我来跟进…」「这块我负责」）、回应请求时承诺的、或对方明确指派给「我」的才算；"
    "纯属他人的任务和无人认领的模糊想法不要列入。元素 "
    "{{\"text\":\"待办\",\"who\":\"负责人(默认 "
    "我；仅当确为他人认领的关键事项才写其说话人标签)\",\"due\":\"时限(没有就空串)\"}}。\n"
    "- \"decisions\": 数组，元素 {{\"text\":\"决定\",\"who\":\"做出者\"}}。\n"
    "- \"quotes\": 数组，关键引语，元素 "
    "{{\"speaker\":\"说话人标签\",\"sec\":秒,\"source\":\"原文\",\"target\":\"译文\",\"key\":是否最关键}}。\n"
    "- \"entities\": 对象 {{\"people\":[],\"orgs\":[],\"places\":[],\"numbers\":[]}}，抽取人名/机构/地点/关键数字。\n"
    "无法判断的字段给空数组或空串，不要编造。";

// ---- Chunked extraction

constexpr std::string_view kChunkTemplate =
    "你是一名会议纪要助手。下面给你一场长会议中的一个连续分段。请只基于这个分段提取中间摘要，**只输出一个 JSON "
    "对象**，自然语言字段用{}。字段：\"range\" 字符串；\"gist\" 最多 5 条要点；\"tags\" 最多 6 个主题标签；\"actions\" "
    "数组，聚焦**「我」（软件使用者本人）需要执行的待办**——依据「我」的发言及上下文（我认领的、我承诺的、指派给我的）"
    "判断，他人的任务勿混入；元素 {{\"text\":\"待办\",\"who\":\"负责人(默认 "
    "我；他人认领写其说话人标签)\",\"due\":\"时限\"}}；"
    "\"decisions\" 数组，元素 {{\"text\":\"决定\",\"who\":\"做出者\"}}；\"quotes\" 最多 4 条关键引语，元素 "
    "{{\"speaker\":\"说话人标签\",\"sec\":秒,\"source\":\"原文\",\"target\":\"译文\",\"key\":bool}}；\"entities\" 对象 "
    "{{\"people\":[],\"orgs\":[],\"places\":[],\"numbers\":[]}}。不要补全分段外的信息，不要编造。";

// Asks for the same seven fields as the chunk template, so a reduced digest has the shape of the
// digests it replaces.
constexpr std::string_view kReduceTemplate =
    "你是一名会议纪要助手。下面给你同一场长会议的若干分段摘要 JSON。请把它们去重、合并、压缩成更高层的一段摘要 "
    "JSON，**只输出一个 JSON 对象**，自然语言字段用{}。输出字段仍为：\"range\", \"gist\", \"tags\", \"actions\", "
    "\"decisions\", \"quotes\", \"entities\"。保留跨分段反复出现或对最终结论有价值的信息，删除重复和局部噪声。";

// ---- Beats: marker paragraph, time-share paragraph, language, length rule, two-names line

constexpr std::string_view kBeatTemplate =
    "你是一名同传速记员。每行格式为「[seq] 说话人标签: 原文 → 译文」（纯录音模式没有译文，只有原文）；seq "
    "是该段的序号；"
    "「我」是软件使用者本人。说话人标签后的「〔…〕」是系统标注，不是发言内容；「本段仅一人发言」表示整段经声学确认只有"
    "一人"
    "在说。{}\n{}"
    "输入可能包含「当前段落摘要」「前文参考」「本轮新增」三部分；前文参考只用于理解对话（回应、指代）和辨认说话人，"
    "绝不写进摘要。请判断【本轮新增】是否延续【当前段落摘要】的话题，并只输出一个 JSON "
    "对象（不要代码块，不要其他文字），"
    "包含以下 5 个字段：\n"
    "1. \"same_topic\": boolean，本轮新增是否延续当前段落摘要的话题；没有当前段落摘要时一律为 false。\n"
    "2. \"gist\": 一句{}（{}）摘要：same_topic 为 true "
    "时，把当前段落摘要扩写成一句涵盖该话题至今要点（含本轮新增）的话；"
    "为 false 时只概括本轮新增的关键结论、决定或转折；可用破折号补充一个细节。\n"
    "3. \"speakers\": 数组，元素 {{\"label\":\"标签\",\"name\":\"姓名\",\"evidence\":\"原文片段\"}}。只给「我」以外、"
    "在本轮新增中自始至终是同一个人、且能从内容（含上下文）有把握判断出姓名或称呼的标签。姓名保持说出时的语言。evidence"
    " "
    "从上文逐字照抄（不改写、不翻译），是暴露姓名的那段原文；姓名来自整体上下文时给空串。若姓名线索在该标签先前若干段发"
    "言"
    "之后才出现（该标签混入了多人），整个标签都不得命名，应改用拆分。不确定的姓名不要给；「我」永远不命名。在 splits "
    "里拆分的标签不要再在 speakers 里命名。label 就是说话人标签本身（如「A」「发言人 "
    "B」「金梅」），绝不带「〔…〕」标注。"
    "{}\n"
    "4. \"splits\": 数组，元素 {{\"label\":\"标签\",\"start_seq\":序号,\"name\":\"姓名\",\"evidence\":\"原文片段\"}}。"
    "某标签中途换人的硬证据（该标签此前已有发言）：自我介绍（「我是X/我叫X/hello 我X」）、被他人点名，或明确的交接"
    "（「下面请X/掌声欢迎X/邀请X登场」）；此时必须拆分，而不是给标签改名。start_seq 是含证据那段或其后第一段的 seq"
    "（从这一段起是新的人）；知道姓名就填 name，否则留空；evidence 是对应的原文片段。没有硬证据时为空数组。拆分只处理"
    "声学没看到的换人（发言太短没被记录、另一人被并进同一聚类）；已带多人时间切片的行用 speakers 命名处理，不用拆分。"
    "绝不合并说话人；话题变化绝不是拆分的理由；宁可漏拆，不可错拆。\n"
    "5. \"mentioned_names\": "
    "字符串数组：本轮新增中提到、看来属于在场参会者但还对不上标签的姓名或称呼（如「下面请金梅同学"
    "分享」而此人尚未发言），留给之后的轮次；被讨论的第三方、客户、公司、产品和不在场的人不算；本轮已在 speakers "
    "绑定的姓名不必重复；没有就给空数组。\n"
    "格式示例：{{\"same_topic\":false,\"gist\":\"...\",\"speakers\":[{{\"label\":\"A\",\"name\":\"...\",\"evidence\":"
    "\"...\"}}],\"splits\":[],\"mentioned_names\":[]}}";

// Ends without a line break because the beat template puts one behind this slot. The time-share
// paragraph brings its own, since the template's text follows that slot directly.
constexpr std::string_view kBeatMarkerParagraph =
    "部分多人段落的文字里带有「⟪姓名⟫」标记，表示从这里起由该人发言；这是系统依据声学时间做的近似推断（句子级精度，"
    "换人处可能偏差一两句），既不是逐字测量，也不是发言内容；evidence 里不得包含「⟪…⟫」。没有标记的多人段落本次未能"
    "切分，需依据时间占比判断。";

constexpr std::string_view kBeatTimeShareParagraph =
    "少数行的说话人形如「甲、乙〔本段 X 秒、N 人发言，未按人切分，按先后：甲 a 秒≈p%，乙 b 秒≈q%〕」，表示这段文字里"
    "不止一人说话，且文字没有按人切开；括号里是声学测得的先后顺序与时长（占比是各人说话时长占本段的比例），只是测量，"
    "不是发言；「未识别」表示有未被识别的人说话。使用时注意四点限制：（一）列出的人不一定是本段的全部说话人，短于 500 "
    "毫秒的发言可能根本没被记录（这是已知缺口，不是意外），所以本段出现的第三个名字绝不能硬套到列出的人身上，宁可不命名"
    "也不要错命名；（二）占比是说话时长的占比，不是文字长度的占比，没有逐字时间戳，每次换人的边界两侧都有不确定性；"
    "（三）转写相对说话有长短不一的延迟，时间轴不等于文字轴；（四）重叠说话时两人都会被列出，而文字里可能只有其中一人，"
    "也可能是两人混杂。\n";

// Goes to the end of the rules for "speakers", the third field of the beat template, and relaxes
// them for lines that carry a time share.
constexpr std::string_view kBeatTwoNames =
    "带多人时间占比的行里，若甲和乙各自留下了自己的姓名线索，可以为甲、乙各出一条。";
// Stands in parentheses behind the language name, so an English beat asks for "一句英文（约 16
// 个词以内、尽量精炼）摘要".
constexpr std::string_view kBeatLenWords = "约 16 个词以内、尽量精炼";
constexpr std::string_view kBeatLenChars = "不超过 40 个字";

}  // namespace

// The switch has no default label, so a compiler that checks enum switches can report a locale
// without a case. English leaves the switch and shares the last return with values outside the
// enum. The views point to literals and stay valid.
std::string_view output_lang_name(i18n::UiLocale locale) {
    switch (locale) {
        case i18n::UiLocale::ZhCn:
            return "简体中文";
        case i18n::UiLocale::ZhTw:
            return "繁體中文";
        case i18n::UiLocale::JaJp:
            return "日文";
        case i18n::UiLocale::EnUs:
            break;
    }
    return "英文";
}

// Reads the locale at the time of the call. A caller that needs one language for a whole job has
// to keep the result.
std::string_view ai_output_lang() {
    return output_lang_name(i18n::current());
}

// Only the names follow the locale. The instructions still contain "{target_lang}", which
// product_extraction_instructions fills in.
std::vector<TldrPrompt> builtin_tldr_prompts() {
    return {
        TldrPrompt{i18n::tr("settings.tldr.default_name"), std::string(kMeetingReviewTldr)},
        TldrPrompt{i18n::tr("settings.tldr.interview_name"), std::string(kInterviewReviewTldr)},
    };
}

// The first preset wins even when its instruction is blank; product_extraction_instructions then
// puts the built-in text in its place.
std::string default_tldr_instruction(const std::vector<TldrPrompt>& presets) {
    return presets.empty() ? std::string(kMeetingReviewTldr) : presets.front().instruction;
}

std::string product_extraction_instructions(std::string_view lang, const std::vector<std::string>& tag_names,
                                            std::string_view preamble, std::string_view tldr_instruction) {
    std::string tags = tag_names.empty() ? std::string(kNoTags) : joined(tag_names, "、");
    std::string tldr(text::is_blank(tldr_instruction) ? kMeetingReviewTldr : tldr_instruction);
    // The placeholders have to be filled before the format call. The finished text goes in as an
    // argument, so other braces in a user's preset, or in a tag name, are copied as they are and
    // not parsed as slots.
    replace_all(tldr, "{target_lang}", lang);
    // With "英文" the placeholder becomes the limit of about 14 words; with "日文" or either Chinese
    // name it becomes the limit of about 36 characters.
    replace_all(tldr, "{tldr_len}", is_english(lang) ? kTldrLenWords : kTldrLenChars);
    return fmt::format(fmt::runtime(kProductsTemplate), preamble, lang, lang, tldr, tags);
}

// fmt::runtime gives up the compile-time check of the template. A slot without an argument throws
// fmt::format_error when the function runs, while a surplus argument is ignored, so slots and
// arguments must be matched by hand after an edit.
std::string chunk_digest_instructions(std::string_view lang) {
    return fmt::format(fmt::runtime(kChunkTemplate), lang);
}

std::string digest_reduce_instructions(std::string_view lang) {
    return fmt::format(fmt::runtime(kReduceTemplate), lang);
}

std::string compact_input_text(std::string_view gist_part, std::string_view transcript_part) {
    return fmt::format(
        "（录制中的滚动要点，作为全量上下文压缩）\n{}"
        "\n\n（完整对话过长，以下是按时间保留的原文摘录，用于核对标题、章节、引语和时间）\n{}",
        gist_part, transcript_part);
}

// Without a gist its heading goes too, so the model does not see an empty section. The test is for
// empty, not blank: a gist of spaces keeps its heading.
std::string digest_input_text(std::string_view gist_part, std::string_view digests_json) {
    if (gist_part.empty()) {
        return fmt::format("（分段摘要 JSON，按时间顺序）\n{}", digests_json);
    }
    return fmt::format("（录制中的滚动要点）\n{}\n\n（分段摘要 JSON，按时间顺序）\n{}", gist_part, digests_json);
}

std::string omitted_middle_marker(std::size_t omitted) {
    return fmt::format("…（中间省略约 {} 行；保留首尾和抽样片段）…", omitted);
}

std::string omitted_near_end_marker(std::size_t omitted) {
    return fmt::format("…（之后接近结尾，省略约 {} 行）…", omitted);
}

// One flag switches three slots together, because all three texts explain notation found only on
// multi-speaker lines. Without such a line they are empty and the prompt stays shorter.
std::string summary_instructions(std::string_view lang, bool multi_speaker_seen) {
    const std::string_view none;
    return fmt::format(fmt::runtime(kBeatTemplate), multi_speaker_seen ? kBeatMarkerParagraph : none,
                       multi_speaker_seen ? kBeatTimeShareParagraph : none, lang,
                       is_english(lang) ? kBeatLenWords : kBeatLenChars, multi_speaker_seen ? kBeatTwoNames : none);
}

// An absent gist leaves out its heading, which the beat template answers with same_topic false. A
// gist that is present but empty still gets the heading, so the caller has to pass none for a
// meeting without a beat.
std::string beat_input_text(std::optional<std::string_view> current_gist, std::string_view unbound_names_block,
                            std::string_view context_lines, std::string_view new_lines) {
    std::string input;
    if (current_gist) {
        input += fmt::format("（当前段落摘要：{}）\n\n", *current_gist);
    }
    // Appended as it is: the block brings its own heading and closing empty line, as
    // unbound_names_prompt builds it, or is empty.
    input += unbound_names_block;
    if (!text::is_blank(context_lines)) {
        input += fmt::format("（前文参考——只用于理解上下文与辨认说话人，不要写进摘要）\n{}\n\n", context_lines);
    }
    input += fmt::format("（本轮新增对话——摘要只覆盖这一段）\n{}", new_lines);
    return input;
}

std::string unbound_names_prompt(const std::vector<std::string>& names) {
    if (names.empty()) {
        return {};
    }
    return fmt::format(
        "（已听到但还没对上人的名字：{}——若本轮某个标签的发言能确认是其中某人，请在 speakers "
        "里绑定；对不上就不要勉强）\n\n",
        joined(names, "、"));
}

}  // namespace halvet::summaries
