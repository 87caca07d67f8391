// The background tail flush: the request built from the live meeting, the application of an answer to the viewed
// meeting (real meeting database, fake window), and the answer's road back through the controller.
#include "app/core/live/tail_flush.h"

#include "app/core/store/speakers.h"
#include "app/core/summaries/prompts.h"
#include "app/core/testing/fake_tail_flush_window.h"
#include "app/core/testing/state_setup.h"
#include "app/core/tests/live/controller_support.h"
#include "app/core/tests/session_io/session_io_support.h"
#include "app/core/tests/store/speaker_support.h"
#include "app/core/tests/summaries/summary_support.h"
#include "base/rt/test_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace halvet {
namespace {

using llm::SummaryProvider;
using summaries::SummaryOutcome;
using Strings = std::vector<std::string>;

// Only these four fields are set and the rest keep their defaults. The speaker key is "A" unless a
// test needs a second voice.
Turn spoken(std::uint32_t seq, std::uint32_t start_sec, std::string text, std::string speaker = "A") {
    Turn t;
    t.seq = seq;
    t.start_sec = start_sec;
    t.speaker = std::move(speaker);
    t.source_text = std::move(text);
    return t;
}

using test::logged;

// The live meeting a request is built from.
struct LiveMeeting {
    // Left empty here, so each test has to supply turns. The other defaults describe a meeting in
    // which nothing stands in the way of a flush.
    LiveSet source;
    std::vector<SummaryBeat> beats;
    // Start of the flush window. Zero together with an empty beats list means that no beat has run
    // yet, so the window reaches back to the beginning.
    std::uint32_t last_beat_sec = 0;
    bool beat_in_flight = false;
    bool llm_key_missing = false;
    Strings unmatched;
    std::uint32_t end = 60;
    // Held as a Result so that a case can swap in an error and see its text in the refusal.
    Result<SummaryProvider> provider = SummaryProvider{SummaryProvider::Cloud{}};

    // Built from an empty speaker map and no overrides, independently of source, so tests may
    // replace the turns freely without rebuilding it.
    speakers::SpeakerConsumerProjection projection = speakers::live_speaker_consumer_projection(
        SpeakerMap(), SessionMode::Translate, nullptr, SpeakerOverrideLayer(), SegmentationMode::Source);

    // The prompt line of a turn as the projection labels it.
    std::string line(std::uint32_t seq, const std::string& text, const std::string& key = "A") const {
        // Asks the same projection the request is built with, so expected lines follow its labels
        // instead of repeating them by hand. Tests must pass the same seq and key as the turn.
        return fmt::format("[{}] {}: {}", seq, projection.prompt_speaker_label_detailed(seq, key).first, text);
    }

