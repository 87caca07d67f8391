/*
 * Feeds two readers, one for translation and one for transcription, with the service's JSON events
 * and hand-made times, and compares the events, trace lines and logs they give out. No clock or
 * connection runs: a test passes the time into on_text, on_timers, on_boundary and on_watchdog,
 * and asks next_deadline when timers are due. A Recorder collects the output and turns events into
 * short texts. The larger translation script runs whole conversations through run_script and then
 * checks which translation each sentence ended up with. Times must be handed over in the order a
 * session would see them, since deadlines and pauses are counted from earlier calls.
 */
#include "model-sdk/providers/openai_realtime/source_stream.h"
#include "model-sdk/providers/openai_realtime/transcription_reader.h"
#include "model-sdk/providers/openai_realtime/translation_reader.h"
#include "testing/openai_realtime_peer.h"
#include "testing/recording_log_sink.h"
#include "testing/translate_event_text.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace halvet::openai_realtime {
namespace {

using namespace std::chrono_literals;
using testing::openai_script::Sentence;

// Two separate clocks: deadlines and the +ms offsets in trace lines are measured against kStart,
// while kUnix is the wall time in milliseconds that goes into event timestamps. Tests that check
// timestamps advance both by the same amount.
const TimePoint kStart = TimePoint{} + 1000s;
constexpr std::uint64_t kUnix = 1'700'000'000'000;

// Events, trace lines and logs of one reader, with a compact text per event for whole-script comparisons.
struct Recorder {
    std::vector<TranslateEvent> events;
    testing::RecordingLogSink trace;
    testing::RecordingLogSink log;

    EventSink sink() {
        // The sink captures `this`, and readers also get pointers to the logs, so a Recorder must
        // stay in place and outlive its reader. The tests declare it first, or use the fixture's
        // member.
        return [this](TranslateEvent e) { events.push_back(std::move(e)); };
    }
    TraceSink tracer() { return &trace; }
    // Empties the events as well, so each call shows just what came since the last one. Traces and
    // logs are kept.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const TranslateEvent& e : events) {
            out.push_back(testing::event_text(e));
        }
        events.clear();
        return out;
    }
};

std::string delta(std::string_view type, std::string_view text) {
    // The text goes into the JSON as it is, so it must not hold quotes, backslashes or control
    // characters that would need escaping.
    return fmt::format(R"({{"type":"{}","delta":"{}"}})", type, text);
}
std::string src(std::string_view text) {
    return delta("session.input_transcript.delta", text);
}
std::string trn(std::string_view text) {
    return delta("session.output_transcript.delta", text);
}

// For partials and finals alone: with another kind of event std::get throws. The reference points
// into the event, so callers copy the id before take() clears the events.
const SegmentId& id_of(const TranslateEvent& e) {
    if (const auto* p = std::get_if<TranslateEvent::Partial>(&e.value)) {
        return p->segment_id;
    }
    return std::get<TranslateEvent::Final>(e.value).segment_id;
}

struct TranslationFixture : ::testing::Test {
    Recorder rec;
    TranslationReader make(Lang target = Lang::ZhCn, bool source_transcript = true) {
        return TranslationReader({.silence = 800ms, .target = target, .source_transcript = source_transcript}, kStart,
                                 rec.sink(), &rec.log, rec.tracer());
    }
};

TEST_F(TranslationFixture, SentenceCutsWaitForTheMinimumIntervalThenSilence) {
    auto reader = make(Lang::ZhCn);
    // Cut at its sentence end: the translation that follows is its own and settles it.
    reader.on_text(src("Hello there, friend."), kStart + 900ms, kUnix);
    reader.on_text(trn("你好，朋友。"), kStart + 900ms, kUnix);
    EXPECT_EQ(rec.take(),
              (std::vector<std::string>{"Partial Source en-US 'Hello there, friend.'",
                                        "Partial Translation en-US 'Hello there, friend.'",
                                        "Final Source en-US 'Hello there, friend.' zh-CN=你好，朋友。",
                                        "Partial Translation en-US 'Hello there, friend.' zh-CN=你好，朋友。"}));
    // Within 800 ms of that cut: partials only, the silence deadline closes the segment.
    reader.on_text(src("How are "), kStart + 1000ms, kUnix);
    reader.on_text(src("you today."), kStart + 1100ms, kUnix);
    // Two deltas, each with a partial on both streams, make 4. A cut at "today." would have added
    // a final.
    EXPECT_EQ(rec.take().size(), 4u);
    // The translation stream closes on its own silence, holding the source heard meanwhile.
    EXPECT_EQ(reader.next_deadline(), kStart + 1700ms);
    // The Translation stream's silence counts from its last translated text: 900 + 800 = 1700 ms.
    // The source words at 1000 and 1100 ms join its segment but don't put off its end.
    reader.on_timers(kStart + 1700ms, kUnix);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{
                              "Final Translation en-US 'Hello there, friend.How are you today.' zh-CN=你好，朋友。"}));
    // The Source stream counts from its own last words: 1100 + 800 = 1900 ms. One millisecond
    // earlier the timers do nothing.
    EXPECT_EQ(reader.next_deadline(), kStart + 1900ms);
    reader.on_timers(kStart + 1899ms, kUnix);
    EXPECT_TRUE(rec.events.empty());
    // Cut, it waits for its translation; the close settles it as it stands.
    reader.on_timers(kStart + 1900ms, kUnix);
    EXPECT_TRUE(rec.events.empty());
    // The wait for a translation begins at the cut, 1900 ms, and not at the last words.
    EXPECT_EQ(reader.next_deadline(), kStart + 1900ms + kTranslationWait);
    reader.on_end(kUnix);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"Final Source en-US 'How are you today.'", "Closed"}));
}

