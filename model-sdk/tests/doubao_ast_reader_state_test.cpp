/*
 * Drives ReaderState with hand-built server replies and checks the events, open segments, sealed
 * segments and log lines that result. A reply becomes a protobuf response, goes through process()
 * and comes back as events collected by a sink. Source and translation text gathers in an open
 * segment and is shown as partials; sealing turns a segment with text into a pair of finals, one
 * for each segmentation mode, and leaves its id in the sealed map. Later tests cover speech audio,
 * the replies that end a session, and two helpers that format pacing and classify failure texts.
 */
#include "model-sdk/providers/doubao_ast/reader.h"
#include "testing/doubao_ast_peer.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace halvet::doubao_ast {
namespace {

using Reply = testing::AstReply;

pb::TranslateResponse response(const Reply& r) {
    return testing::ast_response(r);
}

// State carries over from one feed() to the next, so a test body reads as one session replayed in
// order.
class ReaderStateTest : public ::testing::Test {
protected:
    // The fixed time of 1000 is what the speech test later expects as the audio timestamp.
    ReaderState::Step feed(const Reply& r) { return state.process(response(r), sink, 1000); }

    // Filters the collected events by variant alternative and keeps their arrival order. Events of
    // other kinds are skipped, so neighbours in the result need not have been neighbours in the
    // stream.
    template <typename T>
    std::vector<T> only() const {
        std::vector<T> out;
        for (const auto& e : events) {
            if (const auto* v = std::get_if<T>(&e.value)) {
                out.push_back(*v);
            }
        }
        return out;
    }

    std::vector<TranslateEvent> events;
    EventSink sink = [this](TranslateEvent e) { events.push_back(std::move(e)); };
    testing::RecordingLogSink log;
    // Receives the address of log, so log has to be declared above it: built earlier and destroyed
    // later.
    ReaderState state{{.source_lang = Lang::ZhCn, .target_lang = Lang::EnUs, .source_transcript = true}, nullptr, &log};
};

TEST_F(ReaderStateTest, SequenceDefaultsAndRegressions) {
    // With no sequence given and none seen yet, the reply lands in segment 1.
    feed({.event = kEventSourceStart});
    EXPECT_TRUE(state.open_segments().contains(1));
    feed({.event = kEventSourceStart, .sequence = 5});
    // A number below the highest seen is logged but still honoured: segment 3 opens while the
    // maximum stays at 5.
    feed({.event = kEventSourceStart, .sequence = 3});
    EXPECT_EQ(state.max_sequence(), 5);
    EXPECT_TRUE(state.open_segments().contains(3));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"doubao sequence regression: 3 after 5"});
    feed({.event = kEventSourceDelta, .text = "x"});  // no meta: the highest sequence
    EXPECT_EQ(state.open_segments().at(5).source, "x");
}

TEST_F(ReaderStateTest, SourceIncrementsGivePartialsWithTrimmedTails) {
    feed({.event = kEventSourceDelta, .sequence = 1, .text = "Hello"});
    feed({.event = kEventSourceDelta, .sequence = 1, .text = " world."});
    const auto partials = only<TranslateEvent::Partial>();
    // Two increments times two segmentation modes make four partials. Each carries the whole
    // source so far, not just the increment, with the closing full stop cut; the open segment
    // keeps the stop, so later text is joined to the full "Hello world.".
    ASSERT_EQ(partials.size(), 4u);
    EXPECT_EQ(partials[0].source, "Hello");
    EXPECT_EQ(partials[0].mode, SegmentationMode::Source);
    EXPECT_EQ(partials[1].mode, SegmentationMode::Translation);
    EXPECT_EQ(partials[2].source, "Hello world");
    EXPECT_EQ(partials[3].source, "Hello world");
    EXPECT_TRUE(partials[3].translations.empty());
    EXPECT_EQ(state.open_segments().at(1).source, "Hello world.");

    // The finished text replaces the gathered increments instead of being appended to them.
    feed({.event = kEventSourceDone, .sequence = 1, .text = "Hello, world."});  // whole sentence, untrimmed
    EXPECT_EQ(only<TranslateEvent::Partial>().back().source, "Hello, world.");
    // A translation increment repeats the source beside the translation, and both lose their final
    // stop, the Chinese one included.
    feed({.event = kEventTranslationDelta, .sequence = 1, .text = "你好。"});
    const auto last = only<TranslateEvent::Partial>().back();
    EXPECT_EQ(last.source, "Hello, world");
    EXPECT_EQ(last.translations.at("en-US"), "你好");
}