    std::optional<TailFlushRequest> build(testing::RecordingLogSink& log,
                                          i18n::UiLocale locale = i18n::UiLocale::ZhCn) const {
        // Filled by position, so the order has to follow the fields of TailFlushInputs. Two bools
        // stand side by side, and last_beat_sec and end are both plain seconds; swapping either
        // pair would still compile.
        const TailFlushInputs in{source,          projection, beats, last_beat_sec, beat_in_flight,
                                 llm_key_missing, unmatched,  end,   locale};
        // The provider is handed over as a callback, not a value, and the callback reads this
        // meeting when called. A provider error therefore surfaces inside the build.
        return build_tail_flush_request(
            in, [this] { return provider; }, log);
    }
};

// Gives each turn one segment key at the same index, for example seq 3 gets "k3". The keys are
// made before the turns are moved into the set, because the loop still reads them.
LiveSet set_of(std::vector<Turn> turns) {
    LiveSet set;
    for (const Turn& turn : turns) {
        set.segment_keys.push_back("k" + std::to_string(turn.seq));
    }
    set.turns = std::move(turns);
    return set;
}

// Each case starts from a meeting that has a tail and changes one thing about it. Comparing the
// complete log also proves that a refusal writes exactly one line.
TEST(TailFlushRequestTest, RefusalsWithTheirReasons) {
    struct Case {
        std::string name;
        std::function<void(LiveMeeting&)> change;
        std::string reason;
    };
    // The first case sets the last beat to 60, equal to the recorded end, so the window from 60 to
    // 60 holds nothing even though turns exist.
    const std::vector<Case> cases{
        {"the last beat ends at the recorded end", [](LiveMeeting& m) { m.last_beat_sec = 60; },
         "no tail (empty window)"},
        {"the summary key is missing", [](LiveMeeting& m) { m.llm_key_missing = true; }, "api_key_missing"},
        {"a beat is in flight", [](LiveMeeting& m) { m.beat_in_flight = true; }, "summary_generating"},
        {"a tail of blank turns",
         [](LiveMeeting& m) {
             // Turn 1 has words, but at second 5 it lies before the window start of 20 and cannot
             // count as tail. Turn 2 holds an ordinary space and a full-width one (U+3000), so the
             // blank check must recognise both; turn 3 is empty.
             m.source = set_of({spoken(1, 5, "early"), spoken(2, 30, " \u3000"), spoken(3, 40, "")});
         },
         "empty Source tail transcript"},
        {"no provider", [](LiveMeeting& m) { m.provider = err("fixture forbids it"); },
         "no provider (fixture forbids it)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveMeeting meeting;
        meeting.source = set_of({spoken(1, 5, "hello"), spoken(2, 30, "world")});
        // With the last beat at 20, "hello" at second 5 is earlier context and "world" at second
        // 30 is the tail.
        meeting.last_beat_sec = 20;
        // Runs after the defaults are in place, so a case can override the turns or the last beat
        // as well as the flags.
        c.change(meeting);
        testing::RecordingLogSink log;
        EXPECT_FALSE(meeting.build(log));
        EXPECT_EQ(log.lines(), Strings{"[calib] background flush not built: " + c.reason});
    }
}

// With no beats the window is 0 to 60, so even a turn starting at second 0 is tail. Context, gist
// and name hint must then be empty rather than filled with placeholders.
TEST(TailFlushRequestTest, BeforeTheFirstBeatEveryTurnIsTail) {
    LiveMeeting meeting;
    meeting.source = set_of({spoken(1, 0, "hello"), spoken(2, 9, "there")});
    testing::RecordingLogSink log;
    const auto request = meeting.build(log, i18n::UiLocale::EnUs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->tail, meeting.line(1, "hello") + "\n" + meeting.line(2, "there"));
    EXPECT_EQ(request->context, "");
    EXPECT_EQ(request->previous_gist, std::nullopt);
    EXPECT_EQ(request->heard_names_hint, "");
    // The language name is written in Chinese, like the rest of the prompt, even when the
    // interface locale is English.
    EXPECT_EQ(request->output_language, "英文");
    EXPECT_EQ(request->window_start, 0u);
    EXPECT_EQ(request->window_end, 60u);
    EXPECT_FALSE(request->detailed_labels);
    EXPECT_EQ(request->provider, SummaryProvider{SummaryProvider::Cloud{}});
}

TEST(TailFlushRequestTest, ContextKeepsTheLastEightEarlierTurnsAndTheStartSecondIsTail) {
    LiveMeeting meeting;
    std::vector<Turn> turns;
    // Turns 1 to 12 start at seconds 1 to 12, all before the window start of 20. Only eight fit
    // into the context, so turns 5 to 12 stay and 1 to 4 are dropped.
    for (std::uint32_t seq = 1; seq <= 12; ++seq) {
        turns.push_back(spoken(seq, seq, "t" + std::to_string(seq)));
    }
    // Starts exactly at the window start. The boundary is inclusive for the tail, so this turn
    // must not appear in the context.
    turns.push_back(spoken(13, 20, "at the start"));
    turns.push_back(spoken(14, 25, "after", "B"));
    meeting.source = set_of(std::move(turns));
    // Two gists show that the request takes the latest one, not the first and not a combination.
    meeting.beats = {{"first gist", 0, 10}, {"last gist", 10, 20}};
    meeting.last_beat_sec = 20;
    meeting.unmatched = {"Ana", "李雷"};
    testing::RecordingLogSink log;
    const auto request = meeting.build(log);
    ASSERT_TRUE(request);
    std::string context;
    for (std::uint32_t seq = 5; seq <= 12; ++seq) {
        // The newline goes between lines only; there is none before turn 5 or after turn 12.
        context += (seq > 5 ? "\n" : "") + meeting.line(seq, "t" + std::to_string(seq));
    }
    EXPECT_EQ(request->context, context);
    EXPECT_EQ(request->tail, meeting.line(13, "at the start") + "\n" + meeting.line(14, "after", "B"));
    EXPECT_EQ(request->previous_gist, "last gist");
    // Names are joined with "、", and the hint ends with its own blank line, so the prompt can put
    // the next section directly behind it.
    EXPECT_EQ(request->heard_names_hint,
              "（已听到但还没对上人的名字：Ana、李雷——若本轮某个标签的发言能确认是其中某人，请在 speakers "
              "里绑定；对不上就不要勉强）\n\n");
    EXPECT_EQ(request->output_language, "简体中文");
    EXPECT_EQ(request->window_start, 20u);
}

// Without an origin_sid the speaker can still be named, but a split of it is refused.
Speaker roster_speaker(std::string label, std::string name, std::optional<std::string> origin_sid = std::nullopt) {
    Speaker s;
    s.label = std::move(label);
    s.name = std::move(name);
    // Reads s.label because the label parameter has already been moved from.
    s.sid = "sid-" + s.label;
    s.origin_sid = std::move(origin_sid);
    return s;
}

using Splits = std::set<std::pair<std::string, std::uint32_t>>;

// Fixture for applying an answer: a real meeting row, a fake window showing that meeting, and a
// roster with one speaker for each naming rule.
class TailFlushApply : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        auto c = conn();
        test::insert_meeting(c, test::meeting_record(id, "Weekly"));
        // The meeting is both selected and stored, which applying an answer needs. Tests that
        // check the refusals undo one of these at a time.
        window.selected = id;
        window.stored = {id};
        // The order matters, since tests address speakers by index. A has a name and an origin
        // sid, B and D have no name, C is named, and "我" is the user. Only A has an origin sid, so
        // only A can be split.
        window.speakers = {roster_speaker("A", "发言人 A", "orig-a"), roster_speaker("B", ""),
                           roster_speaker("C", "Carol"), roster_speaker("我", "我"), roster_speaker("D", "")};
        // Index 2 is Carol; the flag marks her name as chosen by the user.
        window.speakers[2].display_name_user_set = true;
        // The text differs from what a test stores in the database, so it shows whether the
        // window's turns were reloaded.
        window.source_turns = {spoken(1, 0, "old text")};
    }