TEST_F(TranslationFixture, AbbreviationsAndTargetMarksDecideCuts) {
    auto reader = make(Lang::ZhCn);
    reader.on_text(src("I talked with Mr."), kStart + 900ms, kUnix);
    EXPECT_EQ(rec.take().size(), 2u);  // no cut after an abbreviation
    reader.on_text(src(" Smith yesterday."), kStart + 1000ms, kUnix);
    reader.on_text(trn("我昨天和史密斯先生谈过。"), kStart + 1100ms, kUnix);
    // Events 0 and 1 are the partials of " Smith yesterday."; the final comes once the translated
    // sentence is complete.
    EXPECT_EQ(rec.take().at(2),
              "Final Source en-US 'I talked with Mr. Smith yesterday.' zh-CN=我昨天和史密斯先生谈过。");

    // Without a source transcript the translation stream alone is cut.
    Recorder alone;
    TranslationReader translation({.silence = 800ms, .target = Lang::ZhCn, .source_transcript = false}, kStart,
                                  alone.sink(), &alone.log, alone.tracer());
    translation.on_text(trn("这是一个很长的测试句子."), kStart + 2000ms, kUnix);
    EXPECT_EQ(alone.take().size(), 2u);  // a Chinese target is cut only at full-width marks
    translation.on_text(trn("还有更多内容\u3002"), kStart + 2100ms, kUnix);
    std::vector<std::string> events = alone.take();
    // Two partials and the cut. The final holds both deltas, which shows that the ASCII full stop
    // in the first one had not closed the segment.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2], "Final Translation en-US '' zh-CN=这是一个很长的测试句子.还有更多内容\u3002");
}

TEST_F(TranslationFixture, SourceLanguageFollowsTheScriptNotTheSegmentCount) {
    auto reader = make(Lang::EnUs);
    reader.on_text(src("你好，今天天气很好，我们出去走走吧。"), kStart + 900ms, kUnix);
    // Moves the timers well past the silence limit, so the next words come after a pause long
    // enough to end the first segment. The source language must not fall back to en-US there.
    reader.on_timers(kStart + 3s, kUnix);
    reader.on_text(src("这是第二句话，还是中文的内容哦。"), kStart + 4s, kUnix);
    // Looks for the language with a space on each side: the source language stands so in the event
    // text, while a translation is written with "=" after its language.
    for (const std::string& e : rec.take()) {
        EXPECT_NE(e.find(" zh-CN "), std::string::npos) << e;
    }
}

TEST_F(TranslationFixture, BoundaryCutsOnlyStreamsWithText) {
    auto reader = make(Lang::ZhCn);
    reader.on_text(src("partial words"), kStart + 100ms, kUnix);
    rec.take();
    // Both streams have shown the words, but the Translation stream holds no translated text yet,
    // so only the Source stream is cut. That leaves it empty, and the second boundary gives
    // nothing.
    reader.on_boundary(kStart + 200ms, kUnix);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"Final Source en-US 'partial words'"}));
    reader.on_boundary(kStart + 300ms, kUnix);
    EXPECT_TRUE(rec.events.empty());
}

// A script of sentences read on its own times (silence timers and waits run in between), then closed.
void run_script(TranslationReader& reader, std::span<const Sentence> sentences,
                const testing::openai_script::Pacing& pacing = {}) {
    // Runs the timers that are due up to and including `until`, each at its own deadline, as a
    // live session would. A deadline at the same moment as an event therefore goes before it. The
    // loop ends only because on_timers moves or clears the deadline it was called for.
    const auto run_timers_until = [&](TimePoint until) {
        while (const auto due = reader.next_deadline()) {
            if (*due > until) {
                break;
            }
            reader.on_timers(*due, kUnix + static_cast<std::uint64_t>((*due - kStart) / 1ms));
        }
    };
    std::chrono::milliseconds last{0};
    for (const auto& event : testing::openai_script::timeline(sentences, pacing)) {
        run_timers_until(kStart + event.at);
        reader.on_text(event.json, kStart + event.at, kUnix + static_cast<std::uint64_t>(event.at.count()));
        last = event.at;
    }
    // A minute more lets pending silence cuts and translation waits fall due before the close, so
    // the script also covers what the timers settle.
    run_timers_until(kStart + last + 1min);
    reader.on_end(kUnix + static_cast<std::uint64_t>((last + 1min).count()));
}

