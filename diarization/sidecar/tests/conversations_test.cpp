// The shipped program on conversations that flite speaks at test time, fed as the application feeds it.
#include "diarization/protocol.h"
#include "diarization/reconciliation.h"
#include "diarization/sidecar/testing/conversation.h"
#include "diarization/sidecar/testing/voice_pairs.h"
#include "diarization/sidecar/timeline_lines.h"
#include "testing/temp_dir.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace halvet::sidecar {
namespace {

namespace fs = std::filesystem;

class ConversationsTest : public ::testing::Test {
protected:
    // Turns of the voices in the given order, each saying the next sentence, one in three saying two.
    testing::Conversation talk(const std::vector<std::string>& voices, const std::vector<double>& gains) {
        const auto sentences = testing::meeting_sentences();
        std::vector<testing::TurnSpec> turns;
        for (std::size_t i = 0; i < voices.size(); ++i) {
            std::string text(sentences[i % sentences.size()]);
            if (i % 3 == 2) {
                text += " " + std::string(sentences[(i + 7) % sentences.size()]);
            }
            turns.push_back({voices[i], text, gains[i % gains.size()], 0.3 + 0.1 * static_cast<double>(i % 6)});
        }
        auto made = testing::make_conversation(turns, cache);
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : testing::Conversation{};
    }

    halvet::testing::TempDir temp;
    fs::path cache = temp.path();
};

TEST_F(ConversationsTest, TheProgramTellsTheVoicesApartUnderBothItsNames) {
    struct Case {
        fs::path program;
        std::vector<std::string> voices;
    };
    const Case cases[] = {
        {halvet::testing::diarizer_path(), {"awb", "slt", "awb", "slt", "awb", "slt", "slt", "awb"}},
        {halvet::testing::diarizer_path().parent_path() / "halvet-diarizer-onnx",
         {"rms", "kal16", "slt", "kal16", "rms", "slt", "rms", "kal16", "slt"}},
    };
    for (const Case& c : cases) {
        const auto conversation = talk(c.voices, {1.0, 0.6, 0.8});
        ASSERT_FALSE(conversation.samples.empty());
        const auto output = testing::run_program(c.program, conversation.samples, {"--backend", "cluster"});
        ASSERT_TRUE(output) << output.error();
        const auto score = testing::score(conversation, testing::lines_of(*output));
        // Measured near 1%, all of it speech edges: the bound leaves room for other machines' rounding.
        EXPECT_LT(score.der, 0.08) << c.program << ": missed " << score.missed << " false alarm " << score.false_alarm
                                   << " confusion " << score.confusion;
        EXPECT_EQ(score.hypothesis_speakers, score.reference_speakers) << c.program;
    }
}

TEST_F(ConversationsTest, AFirstWrongDecisionIsRelabelled) {
    // Early on, the recording's spread is still unknown and a voice's first windows can found a speaker of their
    // own; the regrouping merges them and relabels what was said.
    const auto conversation = talk({"kal16", "rms", "kal16", "slt", "rms", "kal16", "slt", "rms"}, {1.0});
    ASSERT_FALSE(conversation.samples.empty());
    const auto output = testing::run_program(halvet::testing::diarizer_path(), conversation.samples);
    ASSERT_TRUE(output) << output.error();
    const auto lines = testing::lines_of(*output);
    std::vector<DiarizerLine> first_decisions;
    for (const auto& line : lines) {
        if (std::holds_alternative<SpeakerLine>(line)) {
            first_decisions.push_back(line);
        }
    }
    ASSERT_LT(first_decisions.size(), lines.size()) << "no relabel";
    const auto first = testing::score(conversation, first_decisions);
    const auto settled = testing::score(conversation, lines);
    EXPECT_LT(settled.confusion, first.confusion);
    EXPECT_LT(settled.der, 0.08);
}

TEST_F(ConversationsTest, ATurnThatStartsEarlySoundsOverTheOneBefore) {
    const auto sentences = testing::meeting_sentences();
    auto apart = testing::make_conversation(
        {{"awb", std::string(sentences[0]), 1.0, 0.5}, {"slt", std::string(sentences[1])}}, cache);
    auto over = testing::make_conversation(
        {{"awb", std::string(sentences[0]), 1.0, -1.2}, {"slt", std::string(sentences[1])}}, cache);
    ASSERT_TRUE(apart) << apart.error();
    ASSERT_TRUE(over) << over.error();
    EXPECT_TRUE(testing::overlapped_ranges(*apart).empty());
    const auto overlaps = testing::overlapped_ranges(*over);
    ASSERT_EQ(overlaps.size(), 1u);
    EXPECT_EQ(overlaps[0].start_ms, over->turns[1].start_ms);
    EXPECT_EQ(overlaps[0].end_ms, over->turns[0].end_ms);
    EXPECT_NEAR(static_cast<double>(overlaps[0].end_ms - overlaps[0].start_ms), 1200.0, 1.0);
    // The second voice is added to the first, not put after it: 1.7 s shorter than with a pause of 0.5 s.
    EXPECT_NEAR(static_cast<double>(apart->samples.size() - over->samples.size()) / testing::kSampleRate, 1.7, 0.001);
    const std::size_t first = over->turns[1].start_ms * testing::kSampleRate / 1000;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < testing::kSampleRate / 2; ++i) {
        differ += over->samples[first + i] != apart->samples[first + i] ? 1 : 0;
    }
    EXPECT_GT(differ, testing::kSampleRate / 4) << "the second voice is added where the first still speaks";
}

