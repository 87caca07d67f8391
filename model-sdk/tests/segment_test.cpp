/*
 * Checks how the text of one segment becomes events: the trimming of a provisional tail, the
 * sending of partials and finals through a sink, and the step to the next segment. A SegmentState
 * holds the source, the translation and the source language, and the test reads the events it
 * emits from a Recorder.
 */
#include "model-sdk/segment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet {
namespace {

TEST(TrimProvisionalTailTest, Table) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // White space and sentence marks are stripped from the end in any mix, until some other
    // character is met: ".!? 。" leaves nothing, while "Wait, " loses only its blank. Trimming goes
    // by whole characters: E3 80 are the first two of the three bytes of "。" and are left alone.
    const std::vector<Case> cases = {
        {"", ""},
        {"Hello. ", "Hello"},
        {"你好。", "你好"},
        {"Really?!", "Really"},
        {"Wait, ", "Wait,"},
        {"a: ", "a:"},
        {".!? 。", ""},
        {"x\u3000\u00a0\u2009\u200a\u202f\u205f\u1680\u0085\u2028\u2029\t\n\v\f\r", "x"},
        {"好！？", "好"},
        {"done.\u200b", "done.\u200b"},  // zero-width space is not white space
        {"ok…", "ok…"},
        {"end\xe3\x80", "end\xe3\x80"},  // a cut sequence stops the trimming
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trim_provisional_tail(c.text), c.expected) << '"' << c.text << '"';
    }
}

// The sink points back at this object, so the recorder must stay in place for as long as the sink
// is used.
struct Recorder {
    std::vector<TranslateEvent> events;
    EventSink sink() {
        return [this](TranslateEvent e) { events.push_back(std::move(e)); };
    }
};

TEST(SegmentStateTest, FinalsAndPartialsCarryOnlyNonEmptyTranslations) {
    struct Case {
        std::string source;
        std::string translation;
        bool final_sent;
        bool has_translation;
    };
    // A final is sent if either text has something other than white space; U+3000 counts as white
    // space. An empty translation leaves the map empty instead of adding an empty entry.
    const std::vector<Case> cases = {
        {"   ", "", false, false},
        {"", "\u3000", false, false},
        {"", "Hello", true, true},
        {"你好", "", true, false},
    };
    const auto id = Uuid::v7();
    for (const auto& c : cases) {
        SegmentState state(id, Lang::ZhCn, Lang::ZhCn);
        state.source = c.source;
        state.translation = c.translation;
        Recorder out;
        state.flush_as_final(out.sink(), SegmentationMode::Source, Lang::EnUs, 99);
        // Must stop on a mismatch, because events[0] is read next.
        ASSERT_EQ(out.events.size(), c.final_sent ? 1u : 0u) << '"' << c.source << '"';
        if (c.final_sent) {
            const auto& final = std::get<TranslateEvent::Final>(out.events[0].value);
            EXPECT_EQ(final.source, c.source);
            EXPECT_EQ(final.translations.size(), c.has_translation ? 1u : 0u);
            if (c.has_translation) {
                EXPECT_EQ(final.translations.at("en-US"), c.translation);
            }
            EXPECT_EQ(final.segment_id, id);
            EXPECT_EQ(final.mode, SegmentationMode::Source);
            EXPECT_EQ(final.source_lang, Lang::ZhCn);
            EXPECT_EQ(final.timestamp_ms, 99u);
        }
    }

    SegmentState state(id, Lang::EnUs);
    state.source = "kept";
    Recorder out;
    // The partial carries the text passed in, not the state's own source, which stays as it was.
    state.emit_partial(out.sink(), SegmentationMode::Translation, Lang::ZhCn, 5, "shown", "");
    const auto& partial = std::get<TranslateEvent::Partial>(out.events.at(0).value);
    EXPECT_EQ(partial.source, "shown");
    EXPECT_TRUE(partial.translations.empty());
    EXPECT_EQ(state.source, "kept");
}

// A third constructor argument fixes the source language for later segments. Without it, each
// start_next switches: EnUs to ZhCn, ZhCn to EnUs, and JaJp, which is neither, to EnUs.
TEST(SegmentStateTest, NextSegmentKeepsFixedLanguageOrFlips) {
    SegmentState fixed(Uuid::v7(), Lang::ZhCn, Lang::ZhCn);
    fixed.source = "a";
    const auto old = fixed.id;
    fixed.start_next(Uuid::v7());
    EXPECT_NE(fixed.id, old);
    EXPECT_TRUE(fixed.source.empty());
    EXPECT_EQ(fixed.source_lang, Lang::ZhCn);

    SegmentState flipping(Uuid::v7(), Lang::EnUs);
    flipping.start_next(Uuid::v7());
    EXPECT_EQ(flipping.source_lang, Lang::ZhCn);
    flipping.start_next(Uuid::v7());
    EXPECT_EQ(flipping.source_lang, Lang::EnUs);
    SegmentState other(Uuid::v7(), Lang::JaJp);
    other.start_next(Uuid::v7());
    EXPECT_EQ(other.source_lang, Lang::EnUs);
}

}  // namespace
}  // namespace halvet
