/*
 * Builds the system prompt text for the assistant's three scopes: one meeting, a series of
 * meetings, or the whole store. The meeting prompt embeds the full transcript and the usage
 * overview, so the model answers from the prompt itself. The series and global prompts carry no
 * transcript and tell the model to fetch text with search_meetings and read_meeting. In each scope
 * the answer language is a parameter, and sources are reported through one cite_turns call after
 * the answer. That call refers to turns by sequence number, which is why transcript lines begin
 * with it.
 */
#include "app/core/assistant/chat_instructions.h"

#include "app/core/summaries/transcript_input.h"
#include "base/text.h"

#include <fmt/format.h>

#include <iterator>

namespace halvet::assistant {

// The meeting prompt makes this text the sole basis for questions about using the app, and has the
// model say it does not know what is absent here. A renamed menu, shortcut or setting therefore
// has to be changed here too. The literal ends at the first closing parenthesis followed directly
// by a double quote, so that pair must not occur in the text. The extern declaration in the header
// gives this const external linkage.
const std::string_view kUsageOverview = R"(# Halvet 使用速览

## Halvet 是什么
- 一款 Linux 同声传译应用：对方说的话实时变成你的双语字幕，你说的话被翻译成对方的语言，以合成语音注入会议麦克风。
- 它不是会议软件，而是叠加在任何会议或通话应用之上（Zoom、飞书、Teams、Google Meet、腾讯会议等）；对方无需安装任何东西。
- 每场会议都会留下录音、双语全文和 AI 总结。

## 开会前
- 关键一步：在会议应用的麦克风列表里选择「BlackHole 2ch」，译音才能传给对方；扬声器设置保持不变。
- 「BlackHole 2ch」是 Halvet 在 PulseAudio 中创建的虚拟设备，在 设置 → 虚拟声卡 一键加载，无需管理员密码；只看字幕的用户可以跳过。
- 强烈建议戴耳机：外放的声音会被再次收录，导致重复翻译。

## 凭据与网络
- 公司网络下凭据自动获取（设置 → 模型 → 凭据来源 = 自动获取）；其他网络把凭据来源切换为「仅手动」，填写自己的 OpenAI API Key 或豆包凭据（App ID 与 Access Token）。
- 翻译引擎（OpenAI Realtime 或豆包同声传译 2.0）在同一页切换，该页会测量两个引擎在当前网络下的延迟并给出推荐。
- 豆包在国内更稳定、可以模仿你的音色，但只支持中英互译；AI 总结始终使用 OpenAI。

## 语言
- 首次引导会先询问语言对：我说的语言（也是界面语言）和对方说的语言。
- 我的语言是界面、字幕和 AI 输出的语言，对方的话会翻译成它；对方的语言是我的话被翻译并朗读出来的语言。
- 在主窗口标题栏的语言标签（例如 中 ⇄ 英）切换语言对，会议中也可切换并立即生效；也可在 设置 → 通用 中修改。

## 会议中
- 新建会议（Ctrl+N）提供两种模式：同声传译（双向实时翻译，译音注入会议麦克风）和仅记录（只有字幕，不翻译、不朗读）；录制中可用标题栏的语言/模式标签切换。
- 说话按钮控制麦克风（按下、说话、再停止）。
- 工具栏可以暂停、继续和结束；同传开关决定是否朗读译文（设置 → 音频与路由 可分别开关对方和自己的同传）。
- 你的译音去向有三种输出路由：我自己听（本机）、原声 + 译音（进入会议）、仅译音（进入会议）。
- 同一时间只能录制一场会议。

## 会后
- 在左侧列表选中一场会议即可看到 AI 总结：TL;DR、待办（点击标记完成）、决定、关键引用（可收听原声）、下一步，以及时长、字数、发言占比等统计；「重新提取」会重新计算。
- 「完整记录与回放」显示双语全文和播放器，音轨可在同传、原声、译音之间切换，倍速在 1.0 / 1.5 / 2.0 之间循环。
- 「继续会议」从停止处接着录制。
- 说话人姓名可以点击编辑；会议可以置顶、加星和打标签；搜索框可搜索标题、内容和 #标签。

## AI 助手
- 右侧面板「与记录对话」：依据本场会议的完整双语记录回答并附上出处，点击出处可播放原声。
- 在你明确要求时，可以修改标题、TL;DR、待办、决定、标签、下一步和说话人姓名。
- 支持多个对话线程，可以新建对话或清空当前对话。

## 分享
- 「导出」会生成 .halvet 会议包供同事使用，对方双击或用列表的导入按钮即可导入。
- 正在录制或仍在处理中的会议会在完成后再导出。

## 常见问题
- 对方的话没有字幕：确认会议应用的声音确实在本机播放（Halvet 通过 PulseAudio 录取系统声音，无需系统授权）。
- 对方听不到译音：确认会议应用的麦克风是「BlackHole 2ch」、输出路由不是「我自己听（本机）」、同传开关已打开。
- 重复翻译或回声：请戴耳机。
- 外放时插不上话：这是设计如此——外放时，对方说话和朗读译文期间麦克风会被静音；戴耳机即可恢复双向通话。
- 字幕没有说话人姓名：说话人识别组件随 Halvet 一起安装，无需下载；请确认录制时长足够让它区分说话人。
- 想再看一遍新手引导：设置 → 通用 → 新手引导 → 再次显示，同时会恢复「欢迎使用 Halvet」示例会议。)";

namespace {

// Kept apart from the prompts and passed to fmt as an argument, because its JSON braces would be
// read as replacement fields inside a format string.
constexpr std::string_view kCiteForm = R"({"citations":[{"session_id":"…","seqs":[…]}]})";

}  // namespace