// The live revisions are the application's timeline at the end of the meeting; with the final revision after them
// they are the final pass the reconciler judges, and it takes the final grouping.
TEST_F(ConversationsTest, TheFinalRevisionExtendsTheLiveTimelineAndIsAccepted) {
    const auto conversation = talk({"kal16", "rms", "kal16", "slt", "rms", "kal16", "slt", "rms"}, {1.0});
    ASSERT_FALSE(conversation.samples.empty());
    const auto output = testing::run_program(halvet::testing::diarizer_path(), conversation.samples);
    ASSERT_TRUE(output) << output.error();

    SpeakerTimelineSnapshot live;
    SpeakerTimelineSnapshot candidate;
    std::vector<LearningDecision> learning;
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[speaker_timeline] ")) {
            auto revision = protocol::parse_speaker_timeline_observation_line(line.substr(19));
            ASSERT_TRUE(revision) << revision.error();
            ASSERT_TRUE(candidate.revisions.empty() || candidate.revisions.back().source != kFinalSource)
                << "a revision after the final one";
            if (revision->first.source != kFinalSource) {
                live.revisions.push_back(revision->first);
            }
            candidate.revisions.push_back(std::move(revision->first));
        } else if (line.starts_with("[speaker_learning] ")) {
            auto decision = protocol::parse_speaker_learning_observation_line(line.substr(19));
            ASSERT_TRUE(decision) << decision.error();
            learning.push_back(std::move(decision->first));
        }
    }
    ASSERT_GT(live.revisions.size(), 3u);
    ASSERT_EQ(candidate.revisions.size(), live.revisions.size() + 1) << "no final revision";
    ASSERT_TRUE(SpeakerTimeline::from_snapshot(live)) << "the live revisions do not build a timeline";

    auto key = ReconciliationRunKey::make("audio", "halvet-diarizer@0.8.5:wespeaker", "config",
                                          {ReconciliationTrack::System, ReconciliationClockBasis::SourceAudio});
    ASSERT_TRUE(key);
    auto result =
        FinalSessionReconciler::reconcile(ReconciliationInput{*key, live, candidate, learning, CannotLinkSnapshot{}});
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->disposition, ReconciliationDisposition::Applied);
    EXPECT_GT(result->audit.qualified_clean_observations, 0u);
}

// The program's record lines of one meeting, read as the application reads them.
struct MeetingRecords {
    SpeakerTimelineSnapshot live;
    SpeakerTimelineSnapshot candidate;  // the live revisions and the final one
    std::vector<LearningDecision> learning;
    CannotLinkGraph cannot_links;
};

MeetingRecords records_of(const std::string& standard_error) {
    MeetingRecords records;
    std::istringstream lines(standard_error);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("[speaker_timeline] ")) {
            auto revision = protocol::parse_speaker_timeline_observation_line(line.substr(19));
            EXPECT_TRUE(revision) << revision.error();
            if (!revision) {
                continue;
            }
            if (revision->first.source != kFinalSource) {
                records.live.revisions.push_back(revision->first);
            }
            records.candidate.revisions.push_back(std::move(revision->first));
        } else if (line.starts_with("[speaker_learning] ")) {
            auto decision = protocol::parse_speaker_learning_observation_line(line.substr(19));
            EXPECT_TRUE(decision) << decision.error();
            if (decision) {
                records.learning.push_back(std::move(decision->first));
            }
        } else if (line.starts_with("[speaker_cannot_link] ")) {
            auto decision = protocol::parse_speaker_cannot_link_observation_line(line.substr(22));
            EXPECT_TRUE(decision) << decision.error();
            if (decision) {
                auto applied = records.cannot_links.apply_decision(std::move(decision->first));
                EXPECT_TRUE(applied) << applied.error().to_string();
            }
        }
    }
    return records;
}