    // live stands for a running recording. It defaults to false because an answer is not applied
    // while one runs.
    void apply(const SummaryOutcome& outcome, bool live = false) {
        apply_tail_flush_outcome(window, splits, live, id, outcome, log);
    }

    std::string id = "7";
    testing::FakeTailFlushWindow window;
    // Label and seq pairs already split. Applying an outcome both reads this set to skip repeats
    // and adds to it, so it carries over between calls within one test.
    Splits splits;
    testing::RecordingLogSink log;
};

TEST_F(TailFlushApply, NamesAndSplitsAreAppliedAndTheRosterStored) {
    {
        auto c = conn();
        // Stored under both segmentations, so a reload finds a turn whichever one the window
        // reads.
        Turn stored_turn = spoken(1, 0, "reloaded text");
        ASSERT_TRUE(db::replace_turn_sets_on(
            c, id,
            {db::TurnSet{SegmentationMode::Translation, {stored_turn}}, {SegmentationMode::Source, {stored_turn}}},
            500));
    }
    SummaryOutcome outcome;
    // One entry per rule: B is free to be named, A is also being split, "我" is the user, Zed is
    // not on the roster, and C already has a name.
    outcome.speakers = {{"B", " Bob "}, {"A", "Alice"}, {"我", "Me"}, {"Zed", "Z"}, {"C", "Cleo"}};
    // The split of A brings no name, so it borrows "Alice" from the names list. D brings "Dee" but
    // has no origin sid and is refused, name or not.
    outcome.splits = {{"A", "she said so", std::nullopt, 5}, {"D", "who", std::string("Dee"), 9}};
    // Lets the one expected reassignment succeed; without a queued answer the window moves
    // nothing.
    window.reassign_answers = {std::string("split-1")};
    apply(outcome);

    EXPECT_EQ(window.source_turns.at(0).source_text, "reloaded text");
    // The name is trimmed when applied, although the log line quotes " Bob " as the model sent it.
    EXPECT_EQ(window.speakers[1].name, "Bob");
    EXPECT_EQ(window.speakers[0].name, "发言人 A");  // being split: its name goes to the new speaker
    EXPECT_EQ(window.speakers[2].name, "Carol");
    EXPECT_EQ(window.reassign_calls,
              (std::vector<testing::FakeTailFlushWindow::ReassignCall>{{"A", 5, "Alice", "she said so", "orig-a"}}));
    // Only the split that went through is remembered; D's refused one is not.
    EXPECT_EQ(splits, (Splits{{"A", 5}}));
    // Checks that each line is present, not their order. The total counts one split and one name:
    // Alice travels with the split and is not counted as a name.
    for (const char* line : {
             "[calib] background name 'A'→'A' = 'Alice': skipped (label is being split this beat)",
             "[calib] background name 'Zed' = 'Z': skipped (unknown or ambiguous speaker display name)",
             "[calib] background name 'B'→'B' = ' Bob ': applied",
             "[calib] background name '我'→'我' = 'Me': skipped (self)",
             "[calib] background name 'C'→'C' = 'Cleo': skipped (no unnamed roster match)",
             "[calib] background split 'A'→'A' @seq5: applied",
             "[calib] background split 'D'→'D' @seq9: skipped (not on roster / origin sid not yet known)",
             "[calib] background flush applied 1 splits + 1 names to session 7",
         }) {
        EXPECT_TRUE(logged(log, line)) << line;
    }
    EXPECT_EQ(window.roster_writes, Strings{id});
    // Reads the roster back from the database, so the test covers the stored name and not just the
    // window's copy.
    auto stored = db::load_speakers(id);
    ASSERT_TRUE(stored) << stored.error();
    auto bob = std::find_if(stored->begin(), stored->end(), [](const auto& s) { return s.key == "B"; });
    ASSERT_NE(bob, stored->end());
    EXPECT_EQ(bob->name, "Bob");
    EXPECT_EQ(window.redraws, 1);
}