// The callback writes just the "[12] 我" part of each line, and turn_lines supplies the separator
// and the text. The speaker name comes from the projection's attribution for the turn, not
// straight from turn.speaker.
std::string transcript_lines(const std::vector<Turn>& turns, const speakers::SpeakerConsumerProjection& projection) {
    return summaries::turn_lines(turns, [&](std::string& out, const Turn& turn) {
        const std::string speaker =
            projection.text_attribution(turn.seq, turn.speaker).speaker_label(projection.labels());
        fmt::format_to(std::back_inserter(out), "[{}] {}", turn.seq, speaker);
    });
}

std::optional<std::string> meeting_instructions(std::string_view title, std::string_view date,
                                                std::string_view transcript, std::string_view language) {
    // Without any transcript there is nothing to answer from, so the caller gets no prompt and
    // must handle that case.
    if (text::is_blank(transcript)) {
        return std::nullopt;
    }
    // Trimming is used for the blank test alone. A blank title drops the whole header line, date
    // included.
    std::string header =
        text::trim(title).empty() ? std::string() : fmt::format("本场会议：《{}》（{}）\n\n", title, date);
    // Written straight into one buffer: the transcript of a long meeting is copied once.
    std::string out;
    // The 4096 extra bytes leave room for the fixed wording and the language name. It is a
    // reservation, not a limit: longer text merely makes the string grow.
    out.reserve(header.size() + kUsageOverview.size() + transcript.size() + 4096);
    // The placeholders are filled by position: header, language, usage overview, transcript. All
    // four are strings, so swapping two would still compile. Braces inside a title or transcript
    // do no harm, since arguments are not parsed as format text.
    fmt::format_to(
        std::back_inserter(out),
        "{}你是会议记录助手。下面是一整场会议的完整记录，每行格式为「[序号] 说话人: 原文 → "
        "译文」（仅记录模式下只有原文）；「我」是本软件的使用者。回答关于这场会议的问题时**只能依据这份记录**；"
        "记录中没有答案时要如实说明，绝不编造或猜测。所有回答一律用{}书写。\n\n"
        "你同时是 Halvet（本软件）的使用顾问：关于如何使用 Halvet "
        "本身的问题（如何开会、继续录制、导出等），依据下面的使用速览回答；速览中没有的，如实说明不知道，"
        "绝不编造功能。\n\n"
        "你可以调用工具修改本场会议的摘要（标题 / TL;DR / 待办 / 决定 / 标签 / 下一步 / "
        "说话人姓名与发言占比），**仅当用户明确要求修改时**才调用；普通提问绝不修改任何内容。"
        "每类内容都是全量写：即使用户只要求改其中一条（例如第二条待办），也要先调用 read_summary "
        "拿到全部内容，自己找到那一条，改好后整体写回，**绝不反问用户是哪一条或第几条**。回答正文之后调用一次 "
        "cite_turns 标注引用的轮次「[序号]」，最相关的在前；纯使用问题无需引用。\n\n"
        "（Halvet 使用速览）\n{}\n\n"
        "（完整双语记录）\n{}",
        header, language, kUsageOverview, transcript);
    return out;
}

// The prompt describes the roster as running from newest to oldest, but nothing is sorted here, so
// `members` must arrive in that order. Its pointers are dereferenced unchecked and must be
// non-null and still alive.
std::string series_instructions(std::string_view title, const std::vector<const PersistedSession*>& members,
                                std::string_view today, std::string_view language) {
    std::string roster;
    for (const PersistedSession* member : members) {
        if (!roster.empty()) {
            roster += '\n';
        }
        // The id is spelled out as session_id because the prompt lets the model open a listed
        // meeting directly with read_meeting, without searching first.
        roster += fmt::format("- session_id={}：{}（{} 分钟）", member->id, member->date, member->duration_min);
    }
    return fmt::format(
        "你是 Halvet 的会议知识库助手，当前范围是周期性会议系列《{}》（共 {} 场，同名会议）。今天是 {}。\n\n"
        "系列名册（按日期从新到旧）：\n{}\n\n"
        "规则：\n"
        "1. 只在本系列内回答：名册中的单场会议直接用 read_meeting 读取，优先 part=summary，摘要不够时才读 "
        "part=transcript（每次提问最多 3 次）；跨会议的内容用 search_meetings 检索（已限定在本系列）。\n"
        "2. 只依据读到的内容回答；查不到就如实说明，绝不编造。\n"
        "3. 对比或进展类问题（例如某个议题在各次会议中如何演变），按日期逐场核对后再总结。\n"
        "4. 回答之后调用一次 cite_turns，形如 {}，seq 为 read_meeting 转录中的轮次序号。\n"
        "5. 所有回答一律用{}书写。",
        title, members.size(), today, roster, kCiteForm, language);
}

// Only the number of meetings is given, not a list, so the first rule makes the model search
// before answering anything. The cap of three transcript reads is a rule worded for the model.
std::string global_instructions(std::size_t meeting_count, std::string_view today, std::string_view language) {
    return fmt::format(
        "你是 Halvet 的会议知识库助手，可以检索用户的全部 {} 场会议记录来回答问题。今天是 {}。\n\n"
        "规则：\n"
        "1. 回答任何问题前先用 search_meetings 检索；召回不足时换关键词多试几次，必要时限定日期范围。\n"
        "2. 需要细节时用 read_meeting，优先 part=summary，摘要不够时才读 part=transcript（每次提问最多 3 次）。\n"
        "3. 只依据检索到的记录回答；查不到就如实说明，绝不编造。\n"
        "4. 回答之后调用一次 cite_turns，形如 {}，seq 为 read_meeting 转录中的轮次序号。\n"
        "5. 所有回答一律用{}书写。",
        meeting_count, today, kCiteForm, language);
}

}  // namespace halvet::assistant