TEST_F(ReaderStateTest, CompletedTranslationSealsEarlierSegmentsInOrder) {
    for (int seq : {2, 3, 4}) {
        feed({.event = kEventSourceDone, .sequence = seq, .text = "s" + std::to_string(seq)});
    }
    feed({.event = kEventSourceStart, .sequence = 5});
    // Drops what the setup produced, so the count below covers only what the completed translation
    // triggers.
    events.clear();
    feed({.event = kEventTranslationDone, .sequence = 4, .text = "t4"});
    const auto finals = only<TranslateEvent::Final>();
    // Completing segment 4 also seals 2 and 3, which are older and still open: three segments with
    // two finals each. Segment 5 is newer and stays open.
    ASSERT_EQ(finals.size(), 6u);
    const std::vector<std::string> sources = {"s2", "s2", "s3", "s3", "s4", "s4"};
    for (std::size_t i = 0; i < finals.size(); ++i) {
        EXPECT_EQ(finals[i].source, sources[i]);
        // Within a pair the Source final comes first, so index 3 is the Translation final of s3.
        EXPECT_EQ(finals[i].mode, i % 2 ? SegmentationMode::Translation : SegmentationMode::Source);
    }
    EXPECT_EQ(finals[5].translations.at("en-US"), "t4");
    EXPECT_TRUE(finals[0].translations.empty());
    EXPECT_EQ(finals[0].segment_id, finals[1].segment_id);
    EXPECT_TRUE(state.open_segments().contains(5));

    // The sealed map is bounded too: after sequence 15 it holds eight entries, 8 to 15, and the
    // older ones are forgotten.
    for (int seq = 6; seq <= 15; ++seq) {
        feed({.event = kEventTranslationDone, .sequence = seq, .text = "t"});
    }
    EXPECT_EQ(state.sealed().size(), 8u);
    EXPECT_EQ(state.sealed().begin()->first, 8);
}

// A service that never translates some segments: the reader keeps a bounded number open, sealing the oldest with
// what it has (the finals the end of the session would have given), in order, each once.
TEST_F(ReaderStateTest, SegmentsThatNeverGetATranslationAreSealedOldestFirst) {
    constexpr int kSegments = 5000;
    for (int seq = 1; seq <= kSegments; ++seq) {
        feed({.event = kEventSourceDone, .sequence = seq, .text = "s" + std::to_string(seq)});
        // Checked after each reply, so the bound of 32 has to hold throughout the run and not
        // merely at its end.
        ASSERT_LE(state.open_segments().size(), 32u) << seq;
    }
    EXPECT_TRUE(state.open_segments().contains(kSegments)) << "the newest stay open for their translation";
    feed({.event = kEventTranslationDone, .sequence = kSegments, .text = "t"});
    feed({.event = kEventSessionFinished});
    const auto finals = only<TranslateEvent::Final>();
    // Exactly two finals per segment: ending the session must not seal again what the bound or the
    // translation already sealed. The assertion also protects the indexing below, where sequence 3
    // is found at positions 4 and 5.
    ASSERT_EQ(finals.size(), 2u * kSegments);
    for (int seq = 1; seq <= kSegments; ++seq) {
        EXPECT_EQ(finals[2 * (seq - 1)].source, "s" + std::to_string(seq));
        EXPECT_EQ(finals[2 * (seq - 1)].segment_id, finals[2 * (seq - 1) + 1].segment_id);
    }
    EXPECT_EQ(finals.back().translations.at("en-US"), "t");
}

// Whitespace counts as no text, so sealing gives no finals, yet the segment is still recorded as
// sealed.
TEST_F(ReaderStateTest, BlankSegmentSealsSilently) {
    feed({.event = kEventSourceDone, .sequence = 1, .text = "  "});
    events.clear();
    feed({.event = kEventTranslationDone, .sequence = 1});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(state.sealed().contains(1));
}

TEST_F(ReaderStateTest, SpeechFollowsItsSegmentAndOggIsDroppedOnce) {
    feed({.event = kEventTranslationDone, .sequence = 1, .text = "one"});
    const auto sealed_id = state.sealed().at(1);
    feed({.event = kEventTranslationStart, .sequence = 2});
    const auto open_id = state.open_segments().at(2).id;
    // One 32-bit float fills four bytes, which is why each accepted chunk is expected to hold a
    // single sample.
    const float half = 0.5f;
    std::string pcm(4, '\0');
    std::memcpy(pcm.data(), &half, 4);

    // Between start and end, audio belongs to the segment named by the start. After the end, the
    // chunk's own sequence decides again, so the same sequence 2 goes first to segment 1 and then
    // to segment 2.
    feed({.event = kEventTtsStart, .sequence = 1});
    feed({.event = kEventTtsAudio, .sequence = 2, .data = pcm});  // the started sentence wins over the number
    feed({.event = kEventTtsEnd, .sequence = 1});
    feed({.event = kEventTtsAudio, .sequence = 2, .data = pcm});
    feed({.event = kEventTtsAudio, .sequence = 9, .data = pcm});  // unknown: the latest sealed segment
    feed({.event = kEventTtsAudio, .sequence = 2});               // empty: nothing
    // Eight bytes are a whole number of float samples, so length alone would not set this chunk
    // apart from PCM. Both chunks are dropped, but one warning is given.
    feed({.event = kEventTtsAudio, .sequence = 2, .data = "OggS...."});
    feed({.event = kEventTtsAudio, .sequence = 2, .data = "OggS...."});
    const auto audio = only<TranslateEvent::TtsAudio>();
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0].segment_id, sealed_id);
    EXPECT_EQ(audio[1].segment_id, open_id);
    EXPECT_EQ(audio[2].segment_id, sealed_id);
    EXPECT_EQ(audio[0].lang, Lang::EnUs);
    EXPECT_EQ(audio[0].audio.sample_count(), 1u);
    EXPECT_EQ(audio[0].audio.timestamp_ms, 1000u);
    const auto warned = only<TranslateEvent::Warning>();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].text, "doubao TTS returned ogg_opus (unsupported); audio dropped");
}

