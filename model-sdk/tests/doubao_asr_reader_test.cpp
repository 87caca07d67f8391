/*
 * Drives the recognition reader's state with hand-made responses and checks the events it emits. A
 * response may repeat earlier utterances, so much of this is about what is not sent again. Each
 * recognised text is expected twice, once in Source mode and once in Translation mode, with no
 * translation entries. The state carries over between calls, so the order of calls within a test
 * matters. The remaining tests cover how a session ends, the choice of languages and the errors on
 * opening.
 */
#include "model-sdk/providers/doubao_ast/asr/reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvet::doubao_ast::asr {
namespace {

// "Partial Source 'text'" per event; ids compared separately.
struct Events {
    std::vector<TranslateEvent> all;
    // The sink keeps a pointer to this object, so the object must stay in place and outlive it.
    EventSink sink() {
        return [this](TranslateEvent e) { all.push_back(std::move(e)); };
    }
    // Empties the list as it formats it, so each check sees just the events since the previous
    // take().
    std::vector<std::string> take() {
        std::vector<std::string> out;
        for (const TranslateEvent& e : all) {
            if (const auto* p = std::get_if<TranslateEvent::Partial>(&e.value)) {
                EXPECT_TRUE(p->translations.empty());
                out.push_back(fmt::format("Partial {} '{}'", segmentation_mode_name(p->mode), p->source));
            } else if (const auto* f = std::get_if<TranslateEvent::Final>(&e.value)) {
                EXPECT_TRUE(f->translations.empty());
                out.push_back(fmt::format("Final {} '{}'", segmentation_mode_name(f->mode), f->source));
            } else if (const auto* w = std::get_if<TranslateEvent::Warning>(&e.value)) {
                out.push_back("Warning " + w->text);
            } else if (const auto* er = std::get_if<TranslateEvent::Error>(&e.value)) {
                out.push_back("Error " + er->text);
            } else {
                out.push_back("Closed");
            }
        }
        all.clear();
        return out;
    }
};

AsrResponse response(std::vector<AsrUtterance> utterances) {
    return {std::move(utterances)};
}

TEST(DoubaoAsrReader, SettledUtterancesAreReportedOncePerEndTimeAndText) {
    Events events;
    // A fresh state per test, as it remembers earlier finals, the last partial and the current
    // segment.
    AsrReaderState state(Lang::ZhCn, Lang::EnUs, nullptr);
    state.process(response({{"你好", true, 900}, {"今天", false, -1}}), events.sink(), 1);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"Final Source '你好'", "Final Translation '你好'",
                                                       "Partial Source '今天'", "Partial Translation '今天'"}));
    // The same settled utterance again, and the same partial: nothing new.
    state.process(response({{"你好", true, 900}, {"今天", false, -1}}), events.sink(), 2);
    EXPECT_TRUE(events.all.empty());
    // Same text, other end time: a second pair. After a Final the same partial text is sent again.
    state.process(response({{"你好", true, 1900}, {"今天", false, -1}}), events.sink(), 3);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"Final Source '你好'", "Final Translation '你好'",
                                                       "Partial Source '今天'", "Partial Translation '今天'"}));
}

// Finals are remembered only as long as a response can still repeat them: a long session keeps a bounded set, and
// the recent ones are still reported once.
TEST(DoubaoAsrReader, ALongSessionReportsEachFinalOnceAndRemembersFew) {
    Events events;
    AsrReaderState state(Lang::ZhCn, Lang::EnUs, nullptr);
    std::size_t finals = 0;
    for (int n = 1; n <= 5000; ++n) {
        // Each response repeats the previous final beside the new one.
        state.process(
            response({{fmt::format("s{}", n - 1), true, (n - 1) * 1000}, {fmt::format("s{}", n), true, n * 1000}}),
            events.sink(), static_cast<std::uint64_t>(n));
        // The first response brings two new finals, s0 and s1, and so 4 events. The other 4999
        // bring one each, 2 events apiece, for 10002 in all, which is 2 * 5001.
        finals += events.take().size();
    }
    EXPECT_EQ(finals, 2u * 5001) << "s0 and each later final once, in both modes";
    // Far below the 5001 distinct finals, so old entries must have been forgotten along the way.
    EXPECT_LE(state.remembered_finals(), 256u);
}