// "source => translation" of each Source segment as its last final left it, and a failure when the Source stream
// shows a segment's events after another segment's began, or a partial after its final: the window keeps one
// pending turn per stream. A later final of a settled segment rewrites that segment's turn.
std::vector<std::string> source_finals(const std::vector<TranslateEvent>& events) {
    std::vector<std::string> out;
    std::map<std::string, std::size_t> settled;  // key -> index in out
    // The segment with partials out and no final yet. A final clears it, and only then may another
    // segment begin.
    std::optional<SegmentId> shown;
    for (const TranslateEvent& e : events) {
        // Partial and Final share the base SegmentText, and the cast gives both branches one
        // pointer type. For other kinds of event the result is null and the event is skipped.
        const auto* text =
            std::get_if<TranslateEvent::Partial>(&e.value) != nullptr
                ? static_cast<const translate_event::SegmentText*>(&std::get<TranslateEvent::Partial>(e.value))
                : std::get_if<TranslateEvent::Final>(&e.value);
        if (text == nullptr || text->mode != SegmentationMode::Source) {
            continue;
        }
        const std::string key = segment_key(text->segment_id);
        const auto translation = text->translations.find("zh-CN");
        const std::string pair =
            text->source + " => " + (translation == text->translations.end() ? std::string() : translation->second);
        // A rewrite replaces the text in place, so the result keeps the order in which segments
        // first settled. Example: a final "谢谢大家光临。" followed by one of the same id with "欢迎。"
        // added leaves one entry with the longer text.
        if (const auto amended = settled.find(key); amended != settled.end()) {
            EXPECT_EQ(e.kind(), TranslateEvent::Kind::Final) << "a partial after the final: " << testing::event_text(e);
            out[amended->second] = pair;
            continue;
        }
        EXPECT_TRUE(!shown || *shown == text->segment_id) << "two segments at once: " << testing::event_text(e);
        shown = text->segment_id;
        if (e.kind() == TranslateEvent::Kind::Final) {
            settled.emplace(key, out.size());
            shown.reset();
            out.push_back(pair);
        }
    }
    return out;
}

// Each Translation final's text, with a failure when it does not name the Source segments whose translations hold
// it: its speaker is taken from their speech.
void expect_translations_name_their_sentences(const std::vector<TranslateEvent>& events) {
    std::map<SegmentId, std::string> translated;  // each Source segment's translation as its last final left it
    // Pointers into `events`, which this function leaves unchanged. All events are read before any
    // check, because a Source final may still be rewritten after the Translation final that names
    // it.
    std::vector<const TranslateEvent::Final*> finals;
    for (const TranslateEvent& e : events) {
        const auto* final = std::get_if<TranslateEvent::Final>(&e.value);
        if (final == nullptr) {
            continue;
        }
        const auto translation = final->translations.find("zh-CN");
        if (final->mode == SegmentationMode::Source) {
            translated[final->segment_id] =
                translation == final->translations.end() ? std::string() : translation->second;
        } else if (translation != final->translations.end()) {
            finals.push_back(final);
        }
    }
    // Without this an empty list would pass unchecked. A failure here returns from this helper
    // only; the calling test goes on with its next case.
    ASSERT_FALSE(finals.empty());
    for (const TranslateEvent::Final* final : finals) {
        const std::string& text = final->translations.at("zh-CN");
        std::string named;
        // Joins the named sentences' translations in the order given. The final's text has to
        // appear within that, so it may be part of one sentence or run over several. An id without
        // a Source final adds an empty string and so can't help the match.
        for (const SegmentId& id : final->translates) {
            named += translated[id];
        }
        EXPECT_NE(named.find(text), std::string::npos)
            << "'" << text << "' names " << final->translates.size() << " sentences translated '" << named << "'";
    }
}

