// The text side of a live beat: new and context lines with in-text speaker markers and their counters, the turn
// that quotes a piece of evidence, and the reading of every shape of beat answer.
#include "app/core/summaries/beat.h"

#include "app/core/tests/summaries/text_support.h"
#include "testing/recording_log_sink.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using testing_text::FakeSpeakers;
using testing_text::turn;

// Checks both ends of a beat's text: turns going out as prompt lines, and the model's reply coming
// back as a SummaryOutcome. BeatFixture feeds build_beat_lines with fake speakers and timing
// anchors, and its tests compare the resulting lines and counters. The parsing tests give
// parse_summary_outcome literal replies, whole or cut short, and compare the outcome and the
// single warning a salvaged reply leaves in the log. The shared label below stands for a turn in
// which two people spoke.
constexpr std::string_view kShared =
    "甲、乙〔本段 4.0 秒、2 人发言，未按人切分，按先后：甲 2.0 秒≈50%，乙 2.0 秒≈50%〕";

// Ten turns starting at 1 to 10 lie before the default window start of 100, so a test adds its own
// turns at 100 or later to get new lines. Turn 1 carries a shared label but sits outside the last
// eight, which lets a test see whether the multi-speaker flag looks beyond the lines really sent.
struct BeatFixture {
    FakeSpeakers speakers;
    TurnAnchorTable anchors;
    std::vector<Turn> turns;

    BeatFixture() {
        speakers.names = {{"s1", "金梅"}, {"s2", "B"}};
        // Turn 1 to 10 before the window (second 10 each), then the window's turns.
        for (std::uint32_t seq = 1; seq <= 10; ++seq) {
            turns.push_back(turn(seq, seq, "A", fmt::format("早{}", seq)));
        }
        speakers.labels[1] = {std::string(kShared), true};  // not among the last eight: not sent
    }
    // Gives a turn the shared label and the character spans of its speakers. The anchor goes under
    // the same segmentation mode that lines() asks for; with anchored false the turn has spans but
    // no timing, which is one of the reasons to leave it untagged.
    void shared(std::uint32_t seq, PromptTextAttribution attribution, bool anchored = true) {
        speakers.labels[seq] = {std::string(kShared), true};
        speakers.attributions[seq] = std::move(attribution);
        if (anchored) {
            anchors[{SegmentationMode::Translation, seq}] = TurnTimingAnchors{{{1000, 2}}};
        }
    }
    BeatLines lines(std::uint32_t window_start = 100) const {
        return build_beat_lines(turns, SegmentationMode::Translation, window_start, speakers, anchors);
    }
};

TEST(BeatLinesTest, ContextIsTheLastEightEarlierTurnsAndTheFirstBeatHasNone) {
    BeatFixture f;
    // This turn starts exactly at the window start and counts as new, so the bound is inclusive.
    // Of the ten turns before it, 3 to 10 remain as context.
    f.turns.push_back(turn(11, 100, "B", "新的", "new"));
    const BeatLines lines = f.lines();
    EXPECT_EQ(lines.new_lines, "[11] B: 新的 → new");
    EXPECT_EQ(lines.context_lines,
              "[3] A: 早3\n[4] A: 早4\n[5] A: 早5\n[6] A: 早6\n[7] A: 早7\n[8] A: 早8\n[9] A: 早9\n"
              "[10] A: 早10");
    EXPECT_FALSE(lines.multi_speaker_seen);

    // With a window from 0 all eleven turns are new and none is left for context. Turn 1 has a
    // shared label but no spans, so it counts as one shared turn without markers.
    const BeatLines first = f.lines(0);
    EXPECT_EQ(first.context_lines, "");
    EXPECT_TRUE(first.multi_speaker_seen);  // turn 1 is a new line now
    EXPECT_EQ(first.shared_untagged_turns, 1u);
}

