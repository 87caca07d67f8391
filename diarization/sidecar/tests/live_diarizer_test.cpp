#include "diarization/sidecar/live_diarizer.h"

#include "diarization/sidecar/testing/conversation.h"
#include "diarization/sidecar/tests/synthetic_voice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace halvet::sidecar {
namespace {

using testing::Conversation;

struct Part {
    const test::VoiceShape* voice;  // null: a pause
    double seconds;
};

Conversation synthetic(const std::vector<Part>& parts, unsigned seed = 1) {
    Conversation out;
    std::mt19937 random(seed);
    for (const Part& part : parts) {
        const std::uint64_t start = out.samples.size() * 1000 / testing::kSampleRate;
        test::append_voice(out.samples, part.voice, part.seconds, random);
        if (part.voice != nullptr) {
            out.turns.push_back({start, out.samples.size() * 1000 / testing::kSampleRate,
                                 part.voice == &test::kLowVoice ? "low" : "high"});
        }
    }
    return out;
}

struct Fed {
    std::vector<DiarizerLine> lines;
    // For each line, how much audio had been fed when it came out (ms).
    std::vector<std::uint64_t> fed_ms;
};

Fed feed(const Conversation& talk, std::size_t piece, LiveDiarizerConfig config = {}) {
    LiveDiarizer diarizer(config);
    Fed out;
    for (std::size_t at = 0; at < talk.samples.size(); at += piece) {
        const std::size_t count = std::min(piece, talk.samples.size() - at);
        diarizer.push(std::span(talk.samples).subspan(at, count), out.lines);
        out.fed_ms.resize(out.lines.size(), (at + count) * 1000 / testing::kSampleRate);
    }
    diarizer.finish(out.lines);
    out.fed_ms.resize(out.lines.size(), talk.samples.size() * 1000 / testing::kSampleRate);
    return out;
}

// Who the lines, applied in order, finally name on each 10 ms frame.
std::vector<std::string> final_labels(const std::vector<DiarizerLine>& lines, std::uint64_t length_ms) {
    std::vector<std::string> frames(length_ms / 10 + 1);
    for (const auto& line : lines) {
        if (const auto* s = std::get_if<SpeakerLine>(&line)) {
            std::fill(frames.begin() + s->start_ms / 10, frames.begin() + s->end_ms / 10, s->speaker_id);
        } else if (const auto* r = std::get_if<RelabelLine>(&line)) {
            for (std::size_t i = r->t0_ms / 10; i < r->t1_ms / 10; ++i) {
                if (!frames[i].empty()) {
                    frames[i] = r->to;
                }
            }
        }
    }
    return frames;
}

const std::vector<Part> kDialogue = {{nullptr, 0.5}, {&test::kLowVoice, 4.0}, {nullptr, 0.6}, {&test::kHighVoice, 3.5},
                                     {nullptr, 0.8}, {&test::kLowVoice, 2.5}, {nullptr, 0.5}, {&test::kHighVoice, 4.0},
                                     {nullptr, 0.7}, {&test::kLowVoice, 3.0}, {nullptr, 1.0}};

TEST(LiveDiarizerTest, TwoVoicesAreToldApartAndEachChunkIsNamedWithinTwoSeconds) {
    const Conversation talk = synthetic(kDialogue);
    const Fed fed = feed(talk, 1200);  // 50 ms frames, as capture sends them
    const auto score = testing::score(talk, fed.lines);
    EXPECT_LT(score.der, 0.03) << score.missed << " " << score.false_alarm << " " << score.confusion;
    EXPECT_EQ(score.hypothesis_speakers, 2u);
    for (std::size_t i = 0; i < fed.lines.size(); ++i) {
        if (const auto* s = std::get_if<SpeakerLine>(&fed.lines[i])) {
            EXPECT_LE(fed.fed_ms[i], s->end_ms + 2000) << s->start_ms;
            EXPECT_LT(s->start_ms, s->end_ms);
        }
    }
}

TEST(LiveDiarizerTest, FinalLabelsMatchAnOfflinePassAndRunsRepeat) {
    const Conversation talk = synthetic(kDialogue, 2);
    const std::uint64_t length = talk.samples.size() * 1000 / testing::kSampleRate;
    const auto streamed = final_labels(feed(talk, 1200).lines, length);
    // The whole input at once: one push, then the end, so the grouping at the end is the only one that matters.
    const auto offline = final_labels(feed(talk, talk.samples.size()).lines, length);
    EXPECT_EQ(streamed, offline);
    EXPECT_EQ(final_labels(feed(talk, 1200).lines, length), streamed);
    // Speaker names differ only in how they were found: compare who speaks with whom.
    std::set<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < streamed.size(); ++i) {
        pairs.emplace(streamed[i], offline[i]);
    }
    EXPECT_EQ(pairs.size(), 3u);  // the two voices and the pauses
}