std::uint64_t overlap_ms(std::uint64_t a0, std::uint64_t a1, std::uint64_t b0, std::uint64_t b1) {
    return std::min(a1, b1) > std::max(a0, b0) ? std::min(a1, b1) - std::max(a0, b0) : 0;
}

// How the program's records tell the time where two voices sound at once (ms): all of it, the part the live timeline
// reports mixed, the part of that naming both voices, and the part learned as one voice.
struct HeardAtOnce {
    std::uint64_t overlapped = 0;
    std::uint64_t reported = 0;
    std::uint64_t named_both = 0;
    std::uint64_t learned = 0;
};

HeardAtOnce heard_at_once(const testing::Conversation& conversation, const std::string& output,
                          const MeetingRecords& records) {
    HeardAtOnce out;
    auto live = SpeakerTimeline::from_snapshot(records.live);
    EXPECT_TRUE(live) << live.error().to_string();
    if (!live) {
        return out;
    }
    // The records' times count from the origin the program announces.
    const std::uint64_t origin = std::stoull(output.substr(output.find("[timeline_origin] ts_ms=") + 24));
    for (const auto& both : testing::overlapped_ranges(conversation)) {
        const std::uint64_t start = origin + both.start_ms;
        const std::uint64_t end = origin + both.end_ms;
        out.overlapped += end - start;
        for (const auto& span : live->current_spans()) {
            if (span.evidence_quality == EvidenceQuality::Mixed) {
                const std::uint64_t both_heard = overlap_ms(start, end, span.range.start_ms, span.range.end_ms);
                out.reported += both_heard;
                out.named_both += span.speaker_ids.size() == 2 ? both_heard : 0;
            }
        }
        for (const auto& decision : records.learning) {
            if (decision.action == LearningAction::Learned) {
                out.learned += overlap_ms(start, end, decision.range.start_ms, decision.range.end_ms);
            }
        }
    }
    return out;
}

// The same for the program run on the turns, which hold `overlaps` ranges of two voices at once.
HeardAtOnce run_heard_at_once(const std::vector<testing::TurnSpec>& turns, std::size_t overlaps,
                              const fs::path& cache) {
    auto made = testing::make_conversation(turns, cache);
    EXPECT_TRUE(made) << made.error();
    if (!made) {
        return {};
    }
    EXPECT_EQ(testing::overlapped_ranges(*made).size(), overlaps);
    const auto output = testing::run_program(halvet::testing::diarizer_path(), made->samples);
    EXPECT_TRUE(output) << output.error();
    return output ? heard_at_once(*made, *output, records_of(*output)) : HeardAtOnce{};
}

// Two people talking over each other at every other change of turn: where both are heard the timeline says so and
// names both, nothing of it is learned as one voice, and the two end proven different people, which the final
// reconciliation accepts with the pass.
TEST_F(ConversationsTest, VoicesHeardAtOnceAreReportedMixedNeverLearnedAndEndProvenApart) {
    const auto sentences = testing::meeting_sentences();
    std::vector<testing::TurnSpec> turns;
    for (std::size_t i = 0; i < 8; ++i) {
        // Each turn long enough to be heard alone too.
        const std::string text = std::string(sentences[(2 * i) % sentences.size()]) + " " +
                                 std::string(sentences[(2 * i + 1) % sentences.size()]);
        turns.push_back({i % 2 == 0 ? "awb" : "slt", text, i % 2 == 0 ? 1.0 : 0.7, i % 2 == 0 ? -1.5 : 0.6});
    }
    auto made = testing::make_conversation(turns, cache);
    ASSERT_TRUE(made) << made.error();
    const testing::Conversation& conversation = *made;
    const auto overlaps = testing::overlapped_ranges(conversation);
    ASSERT_EQ(overlaps.size(), 4u);
    const auto output = testing::run_program(halvet::testing::diarizer_path(), conversation.samples);
    ASSERT_TRUE(output) << output.error();
    const MeetingRecords records = records_of(*output);
    const auto [overlapped, reported, named_both, learned] = heard_at_once(conversation, *output, records);
    EXPECT_GT(reported, overlapped / 2) << "of " << overlapped << " ms heard at once";
    EXPECT_GT(named_both, reported / 2) << "of " << reported << " ms reported mixed";
    EXPECT_LT(learned, overlapped / 20) << "of " << overlapped << " ms heard at once";

    const auto labels = testing::label_of_voices(conversation, testing::lines_of(*output));
    ASSERT_EQ(labels.size(), 2u);
    ASSERT_NE(labels.at("awb"), labels.at("slt"));
    EXPECT_TRUE(records.cannot_links.blocks(labels.at("awb"), labels.at("slt")));

    auto key = ReconciliationRunKey::make("audio", "halvet-diarizer@0.8.5:wespeaker", "config",
                                          {ReconciliationTrack::System, ReconciliationClockBasis::SourceAudio});
    ASSERT_TRUE(key);
    auto result = FinalSessionReconciler::reconcile(
        ReconciliationInput{*key, records.live, records.candidate, records.learning, records.cannot_links.snapshot()});
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(result->disposition, ReconciliationDisposition::Applied);
}

