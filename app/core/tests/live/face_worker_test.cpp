// The face-to-face worker: its partial gate, the worker task on virtual time with a scripted translator, the
// application of its results to the live turns, and the controller's start and intake on fake channels.
#include "app/core/live/face_worker.h"

#include "app/core/i18n/i18n.h"
#include "app/core/live/face_session.h"
#include "app/core/testing/scripted_translator.h"
#include "app/core/tests/live/controller_support.h"
#include "base/rt/test_runtime.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedTranslator;
using Call = ScriptedTranslator::Call;
using test::logged;

// The two counts the gate decides from. A unit is a run of latin letters or digits, or a single
// kana, han or hangul character; a mark is a sentence end.
TEST(PartialGate, UnitsAndMarks) {
    struct Case {
        std::string text;
        std::int64_t units;
        std::int64_t marks;
    };
    // "don't stop" gives 3 units because the apostrophe splits "don" from "t". "v2.0!" gives the
    // units "v2" and "0", and its full stop counts as a mark even between digits, so with "!"
    // there are 2. A comma, an ellipsis and the inverted Spanish marks count as neither.
    const std::vector<Case> cases{
        {"hello, world", 2, 0},     {"don't stop", 3, 0},   {"v2.0!", 2, 2},
        {"東京へ行きます。", 7, 1}, {"안녕 하세요?", 5, 1}, {"¡¿…", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(partial_units(c.text), std::pair(c.units, c.marks)) << c.text;
    }
}

// One gate serves all the steps, so every result depends on the steps before it with the same key;
// reordering them changes what passes.
TEST(PartialGate, SequencesOfOneSegment) {
    struct Step {
        std::string key;
        std::string text;
        bool pass;
    };
    // Growth is measured from the last text that passed, not the last one seen. For "zh", 6 units
    // pass, 8 are refused (8 - 6 = 2) and 10 pass (10 - 6 = 4); counted from the refused text the
    // last step would be 2 again and fail.
    const std::vector<Step> steps{
        {"en", "hello there", false},  // two units wait for a terminal mark
        {"en", "hello there.", true},  // ... which lets them pass
        {"en", "hello there. I", false},
        {"zh", "我们今天讨论", true},            // six units pass at once
        {"zh", "我们今天讨论一下", false},       // growth 2
        {"zh", "我们今天讨论一下这个", true},    // growth 4
        {"zh", "我们今天讨论一下这个。", true},  // a new mark
        {"zh", "我们今天讨论一下这个。", false},
        {"zh", "！？", false},  // no unit
    };
    PartialGate gate;
    for (const auto& step : steps) {
        EXPECT_EQ(gate.should_submit(step.key, step.text), step.pass) << step.text;
    }
    // Erasing the key drops its remembered counts, so a text that had already passed is taken as
    // the first of a new segment and passes again.
    gate.erase("en");
    EXPECT_TRUE(gate.should_submit("en", "hello there."));
}

// Runs a real worker on virtual time: a test submits jobs, answers the translator's calls by hand
// and reads the results from the channel. The worker is declared last and so destroyed first,
// while the runtime, channel and log it was given still exist.
class FaceWorkerTask : public ::testing::Test {
protected:
    // Moves the sender into the worker, so the fixture keeps none and the channel disconnects once
    // the task ends. A second start therefore needs a new channel first, as the retry test makes.
    void start(PairLangs pair = {Lang::ZhCn, Lang::EnUs}) {
        worker = TranslateWorker::spawn({translator}, pair.a, pair.b, std::move(results.sender),
                                        {.runtime = &runtime.runtime(), .log = &log});
        runtime.settle();
    }
    void submit(std::string key, std::string text, bool is_final) {
        worker->submit({std::move(key), std::move(text), 0, is_final});
        runtime.settle();
    }
    // Settling after the answer lets the worker take it, publish the result and send what comes
    // next, so the test can check the calls at once without moving the clock.
    void answer(Result<std::string> result) {
        translator->answer(std::move(result));
        runtime.settle();
    }
    // Drains the channel: a second call returns just what arrived since the first. The loop stops
    // on an empty channel and on a disconnected one alike.
    std::vector<TranslateItem> taken() {
        std::vector<TranslateItem> items;
        while (auto item = results.receiver.try_recv()) {
            items.push_back(std::move(*item));
        }
        return items;
    }

    rt::TestRuntime runtime;
    std::shared_ptr<ScriptedTranslator> translator = std::make_shared<ScriptedTranslator>();
    rt::Channel<TranslateItem> results = rt::channel<TranslateItem>();
    testing::RecordingLogSink log;
    std::optional<TranslateWorker> worker;
};

// Text in one language of the pair needs one request, to the other language. Text outside the pair
// needs two, first to a and then to b, which is why the Chinese answer is given before the English
// one. Both end in a single outcome, one line per language, with the line break inside an answer
// turned into a space.
TEST_F(FaceWorkerTask, TextsGoToTheOtherLanguageOrBothForAForeignOne) {
    start();
    submit("k1", "你好世界", true);
    EXPECT_EQ(translator->calls(), (std::vector<Call>{{"你好世界", Lang::ZhCn, Lang::EnUs}}));
    answer("hello world");
    submit("k2", "ありがとうございます", true);
    answer("谢谢");
    answer("thanks\na lot");
    EXPECT_EQ(translator->calls().back(), (Call{"ありがとうございます", Lang::JaJp, Lang::EnUs}));
    EXPECT_EQ(taken(), (std::vector<TranslateItem>{
                           TranslateOutcome{"k1", "英 hello world", "你好世界", true, Lang::ZhCn},
                           TranslateOutcome{"k2", "中 谢谢\n英 thanks a lot", "ありがとうございます", true, Lang::JaJp},
                       }));
}

// While a request is out, a newer partial of the same key replaces the one waiting, so of the five
// only the last, with "xxxxx", is ever sent.
TEST_F(FaceWorkerTask, PartialsWaitingDuringARequestLeadToOneRequestForTheNewest) {
    start();
    submit("k", "hello there my friend", false);
    for (int i = 1; i <= 5; ++i) {
        submit("k", "hello there my friend " + std::string(i, 'x') + " more", false);
    }
    answer("a");
    EXPECT_EQ(translator->calls().size(), 1u);  // the key was sent just now
    runtime.advance(349ms);
    EXPECT_EQ(translator->calls().size(), 1u);
    // The clock now stands at 349 + 1 + 87.5 = 437.5 ms after the answer. The waiting text may go
    // out at any point after 349 ms and up to here, so the test does not depend on the exact tick.
    runtime.advance(1ms + 87500us);  // the next re-check after the throttle
    ASSERT_EQ(translator->calls().size(), 2u);
    EXPECT_EQ(translator->calls()[1].text, "hello there my friend xxxxx more");
    answer("b");
    // A long wait brings no third request: the four replaced partials were dropped, not postponed.
    runtime.advance(2s);
    EXPECT_EQ(translator->calls().size(), 2u);
    EXPECT_EQ(taken().size(), 2u);
}

// The clock is never advanced here, so the second request can only come from the final skipping
// the per-key wait. The undecided final leaves neither a request nor a result, hence two items in
// all.
TEST_F(FaceWorkerTask, AFinalBypassesTheThrottleAndUndecidedTextSendsNothing) {
    start();
    submit("k", "hello there my friend", false);
    answer("a");
    submit("k", "привет мир", true);  // Cyrillic: nothing counted
    submit("k", "hello there my friend.", true);
    EXPECT_EQ(translator->calls().size(), 2u);
    answer("b");
    const auto items = taken();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(std::get<TranslateOutcome>(items[1]).source, "hello there my friend.");
}

// The jobs differ only in the error text and in being final, so these alone decide the retries. A
// final is tried three times after a server error or a timeout, but once after 401, 403 or 429; a
// partial is tried once in any case.
TEST_F(FaceWorkerTask, RetriesOfFailedJobs) {
    struct Case {
        bool is_final;
        std::string error;
        std::size_t calls;
    };
    const std::vector<Case> cases{
        {true, "sorvi translate 429 Too Many Requests: ", 1},
        {true, "sorvi translate 401 Unauthorized: ", 1},
        {true, R"(sorvi translate 403 Forbidden: {"code":"guest_translation_unavailable"})", 1},
        {true, "sorvi translate 500 Internal Server Error: ", 3},
        {true, "sorvi translate: connect timed out", 3},
        {false, "sorvi translate 500 Internal Server Error: ", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        translator = std::make_shared<ScriptedTranslator>("cloud");
        // The previous start moved the sender out of the old channel, so each case needs its own;
        // the new worker also begins its failure count at 1.
        results = rt::channel<TranslateItem>();
        log.clear();
        start();
        submit("k", "hello there my friend.", c.is_final);
        for (int i = 0; i < 4; ++i) {
            answer(err(c.error));
        }
        EXPECT_EQ(translator->calls().size(), c.calls);
        // Every failed attempt is reported, not just the last: a final that fails with 500 puts
        // three errors on the channel.
        EXPECT_EQ(taken(), std::vector<TranslateItem>(c.calls, TranslateItem(c.error)));
        EXPECT_EQ(log.lines().back(), fmt::format("face translate (cloud) failed x{}: {}", c.calls, c.error));
    }
}

// With both languages equal there is nothing to translate, yet an outcome still goes out: its
// empty text leaves the turn's translation alone while its language labels the turn.
TEST_F(FaceWorkerTask, APairOfOneLanguageOnlyLabelsTheText) {
    start({Lang::EnUs, Lang::EnUs});
    submit("k", "hello there", true);
    EXPECT_TRUE(translator->calls().empty());
    EXPECT_EQ(taken(), (std::vector<TranslateItem>{TranslateOutcome{"k", "", "hello there", true, Lang::EnUs}}));
}

// Letting go of the handle closes the intake but does not cancel: both jobs still get their
// answers and results. The task then ends and drops its sender, which shows as Disconnected
// instead of an empty channel.
TEST_F(FaceWorkerTask, DroppingTheHandleFinishesTheHeldJobsAndEndsTheTask) {
    start();
    submit("k1", "你好世界", true);
    submit("k2", "再见朋友", true);
    worker.reset();
    answer("hello");
    answer("bye");
    EXPECT_EQ(taken().size(), 2u);
    EXPECT_EQ(results.receiver.try_recv().error(), rt::TryRecvError::Disconnected);
}

// The language code stays unset, so a test can tell whether an outcome has filled it.
Turn turn_with(std::uint32_t seq, std::string source, std::string target = {}) {
    Turn t;
    t.seq = seq;
    t.source_text = std::move(source);
    t.target_text = std::move(target);
    return t;
}

// A committed turn takes an outcome when the source text is unchanged, or when the outcome is
// final and the turn has no translation yet; a partial outcome for changed text is stale and
// dropped. The pending partial takes one by key alone, since its text keeps growing while the
// request is out.
TEST(FaceResults, OutcomesReachCommittedTurnsAndThePendingPartial) {
    struct Case {
        std::string name;
        TranslateOutcome outcome;
        std::string committed_target;  // of the committed turn of key "k" (source "hello there")
        bool persisted;
        std::string partial_target;  // of the microphone's pending partial (key "p")
    };
    const std::vector<Case> cases{
        {"same text", {"k", "英 hi", "hello there", false, Lang::EnUs}, "英 hi", false, "old"},
        {"changed text, partial", {"k", "英 hi", "hello", false, Lang::EnUs}, "", false, "old"},
        {"changed text, final without translation", {"k", "英 hi", "hello", true, Lang::EnUs}, "英 hi", true, "old"},
        {"the pending partial, any text", {"p", "英 yo", "other words", false, Lang::EnUs}, "", false, "英 yo"},
        {"empty translation keeps the text", {"p", "", "other", false, Lang::EnUs}, "", false, "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSessionState state;
        // The same segment is placed in both segmentations under the same key, so one outcome has
        // to reach two committed turns and two pending ones.
        for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
            live_set(state.live_sets, set) = LiveSet{{turn_with(1, "hello there")}, {"k"}};
            state.pending.slot(ChannelKind::Mic, set) = turn_with(2, "partial words", "old");
        }
        state.face_partial_keys[channel_index(ChannelKind::Mic)] = "p";
        const FaceApplied applied = apply_face_item(state, c.outcome);
        for (SegmentationMode set : {SegmentationMode::Source, SegmentationMode::Translation}) {
            const Turn& committed = live_set(state.live_sets, set).turns[0];
            EXPECT_EQ(committed.target_text, c.committed_target);
            EXPECT_EQ(committed.lang_code.has_value(), !c.committed_target.empty());
            EXPECT_EQ(state.pending.slot(ChannelKind::Mic, set)->target_text, c.partial_target);
            // The language is set even when the translation is empty, so the last case gains a
            // label and still keeps "old".
            EXPECT_EQ(state.pending.slot(ChannelKind::Mic, set)->lang_code.has_value(), c.outcome.key == "p");
        }
        // Two turns to persist, one from each segmentation. The "same text" case changes the turns
        // but stores nothing, because its outcome is not final.
        EXPECT_EQ(applied.to_persist.size(), c.persisted ? 2u : 0u);
        EXPECT_EQ(applied.redraw, !c.committed_target.empty() || c.outcome.key == "p");
    }
}

// The failure count belongs to the session, not to a segment. A redraw is asked for only when the
// warning appears or goes, so the first and the third failure ask for none.
TEST(FaceResults, TheWarningShowsAfterTwoFailuresInARowUntilASuccess) {
    LiveSessionState state;
    EXPECT_FALSE(apply_face_item(state, std::string("boom")).redraw);
    EXPECT_FALSE(state.provider_warning);
    EXPECT_TRUE(apply_face_item(state, std::string("boom")).redraw);
    ASSERT_TRUE(state.provider_warning);
    EXPECT_EQ(state.provider_warning->text, i18n::tr("main.warn.face_translate_failed"));
    EXPECT_EQ(state.provider_warning->kind, ChannelKind::Mic);
    EXPECT_FALSE(apply_face_item(state, std::string("boom")).redraw);  // only the second one shows it
    // No turn has the key "gone", so the redraw comes purely from the warning being cleared: a
    // success counts even when its segment no longer exists.
    EXPECT_TRUE(apply_face_item(state, TranslateOutcome{"gone", "x", "y", false, Lang::EnUs}).redraw);
    EXPECT_FALSE(state.provider_warning);
    EXPECT_EQ(state.face_failures, 0u);
}

// Unusable target languages fall back to Chinese and English in the face-to-face mode, without a
// log line. In the record mode unknown codes are skipped: a single usable one fills both sides,
// which makes the worker label without translating, and none at all gives no pair and a log line.
TEST(FacePair, FromTheModeAndLanguages) {
    struct Case {
        SessionMode mode;
        std::vector<std::string> record_langs;
        std::optional<PairLangs> pair;
        std::vector<std::string> log;
    };
    const std::vector<Case> cases{
        {SessionMode::FaceToFace, {}, PairLangs{Lang::ZhCn, Lang::EnUs}, {}},
        {SessionMode::RecordOnly, {"xx", "ja-JP"}, PairLangs{Lang::JaJp, Lang::JaJp}, {}},
        {SessionMode::RecordOnly, {"ko-KR", "en-US"}, PairLangs{Lang::KoKr, Lang::EnUs}, {}},
        {SessionMode::RecordOnly, {"xx", "yy"}, std::nullopt, {R"(record langs unparseable: ["xx", "yy"])"}},
    };
    for (const auto& c : cases) {
        MainConfig config;
        config.mode = c.mode;
        config.self_target_lang = "nope";
        config.peer_target_lang = "";
        config.record_langs = c.record_langs;
        testing::RecordingLogSink log;
        EXPECT_EQ(face_pair(config, log), c.pair);
        EXPECT_EQ(log.lines(), c.log);
    }
}

// The controller's start, intake and result task, on fake channels and a real meeting database.
class FaceController : public test::LiveControllerTest {
protected:
    // The lambda reads the member when it is called, not now, so the controller gets the
    // translator the fixture holds at that moment.
    FaceController() {
        face_translators = [this] { return FaceTranslators{translator}; };
    }

    // Returns with the event handled and the translation request still open; the test then answers
    // it and settles again to have the result applied.
    void final_from_mic(std::string key, std::string source) {
        TranscriptPayload p;
        p.channel = "mic";
        p.segment_id = std::move(key);
        p.source = std::move(source);
        p.segmentation = SegmentationMode::Source;
        channels->queue_event(ChannelKind::Mic, {channel_event::Final{std::move(p)}});
        channels->deliver_events();
        settle();
    }

    std::shared_ptr<ScriptedTranslator> translator = std::make_shared<ScriptedTranslator>("scripted");
};

// Follows one final through the whole path: collapsed, translated, put on the live turn and
// written to the database together with its language.
TEST_F(FaceController, AFinalIsTranslatedStoredAndFailuresWarn) {
    const std::string id = start(SessionMode::FaceToFace);
    ASSERT_TRUE(controller().state().face_worker);
    EXPECT_TRUE(logged(log, "face translate backends: scripted"));

    final_from_mic("m1", "嗯嗯嗯嗯嗯嗯嗯嗯嗯嗯你好世界");
    translator->answer("hello world");
    settle();
    EXPECT_EQ(translator->calls().at(0).text, "嗯嗯嗯你好世界");  // collapsed before it is sent
    const LiveSet& set = live_set(controller().state().live_sets, SegmentationMode::Source);
    ASSERT_EQ(set.turns.size(), 1u);
    EXPECT_EQ(set.turns[0].target_text, "英 hello world");
    const auto rows = stored(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].target_text, "英 hello world");
    EXPECT_EQ(rows[0].lang_code, "zh-CN");

    // Two separate segments fail once each, since a 429 is not retried. That makes two failures in
    // a row after the success of "m1", which is just enough for the warning.
    for (const char* key : {"m2", "m3"}) {
        final_from_mic(key, "再见朋友");
        translator->answer(err("sorvi translate 429 Too Many Requests: "));
        settle();
    }
    ASSERT_TRUE(controller().state().provider_warning);
    EXPECT_EQ(controller().state().provider_warning->kind, ChannelKind::Mic);
}

// The unusable list has to be in the config before the session starts, because the pair is worked
// out then. The second half changes the mode and calls the start of the worker directly, without a
// new session.
TEST_F(FaceController, NoWorkerWithoutAPairOrOutsideTheFaceModes) {
    config.record_langs = {"xx"};
    start(SessionMode::RecordOnly);
    EXPECT_FALSE(controller().state().face_worker);
    EXPECT_TRUE(logged(log, R"(record langs unparseable: ["xx"])"));
    controller().config_owner().set_mode(SessionMode::Translate);
    controller().start_face_worker();
    EXPECT_FALSE(controller().state().face_worker);
}

}  // namespace
}  // namespace halvet