// The service translates a sentence after hearing it: in one burst, or trailing into the next sentence's words.
// Whichever way, a Source segment carries its own sentence's translation, and no other sentence's; a Translation
// segment names the sentences it translates.
TEST_F(TranslationFixture, EachSourceSegmentCarriesTheTranslationOfItsOwnSentences) {
    struct Case {
        const char* name;
        std::vector<Sentence> sentences;
        testing::openai_script::Pacing pacing;
        std::vector<std::string> finals;  // "source => translation"
    };
    // Four characters to a piece split "大家早上好。" into "大家早上" and "好。", so a sentence mark arrives
    // in a later piece than the start of its sentence. The word and sentence pauses are both
    // shorter than the 800 ms silence limit.
    const testing::openai_script::Pacing words{.word = 200ms, .between = 500ms, .piece_chars = 4};
    // Where one sentence is translated as two, piece_chars equals the length of the first:
    // "谢谢大家光临。" has 7 characters and "大家早上好。" 6. The first piece then ends right at a sentence
    // mark, where the segment can settle, and the remainder has to find its way back to it.
    const Case cases[] = {
        {"burst after each sentence",
         {{"Good morning, everyone.", "大家早上好。"},
          {"Let us look at the numbers.", "我们来看看数据。"},
          {"Sales grew by ten percent.", "销售额增长了百分之十。"}},
         words,
         {"Good morning, everyone. => 大家早上好。", "Let us look at the numbers. => 我们来看看数据。",
          "Sales grew by ten percent. => 销售额增长了百分之十。"}},
        {"trailing 600 ms into the next sentence",
         {{"Good morning, everyone.", "大家早上好。", 600ms},
          {"Let us look at the numbers.", "我们来看看数据。", 600ms},
          {"Sales grew by ten percent.", "销售额增长了百分之十。", 600ms}},
         words,
         {"Good morning, everyone. => 大家早上好。", "Let us look at the numbers. => 我们来看看数据。",
          "Sales grew by ten percent. => 销售额增长了百分之十。"}},
        {"trailing past the whole next sentence",
         {{"Good morning, everyone.", "大家早上好。", 1500ms},
          {"Let us look at this.", "我们来看看。", 1500ms},
          {"Sales grew by ten percent.", "销售额增长了百分之十。"}},
         words,
         {"Good morning, everyone. => 大家早上好。", "Let us look at this. => 我们来看看。",
          "Sales grew by ten percent. => 销售额增长了百分之十。"}},
        // "Yes." alone is too short to cut: the segment waits for both translated sentences.
        {"two sentences in one segment",
         {{"Yes. I think we should go now.", "是。我认为我们现在应该走。", 600ms},
          {"The car is waiting outside.", "车在外面等着。"}},
         {.word = 200ms, .between = 500ms, .piece_chars = 2},
         {"Yes. I think we should go now. => 是。我认为我们现在应该走。",
          "The car is waiting outside. => 车在外面等着。"}},
        // The segment settles at the first translated sentence; the second comes after it, before the next words.
        {"one sentence translated as two, in one burst",
         {{"Thank you all for coming.", "谢谢大家光临。欢迎。"},
          {"Let us look at the numbers.", "我们来看看数据。", 600ms}},
         {.word = 200ms, .between = 500ms, .piece_chars = 7},
         {"Thank you all for coming. => 谢谢大家光临。欢迎。", "Let us look at the numbers. => 我们来看看数据。"}},
        // ... or while the next sentence is spoken, and on past its end: never the next sentence's.
        {"one sentence translated as two, trailing into the next sentence",
         {{"Good morning, everyone, welcome to the review.", "大家早上好。欢迎参加评审。", 600ms},
          {"Let us look at the numbers.", "我们来看看数据。", 600ms},
          {"Sales grew by ten percent.", "销售额增长了百分之十。"}},
         {.word = 200ms, .between = 500ms, .piece_chars = 6},
         {"Good morning, everyone, welcome to the review. => 大家早上好。欢迎参加评审。",
          "Let us look at the numbers. => 我们来看看数据。", "Sales grew by ten percent. => 销售额增长了百分之十。"}},
        {"one sentence translated as two, its tail past the next sentence's end",
         {{"Good morning, everyone, welcome to the review.", "大家早上好。欢迎参加评审。", 600ms},
          {"Let us begin.", "我们开始吧。", 600ms}},
         {.word = 200ms, .between = 500ms, .piece_chars = 6},
         {"Good morning, everyone, welcome to the review. => 大家早上好。欢迎参加评审。",
          "Let us begin. => 我们开始吧。"}},
        // "Yes." alone is too short to cut; the next sentence's translation is not taken for the second one.
        {"two sentences translated as one",
         {{"Yes. I think we should go now.", "是的，我认为我们现在应该走。"},
          {"The car is waiting outside.", "车在外面等着。"}},
         words,
         {"Yes. I think we should go now. => 是的，我认为我们现在应该走。",
          "The car is waiting outside. => 车在外面等着。"}},
        {"the last sentence left untranslated",
         {{"Good morning, everyone.", "大家早上好。"}, {"Let us look at the numbers.", ""}},
         words,
         {"Good morning, everyone. => 大家早上好。", "Let us look at the numbers. => "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder and reader for each case, so no open segment or pause carries over from
        // the case before.
        Recorder local;
        TranslationReader reader({.silence = 800ms, .target = Lang::ZhCn, .source_transcript = true}, kStart,
                                 local.sink(), &local.log, local.tracer());
        run_script(reader, c.sentences, c.pacing);
        EXPECT_EQ(source_finals(local.events), c.finals);
        expect_translations_name_their_sentences(local.events);
    }
}

// While a sentence waits for its translation the next one's words are kept back, then shown with their own times;
// a sentence whose translation never comes settles after the wait, without one.
TEST_F(TranslationFixture, TheNextSentenceWaitsForTheTranslationWithItsOwnTimes) {
    // A long silence keeps the silence cuts out of the way.
    TranslationReader reader({.silence = 5s, .target = Lang::ZhCn, .source_transcript = true}, kStart, rec.sink(),
                             &rec.log, rec.tracer());
    reader.on_text(src("Good morning, everyone."), kStart + 900ms, kUnix + 900);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"Partial Source en-US 'Good morning, everyone.'",
                                                    "Partial Translation en-US 'Good morning, everyone.'"}));
    // Although the sentence has ended, no final is out: it waits for its translation. That wait
    // counts from the cut at 900 ms and comes before the 5 s silence, so it is the next deadline.
    EXPECT_EQ(reader.next_deadline(), kStart + 900ms + kTranslationWait);
    reader.on_text(src("Let us"), kStart + 1400ms, kUnix + 1400);
    reader.on_text(trn("大家早上"), kStart + 1500ms, kUnix + 1500);
    reader.on_text(src(" look"), kStart + 1600ms, kUnix + 1600);
    // The Translation stream shows "Let us" and " look" at once. The Source stream stays with the
    // first sentence, whose unfinished translation appears as a partial, and says nothing of the
    // new words.
    EXPECT_EQ(rec.take(), (std::vector<std::string>{
                              "Partial Translation en-US 'Good morning, everyone.Let us'",
                              "Partial Source en-US 'Good morning, everyone.' zh-CN=大家早上",
                              "Partial Translation en-US 'Good morning, everyone.Let us' zh-CN=大家早上",
                              "Partial Translation en-US 'Good morning, everyone.Let us look' zh-CN=大家早上",
                          }));
    rec.events.clear();
    reader.on_text(trn("好。"), kStart + 1700ms, kUnix + 1700);
    // The full stop completes the translation, which settles the first sentence and releases the
    // words kept back. They come as one partial per delta, not merged into one.
    ASSERT_EQ(rec.events.size(), 4u);
    EXPECT_EQ(testing::event_text(rec.events[0]), "Final Source en-US 'Good morning, everyone.' zh-CN=大家早上好。");
    EXPECT_EQ(testing::event_text(rec.events[1]), "Partial Source en-US 'Let us'");
    EXPECT_EQ(testing::event_text(rec.events[2]), "Partial Source en-US 'Let us look'");
    const auto time_of = [](const TranslateEvent& e) {
        return std::get<TranslateEvent::Partial>(e.value).timestamp_ms;
    };
    // The deltas came at 1400 and 1600 ms, and those times are kept; the event that released them
    // came at 1700 ms.
    EXPECT_EQ(time_of(rec.events[1]), kUnix + 1400);
    EXPECT_EQ(time_of(rec.events[2]), kUnix + 1600);
    rec.take();

    // Untranslated: settled once the wait has run out, the next sentence's words shown then.
    reader.on_text(src(" at the numbers."), kStart + 2600ms, kUnix + 2600);
    reader.on_text(src("So"), kStart + 3000ms, kUnix + 3000);
    rec.take();
    // Counted from the cut at 2600 ms; the word "So" at 3000 ms doesn't prolong the wait.
    EXPECT_EQ(reader.next_deadline(), kStart + 2600ms + kTranslationWait);
    reader.on_timers(kStart + 2600ms + kTranslationWait, kUnix + 5600);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"Final Source en-US 'Let us look at the numbers.'",
                                                    "Partial Source en-US 'So'"}));
}