TEST(BeatLinesTest, MarkersAndCounters) {
    // One shared turn per case. Either tagged or untagged is 1 in each row and the other is 0.
    struct Case {
        const char* what;
        std::string source;
        std::string target;
        PromptTextAttribution attribution;
        bool anchored;
        std::string want_text;
        std::size_t tagged;
        std::size_t untagged;
    };
    // Span offsets count characters, not UTF-8 bytes, and the end is exclusive: the first text is
    // 8 characters up to its full stop plus 5 more, hence 0 to 8 and 8 to 13. Text outside the
    // spans stays unmarked, and an end past the text, such as 9 in a text of 4, is cut to it. A
    // single unknown speaker id, a translation, missing anchors or a cleared flag leaves the whole
    // turn without markers rather than partly marked.
    const Case cases[] = {
        {"two speakers",
         "大家好我是金梅。好的谢谢。",
         "",
         {{{"s1", 0, 8}, {"s2", 8, 13}}, true},
         true,
         "⟪金梅⟫大家好我是金梅。⟪B⟫好的谢谢。",
         1,
         0},
        {"spans sorted by start, text between kept",
         "前言甲说乙说尾巴",
         "",
         {{{"s2", 4, 6}, {"s1", 2, 4}}, true},
         true,
         "前言⟪金梅⟫甲说⟪B⟫乙说尾巴",
         1,
         0},
        {"same start: the first in input order",
         "甲乙丙丁",
         "",
         {{{"s2", 0, 2}, {"s1", 0, 4}, {"s1", 2, 9}}, true},
         true,
         "⟪B⟫甲乙⟪金梅⟫丙丁",
         1,
         0},
        {"empty and past-the-end spans dropped",
         "一二三",
         "",
         {{{"s1", 1, 1}, {"s2", 5, 9}, {"s1", 0, 2}}, true},
         true,
         "⟪金梅⟫一二三",
         1,
         0},
        {"unknown speaker id", "甲乙", "", {{{"s1", 0, 1}, {"s9", 1, 2}}, true}, true, "甲乙", 0, 1},
        {"translated turn", "甲乙", "AB", {{{"s1", 0, 1}, {"s2", 1, 2}}, true}, true, "甲乙 → AB", 0, 1},
        {"no anchors", "甲乙", "", {{{"s1", 0, 1}, {"s2", 1, 2}}, true}, false, "甲乙", 0, 1},
        {"one speaker only", "甲乙", "", {{{"s1", 0, 2}}, false}, true, "甲乙", 0, 1},
    };
    for (const auto& c : cases) {
        // A new fixture per case keeps labels and anchors of one case out of the next. Turn 20
        // starts at 120 and is therefore a new line.
        BeatFixture f;
        f.turns.push_back(turn(20, 120, "X", c.source, c.target));
        f.shared(20, c.attribution, c.anchored);
        const BeatLines lines = f.lines();
        EXPECT_EQ(lines.new_lines, fmt::format("[20] {}: {}", kShared, c.want_text)) << c.what;
        EXPECT_EQ(lines.tagged_turns, c.tagged) << c.what;
        EXPECT_EQ(lines.shared_untagged_turns, c.untagged) << c.what;
        EXPECT_TRUE(lines.multi_speaker_seen) << c.what;
    }
}

TEST(BeatLinesTest, ContextLabelsRaiseTheMultiSpeakerFlagWithoutMarkers) {
    BeatFixture f;
    // Turn 9 has valid spans and an anchor and would get markers as a new line. As context it
    // keeps its plain text and touches neither counter, yet its label still raises the flag.
    f.shared(9, {{{"s1", 0, 1}, {"s2", 1, 2}}, true});
    f.turns.push_back(turn(11, 100, "B", "新"));
    const BeatLines lines = f.lines();
    EXPECT_TRUE(lines.multi_speaker_seen);
    EXPECT_NE(lines.context_lines.find(fmt::format("[9] {}: 早9", kShared)), std::string::npos);
    EXPECT_EQ(lines.tagged_turns, 0u);
    EXPECT_EQ(lines.shared_untagged_turns, 0u);
}

TEST(SoleTurnQuoting, OnlyOneSourceTextMayHoldTheQuote) {
    const std::vector<Turn> turns = {
        turn(1, 0, "A", "我是金梅，负责预算", "I am Jinmei"),
        turn(2, 5, "B", "欢迎金梅"),
        turn(3, 9, "C", "Hello", "我是金梅"),
    };
    // The quote stands in the source of turn 1 and in the translation of turn 3. Only sources are
    // searched, so the match is unique, and the result carries the whole source text rather than
    // the quote.
    EXPECT_EQ(sole_turn_quoting(turns, "我是金梅"), (QuotedTurn{1, "我是金梅，负责预算"}));
    // Turns 1 and 2 both contain this name, and an ambiguous quote gives no turn instead of the
    // first match.
    EXPECT_EQ(sole_turn_quoting(turns, "金梅"), std::nullopt);
    EXPECT_EQ(sole_turn_quoting(turns, "I am Jinmei"), std::nullopt);
    // The comparison is case-sensitive: turn 3 says "Hello".
    EXPECT_EQ(sole_turn_quoting(turns, "hello"), std::nullopt);
    EXPECT_EQ(sole_turn_quoting({}, "x"), std::nullopt);
}