TEST(LiveDiarizerTest, OneVoiceStaysOneSpeaker) {
    std::vector<Part> monologue = {{nullptr, 0.3}};
    for (int i = 0; i < 12; ++i) {
        monologue.push_back({&test::kLowVoice, 2.0 + (i % 3)});
        monologue.push_back({nullptr, 0.6});
    }
    const Conversation talk = synthetic(monologue, 3);
    const Fed fed = feed(talk, 2400);
    std::set<std::string> named;
    for (const auto& label : final_labels(fed.lines, talk.samples.size() * 1000 / testing::kSampleRate)) {
        if (!label.empty()) {
            named.insert(label);
        }
    }
    EXPECT_EQ(named.size(), 1u);
    EXPECT_LT(testing::score(talk, fed.lines).der, 0.03);
}

TEST(LiveDiarizerTest, AFirstWrongGuessIsRelabelledOnceTheVoicesAreKnown) {
    // The high voice first says only a little: too little to found a speaker of its own at once.
    const Conversation talk = synthetic({{nullptr, 0.5},
                                         {&test::kLowVoice, 6.0},
                                         {nullptr, 0.6},
                                         {&test::kHighVoice, 0.9},
                                         {nullptr, 0.6},
                                         {&test::kLowVoice, 3.0},
                                         {nullptr, 0.6},
                                         {&test::kHighVoice, 5.0},
                                         {nullptr, 0.6},
                                         {&test::kHighVoice, 4.0},
                                         {nullptr, 1.0}},
                                        4);
    const Fed fed = feed(talk, 1200);
    std::vector<DiarizerLine> first_guesses;
    bool relabelled = false;
    for (const auto& line : fed.lines) {
        if (std::holds_alternative<SpeakerLine>(line)) {
            first_guesses.push_back(line);
        } else {
            relabelled = true;
        }
    }
    EXPECT_TRUE(relabelled);
    const auto guessed = testing::score(talk, first_guesses);
    const auto settled = testing::score(talk, fed.lines);
    EXPECT_GT(guessed.confusion, settled.confusion);
    EXPECT_LT(settled.der, 0.03);
}

// Ten minutes of two voices.
Conversation long_talk() {
    std::vector<Part> parts = {{nullptr, 0.5}};
    for (int i = 0; i < 80; ++i) {
        parts.push_back({i % 2 == 0 ? &test::kLowVoice : &test::kHighVoice, 3.0 + (i % 4) * 0.5});
        parts.push_back({nullptr, 0.7});
    }
    return synthetic(parts, 5);
}

TEST(LiveDiarizerTest, MemoryIsBoundedByTheKeptChunksAndOldSpeakersAreStillKnown) {
    // Only 60 chunks (45 s of speech) kept in detail.
    const Conversation talk = long_talk();
    LiveDiarizer diarizer({.kept_chunks = 60});
    std::vector<DiarizerLine> lines;
    std::size_t most_kept = 0;
    for (std::size_t at = 0; at < talk.samples.size(); at += 2400) {
        diarizer.push(std::span(talk.samples).subspan(at, std::min<std::size_t>(2400, talk.samples.size() - at)),
                      lines);
        most_kept = std::max(most_kept, diarizer.kept_chunks());
    }
    diarizer.finish(lines);
    EXPECT_EQ(most_kept, 60u);
    EXPECT_EQ(diarizer.speaker_count(), 2u);
    const auto score = testing::score(talk, lines);
    EXPECT_LT(score.der, 0.03);
    EXPECT_EQ(score.hypothesis_speakers, 2u);
}

// A speaker that a stricter setting splits from its voice at first and joins to it once its first words are no longer
// kept in detail: those words are relabelled too, so the record ends with the speakers the engine ends with.
TEST(LiveDiarizerTest, SpeechNoLongerKeptFollowsItsSpeakerIntoAMerge) {
    const Conversation talk = long_talk();
    LiveDiarizer diarizer({.threshold = 0.7, .kept_chunks = 60});
    std::vector<DiarizerLine> lines;
    for (std::size_t at = 0; at < talk.samples.size(); at += 2400) {
        diarizer.push(std::span(talk.samples).subspan(at, std::min<std::size_t>(2400, talk.samples.size() - at)),
                      lines);
    }
    diarizer.finish(lines);
    const auto labels = final_labels(lines, talk.samples.size() * 1000 / testing::kSampleRate);
    const std::set<std::string> named(labels.begin(), labels.end());
    EXPECT_EQ(named.size() - (named.contains("") ? 1 : 0), diarizer.speaker_count()) << ::testing::PrintToString(named);
    EXPECT_LT(testing::score(talk, lines).der, 0.03);
}

}  // namespace
}  // namespace halvet::sidecar