// The tail of a settled segment's translation rewrites that segment's final at once. Once its translation has paused,
// the translation that follows is not its own: the next sentence's when it has words, else no one's.
TEST_F(TranslationFixture, ATailRewritesTheSettledSegmentUntilItsTranslationPauses) {
    TranslationReader reader({.silence = 5s, .target = Lang::ZhCn, .source_transcript = true}, kStart, rec.sink(),
                             &rec.log, rec.tracer());
    reader.on_text(src("Thank you all for coming."), kStart + 900ms, kUnix + 900);
    reader.on_text(trn("谢谢大家光临。"), kStart + 1000ms, kUnix + 1000);
    // Events 0 and 1 are the partials of the source delta, and 2 is the final. The id is copied
    // because take() destroys the events.
    const SegmentId settled = id_of(rec.events.at(2));
    rec.take();
    reader.on_text(trn("欢迎。"), kStart + 1100ms, kUnix + 1100);
    // The rewrite is a second final with the same segment id, so whoever consumes the events has
    // to replace the earlier text and not append another turn.
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(id_of(rec.events[0]), settled);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{
                              "Final Source en-US 'Thank you all for coming.' zh-CN=谢谢大家光临。欢迎。",
                              "Partial Translation en-US 'Thank you all for coming.' zh-CN=谢谢大家光临。欢迎。"}));

    // Paused, then the next words: what follows is theirs.
    reader.on_text(src("So we"), kStart + 1100ms + kTranslationWait, kUnix + 4100);
    // The last translated text came at 1100 ms, so after a full kTranslationWait the old segment
    // no longer claims what follows. Events 0 and 1 are the partials of "So we"; event 2 is the
    // first to give these words the new translation.
    reader.on_text(trn("所以我们"), kStart + 1200ms + kTranslationWait, kUnix + 4200);
    std::vector<std::string> events = rec.take();
    EXPECT_EQ(events.at(2), "Partial Source en-US 'So we' zh-CN=所以我们");

    // Settled without a translation: one that comes within the wait is its own, one after it no one's.
    Recorder late;
    TranslationReader quiet({.silence = 800ms, .target = Lang::ZhCn, .source_transcript = true}, kStart, late.sink(),
                            &late.log, late.tracer());
    quiet.on_text(src("so we"), kStart, kUnix);
    quiet.on_timers(kStart + 800ms, kUnix + 800);
    EXPECT_EQ(late.take().back(), "Final Source en-US 'so we'");
    // One millisecond inside the wait, counted from the silence cut at 800 ms, so the text still
    // goes to the settled segment and rewrites its final.
    quiet.on_text(trn("所以我们"), kStart + 800ms + kTranslationWait - 1ms, kUnix);
    EXPECT_EQ(late.take().at(0), "Final Source en-US 'so we' zh-CN=所以我们");
    // The previous translation came at 800 ms + kTranslationWait - 1 ms, so the gap is now
    // kTranslationWait + 1 ms and the segment has let go. With no new source words the text shows
    // on the Translation stream alone. No timers ran in between, so that stream's segment is still
    // open and grows.
    quiet.on_text(trn("再说。"), kStart + 800ms + 2 * kTranslationWait, kUnix);
    EXPECT_EQ(late.take(), (std::vector<std::string>{"Partial Translation en-US 'so we' zh-CN=所以我们再说。"}));
}

