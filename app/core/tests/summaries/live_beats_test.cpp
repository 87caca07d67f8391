// The live beats on the UI loop with a scripted back-end on a test runtime: the trigger's conditions, the request
// sent whole, the result's road back, the application of an answer as a decision table of its "[calib]" lines, and
// the automatic title naming.
#include "app/core/summaries/live_beats.h"

#include "app/core/summaries/beat_request.h"
#include "app/core/summaries/prompts.h"
#include "app/core/testing/fake_live_beats.h"
#include "app/core/testing/fake_summary_window.h"
#include "app/core/tests/summaries/summary_support.h"
#include "base/rt/test_runtime.h"
#include "testing/beat_answers.h"
#include "testing/recording_log_sink.h"

#include <QtCore/QCoreApplication>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halvet::summaries {
namespace {

using llm::SummaryProvider;
using summaries::SummaryOutcome;
using testing_summary::Script;
using testing_summary::Sent;
using testing_summary::turn_of_a;
using testing_summary::two_speaker_projection;
using Strings = std::vector<std::string>;

// Runs LiveBeats against fakes for the window, the meeting and the model. maybe_generate_summary
// checks its conditions and starts a request, Rig::settle carries the request out and the answer
// back, and applying the answer changes live.state and may start a title request. Many tests skip
// the first part and call apply_summary_outcome directly. The state carries over from beat to
// beat, so tests set it up by hand to stand at a chosen point of a meeting, and they read most
// decisions from the literal log lines.
constexpr std::string_view kFiring = "[calib] periodic beat firing";

std::vector<Turn> spoken_turns(std::uint32_t count, std::uint32_t first_seq = 1, std::uint32_t first_sec = 0) {
    std::vector<Turn> turns;
    for (std::uint32_t i = 0; i < count; ++i) {
        turns.push_back(turn_of_a(first_seq + i, first_sec + i * 5, fmt::format("line {}", first_seq + i)));
    }
    return turns;
}

// "[seq] label: text" as the live projection of an empty speaker map labels the turn.
std::string line_of(std::uint32_t seq, std::string_view text) {
    // The inputs are the same on each call, so one projection is built on first use and kept.
    static const speakers::SpeakerConsumerProjection projection = speakers::live_speaker_consumer_projection(
        SpeakerMap(), SessionMode::Translate, nullptr, SpeakerOverrideLayer(), SegmentationMode::Translation);
    return fmt::format("[{}] {}: {}", seq, projection.prompt_speaker_label_detailed(seq, "A").first, text);
}

// Both ends are included and no newline trails, so lines_of(3, 10) is eight lines. The texts have
// to match those of spoken_turns.
std::string lines_of(std::uint32_t first, std::uint32_t last) {
    std::string out;
    for (std::uint32_t seq = first; seq <= last; ++seq) {
        out += (seq == first ? "" : "\n") + line_of(seq, fmt::format("line {}", seq));
    }
    return out;
}

// The gist is pasted into the JSON without escaping, so it must hold no quote or backslash. The
// doubled braces are fmt's way to print one.
std::string beat_answer(std::string_view gist, bool same_topic = false) {
    return fmt::format(R"({{"same_topic":{},"gist":"{}"}})", same_topic, gist);
}

// The window, the live meeting, a scripted back-end and the beats, all fresh per rig.
struct Rig {
    Rig() {
        script->answer = [this](std::size_t, const Sent&) -> Result<std::string> {
            // Requests take their answers in order, and one beyond the script gets an error. Tests
            // that script only the beat rely on this: the title request that follows simply fails.
            if (answers.empty()) {
                return err("no answer");
            }
            Result<std::string> next = answers.front();
            answers.pop_front();
            return next;
        };
        LiveBeatDeps deps;
        deps.resolve_provider = [this] { return provider; };
        deps.make_backend = [this](const llm::SummaryProvider&) -> std::unique_ptr<llm::SummaryBackend> {
            // Back-ends made here share the rig's script, so sent() lists the requests of all of
            // them.
            return std::make_unique<testing_summary::ScriptBackend>(script);
        };
        // Keeps a variable that is set but empty apart from one that is not set, a difference the
        // trigger cases depend on.
        deps.env.variable = [this](std::string_view name) -> std::optional<std::string> {
            auto found = env.find(std::string(name));
            return found == env.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        deps.output_lang = [] { return std::string("英文"); };
        deps.runtime = &runtime.runtime();
        deps.log = &log;
        beats = std::make_unique<LiveBeats>(window, live, std::move(deps));
    }

    // Runs the requests and the UI tasks that wait for them.
    void settle() {
        // One round runs the requests and then the UI tasks they woke. Applying a beat in such a
        // task can start a title request, which needs another round; four leave some room.
        for (int i = 0; i < 4; ++i) {
            runtime.settle();
            QCoreApplication::processEvents();
        }
    }

    std::vector<Sent> sent() const { return script->requests(); }

    // Returns the matching lines in the order they were logged, so comparing with a list also
    // checks the order of decisions.
    Strings calib_lines(std::string_view prefix) const {
        Strings out;
        for (const std::string& line : log.lines()) {
            if (line.starts_with(prefix)) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Looks at the whole log, so it stays true after the first firing until the log is cleared.
    bool fired() const { return !calib_lines(kFiring).empty(); }

    void add_speaker(std::string id, std::string label, std::optional<std::string> name = std::nullopt,
                     bool user_set = false) {
        live.map.insert(
            std::move(id),
            SpeakerInfo{.label = std::move(label), .display_name = std::move(name), .display_name_user_set = user_set});
    }

    // An unknown id and a speaker without a name both give nullopt.
    std::optional<std::string> display_name(std::string_view id) const {
        const SpeakerInfo* info = live.map.find(id);
        return info != nullptr ? info->display_name : std::nullopt;
    }

    testing::RecordingLogSink log;
    testing::FakeSummaryWindow window;
    testing::FakeLiveBeats live;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::deque<Result<std::string>> answers;
    // A usable provider by default; tests put an error here to close that gate.
    Result<llm::SummaryProvider> provider = llm::SummaryProvider{llm::SummaryProvider::Cloud{}};
    std::map<std::string, std::string> env;
    // After everything its tasks use: its shutdown runs the aborted tasks, which still read them.
    rt::TestRuntime runtime;
    // Declared last and therefore destroyed first, while the window, the meeting and the runtime
    // it refers to still exist.
    std::unique_ptr<LiveBeats> beats;
};

// ---- The trigger

TEST(LiveBeatTrigger, EveryConditionInOrderAndNothingBuiltWhileACheapOneFails) {
    struct Case {
        std::string name;
        std::function<void(Rig&)> setup;
        bool fires;
    };
    // A meeting whose last beat ended at 100 s, with three turns already sent and three new ones
    // from 100 s on. Only the elapsed time varies: 190 - 100 reaches the 90 seconds, 189 - 100
    // misses them by one.
    auto later_beat = [](std::uint32_t elapsed) {
        return [elapsed](Rig& r) {
            r.live.state.beats = {{.text = "g", .from_sec = 0, .to_sec = 100}};
            r.live.state.last_beat_sec = 100;
            r.live.state.sent_turn_count = 3;
            r.live.turns = spoken_turns(3);
            for (const Turn& t : spoken_turns(3, 4, 100)) {
                r.live.turns.push_back(t);
            }
            r.live.elapsed = elapsed;
        };
    };
    // The case with a last window end of 500 s matters because the times are unsigned: 60 - 500
    // would wrap round to a huge wait and fire. The turn cases sit on either side of the bound, 3
    // - 1 = 2 new turns against 4 - 1 = 3. The fixture variable blocks by being set, whatever its
    // value.
    const std::vector<Case> cases = {
        {"first beat at 60 s", [](Rig&) {}, true},
        {"first beat at 59 s", [](Rig& r) { r.live.elapsed = 59; }, false},
        {"later beat 90 s after the last window end", later_beat(190), true},
        {"later beat 89 s after the last window end", later_beat(189), false},
        {"window end before the last one", [](Rig& r) { r.live.state.last_beat_sec = 500; }, false},
        {"two new turns", [](Rig& r) { r.live.state.sent_turn_count = 1; }, false},
        {"three new turns past the sent count",
         [](Rig& r) {
             r.live.state.sent_turn_count = 1;
             r.live.turns = spoken_turns(4);
         },
         true},
        {"paused", [](Rig& r) { r.live.is_paused = true; }, false},
        {"not recording", [](Rig& r) { r.live.is_recording = false; }, false},
        {"beat in flight", [](Rig& r) { r.live.state.beat_in_flight = true; }, false},
        {"key missing", [](Rig& r) { r.live.state.llm_key_missing = true; }, false},
        {"fixture variable set", [](Rig& r) { r.env[std::string(llm::kFixtureRequestEnv)] = "1"; }, false},
        {"fixture variable set empty", [](Rig& r) { r.env[std::string(llm::kFixtureRequestEnv)] = ""; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        // This starting point meets each condition, as the first case proves, so a case that does
        // not fire owes it to its own setup.
        r.live.elapsed = 60;
        r.live.turns = spoken_turns(3);
        c.setup(r);
        const std::size_t sent_before = r.live.state.sent_turn_count;
        r.beats->maybe_generate_summary();
        EXPECT_EQ(r.fired(), c.fires);
        // Nothing has settled yet, so a beat that fired is still in flight. The case that began
        // with the flag on must keep it.
        EXPECT_EQ(r.live.state.beat_in_flight, c.fires || c.name == "beat in flight");
        // The sent count moves to the full number of turns when the beat fires, not when its
        // answer arrives.
        EXPECT_EQ(r.live.state.sent_turn_count, c.fires ? r.live.turns.size() : sent_before);
        if (!c.fires) {
            // The projection supplies the speaker labels of the lines, so a count of zero shows
            // that the checks ran before any text was built.
            EXPECT_EQ(r.live.projections, 0) << "lines were built";
        }
    }
}

TEST(LiveBeatTrigger, BlankNewTurnsOrNoProviderGiveNoBeatAndKeepTheSentCount) {
    for (bool blank : {true, false}) {
        Rig r;
        r.live.elapsed = 60;
        // Three turns are enough for the count condition, so it is their whitespace-only text that
        // stops the beat.
        r.live.turns = blank ? std::vector<Turn>{turn_of_a(1, 0, " "), turn_of_a(2, 10, "\t"), turn_of_a(3, 20, "\n ")}
                             : spoken_turns(3);
        if (!blank) {
            r.provider = err("consented system-audio fixture forbids remote content generation");
        }
        r.beats->maybe_generate_summary();
        r.settle();
        EXPECT_FALSE(r.fired());
        EXPECT_FALSE(r.live.state.beat_in_flight);
        // With the count unchanged, the same turns still count as new at the next attempt.
        EXPECT_EQ(r.live.state.sent_turn_count, 0u);
        EXPECT_TRUE(r.sent().empty());
        EXPECT_TRUE(r.log.lines().empty());
    }
}

// ---- The request and its result

TEST(LiveBeatRequest, FirstAndLaterBeatsAreSentWhole) {
    Rig r;
    r.live.elapsed = 61;
    r.live.turns = spoken_turns(3);
    // Scripts the beat only. The title request that follows gets the queue's error, which does not
    // disturb the beat already applied.
    r.answers = {beat_answer("预算")};
    r.beats->maybe_generate_summary();
    EXPECT_EQ(r.calib_lines(kFiring),
              Strings{"[calib] periodic beat firing: window 0..61s, 3 new finals, 0 turn(s) text-tagged, 0 shared "
                      "turn(s) left untagged"});
    r.settle();
    ASSERT_EQ(r.sent().size(), 2u);  // the beat, then the title of the first beat
    EXPECT_EQ(r.sent()[0].instructions, summaries::summary_instructions("英文", false));
    // A first beat has neither a gist, nor waiting names, nor context, and their headings are left
    // out instead of being sent empty.
    EXPECT_EQ(r.sent()[0].input, "（本轮新增对话——摘要只覆盖这一段）\n" + lines_of(1, 3));
    // The next window starts where this one ended, at the elapsed time of the firing.
    EXPECT_EQ(r.live.state.last_beat_sec, 61u);

    // Ten turns before the window start: the last eight are context; the gist and the waiting names lead.
    Rig later;
    later.live.state.beats = {{.text = "旧要点", .from_sec = 0, .to_sec = 60}};
    later.live.state.last_beat_sec = 60;
    later.live.state.sent_turn_count = 10;
    later.live.state.unbound_names = {"Ana", "Bo"};
    // These ten start at 0 to 45 s, before the window start of 60. The three added below start at
    // 60, 65 and 70 s and are the new lines.
    later.live.turns = spoken_turns(10, 1, 0);
    for (const Turn& t : spoken_turns(3, 11, 60)) {
        later.live.turns.push_back(t);
    }
    later.live.elapsed = 150;
    later.beats->maybe_generate_summary();
    later.settle();
    // No answer is scripted, so this beat fails after being sent, and no title request follows it.
    ASSERT_EQ(later.sent().size(), 1u);
    EXPECT_EQ(later.sent()[0].input,
              "（当前段落摘要：旧要点）\n\n"
              "（已听到但还没对上人的名字：Ana、Bo——若本轮某个标签的发言能确认是其中某人，请在 speakers "
              "里绑定；对不上就不要勉强）\n\n"
              "（前文参考——只用于理解上下文与辨认说话人，不要写进摘要）\n" +
                  lines_of(3, 10) + "\n\n（本轮新增对话——摘要只覆盖这一段）\n" + lines_of(11, 13));
    EXPECT_EQ(later.calib_lines(kFiring),
              Strings{"[calib] periodic beat firing: window 60..150s, 3 new finals, 0 turn(s) text-tagged, 0 shared "
                      "turn(s) left untagged"});
}

TEST(LiveBeatResult, AFailedBeatKeepsTheWindowStartAndTheNextOneResendsIt) {
    Rig r;
    // Keeps title requests away, so the scripted answers go to beats alone.
    r.live.state.title_settled = true;
    r.live.elapsed = 60;
    r.live.turns = spoken_turns(3);
    r.answers = {err("responses 500: down")};
    r.beats->maybe_generate_summary();
    r.settle();
    EXPECT_FALSE(r.live.state.beat_in_flight);
    EXPECT_TRUE(r.live.state.beats.empty());
    EXPECT_EQ(r.live.state.last_beat_sec, 0u);
    EXPECT_EQ(r.live.snapshots, 0);

    // Not before three more turns, then from the same window start.
    r.live.elapsed = 200;
    r.beats->maybe_generate_summary();
    EXPECT_EQ(r.calib_lines(kFiring).size(), 1u);
    // Six turns less three sent make the 3 new finals of the log line. The window still starts at
    // 0 and so covers the turns of the failed beat again.
    r.live.turns = spoken_turns(6);
    r.answers = {beat_answer("第二次")};
    r.beats->maybe_generate_summary();
    EXPECT_EQ(r.calib_lines(kFiring).back(),
              "[calib] periodic beat firing: window 0..200s, 3 new finals, 0 turn(s) text-tagged, 0 shared turn(s) "
              "left untagged");
    r.settle();
    EXPECT_EQ(r.live.state.beats, (std::vector<SummaryBeat>{{.text = "第二次", .from_sec = 0, .to_sec = 200}}));
    EXPECT_EQ(r.live.snapshots, 1);
}

TEST(LiveBeatResult, FailuresInARowWaitTwiceAsLongEachUpToTenMinutesAndASuccessEndsTheWait) {
    Rig r;
    r.live.state.title_settled = true;
    std::uint32_t turn_count = 3;
    r.live.elapsed = 60;
    r.live.turns = spoken_turns(turn_count);
    // Requires exactly one more firing line, at the second where expect_wait left the clock. The
    // ASSERT ends this lambda only, not the test.
    auto fire = [&](Result<std::string> answer) {
        r.answers = {std::move(answer)};
        const std::size_t fired = r.calib_lines(kFiring).size();
        r.beats->maybe_generate_summary();
        ASSERT_EQ(r.calib_lines(kFiring).size(), fired + 1) << "at " << r.live.elapsed << " s";
        r.settle();
    };
    // However many turns arrive in the meantime, no beat is tried before the wait is over.
    auto expect_wait = [&](std::uint32_t wait) {
        const std::uint32_t failed_at = r.live.elapsed;
        // Thirty more turns make sure that the wait, and not a lack of new turns, holds the beat
        // back.
        r.live.turns = spoken_turns(turn_count += 30, 1, failed_at);
        // One second before the end nothing may fire. The clock is then left exactly at the end,
        // where the next fire() has to succeed, so the two together pin the wait to the second.
        r.live.elapsed = failed_at + wait - 1;
        r.beats->maybe_generate_summary();
        EXPECT_FALSE(r.live.state.beat_in_flight) << "wait " << wait;
        r.live.elapsed = failed_at + wait;
    };
    // The wait doubles from 30 s: 30, 60, 120, 240, 480, and the next step of 960 is held at 600.
    // Starting at 60 s, the failures fall at 60, 90, 150, 270, 510, 990 and 1590 s, and the
    // success below comes at 2190 s.
    for (std::uint32_t wait : {30u, 60u, 120u, 240u, 480u, 600u, 600u}) {
        fire(err("connect: network unreachable"));
        expect_wait(wait);
    }
    EXPECT_EQ(r.live.state.failed_beats, 7u);
    EXPECT_TRUE(r.live.state.beats.empty());

    fire(beat_answer("恢复了"));
    ASSERT_EQ(r.live.state.beats.size(), 1u);
    EXPECT_EQ(r.live.state.failed_beats, 0u);
    // After a success the ordinary distance between beats applies again, so the clock has to move
    // that far before the next attempt.
    r.live.elapsed += kNextBeatSeconds;
    r.live.turns = spoken_turns(turn_count += 3, 1, r.live.elapsed);
    fire(err("responses 503: overloaded"));
    // Back to the first step of 30 s: the success had cleared the row of failures.
    expect_wait(30);
    fire(beat_answer("又好了"));
}

TEST(LiveBeatResult, AnAnswerForAnotherMeetingOrAClosedWindowIsNotApplied) {
    struct Case {
        std::string name;
        std::function<void(Rig&)> meanwhile;
        bool dropped_line;
    };
    const std::vector<Case> cases = {
        {"another live meeting", [](Rig& r) { r.live.live_id = "live-2"; }, true},
        {"recording ended", [](Rig& r) { r.live.is_recording = false; }, true},
        {"no meeting live any more", [](Rig& r) { r.live.live_id.reset(); }, true},
        {"window closed", [](Rig& r) { r.beats.reset(); }, false},
    };
    // A success or a failure alike: neither is applied, and a failure leaves the next meeting's back-off alone.
    for (const Case& c : cases) {
        for (const bool fails : {false, true}) {
            SCOPED_TRACE(c.name + (fails ? ", failed" : ""));
            Rig r;
            r.live.elapsed = 60;
            r.live.turns = spoken_turns(3);
            // The conditional needs both branches to have one type, hence the spelled-out Result
            // around the error.
            r.answers = {fails ? Result<std::string>(err("connect: network unreachable")) : beat_answer("要点")};
            r.beats->maybe_generate_summary();
            // The request has been started but not run, so the change falls between sending and
            // applying.
            c.meanwhile(r);
            r.settle();
            EXPECT_TRUE(r.live.state.beats.empty());
            EXPECT_EQ(r.live.snapshots, 0);
            EXPECT_EQ(r.calib_lines("[calib] outcome").size(), 0u);
            // The line reports a lost answer. A failed request had none to lose and is dropped
            // without it.
            EXPECT_EQ(r.calib_lines("[calib] periodic beat outcome dropped (session changed during LLM call)").size(),
                      c.dropped_line && !fails ? 1u : 0u);
            EXPECT_EQ(r.live.state.beat_in_flight, !c.dropped_line);  // a closed window clears nothing
            // The back-off fields belong to whichever meeting is live now, so a failure from the
            // earlier one must not make it wait.
            EXPECT_EQ(r.live.state.failed_beats, 0u);
            EXPECT_EQ(r.live.state.beat_retry_sec, 0u);
        }
    }
}

// ---- Applying a beat

TEST(ApplyBeat, TheGistExtendsTheLastBeatUpTo360SecondsAfterItsStart) {
    struct Case {
        std::string name;
        std::vector<SummaryBeat> before;
        bool same_topic;
        std::uint32_t end;
        std::vector<SummaryBeat> after;
        float reveal;
    };
    // Starts at 100 s, so an end of 460 s makes exactly 360 and still extends it, while 461 s
    // opens a new beat.
    const SummaryBeat from100{.text = "old", .from_sec = 100, .to_sec = 200};
    // An extended beat keeps its start and takes the new text and end, with reveal at 1. An
    // appended one starts at the window start passed in, 200, and sets reveal to 0. Without an
    // earlier beat the topic flag has nothing to extend, so the gist is appended.
    const std::vector<Case> cases = {
        {"460 s extends", {from100}, true, 460, {{"new", 100, 460}}, 1.0f},
        {"461 s appends", {from100}, true, 461, {from100, {"new", 200, 461}}, 0.0f},
        {"another topic appends", {from100}, false, 300, {from100, {"new", 200, 300}}, 0.0f},
        {"same topic without a beat appends", {}, true, 75, {{"new", 200, 75}}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.live.state.title_settled = true;
        r.live.state.beats = c.before;
        r.beats->apply_summary_outcome(SummaryOutcome{.same_topic = c.same_topic, .gist = " new "}, 200, c.end);
        EXPECT_EQ(r.live.state.beats, c.after);
        EXPECT_EQ(r.live.state.last_beat_sec, c.end);
        EXPECT_EQ(r.live.state.reveal, c.reveal);
        EXPECT_EQ(r.live.snapshots, 1);
    }

    // An empty gist changes nothing at all.
    Rig r;
    r.live.state.beats = {from100};
    r.live.state.last_beat_sec = 200;
    r.add_speaker("sp-a", "A");
    // Carries a name, a mentioned name and a split along with the blank gist, to show that none of
    // them is applied on its own.
    SummaryOutcome empty{.same_topic = true, .gist = "  ", .speakers = {{"A", "Ana"}}, .mentioned_names = {"Bo"}};
    empty.splits = {{.label = "A", .start_seq = 3}};
    r.beats->apply_summary_outcome(empty, 200, 300);
    EXPECT_EQ(r.live.state.beats, std::vector<SummaryBeat>{from100});
    // The window start does not move either, so the next beat covers this stretch again.
    EXPECT_EQ(r.live.state.last_beat_sec, 200u);
    EXPECT_EQ(r.display_name("sp-a"), std::nullopt);
    EXPECT_TRUE(r.live.state.unbound_names.empty());
    EXPECT_TRUE(r.live.reassign_calls.empty());
    EXPECT_EQ(r.live.snapshots, 0);
    EXPECT_EQ(r.log.lines(), (Strings{"[calib] outcome: continues=true, gist=<empty>, 1 speakers, 1 splits",
                                      "[calib] gist empty → skipping 1 speaker-names + 1 splits this window"}));
}

TEST(ApplyBeat, SpeakerNamesFollowTheCalibrationRules) {
    // corrections_of_b is how often B's name was replaced before this beat. The lines are the
    // complete list of naming decisions, so an empty list means that the case passes silently.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> bindings;
        std::map<std::string, std::string> evidence;
        std::uint8_t corrections_of_b;
        Strings lines;
        std::optional<std::string> a_name;
        std::optional<std::string> b_name;
    };
    // A label may be a speaker's letter or a display name, as long as it points to one speaker. A
    // first name needs no quote and is trimmed. Replacing a name needs a quote that is not blank
    // and fewer than two earlier corrections: with 1 before it goes through, with 2 it does not. A
    // name the user set stays, and repeating the current name does nothing.
    const std::vector<Case> cases = {
        {"unknown label",
         {{"Z", "Zed"}},
         {},
         0,
         {"[calib] name 'Z' = 'Zed': skipped (unknown or ambiguous speaker display name)"},
         std::nullopt,
         "Bo"},
        {"ambiguous display name",
         {{"Dup", "Dee"}},
         {},
         0,
         {"[calib] name 'Dup' = 'Dee': skipped (unknown or ambiguous speaker display name)"},
         std::nullopt,
         "Bo"},
        {"self", {{"我", "Me"}}, {}, 0, {"[calib] name '我'→'我' = 'Me': skipped (self)"}, std::nullopt, "Bo"},
        {"empty name", {{"A", "  "}}, {}, 0, {"[calib] name 'A'→'A' = '  ': skipped (empty name)"}, std::nullopt, "Bo"},
        {"user-set name",
         {{"C", "Cyd"}},
         {},
         0,
         {"[calib] name 'C'→'C' = 'Cyd': skipped (no roster match, or the user set this name)"},
         std::nullopt,
         "Bo"},
        {"first naming", {{"A", " Ana "}}, {}, 0, {"[calib] name 'A'→'A' = 'Ana': applied"}, "Ana", "Bo"},
        {"same name by display name", {{"Bo", "Bo"}}, {}, 0, {}, std::nullopt, "Bo"},
        {"correction with a quote",
         {{"B", "Bob"}},
         {{"B", " 我是 Bob "}},
         1,
         {"[calib] name 'B'→'B' = 'Bob': corrected from 'Bo'"},
         std::nullopt,
         "Bob"},
        {"correction without a quote",
         {{"B", "Bob"}},
         {{"B", "  "}},
         0,
         {"[calib] name 'B'→'B' = 'Bob': skipped (no quote to justify replacing the current name, leaving 'Bo' "
          "alone)"},
         std::nullopt,
         "Bo"},
        {"third correction",
         {{"B", "Bob"}},
         {{"B", "我是 Bob"}},
         2,
         {"[calib] name 'B'→'B' = 'Bob': skipped (already corrected as often as allowed, leaving 'Bo' alone)"},
         std::nullopt,
         "Bo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        r.live.state.title_settled = true;
        r.add_speaker("sp-a", "A");
        r.add_speaker("sp-b", "B", "Bo");
        r.add_speaker("sp-c", "C", "Cy", /*user_set=*/true);
        // Two speakers share this display name, so a binding to it cannot be resolved.
        r.add_speaker("sp-d", "D", "Dup");
        r.add_speaker("sp-e", "E", "Dup");
        r.add_speaker("sp-me", "我");
        if (c.corrections_of_b > 0) {
            r.live.state.name_corrections["B"] = c.corrections_of_b;
        }
        SummaryOutcome outcome{.gist = "g", .speakers = c.bindings, .speaker_evidence = c.evidence};
        r.beats->apply_summary_outcome(outcome, 0, 60);
        EXPECT_EQ(r.calib_lines("[calib] name"), c.lines);
        EXPECT_EQ(r.display_name("sp-a"), c.a_name);
        EXPECT_EQ(r.display_name("sp-b"), c.b_name);
        // The count rises by one when Bob replaces Bo, from 1 to 2 here, and refused attempts
        // leave it as it was.
        EXPECT_EQ(r.live.state.name_corrections.contains("B") ? r.live.state.name_corrections.at("B") : 0,
                  c.corrections_of_b + (c.b_name == "Bob" ? 1 : 0));
    }
}

TEST(ApplyBeat, TheAcousticTimelineOverrulesAQuotedNameAndASplit) {
    Rig r;
    r.live.state.title_settled = true;
    r.live.segmentation = SegmentationMode::Source;
    r.live.projection = two_speaker_projection();
    r.add_speaker("sp-a", "A");
    r.add_speaker("sp-b", "B");
    r.live.turns = {turn_of_a(8, 10, "abcdefghi,jklmnopqr.stuvwstuvw")};
    // The anchors tie 10000 to offset 0 and 12000 to offset 20, which is the end of the second
    // clause: 9 letters, a comma, 9 letters, a full stop. The quote "def" starts at offset 3 and
    // so lies between them.
    r.live.anchors[{SegmentationMode::Source, 8}] = TurnTimingAnchors{{{10000, 0}, {12000, 20}}};
    SummaryOutcome outcome{.gist = "g", .speakers = {{"B", "Bea"}}, .speaker_evidence = {{"B", " def "}}};
    outcome.splits = {{.label = "A", .evidence = "e", .start_seq = 2}};
    r.beats->apply_summary_outcome(outcome, 0, 60);
    EXPECT_EQ(r.display_name("sp-b"), std::nullopt);  // not even a first naming
    EXPECT_TRUE(r.live.reassign_calls.empty());
    // One projection serves both the check of the quote and the check of the split.
    EXPECT_EQ(r.live.projections, 1);
    EXPECT_EQ(r.calib_lines("[calib] "),
              (Strings{"[calib] outcome: continues=false, gist=present, 1 speakers, 1 splits",
                       "[calib] name 'B'→'B' = 'Bea': skipped (the quoted words were heard from 'Ana')",
                       "[calib] split 'A'→'A' @seq2: skipped (acoustic timeline already heard several speakers on "
                       "this turn)"}));
}

TEST(ApplyBeat, MentionedNamesWaitForAnOwnerTenAtMost) {
    Rig r;
    r.live.state.title_settled = true;
    r.add_speaker("sp-b", "B", "Bo");
    r.live.state.unbound_names = {"N1", "N2", "N3", "N4", "N5", "N6", "N7", "N8", "Bo"};
    // The blank entry, the speaker's own label and Bo, who already has a speaker, are skipped, and
    // N1 is on the list already. That leaves N1 to N8 plus N9, N10 and N11, eleven names, and the
    // oldest one, N1, makes way for the limit of ten.
    SummaryOutcome outcome{.gist = "g", .mentioned_names = {"", " 我 ", "Bo", " N9 ", "N1", "N10", "N11"}};
    r.beats->apply_summary_outcome(outcome, 0, 60);
    EXPECT_EQ(r.live.state.unbound_names, (Strings{"N2", "N3", "N4", "N5", "N6", "N7", "N8", "N9", "N10", "N11"}));
    EXPECT_EQ(r.calib_lines("[calib] names"),
              Strings{"[calib] names still waiting for an owner: N2、N3、N4、N5、N6、N7、N8、N9、N10、N11"});

    // A name bound this beat stops waiting.
    Rig bound;
    bound.live.state.title_settled = true;
    bound.add_speaker("sp-a", "A");
    bound.live.state.unbound_names = {"Ana", "Cy"};
    bound.beats->apply_summary_outcome(SummaryOutcome{.gist = "g", .speakers = {{"A", "Ana"}}}, 0, 60);
    EXPECT_EQ(bound.live.state.unbound_names, Strings{"Cy"});
}

TEST(ApplyBeat, SplitsAreCheckedAppliedOnceAndRecordedOnlyWhenARunMoved) {
    Rig r;
    r.live.state.title_settled = true;
    r.add_speaker("sp-a", "A", "Ana");
    r.add_speaker("sp-b", "B");
    r.add_speaker("split-0", "S", "Sam");
    r.add_speaker("sp-me", "我");
    // The names by label as the beat sees them. G is listed here but has no entry in the speaker
    // map, which gives "not on roster" instead of "unknown".
    r.live.names = std::map<std::string, std::string>{{"A", "Ana"}, {"B", ""}, {"S", "Sam"}, {"我", ""}, {"G", ""}};
    // Neither binding names B directly, because B is being split. The one that is not blank,
    // trimmed to Bea, becomes the name of the part split off when the split brings no name itself.
    SummaryOutcome outcome{.gist = "g", .speakers = {{"B", " "}, {"B", " Bea "}}};
    // The first four fail a check each and do not reach the meeting. "Ana" is a display name and
    // resolves to label A. The last number is 2 to the power of 32, one more than a 32-bit turn
    // number can hold.
    outcome.splits = {
        {.label = "Nobody", .start_seq = 4},
        {.label = "我", .start_seq = 4},
        {.label = "G", .start_seq = 4},
        {.label = "S", .start_seq = 4},
        {.label = "Ana", .evidence = "不是我", .name = "Ann", .start_seq = 5},
        {.label = "B", .evidence = "换人了", .start_seq = 6},
        {.label = "B", .start_seq = 7},
        {.label = "B", .start_seq = 1LL << 32},
    };
    // Answers for the three calls in order. The empty one stands for a run that could not be
    // moved.
    r.live.reassign_answers = {"split-1", "split-2", std::nullopt};
    r.beats->apply_summary_outcome(outcome, 0, 60);
    const Strings first = {
        "[calib] split 'Nobody' @seq4: skipped (unknown or ambiguous speaker display name)",
        "[calib] split '我'→'我' @seq4: skipped (self)",
        "[calib] split 'G'→'G' @seq4: skipped (not on roster)",
        "[calib] split 'S'→'S' @seq4: skipped (already a split)",
        "[calib] split 'Ana'→'A' @seq5: applied",
        "[calib] split 'B'→'B' @seq6: applied",
        "[calib] split 'B'→'B' @seq7: reassign_run_live returned None",
        "[calib] split 'B'→'B' @seq4294967296: skipped (start_seq out of range)",
    };
    EXPECT_EQ(r.calib_lines("[calib] split"), first);
    using Call = testing::FakeLiveBeats::ReassignCall;
    const auto seg = SegmentationMode::Translation;
    // The third call was made although it moved nothing. Ann comes from the split itself, and both
    // splits of B take Bea from the binding.
    EXPECT_EQ(r.live.reassign_calls, (std::vector<Call>{{"A", 5, seg, NewSplit{"Ann", "sp-a", "不是我"}, false},
                                                        {"B", 6, seg, NewSplit{"Bea", "sp-b", "换人了"}, false},
                                                        {"B", 7, seg, NewSplit{"Bea", "sp-b", ""}, false}}));
    // A split is recorded after it has moved a run. Turn 7 is missing, so a later beat may propose
    // it again.
    EXPECT_EQ(r.live.state.applied_splits, (std::set<std::pair<std::string, std::uint32_t>>{{"A", 5}, {"B", 6}}));
    // The label being split keeps its binding out of the naming.
    EXPECT_EQ(r.calib_lines("[calib] name"),
              (Strings{"[calib] name 'B'→'B' = ' ': skipped (label is being split this beat)",
                       "[calib] name 'B'→'B' = ' Bea ': skipped (label is being split this beat)"}));

    // The next beat proposes the same splits: the applied ones are dedup, the lost one is tried again.
    r.log.clear();
    r.live.reassign_calls.clear();
    outcome.splits = {{.label = "A", .start_seq = 5}, {.label = "B", .start_seq = 7}};
    r.beats->apply_summary_outcome(outcome, 60, 150);
    EXPECT_EQ(r.calib_lines("[calib] split"),
              (Strings{"[calib] split 'A'→'A' @seq5: skipped (dedup)",
                       "[calib] split 'B'→'B' @seq7: reassign_run_live returned None"}));
    // The call for turn 7 only: the split already recorded is turned away before it reaches the
    // meeting.
    EXPECT_EQ(r.live.reassign_calls.size(), 1u);
}

// The developer tool's loopback model reads the beat as the app sends it: a speaker heard before who then says who
// they are is split off under that name from that turn; an introduction in a speaker's first turn splits nothing.
TEST(ApplyBeat, TheLoopbackModelSplitsOffASpeakerWhoIntroducesThemselvesLater) {
    Rig r;
    r.live.state.title_settled = true;
    r.add_speaker("sp-a", "A");
    r.add_speaker("sp-b", "B");
    // As the window names speakers without a name of their own.
    r.live.names = std::map<std::string, std::string>{{"A", "发言人 A"}, {"B", "发言人 B"}};
    r.live.elapsed = 61;
    // B introduces herself in turn 2, her first, and nothing is split. A has spoken in turns 1 and
    // 3 before the introduction in turn 4, so the split starts at 4.
    r.live.turns = {turn_of_a(1, 0, "Good morning, everyone."),
                    summaries::testing_text::turn(2, 4, "B", "Hello, I am Bea and I keep the minutes.", ""),
                    turn_of_a(3, 9, "Let us look at the numbers."), turn_of_a(4, 14, "Hello, I'm Carol from finance.")};
    // Replaces the rig's answer queue. The reply is worked out from the request text, so a change
    // in how beats are worded can break this test.
    r.script->answer = [](std::size_t, const Sent& sent) -> Result<std::string> {
        const std::string request = sent.instructions + "\n" + sent.input;
        EXPECT_TRUE(testing::beat_answers::is_beat(request));
        return testing::beat_answers::answer(request, "Numbers.");
    };
    r.live.reassign_answers = {"split-1"};
    r.beats->maybe_generate_summary();
    r.settle();
    EXPECT_EQ(r.calib_lines("[calib] split"), Strings{"[calib] split '发言人 A'→'A' @seq4: applied"})
        << ::testing::PrintToString(r.log.lines());
    using Call = testing::FakeLiveBeats::ReassignCall;
    EXPECT_EQ(
        r.live.reassign_calls,
        (std::vector<Call>{{"A", 4, SegmentationMode::Translation, NewSplit{"Carol", "sp-a", "I'm Carol"}, false}}));
}

// ---- Title naming

struct TitleRig : Rig {
    TitleRig() {
        // The list row and the viewed meeting share one id, so a new title can be checked in both
        // places.
        window.rows = {SessionListItem{.id = "live-1", .title = "New meeting"}};
        window.viewed.id = "live-1";
    }
    // Applies a gist to a window from 0, so with the same topic and an end of up to 360 s a second
    // call extends the first beat.
    void first_beat(std::string gist, bool same_topic = false, std::uint32_t end = 60) {
        beats->apply_summary_outcome(SummaryOutcome{.same_topic = same_topic, .gist = std::move(gist)}, 0, end);
    }
};

TEST(LiveTitleNaming, TheFirstBeatNamesTheMeetingAgainWhileItGrows) {
    TitleRig r;
    r.answers = {"  “季度预算评审”  ", "《预算与招聘》"};
    r.first_beat("预算");
    EXPECT_TRUE(r.live.state.title_naming_in_flight);
    // The naming begun by the beat is still in flight, so this call does nothing; the single
    // request counted below proves it.
    r.beats->spawn_title_naming();  // one naming at a time
    r.settle();
    ASSERT_EQ(r.sent().size(), 1u);
    EXPECT_EQ(r.sent()[0].instructions, summaries::title_naming_instructions("英文"));
    EXPECT_EQ(r.sent()[0].input, "预算");
    EXPECT_FALSE(r.live.state.title_naming_in_flight);
    EXPECT_EQ(r.live.live_title, "季度预算评审");
    EXPECT_EQ(r.window.rows[0].title, "季度预算评审");
    EXPECT_EQ(r.window.viewed.title, "季度预算评审");
    EXPECT_EQ(r.window.series_resyncs, 1);
    // An automatic title does not settle the matter, which is what lets the growing beat name the
    // meeting again.
    EXPECT_FALSE(r.live.state.title_settled);

    // The first beat grows: named again from its new text.
    r.first_beat("预算与招聘", true, 120);
    r.settle();
    ASSERT_EQ(r.sent().size(), 2u);
    EXPECT_EQ(r.sent()[1].input, "预算与招聘");
    EXPECT_EQ(r.live.live_title, "预算与招聘");

    // A second beat exists: no more naming.
    r.first_beat("下一个话题", false, 500);
    r.settle();
    EXPECT_EQ(r.sent().size(), 2u);
}

TEST(LiveTitleNaming, EveryGateStopsTheNaming) {
    struct Case {
        std::string name;
        std::function<void(TitleRig&)> setup;
    };
    // Each setup closes one gate. The beat itself is applied in all of them, and only the title
    // request is held back.
    const std::vector<Case> cases = {
        {"title settled", [](TitleRig& r) { r.live.state.title_settled = true; }},
        {"title set by the user", [](TitleRig& r) { r.live.state.title_user_set = true; }},
        {"key missing", [](TitleRig& r) { r.live.state.llm_key_missing = true; }},
        {"fixture variable", [](TitleRig& r) { r.env[std::string(llm::kFixtureRequestEnv)] = ""; }},
        {"no provider", [](TitleRig& r) { r.provider = err("no provider"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TitleRig r;
        c.setup(r);
        r.first_beat("预算");
        r.settle();
        EXPECT_FALSE(r.live.state.title_naming_in_flight);
        EXPECT_TRUE(r.sent().empty());
        EXPECT_EQ(r.live.live_title, std::nullopt);
    }
}

TEST(LiveTitleNaming, LateOrUnusableAnswersAreDiscarded) {
    struct Case {
        std::string name;
        Result<std::string> answer;
        std::function<void(TitleRig&)> meanwhile;
    };
    // The first two change the meeting while the answer is on its way. The other two bring no
    // usable title: one is empty after cleaning, the other is an error.
    const std::vector<Case> cases = {
        {"user title meanwhile", std::string("预算"), [](TitleRig& r) { r.live.settle_title_from_outside(); }},
        {"another live meeting", std::string("预算"), [](TitleRig& r) { r.live.live_id = "live-2"; }},
        {"quotes only", std::string(" \"“」《 "), [](TitleRig&) {}},
        {"back-end error", Result<std::string>(err("chat http: reset")), [](TitleRig&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TitleRig r;
        r.answers = {c.answer};
        r.first_beat("预算");
        c.meanwhile(r);
        r.settle();
        // A discarded answer still ends the naming; otherwise the flag would block later ones.
        EXPECT_FALSE(r.live.state.title_naming_in_flight);
        EXPECT_EQ(r.live.live_title, std::nullopt);
        EXPECT_EQ(r.window.rows[0].title, "New meeting");
        EXPECT_EQ(r.live.snapshots, 1);  // the beat's own save only
    }
}

TEST(LiveTitleNaming, CleaningStripsSurroundingQuotesOnly) {
    // Whitespace goes first, then the run of quote marks at each end, then whitespace again. In
    // the fifth case a space stands between the outer quotes and the inner brackets, which ends
    // the run and keeps the brackets. If nothing remains, there is no title.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  \"Budget review\"  ", "Budget review"},
        {"“季度预算”", "季度预算"},
        {"《预算》", "预算"},
        {"「预算」", "预算"},
        {"\" 「 预算 」 \"", "「 预算 」"},
        {"预算“与”招聘", "预算“与”招聘"},
        {"\"“”《》「」\"", std::nullopt},
        {" \n ", std::nullopt},
    };
    for (const auto& [answer, cleaned] : cases) {
        EXPECT_EQ(summaries::clean_generated_title(answer), cleaned) << answer;
    }
}

// ---- Stored beats and the resets

TEST(BeatStateTest, StoredBeatsAndTheResetsOfStartAndResume) {
    // The stored form lists its fields in another order, times before text, so the conversion has
    // to go by field name.
    const std::vector<PersistedBeat> stored = {{.from_sec = 0, .to_sec = 75, .text = "一"},
                                               {.from_sec = 75, .to_sec = 240, .text = "二"}};
    EXPECT_EQ(beats_from_persisted(stored), (std::vector<SummaryBeat>{{.text = "一", .from_sec = 0, .to_sec = 75},
                                                                      {.text = "二", .from_sec = 75, .to_sec = 240}}));

    BeatState state;
    state.unbound_names = {"Ana"};
    state.name_corrections["A"] = 1;
    state.applied_splits = {{"A", 3}};
    state.beat_in_flight = state.title_naming_in_flight = true;
    state.title_user_set = true;
    state.llm_key_missing = true;
    state.failed_beats = 3;
    state.beat_retry_sec = 500;
    state.reset_for_resume(stored, 42);
    EXPECT_EQ(state.beats.size(), 2u);
    // Taken from the end of the last stored beat, so the next window continues there. With nothing
    // stored, as further below, it is 0.
    EXPECT_EQ(state.last_beat_sec, 240u);
    EXPECT_EQ(state.sent_turn_count, 42u);
    // A resumed meeting already has its title, and the beats that follow must not rename it.
    EXPECT_TRUE(state.title_settled);
    EXPECT_TRUE(state.title_user_set);  // left as it was
    EXPECT_FALSE(state.beat_in_flight || state.title_naming_in_flight);
    EXPECT_TRUE(state.unbound_names.empty() && state.name_corrections.empty() && state.applied_splits.empty());
    EXPECT_EQ(state.failed_beats + state.beat_retry_sec, 0u);
    state.reset_for_resume({}, 0);
    EXPECT_EQ(state.last_beat_sec, 0u);

    // Fills the state again, so the start reset below has something to clear. The user's title
    // flag is still set from above, and this reset, unlike the one for a resume, clears it.
    state.reset_for_resume(stored, 42);
    state.reset_for_recording_start();
    EXPECT_TRUE(state.beats.empty());
    EXPECT_EQ(state.last_beat_sec, 0u);
    EXPECT_EQ(state.sent_turn_count, 0u);
    EXPECT_FALSE(state.title_settled || state.title_user_set);
    EXPECT_TRUE(state.llm_key_missing);  // the window's key flag is not the meeting's
}

}  // namespace
}  // namespace halvet::summaries