TEST_F(TailFlushApply, SplitsThatAreSkippedAndNoRosterWrite) {
    splits = {{"A", 5}};
    SummaryOutcome outcome;
    // A blank name still meets the "being split" rule first, because A also appears in the splits.
    // It is no use to the split either, so the call at seq 8 goes out with no name.
    outcome.speakers = {{"A", "  "}};
    outcome.splits = {
        {"A", "e", std::nullopt, 5},       // a beat applied it already
        {"我", "e", std::nullopt, 6},      // the user's own speaker
        {"Nobody", "e", std::nullopt, 7},  // unknown
        {"A", "e", std::nullopt, 8},       // no name anywhere; the window moves nothing
    };
    apply(outcome);
    EXPECT_EQ(window.reassign_calls,
              (std::vector<testing::FakeTailFlushWindow::ReassignCall>{{"A", 8, std::nullopt, "e", "orig-a"}}));
    // Compares the complete log, which fixes the order: names first, then splits as the outcome
    // lists them, then the totals. Seq 5 is a duplicate but seq 8 is not, since the key is label
    // plus seq.
    EXPECT_EQ(log.lines(), (Strings{
                               "[calib] background name 'A'→'A' = '  ': skipped (label is being split this beat)",
                               "[calib] background split 'A'→'A' @seq5: skipped (dedup)",
                               "[calib] background split '我'→'我' @seq6: skipped (self)",
                               "[calib] background split 'Nobody' @seq7: skipped (unknown or ambiguous speaker "
                               "display name)",
                               "[calib] background split 'A'→'A' @seq8: reassign_run_history returned None",
                               "[calib] background flush applied 0 splits + 0 names to session 7",
                           }));
    // With zero splits and zero names applied, the roster must not be written again.
    EXPECT_TRUE(window.roster_writes.empty());
    EXPECT_EQ(window.source_turns.at(0).source_text, "old text");  // nothing stored: the turns stay
}