TEST_F(TranslationFixture, WithoutSourceTranscriptOnlyTheCloseSettlesTheSourceStream) {
    auto reader = make(Lang::JaJp, false);
    reader.on_text(trn("こんにちは"), kStart + 100ms, kUnix);
    rec.take();
    reader.on_boundary(kStart + 200ms, kUnix);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"Final Translation en-US '' ja-JP=こんにちは"}));
    // Ten seconds pass the silence limit and a minute passes the watchdog's 30 s, yet neither has
    // anything to report: the Translation segment is already closed, and no source words are
    // expected in this mode.
    reader.on_timers(kStart + 10s, kUnix);
    reader.on_watchdog(kStart + 60s);
    EXPECT_TRUE(rec.events.empty());
    // A receive error settles what is open first, as on_end does, and then reports Error where
    // on_end reports Closed.
    reader.on_receive_error("reset", kUnix);
    EXPECT_EQ(rec.take(),
              (std::vector<std::string>{"Final Source en-US '' ja-JP=こんにちは", "Error ws error: reset"}));
}

TEST_F(TranslationFixture, WatchdogWarnsOnceAndClearsOnTheNextSourceDelta) {
    auto reader = make(Lang::ZhCn);
    reader.on_text(src("hi"), kStart, kUnix);
    // Both conditions of the warning are prepared here: at 30 s the source has been quiet since
    // kStart, while 150 characters of translation came 9 s earlier.
    reader.on_text(trn(std::string(150, 'x')), kStart + 21s, kUnix);
    rec.take();
    // The quiet time is cut to whole seconds, so 30.999 s is reported as 30s.
    reader.on_watchdog(kStart + 30s + 999ms);  // 30 s quiet is enough, but 29.999 is not
    reader.on_watchdog(kStart + 29s);
    ASSERT_EQ(rec.take(),
              (std::vector<std::string>{"Warning source transcript stalled 30s (translation still flowing)"}));
    // The source is still quiet, but the warning is already out and isn't repeated.
    reader.on_watchdog(kStart + 31s);
    EXPECT_TRUE(rec.events.empty());
    // WarningCleared comes ahead of the partial for the new words. The trace line counts the quiet
    // from the last source delta at kStart, hence 32s.
    reader.on_text(src(" again"), kStart + 32s, kUnix);
    EXPECT_EQ(rec.take().front(), "WarningCleared");
    EXPECT_EQ(rec.trace.lines().back(),
              "[halvet-translate] WATCHDOG +32s: input_transcript resumed after 32s quiet (150 translation chars "
              "meanwhile); first delta: \" again\"");
}

TEST_F(TranslationFixture, WatchdogTableAt31Seconds) {
    struct Case {
        const char* name;
        std::chrono::seconds translation_age;
        std::size_t chars;
        bool warns;
    };
    const Case cases[] = {
        {"flowing", 10s, 150, true},
        {"exactly 15 s old", 15s, 150, true},
        {"stale translation", 16s, 150, false},
        {"too little translation", 10s, 99, false},
    };
    for (const Case& c : cases) {
        Recorder local;
        TranslationReader reader({.silence = 800ms, .target = Lang::ZhCn, .source_transcript = true}, kStart,
                                 local.sink(), &local.log, local.tracer());
        reader.on_text(src("hi"), kStart, kUnix);
        // Places the translation so that it has the wanted age at the check: an age of 15 s puts
        // it at 16 s. The source is quiet for 31 s in each case, so only age and length decide: 15
        // s still counts as flowing, 16 s doesn't, and 99 characters are too few.
        reader.on_text(trn(std::string(c.chars, 'x')), kStart + 31s - c.translation_age, kUnix);
        local.events.clear();
        reader.on_watchdog(kStart + 31s);
        EXPECT_EQ(local.take(), c.warns ? std::vector<std::string>{"Warning source transcript stalled 31s (translation "
                                                                   "still flowing)"}
                                        : std::vector<std::string>{})
            << c.name;
    }
}