// Whatever ends the session, text still pending is delivered as finals before the closing event,
// and process() returns End.
TEST_F(ReaderStateTest, EndingsSealFirst) {
    struct Case {
        std::string name;
        Reply reply;
        TranslateEvent::Kind kind;
        std::string text;
    };
    // A status other than zero ends the session whatever the event is. Slow audio, known by status
    // 45000014 or by the wording of the message, gives a Warning; the same status 45000002 with
    // another message gives an Error.
    const std::vector<Case> cases = {
        {"finished", {.event = kEventSessionFinished, .sequence = 1}, TranslateEvent::Kind::Closed, ""},
        {"slow audio status",
         {.event = kEventSourceDelta, .sequence = 1, .status = 45000014, .message = "too slow"},
         TranslateEvent::Kind::Warning,
         "45000014: too slow"},
        {"slow audio wording",
         {.event = 0, .sequence = 1, .status = 45000002, .message = "AudioSendSlow detected"},
         TranslateEvent::Kind::Warning,
         "45000002: AudioSendSlow detected"},
        {"other status",
         {.event = 0, .sequence = 1, .status = 45000002, .message = "bad"},
         TranslateEvent::Kind::Error,
         "45000002: bad"},
        {"status without message", {.event = 0, .sequence = 1, .status = 7}, TranslateEvent::Kind::Error, "status 7"},
        {"failed with text", {.event = kEventSessionFailed, .text = "gone"}, TranslateEvent::Kind::Error, "gone"},
        {"failed bare", {.event = kEventSessionFailed}, TranslateEvent::Kind::Error, "session failed"},
    };
    for (const auto& c : cases) {
        ReaderState fresh({.source_lang = Lang::ZhCn, .target_lang = Lang::EnUs}, nullptr, nullptr);
        std::vector<TranslateEvent> out;
        EventSink collect = [&](TranslateEvent e) { out.push_back(std::move(e)); };
        fresh.process(response({.event = kEventSourceDone, .sequence = 1, .text = "pending"}), collect, 1);
        EXPECT_EQ(fresh.process(response(c.reply), collect, 2), ReaderState::Step::End) << c.name;
        // The list covers both process() calls: two events for the pending segment, then the
        // ending. A Final in first place also shows that no partial preceded it, source_transcript
        // being left unset here.
        ASSERT_EQ(out.size(), 3u) << c.name;
        EXPECT_EQ(out[0].kind(), TranslateEvent::Kind::Final) << c.name;
        EXPECT_EQ(out[2].kind(), c.kind) << c.name;
        if (const auto* w = std::get_if<TranslateEvent::Warning>(&out[2].value)) {
            EXPECT_EQ(w->text, c.text);
        }
        if (const auto* e = std::get_if<TranslateEvent::Error>(&out[2].value)) {
            EXPECT_EQ(e->text, c.text);
        }
    }
}

TEST(KillContextTest, PacingAndMuteParts) {
    PacingStats::TimePoint now{std::chrono::seconds(100)};
    // The session started 3.4 s before the frozen clock. With 1.2 s sent the debt is 2.2 s; with
    // 4.0 s sent it would be negative and is shown as 0.0.
    auto pacing = std::make_shared<PacingStats>(now - std::chrono::milliseconds(3400), [&] { return now; });
    pacing->sent_ms = 1200;
    EXPECT_EQ(kill_context(pacing.get(), true, 500), " [实发音频 1.2s / 墙钟 3.4s, 欠 2.2s; 服务端报告静音 500ms]");
    pacing->sent_ms = 4000;
    EXPECT_EQ(kill_context(pacing.get(), false, 0), " [实发音频 4.0s / 墙钟 3.4s, 欠 0.0s]");
    EXPECT_EQ(kill_context(nullptr, false, 0), "");
    // Here the text alone decides between Warning and Error; the neighbouring code 45000015 shows
    // that the number has to match in full.
    EXPECT_EQ(fail_event("x 45000014").kind(), TranslateEvent::Kind::Warning);
    EXPECT_EQ(fail_event("Audio sending too slow").kind(), TranslateEvent::Kind::Warning);
    EXPECT_EQ(fail_event("audiosendlow").kind(), TranslateEvent::Kind::Warning);
    EXPECT_EQ(fail_event("45000015").kind(), TranslateEvent::Kind::Error);
}

}  // namespace
}  // namespace halvet::doubao_ast