// One voice heard throughout while another speaks only under it: no change of speaker shows, yet the time both are
// heard is reported mixed and not learned as the first voice.
TEST_F(ConversationsTest, AVoiceHeardOnlyUnderAnotherIsReportedMixedAndNotLearned) {
    const auto sentences = testing::meeting_sentences();
    std::vector<testing::TurnSpec> turns = {{"slt", std::string(sentences[5]), 0.8, 0.7}};
    for (std::size_t i = 0; i < 4; ++i) {
        // A long turn, a short remark under its last 3.5 s, and the next long turn after a pause.
        turns.push_back({"awb",
                         std::string(sentences[(2 * i) % sentences.size()]) + " " +
                             std::string(sentences[(2 * i + 8) % sentences.size()]),
                         1.0, -3.5});
        turns.push_back({"slt", i % 2 == 0 ? "Can we move it?" : "Who owns that?", 0.8, 0.7});
    }
    const auto [overlapped, reported, named_both, learned] = run_heard_at_once(turns, 4, cache);
    EXPECT_GT(reported, overlapped / 2) << "of " << overlapped << " ms heard at once";
    // At most the first or last moments of a remark, which a window of the first voice hardly hears.
    EXPECT_LT(learned, overlapped / 10) << "of " << overlapped << " ms heard at once";
}

// Three voices chained over each other from the first second, before any of them has been heard alone: the second
// speaks only under the third, whose two turns touch. Once each voice has spoken on its own, the windows of that start
// are judged against what is usual for their voice and none is learned.
TEST_F(ConversationsTest, AChainOfVoicesInTheFirstSecondsIsNotLearnedOnceTheVoicesAreKnown) {
    std::vector<testing::TurnSpec> turns = {
        {"slt", "The new office opens in May, if the permits arrive on time.", 0.77, -1.06},
        {"rms", "Our main risk is the migration of the billing database.", 0.74, -1.7},
        {"awb", "I will send the summary and the action items after the call.", 0.56, -1.88},
        {"rms", "Can we move the design review to Thursday afternoon?", 0.74, 0.76}};
    const auto sentences = testing::meeting_sentences();
    const std::vector<std::pair<std::string, double>> alone = {{"awb", 0.56}, {"rms", 0.74}, {"slt", 0.77},
                                                               {"awb", 0.56}, {"rms", 0.74}, {"slt", 0.77},
                                                               {"awb", 0.56}, {"rms", 0.74}};
    for (std::size_t i = 0; i < alone.size(); ++i) {
        turns.push_back({alone[i].first, std::string(sentences[(4 + i) % sentences.size()]), alone[i].second, 0.7});
    }
    const auto [overlapped, reported, named_both, learned] = run_heard_at_once(turns, 4, cache);
    EXPECT_GT(reported, overlapped / 2) << "of " << overlapped << " ms heard at once";
    EXPECT_LT(learned, overlapped / 20) << "of " << overlapped << " ms heard at once";
}

// A new meeting names the session file its end will write: absent on the first run, and no error.
TEST_F(ConversationsTest, AFirstRunWithoutItsSessionFileSaysNothingOfIt) {
    const std::vector<std::int16_t> quiet(testing::kSampleRate, 0);
    const fs::path session = cache / "session-clusters.json";
    const auto output =
        testing::run_program(halvet::testing::diarizer_path(), quiet,
                             {"--session-clusters", session.string(), "--session-clusters-out", session.string()});
    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->find("halvet-diarizer:"), std::string::npos) << *output;
    EXPECT_TRUE(fs::exists(session));
}

}  // namespace
}  // namespace halvet::sidecar