TEST_F(TranslationFixture, SpeechDeltasAndServiceErrors) {
    auto reader = make(Lang::JaJp);
    reader.on_text(trn("はい"), kStart, kUnix);
    // Speech events carry the id of the Translation segment open at the time, so the id is taken
    // from the last event, which belongs to that stream.
    const SegmentId translation_id = id_of(rec.events.back());
    rec.take();
    reader.on_text(R"({"type":"session.output_audio.delta","delta":"AQIDBA=="})", kStart, kUnix + 5);
    reader.on_text(R"({"type":"session.output_audio.delta","delta":""})", kStart, kUnix);
    reader.on_text(R"({"type":"session.output_audio.delta","delta":"!!"})", kStart, kUnix);
    // Of the three speech deltas just the first gives an event: the empty one and the one that
    // isn't valid base64 are dropped without an error. Eight base64 characters with two of padding
    // make the 4 bytes checked below.
    ASSERT_EQ(rec.events.size(), 1u);
    const auto& tts = std::get<TranslateEvent::TtsAudio>(rec.events[0].value);
    EXPECT_EQ(tts.segment_id, translation_id);
    EXPECT_EQ(tts.lang, Lang::JaJp);
    EXPECT_EQ(tts.timestamp_ms, kUnix + 5);
    EXPECT_EQ(tts.audio.timestamp_ms, kUnix + 5);
    EXPECT_EQ(tts.audio.sample_rate, 24000u);
    EXPECT_EQ(tts.audio.data.size(), 4u);
    rec.take();
    reader.on_text(R"({"type":"error","error":{"message":"bad audio"}})", kStart, kUnix);
    // Here `error` is plain text with no message field, so the event says "unknown". The open
    // Translation segment was already settled by the first error, before that error's own event,
    // so this one adds no further final.
    reader.on_text(R"({"type":"error","error":"flat"})", kStart, kUnix);
    // Translation before any source words is no sentence's: the Source stream leaves it out.
    EXPECT_EQ(rec.take(),
              (std::vector<std::string>{"Final Translation en-US '' ja-JP=はい", "Error bad audio", "Error unknown"}));
}

TEST_F(TranslationFixture, SpeechDeltaLinesArePacedByTheSharedCount) {
    const std::string speech = R"({"type":"session.output_audio.delta","delta":"AQIDBA=="})";
    const auto delta_lines = [](const testing::RecordingLogSink& log) {
        std::vector<std::string> out;
        for (const std::string& line : log.lines()) {
            if (line.starts_with("openai output_audio.delta")) {
                out.push_back(line);
            }
        }
        return out;
    };
    // Two sessions on one count: the second continues where the first stopped, so lines 50 and 100 fall in it.
    AudioDeltaCounter shared{0};
    Recorder first_rec;
    Recorder second_rec;
    // The readers keep a pointer to the count, so it is declared before them and outlives both.
    TranslationReader first({.target = Lang::JaJp, .audio_deltas = &shared}, kStart, first_rec.sink(), &first_rec.log,
                            first_rec.tracer());
    TranslationReader second({.target = Lang::JaJp, .audio_deltas = &shared}, kStart, second_rec.sink(),
                             &second_rec.log, second_rec.tracer());
    for (int i = 0; i < 40; ++i) {
        first.on_text(speech, kStart, kUnix);
    }
    for (int i = 0; i < 70; ++i) {
        second.on_text(speech, kStart, kUnix);
    }
    // The count is also the next number to give out: the first reader used 0 to 39 and the second
    // 40 to 109.
    EXPECT_EQ(shared.load(), 110u);
    EXPECT_EQ(delta_lines(first_rec.log), (std::vector<std::string>{"openai output_audio.delta #0 (8 b64 chars)",
                                                                    "openai output_audio.delta #1 (8 b64 chars)",
                                                                    "openai output_audio.delta #2 (8 b64 chars)"}));
    EXPECT_EQ(delta_lines(second_rec.log), (std::vector<std::string>{"openai output_audio.delta #50 (8 b64 chars)",
                                                                     "openai output_audio.delta #100 (8 b64 chars)"}));

    // Without a shared count a reader numbers its own deltas from 0.
    Recorder alone_rec;
    TranslationReader alone({.target = Lang::JaJp}, kStart, alone_rec.sink(), &alone_rec.log, alone_rec.tracer());
    alone.on_text(speech, kStart, kUnix);
    EXPECT_EQ(delta_lines(alone_rec.log), (std::vector<std::string>{"openai output_audio.delta #0 (8 b64 chars)"}));
    EXPECT_EQ(shared.load(), 110u);
}

TEST_F(TranslationFixture, TraceKeepsTheFirstThirtyEventsAndEveryNoteworthyOne) {
    auto reader = make();
    reader.on_text("[1,2]", kStart + 5ms, kUnix);
    reader.on_text("{not json", kStart, kUnix);
    EXPECT_EQ(rec.trace.formatted().front(), "INFO provider.trace: [halvet-translate] +5ms ");
    ASSERT_FALSE(rec.log.lines().empty());
    EXPECT_TRUE(rec.log.lines().back().starts_with("openai parse json failed: ")) << rec.log.lines().back();
    // The array without a type took one trace line, and the text that failed to parse went to the
    // log and took none. With 29 more the trace reaches 30, and the delta after them is left out.
    for (int i = 0; i < 29; ++i) {
        reader.on_text(R"({"type":"session.created"})", kStart, kUnix);
    }
    reader.on_text(src("héllo"), kStart, kUnix);
    EXPECT_EQ(rec.trace.lines().size(), 30u);
    reader.on_text(R"({"type":"response.failed","x":1})", kStart + 7ms, kUnix);
    // A failure is traced even past the first thirty, with two lines: the event and its whole
    // body.
    ASSERT_EQ(rec.trace.lines().size(), 32u);
    EXPECT_EQ(rec.trace.lines()[30], "[halvet-translate] +7ms response.failed");
    EXPECT_EQ(rec.trace.lines()[31], R"([halvet-translate] event body: {"type":"response.failed","x":1})");
    rec.trace.clear();
    // The limit belongs to a reader, not to the trace, so a new one starts again at its first
    // event. The length is given in characters: "héllo" counts 5, though it takes 6 bytes in
    // UTF-8.
    auto fresh = make();
    fresh.on_text(src("héllo"), kStart + 1ms, kUnix);
    EXPECT_EQ(rec.trace.lines(),
              (std::vector<std::string>{"[halvet-translate] +1ms session.input_transcript.delta (5 chars)"}));
}