TEST_F(TailFlushApply, AnotherViewARecordingOrAnUnstoredMeeting) {
    SummaryOutcome outcome;
    outcome.speakers = {{"B", "Bob"}};
    const std::string skipped = "[calib] background flush: view changed / recording, skipping tail apply for session 7";
    window.selected = "8";
    apply(outcome);
    EXPECT_EQ(log.lines(), Strings{skipped});
    // The log accumulates and is compared as a whole, so it is cleared between the three
    // situations.
    log.clear();
    // Restores the selection so that the recording alone causes the second refusal.
    window.selected = id;
    apply(outcome, /*live=*/true);
    EXPECT_EQ(log.lines(), Strings{skipped});
    log.clear();
    // An unstored meeting is not turned away with the "view changed" line: the totals are logged,
    // but both are zero and B stays unnamed.
    window.stored.clear();
    apply(outcome);
    EXPECT_EQ(window.speakers[1].name, "");
    EXPECT_EQ(log.lines(), Strings{"[calib] background flush applied 0 splits + 0 names to session 7"});
}

using summaries::testing_summary::two_speaker_projection;

TEST_F(TailFlushApply, TheAcousticTimelineOverrulesANameAndASplit) {
    window.projection = two_speaker_projection();
    // Both speakers are unnamed and have origin sids, so the ordinary skip rules do not apply and
    // only the timeline can refuse.
    window.speakers = {roster_speaker("A", "", "orig-a"), roster_speaker("B", "", "orig-b")};
    window.source_turns = {spoken(8, 10, "abcdefghi,jklmnopqr.stuvwstuvw")};
    // The second anchor's 20 is the index of the first "s", right after the full stop. The quoted
    // "def" sits at indexes 3 to 5, between the two anchors.
    window.anchors[{SegmentationMode::Source, 8}] = TurnTimingAnchors{{{10000, 0}, {12000, 20}}};
    SummaryOutcome outcome;
    outcome.speakers = {{"B", "Bea"}};
    // The quote is padded with spaces and must still be found in the turn. It was heard from Ana,
    // so it cannot serve as evidence for naming B.
    outcome.speaker_evidence = {{"B", " def "}};  // words of s1's stretch
    outcome.splits = {{"A", "e", std::nullopt, 2}};
    apply(outcome);
    EXPECT_EQ(window.speakers[1].name, "");
    EXPECT_TRUE(window.reassign_calls.empty());
    EXPECT_EQ(log.lines(), (Strings{
                               "[calib] background name 'B'→'B' = 'Bea': skipped (the quoted words were heard from "
                               "'Ana')",
                               "[calib] background split 'A'→'A' @seq2: skipped (acoustic timeline already heard "
                               "several speakers on this turn)",
                               "[calib] background flush applied 0 splits + 0 names to session 7",
                           }));
}

// Covers the three ways a reply can end. Only a real outcome reaches apply; a lost sender and an
// error each leave one log line, and success leaves none.
TEST(TailFlushAnswer, LostSenderErrorAndOutcome) {
    testing::RecordingLogSink log;
    std::vector<std::string> applied;
    auto apply = [&](const std::string& id, const SummaryOutcome& outcome) {
        applied.push_back(id + ":" + outcome.gist);
    };
    // The waiting task resumes through the Qt event loop, so the loop has to turn a few times
    // before the effects can be checked.
    auto pump = [] {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    };
    {
        auto [sender, receiver] = entity::reply_channel<Result<SummaryOutcome>>();
        // The task is kept in a variable until pumping is over. The log and the applied list are
        // declared outside the blocks, so they outlive each task.
        auto task = await_tail_flush("1", std::move(receiver), apply, &log);
        { auto dropped = std::move(sender); }
        pump();
    }
    {
        auto [sender, receiver] = entity::reply_channel<Result<SummaryOutcome>>();
        auto task = await_tail_flush("2", std::move(receiver), apply, &log);
        sender.send(err("429 busy"));
        pump();
    }
    {
        auto [sender, receiver] = entity::reply_channel<Result<SummaryOutcome>>();
        auto task = await_tail_flush("3", std::move(receiver), apply, &log);
        SummaryOutcome outcome;
        outcome.gist = "g";
        sender.send(outcome);
        pump();
    }
    EXPECT_EQ(log.lines(), (Strings{
                               "[calib] background flush: sender dropped for session 1",
                               "[calib] background flush LLM error for session 2: 429 busy — tail stays uncalibrated",
                           }));
    EXPECT_EQ(applied, Strings{"3:g"});
}