// Leaves the lists empty, which is also the shape of an outcome salvaged from a damaged reply.
SummaryOutcome outcome(std::string gist, bool same_topic = false) {
    SummaryOutcome o;
    o.gist = std::move(gist);
    o.same_topic = same_topic;
    return o;
}

TEST(ParseSummaryOutcome, EveryShapeOfAnswer) {
    SummaryOutcome full = outcome("讨论预算", true);
    // Repeated pairs are kept in the order of the reply, while the evidence is a map with one
    // quote per label.
    full.speakers = {{"A", "金梅"}, {"B", "Tom"}, {"A", "金梅"}};
    full.speaker_evidence = {{"A", "我是金梅"}, {"B", "I'm Tom"}};
    // A blank split name becomes nullopt and the split stays. The lowest start_seq accepted is 1,
    // so the entries with 0 and -3 are missing here, as is the one whose evidence is blank.
    full.splits = {{"C", "下面请老王", std::nullopt, 12}, {"D", "我叫李雷", "李雷", 1}};
    full.mentioned_names = {"小张"};
    const std::string full_answer =
        R"({"same_topic":true,"gist":"  讨论预算 ","speakers":[{"label":" A ","name":"金梅","evidence":"我是金梅"},)"
        R"({"label":"B","name":"Tom","evidence":"I'm Tom"},{"label":"A","name":"金梅","evidence":"我是金梅"},)"
        R"({"label":"E","name":" ","evidence":"dropped"},{"label":"","name":"x"}],)"
        R"("splits":[{"label":"C","start_seq":12,"name":" ","evidence":"下面请老王"},)"
        R"({"label":"D","start_seq":1,"name":"李雷","evidence":"我叫李雷"},{"label":"E","start_seq":0,"evidence":"e"},)"
        R"({"label":"F","start_seq":-3,"evidence":"e"},{"label":"G","start_seq":5,"evidence":" "}],)"
        R"("mentioned_names":[" 小张 ",""],"extra":{"k":[null]}})";
    // Both names for A survive, but the second quote replaces the first in the map.
    SummaryOutcome later_evidence = outcome("g");
    later_evidence.speakers = {{"A", "x"}, {"A", "y"}};
    later_evidence.speaker_evidence = {{"A", "second"}};

    struct Case {
        const char* what;
        std::string answer;
        SummaryOutcome want;
        const char* warning;  // nullptr: no log line
    };
    // Three roads meet in this table. A readable object with a gist is taken whole. A reply that
    // opens like an object or a fence but cannot be used that way is searched for its topic flag
    // and gist, and loses its lists even where they were complete, as in the case with a remark
    // behind the object. Other text is trimmed and becomes the gist itself. The search is literal:
    // two spaces before true leave the flag false, and a unicode escape loses just its backslash.
    const Case cases[] = {
        {"complete object", full_answer, full, nullptr},
        {"fenced with a language tag", "```json\n" + full_answer + "\n```", full, nullptr},
        {"later evidence wins",
         R"({"gist":"g","speakers":[{"label":"A","name":"x","evidence":"first"},{"label":"A","name":"y","evidence":"second"}]})",
         later_evidence, nullptr},
        {"cut inside speakers", R"({"same_topic": true,"gist":"预算\"延期\"\\ok","speakers":[{"label":"A","na)",
         outcome("预算\"延期\"\\ok", true), "survived"},
        {"cut inside the gist", "{\"same_topic\":false,\"gist\":\"分段\\n讨论\\t进", outcome("分段\n讨论\t进"),
         "survived"},
        {"cut before the gist's quote", R"({"same_topic":true,"gist":)", outcome("", true), "was dropped too"},
        {"two spaces before true", R"({"same_topic":  true,"gist":"g")", outcome("g"), "survived"},
        {"unicode escape kept as text", R"({"gist":"a\u00e9)", outcome("au00e9"), "survived"},
        {"remark with braces after the object",
         R"({"same_topic":true,"gist":"要点","speakers":[{"label":"A","name":"x"}]} 注：{见上})", outcome("要点", true),
         "survived"},
        {"complete object with an empty gist", R"({"gist":" ","speakers":[{"label":"A","name":"x"}]})", outcome(""),
         "was dropped too"},
        {"fence only", "```json\n{\"gist\":\"截断", outcome("截断"), "survived"},
        {"bare fence", "```", outcome(""), "was dropped too"},
        {"two backticks are prose", "``", outcome("``"), nullptr},
        {"prose", "  大家在讨论预算。 ", outcome("大家在讨论预算。"), nullptr},
        {"prose before an object with an empty gist", R"(结果：{"gist":""})", outcome(R"(结果：{"gist":""})"), nullptr},
        {"null gist makes the object unreadable", R"({"gist":null})", outcome(""), "was dropped too"},
        {"start_seq as text", R"({"gist":"g","splits":[{"label":"A","start_seq":"3","evidence":"e"}]})", outcome("g"),
         "survived"},
        {"empty answer", " \n ", outcome(""), nullptr},
    };
    for (const auto& c : cases) {
        testing::RecordingLogSink log;
        EXPECT_EQ(parse_summary_outcome(c.answer, &log), c.want) << c.what;
        const auto entries = log.entries();
        if (c.warning == nullptr) {
            EXPECT_TRUE(entries.empty()) << c.what;
        } else {
            // ASSERT guards the access to the first entry. The count also shows that one damaged
            // reply gives one warning, not one per lost part.
            ASSERT_EQ(entries.size(), 1u) << c.what;
            EXPECT_EQ(entries[0].level, LogLevel::Warn);
            EXPECT_EQ(entries[0].message, fmt::format("[calib] reply truncated mid-JSON — the beat {}, but any speaker "
                                                      "names and splits it had found are lost",
                                                      c.warning))
                << c.what;
        }
    }
}

// Random bytes and every prefix of an answer never break the reader; an answer cut anywhere after its gist keeps
// the whole gist.
TEST(ParseSummaryOutcome, CutAnswersKeepTheirGist) {
    // A fixed seed makes the generator produce the same texts on each run, so a failure can be
    // repeated.
    std::mt19937 rng(2024);
    // Picked byte by byte, so the multi-byte characters fall apart and the texts often are not
    // valid UTF-8.
    const std::string alphabet = "{}[]\":,\\ntu \n字😀ab\x80";
    testing::RecordingLogSink log;
    // Nothing is compared here. The round passes if the parser returns for texts of 0 to 47 bytes.
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const std::size_t length = rng() % 48;
        for (std::size_t i = 0; i < length; ++i) {
            text += alphabet[rng() % alphabet.size()];
        }
        (void)parse_summary_outcome(text, &log);
    }

    // Characters that JSON has to escape, and braces and colons that could pass for structure
    // inside a string.
    const std::vector<std::string> pieces = {"预算", "\"引号\"", "\\", "a b", "\n", "\t", "😀", "}", "{", ":"};
    for (int round = 0; round < 60; ++round) {
        // The letters at both ends keep the gist from being empty and protect a newline, tab or
        // other piece from being trimmed off the edge.
        std::string gist = "g";
        for (std::size_t i = rng() % 8; i > 0; --i) {
            gist += pieces[rng() % pieces.size()];
        }
        gist += "z";
        json::Writer w;
        w.begin_object();
        w.key("same_topic");
        w.boolean(round % 2 == 0);
        w.key("gist");
        w.string(gist);
        w.key("speakers");
        w.begin_array();
        w.begin_object();
        w.key("label");
        w.string("A");
        w.key("name");
        w.string("金梅");
        w.end_object();
        w.end_array();
        w.key("mentioned_names");
        w.begin_array();
        w.end_array();
        w.end_object();
        const std::string answer = w.take();
        // The position right after the gist's closing quote. No piece contains a comma, so the
        // first hit is the real key and not text inside the gist.
        const std::size_t gist_end = answer.find(",\"speakers\"");
        for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
            const SummaryOutcome read = parse_summary_outcome(answer.substr(0, cut), &log);
            // Shorter cuts are still parsed above but may lose part of the gist, so they are held
            // to no value. From here on, up to the uncut answer, gist and topic flag must both be
            // exact.
            if (cut >= gist_end) {
                EXPECT_EQ(read.gist, gist) << answer.substr(0, cut);
                EXPECT_EQ(read.same_topic, round % 2 == 0);
            }
        }
    }
}

}  // namespace
}  // namespace halvet::summaries
