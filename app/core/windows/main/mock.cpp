/*
 * Builds one fixed meeting from literals, with no input and no shared state. `session()` fills the
 * header fields and takes speakers and summary from the two helpers; `is_sample` later recognises
 * the result by its id. Each call returns a fresh value, so a caller may change its copy freely.
 */
#include "app/core/windows/main/mock.h"

namespace halvet::mock {

namespace {

// Shared by `session()` and `is_sample`, so the two cannot drift apart.
constexpr std::string_view kSampleId = "s-2026-05-28-1315";

// `share` is a fraction, not a percentage, although it lands in `talk_pct`: 0.42 stands for 42
// percent.
Speaker sample_speaker(std::string key, std::string name, std::uint32_t turns, float share, std::uint32_t color,
                       Role role) {
    Speaker speaker;
    speaker.label = std::move(key);
    speaker.name = std::move(name);
    speaker.role = role;
    speaker.turns = turns;
    speaker.talk_pct = share;
    speaker.color = color;
    return speaker;
}

Summary sample_summary() {
    Summary s;
    s.tldr = {
        "陪审团裁定公司胜诉，关键在于起诉已超过诉讼时效。",
        "CEO Dana Whitlock 处境稳固，公司的商业板块已成熟且持续盈利。",
        "创始人 Elias Marrow 预计会上诉，但普遍认为他并不是合适的原告。",
    };
    // Open and done entries are mixed so that both states appear in the view.
    s.todos = {
        {.text = "48 小时内请法务澄清诉讼时效条款的适用范围", .who = "你", .due = "周三", .done = false},
        {.text = "整理 CEO 公开表态与判决要点的对照表，发给公关", .who = "你", .due = "周四", .done = false},
        {.text = "跟进创始人律师团队可能的上诉窗口", .who = "你", .due = "下周", .done = true},
        {.text = "把本次会议要点同步进董事会准备材料", .who = "你", .due = "今晚", .done = false},
    };
    s.decisions = {
        {.text = "以内部备忘录确认判决结果对公司有利", .who = "你"},
        {.text = "在法务复核前，不对上诉路径做任何公开评论", .who = "你"},
    };
    // The speakers refer to the labels set in `session()`. Times are seconds into the meeting:
    // 1680 is minute 28, within its 47 minutes. Just one quote is marked as key.
    s.quotes = {
        {.speaker = "A",
         .source = "Frankly, the outcome was a complete win for the Lindqvist team.",
         .target = "坦白说，这个结果是 Lindqvist 团队的全面胜利。",
         .sec = 360,
         .key = false},
        {.speaker = "B",
         .source = "The jury's point was simple: he went to court too late.",
         .target = "陪审团的意思很简单：他起诉得太晚了。",
         .sec = 840,
         .key = false},
        {.speaker = "A",
         .source = "Whatever you think of the argument, he was the wrong person to make it.",
         .target = "不管你怎么看这个论点，他都不是提出它的合适人选。",
         .sec = 1680,
         .key = true},
    };
    s.people = {"Elias Marrow（创始人）", "Dana Whitlock（CEO）", "Priya Okafor（首席法务官）"};
    s.orgs = {"Lindqvist Analytics", "Harbor & Crane LLP", "Marrow Foundation"};
    s.places = {"圣何塞（加州）"};
    s.numbers = {"4,200 万美元（索赔金额）", "3 年（诉讼时效）", "30 天（上诉期限）"};
    // Start times ascend and lie within the meeting; the last, 1600 seconds, is 26:40.
    s.chapters = {
        {.id = "c1", .title = "判决要点", .from_sec = 150},
        {.id = "c2", .title = "创始人的主张", .from_sec = 520},
        {.id = "c3", .title = "CEO 的处境", .from_sec = 1060},
        {.id = "c4", .title = "上诉前景", .from_sec = 1600},
    };
    // The kinds 0 to 3 each occur at least once, and the latest moment, at 2340 seconds, is minute
    // 39. Keep new entries in time order and below 2820 seconds, the length of the meeting.
    s.moments = {
        {.text_zh = "判决结果会实质改变周五的公关声明",
         .text_en = "The verdict materially changes Friday's PR statement",
         .sec = 420,
         .kind = 0},
        {.text_zh = "创始人真的会上诉吗？", .text_en = "Will the founder really appeal?", .sec = 840, .kind = 1},
        {.text_zh = "建议在董事会前准备一份法务问答",
         .text_en = "Prepare a legal-team Q&A before the board meeting",
         .sec = 1260,
         .kind = 2},
        {.text_zh = "诉讼时效具体是多久？",
         .text_en = "What exactly is the limitation period?",
         .sec = 1980,
         .kind = 1},
        {.text_zh = "已决定：正式声明不揣测创始人的下一步",
         .text_en = "Decided: the official statement will not speculate about the founder's next move",
         .sec = 2340,
         .kind = 3},
    };
    s.next_steps = {
        "法务在 48 小时内给出诉讼时效的澄清，作为对外口径的依据。",
        "公关准备保守和强硬两个版本的声明，书面判决意见公布后再定基调。",
        "董事会材料加入判决要点和上诉窗口的跟进安排。",
    };
    return s;
}

}  // namespace

Session session() {
    Session s;
    s.id = std::string(kSampleId);
    s.title = "Marrow v. Lindqvist · 案件复盘";
    s.suggested_title = "Marrow v. Lindqvist Verdict — Panel Discussion";
    s.date = "2026-05-28";
    s.start = "13:15";
    s.end = "14:02";
    s.langs_peer = "English";
    s.langs_self = "中文";
    s.tags = {"#诉讼", "#Lindqvist", "#复盘"};
    // The figures agree with each other: the shares 0.42, 0.24 and 0.34 add up to 1, and 28, 18
    // and 21 turns make 67.
    s.speakers = {
        sample_speaker("A", "Host", 28, 0.42f, 0xFF6B5EFF, Role::Peer),
        sample_speaker("B", "Panelist", 18, 0.24f, 0x2BD5E4FF, Role::Peer),
        sample_speaker("我", "我", 21, 0.34f, 0x4DA3FFFF, Role::Me),
    };
    s.summary = sample_summary();
    s.cost_usd = 3.41f;
    s.words_peer = 3120;
    s.words_self = 2010;
    // Follows from the times above: 13:15 to 14:02 is 47 minutes. Change them together.
    s.duration_min = 47;
    s.finished = true;
    s.pinned = true;
    return s;
}

// Looks at the id alone, so a copy with other fields changed still counts as the sample.
bool is_sample(const Session& session) {
    return session.id == kSampleId;
}

}  // namespace halvet::mock