struct TranscriptionFixture : ::testing::Test {
    Recorder rec;
    TranscriptionReader make() {
        return TranscriptionReader({.silence = 800ms, .lang = Lang::ZhCn}, kStart, rec.sink(), &rec.log, rec.tracer());
    }
    static std::string item_delta(std::string_view item, std::string_view text) {
        // Filled in without escaping, so the item id and the text must be plain.
        return fmt::format(
            R"({{"type":"conversation.item.input_audio_transcription.delta","item_id":"{}","delta":"{}"}})", item,
            text);
    }
};

TEST_F(TranscriptionFixture, ItemChangeSettlesTheOldItemFirst) {
    auto reader = make();
    reader.on_text(item_delta("A", "first words"), kStart + 100ms, kUnix);
    reader.on_text(item_delta("B", "next"), kStart + 200ms, kUnix);
    // The old item is settled on both streams before the new one shows its first partial, although
    // neither a sentence end nor the silence limit was reached. Both streams carry the same text.
    EXPECT_EQ(rec.take(),
              (std::vector<std::string>{"Partial Source en-US 'first words'", "Partial Translation en-US 'first words'",
                                        "Final Source en-US 'first words'", "Final Translation en-US 'first words'",
                                        "Partial Source en-US 'next'", "Partial Translation en-US 'next'"}));
    // A delta without an item id counts as the empty id.
    reader.on_text(R"({"type":"conversation.item.input_audio_transcription.delta","delta":"x"})", kStart + 300ms,
                   kUnix);
    EXPECT_EQ(rec.take()[0], "Final Source en-US 'next'");
    reader.on_receive_error("eof", kUnix);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"Final Source en-US 'x'", "Final Translation en-US 'x'",
                                                    "Error ws error: eof"}));
}

TEST_F(TranscriptionFixture, SentenceCutThenCompletedAddsNothing) {
    auto reader = make();
    reader.on_text(item_delta("A", "这是一个完整的中文句子内容。"), kStart + 900ms, kUnix);
    EXPECT_EQ(rec.take().back(), "Final Translation zh-CN '这是一个完整的中文句子内容。'");
    reader.on_text(R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"x"})", kStart + 1s,
                   kUnix);
    // The sentence cut has already settled the text, so the completed transcript brings nothing
    // new; its "x" shows nowhere.
    EXPECT_TRUE(rec.events.empty());
    reader.on_text(R"({"type":"conversation.item.input_audio_transcription.failed","error":{"code":"x"}})", kStart + 1s,
                   kUnix);
    EXPECT_TRUE(rec.events.empty());
    // A failed transcription goes to the trace with its error body and gives no Error event.
    EXPECT_EQ(rec.trace.lines().back(), R"([halvet-transcribe] transcription FAILED: {"code":"x"})");
    reader.on_text(item_delta("B", "silence follows"), kStart + 2s, kUnix);
    rec.take();
    reader.on_timers(kStart + 2800ms, kUnix);
    // 2000 + 800 = 2800 ms: the silence cut falls exactly at the limit and gives one final per
    // stream. Nothing is open afterwards, so the close reports Closed alone.
    EXPECT_EQ(rec.take().size(), 2u);
    reader.on_end(kUnix);
    EXPECT_EQ(rec.take(), (std::vector<std::string>{"Closed"}));
}

TEST_F(TranscriptionFixture, WatchdogLinesAt120SecondsOnly) {
    auto reader = make();
    reader.on_watchdog(kStart + 119s);
    EXPECT_TRUE(rec.trace.lines().empty());
    reader.on_watchdog(kStart + 120s);
    // The quiet counts from kStart, as no delta has come yet. 120 s is enough and 119 s isn't, and
    // the line isn't repeated at 130 s. Unlike the translation reader's warning, it stays in the
    // trace and gives no event.
    reader.on_watchdog(kStart + 130s);
    EXPECT_EQ(rec.trace.lines(),
              (std::vector<std::string>{"[halvet-transcribe] WATCHDOG +120s: no ASR deltas for 120s (long "
                                        "silence, or the stream stalled / hit the per-item output cap)"}));
    EXPECT_TRUE(rec.events.empty());
    // A delta ends the stall and leaves its own trace line, but only because the watchdog had
    // reported one before.
    reader.on_text(item_delta("A", "back"), kStart + 131s, kUnix);
    EXPECT_EQ(rec.trace.lines().back(), "[halvet-transcribe] WATCHDOG +131s: deltas resumed");
}

}  // namespace
}  // namespace halvet::openai_realtime