// The application's model call of a flush: the live beats' request over the flush window, sent whole, and the
// back-end's error passed on unchanged.
TEST(TailFlushModelCall, TheBeatRequestCarriesEachSectionOnlyWhenItHasOne) {
    struct Case {
        std::optional<std::string> gist;
        std::string names;
        std::string context;
        bool detailed = false;
        std::string input;
    };
    const std::string names = summaries::unbound_names_prompt({"Ana"});
    // The first case fills each section and fixes their order: gist, names, context, new dialogue.
    // The second has a context of whitespace only, which must count as absent and leave no heading
    // behind.
    const std::vector<Case> cases = {
        {"旧要点", names, "[1] A: earlier", true,
         "（当前段落摘要：旧要点）\n\n" + names +
             "（前文参考——只用于理解上下文与辨认说话人，不要写进摘要）\n[1] A: earlier\n\n"
             "（本轮新增对话——摘要只覆盖这一段）\n[2] A: now"},
        {std::nullopt, "", " \n ", false, "（本轮新增对话——摘要只覆盖这一段）\n[2] A: now"},
    };
    for (const Case& c : cases) {
        auto script = std::make_shared<summaries::testing_summary::Script>();
        script->answer = [](std::size_t, const summaries::testing_summary::Sent&) -> Result<std::string> {
            return R"({"same_topic":true,"gist":"新要点","mentioned_names":["Bo"]})";
        };
        TailFlushRequest request;
        request.previous_gist = c.gist;
        request.heard_names_hint = c.names;
        request.context = c.context;
        request.tail = "[2] A: now";
        request.output_language = "英文";
        request.detailed_labels = c.detailed;
        TailFlushSeams seams;
        // The backend and the test share one script, so the test can read the recorded requests
        // after the run.
        seams.make_backend = [script](const SummaryProvider&) {
            return std::make_unique<summaries::testing_summary::ScriptBackend>(script);
        };
        // The real function is used here; only the backend beneath it is scripted.
        seams.summarize_window = summarize_tail_window;
        rt::TestRuntime runtime;
        auto [sender, receiver] = entity::reply_channel<Result<SummaryOutcome>>();
        std::optional<Result<SummaryOutcome>> got;
        // The lambda captures nothing and takes its values as parameters, because the lambda
        // object is gone after this statement while the coroutine goes on. got is declared before
        // task and so outlives it.
        auto task = [](entity::ReplyReceiver<Result<SummaryOutcome>> rx,
                       std::optional<Result<SummaryOutcome>>& out) -> entity::Task {
            auto answer = co_await std::move(rx);
            // Folds a dropped sender into an ordinary error, so the wait below ends in either case
            // and the later check shows the text.
            out = answer ? std::move(*answer) : Result<SummaryOutcome>(err("dropped"));
        }(std::move(receiver), got);
        runtime.spawn(run_tail_flush(request, seams, std::move(sender)));
        // The flush runs on the runtime while the receiving task needs the event loop, so the test
        // pumps until the reply has crossed over.
        ASSERT_TRUE(test::pump_until([&] { return got.has_value(); }));
        const auto sent = script->requests();
        // Exactly one request: the window is not divided over several calls.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].instructions, summaries::summary_instructions("英文", c.detailed));
        EXPECT_EQ(sent[0].input, c.input);
        ASSERT_TRUE(got->has_value()) << got->error();
        EXPECT_EQ((*got)->gist, "新要点");
        EXPECT_TRUE((*got)->same_topic);
        EXPECT_EQ((*got)->mentioned_names, Strings{"Bo"});
    }

    auto failing = std::make_shared<summaries::testing_summary::Script>();
    failing->answer = [](std::size_t, const summaries::testing_summary::Sent&) -> Result<std::string> {
        return err("responses 429: busy");
    };
    summaries::testing_summary::ScriptBackend backend(failing);
    rt::TestRuntime runtime;
    // Two layers of Result come back: the outer one belongs to the runtime, the inner one is the
    // model call's own. The error must sit in the inner one.
    auto result = runtime.block_on(summarize_tail_window(backend, TailFlushRequest{}));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->has_value());
    EXPECT_EQ(result->error(), "responses 429: busy");
}