TEST(DoubaoAsrReader, PartialIsTheNewestUnsettledUtterance) {
    Events events;
    AsrReaderState state(Lang::ZhCn, Lang::EnUs, nullptr);
    // The last utterance is settled, so the partial comes from "b", the last unsettled one; "a" is
    // not reported at all. The final is sent first although it stands later in the list.
    state.process(response({{"a", false, -1}, {"b", false, -1}, {"c", true, 5}}), events.sink(), 1);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"Final Source 'c'", "Final Translation 'c'",
                                                       "Partial Source 'b'", "Partial Translation 'b'"}));
    // A blank settled utterance neither finals nor moves the segment on.
    const SegmentId before = std::get<TranslateEvent::Partial>(
                                 (state.process(response({{"b2", false, -1}}), events.sink(), 2), events.all[0]).value)
                                 .segment_id;
    events.take();
    state.process(response({{"  ", true, 7}, {"b3", false, -1}}), events.sink(), 3);
    // If the blank utterance had produced a Final, it would be first in the list and std::get
    // would throw. An unchanged id shows that no new segment was started.
    EXPECT_EQ(std::get<TranslateEvent::Partial>(events.all[0].value).segment_id, before);
    EXPECT_EQ(std::get<TranslateEvent::Partial>(events.all[0].value).source_lang, Lang::ZhCn);
}

TEST(DoubaoAsrReader, ServerErrorsAndClosing) {
    struct Case {
        std::uint32_t code;
        const char* message;
        std::string last;
    };
    // A warning can follow from the code or from the message: the second case has an unrelated
    // code, 1, but names AudioSendSlow.
    const Case cases[] = {
        {45000014, "slow", "Warning 45000014: slow"},
        {1, "AudioSendSlow detected", "Warning 1: AudioSendSlow detected"},
        {45000003, "broken", "Error 45000003: broken"},
    };
    for (const Case& c : cases) {
        Events events;
        AsrReaderState state(Lang::ZhCn, Lang::EnUs, nullptr);
        // Leaves a partial on display, so that the ending has text to settle.
        state.process(response({{"shown", false, -1}}), events.sink(), 1);
        events.take();
        // Warnings end the reader just as errors do. The shown partial becomes a pair of finals
        // before the last event, so its text is not lost.
        EXPECT_EQ(state.process(AsrServerError{c.code, c.message}, events.sink(), 2), AsrReaderState::Step::End);
        EXPECT_EQ(events.take(),
                  (std::vector<std::string>{"Final Source 'shown'", "Final Translation 'shown'", c.last}));
    }
    Events events;
    AsrReaderState state(Lang::ZhCn, Lang::EnUs, nullptr);
    // Nothing was shown, so no finals come before Closed.
    state.on_close(std::nullopt, events.sink(), 1);
    EXPECT_EQ(events.take(), (std::vector<std::string>{"Closed"}));
    state.process(response({{"x", false, -1}}), events.sink(), 1);
    events.take();
    // With a reason, the close is reported as an Error in place of Closed, again after the pending
    // text has been settled.
    state.on_close("ws error: reset", events.sink(), 2);
    EXPECT_EQ(events.take(),
              (std::vector<std::string>{"Final Source 'x'", "Final Translation 'x'", "Error ws error: reset"}));
}

TEST(DoubaoAsrReader, LanguagesAndOpenErrors) {
    struct LangCase {
        std::vector<Lang> targets;
        Lang source;
        Lang target;
    };
    // A Chinese target makes English the source and keeps the exact variant asked for, ZhHans or
    // ZhCn. No target, or one outside the pair such as JaJp, falls back to Chinese into English.
    const LangCase langs[] = {
        {{}, Lang::ZhCn, Lang::EnUs},
        {{Lang::EnUs}, Lang::ZhCn, Lang::EnUs},
        {{Lang::ZhHans}, Lang::EnUs, Lang::ZhHans},
        {{Lang::ZhCn}, Lang::EnUs, Lang::ZhCn},
        {{Lang::JaJp}, Lang::ZhCn, Lang::EnUs},
    };
    for (const LangCase& c : langs) {
        AsrLanguages got = asr_languages(c.targets);
        EXPECT_EQ(got.source, c.source);
        EXPECT_EQ(got.target, c.target);
    }
    EXPECT_EQ(map_asr_open_error(45000002, "empty audio").to_string(), "invalid audio: empty audio");
    EXPECT_EQ(map_asr_open_error(45000151, "x").kind(), ProviderError::Kind::InvalidAudio);
    // The server's text "busy" is dropped here, while the fallback below keeps both code and
    // message.
    EXPECT_EQ(map_asr_open_error(55000031, "busy").to_string(), "rate limited");
    EXPECT_EQ(map_asr_open_error(45000000, "nope").to_string(), "protocol error: 45000000: nope");
}

}  // namespace
}  // namespace halvet::doubao_ast::asr