// Connects the controller to a fake window and a scripted answer, so a flush can go the whole way
// without a model call.
class TailFlushController : public test::LiveControllerTest {
protected:
    void SetUp() override {
        LiveControllerTest::SetUp();
        auto c = conn();
        test::insert_meeting(c, test::meeting_record("9", "Saved"));
        fake->selected = "9";
        fake->stored = {"9"};
        fake->speakers = {roster_speaker("B", "")};
        // The seams are filled during set-up, before a test starts the controller.
        tail_flush.window = fake;
        tail_flush.resolve_provider = [] { return Result<SummaryProvider>(SummaryProvider{SummaryProvider::Cloud{}}); };
        tail_flush.make_backend = [](const SummaryProvider& provider) {
            return llm::make_backend(provider, llm::BackendConfig{});
        };
        // Ignores the backend, records the tail it was asked about and returns whatever answer
        // holds when it runs, so a test must set answer before spawning. The lambda holds this and
        // lives in tail_flush, which has to outlast the running coroutine.
        tail_flush.summarize_window =
            [this](llm::SummaryBackend&,
                   const TailFlushRequest& request) -> boost::asio::awaitable<Result<SummaryOutcome>> {
            asked.push_back(request.tail);
            co_return answer;
        };
    }

    // Shared with the controller through tail_flush.window, so changes made by an applied answer
    // are visible here.
    std::shared_ptr<testing::FakeTailFlushWindow> fake = std::make_shared<testing::FakeTailFlushWindow>();
    Strings asked;
    Result<SummaryOutcome> answer = SummaryOutcome{};
};

TEST_F(TailFlushController, TheTailOfTheLiveMeetingIsSentAndItsAnswerAppliedOnlyWhileNoRecordingRuns) {
    start(SessionMode::Translate);
    TranscriptPayload p;
    p.channel = "system";
    p.segment_id = "s1";
    p.source = "hello there";
    p.segmentation = SegmentationMode::Source;
    channels->queue_event(ChannelKind::System, {channel_event::Final{p}});
    channels->deliver_events();
    // Moving the clock gives the recording its length: 30 seconds pass, so the window ends at 30.
    clock.advance(std::chrono::seconds(30));
    auto request = controller().build_tail_flush_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->window_end, 30u);

    answer = SummaryOutcome{.speakers = {{"B", "Bob"}}};
    // The meeting id is passed separately from the request. "9" is the saved meeting the window
    // shows, so the view matches and only the recording can block the answer.
    controller().spawn_background_flush(*request, "9");
    settle();
    EXPECT_EQ(asked, Strings{request->tail});
    EXPECT_EQ(fake->speakers[0].name, "");  // still listening: the new recording keeps the view
    EXPECT_TRUE(logged(log, "[calib] background flush: view changed / recording, skipping tail apply for session 9"));

    // Changes the flag directly instead of ending the recording, so that the same request and
    // answer can be sent again with only this difference.
    testing::set_up(controller()).listening = false;
    controller().spawn_background_flush(*request, "9");
    settle();
    EXPECT_EQ(fake->speakers[0].name, "Bob");
    EXPECT_TRUE(logged(log, "[calib] background flush applied 0 splits + 1 names to session 9"));
}

}  // namespace
}  // namespace halvet
