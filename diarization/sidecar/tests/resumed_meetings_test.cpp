// A meeting paused and resumed: the shipped program saves its speakers at the end of one run and starts the next
// from them, so the same voices keep their ids; speakers a cannot-link snapshot (written by the application's own
// graph) proves distinct stay apart even where the voices would otherwise be merged.
#include "diarization/cannot_link.h"
#include "diarization/sidecar/testing/voice_pairs.h"
#include "testing/temp_dir.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace halvet::sidecar {
namespace {

namespace fs = std::filesystem;

class ResumedMeetingsTest : public ::testing::Test {
protected:
    // Two voices taking turns, `opening` first, each turn saying the next meeting sentence from `first`.
    testing::Conversation talk(std::size_t first, const std::string& opening = "awb") {
        const auto sentences = testing::meeting_sentences();
        const std::string other = opening == "awb" ? "kal16" : "awb";
        std::vector<testing::TurnSpec> turns;
        for (std::size_t i = 0; i < 6; ++i) {
            turns.push_back({i % 2 == 0 ? opening : other, std::string(sentences[(first + i) % sentences.size()])});
        }
        auto made = testing::make_conversation(turns, dir);
        EXPECT_TRUE(made) << made.error();
        return made ? std::move(*made) : testing::Conversation{};
    }

    std::map<std::string, std::string> labels(const testing::Conversation& conversation,
                                              const std::vector<std::string>& args) {
        auto output = testing::run_program(halvet::testing::diarizer_path(), conversation.samples, args);
        EXPECT_TRUE(output) << output.error();
        return output ? testing::label_of_voices(conversation, testing::lines_of(*output))
                      : std::map<std::string, std::string>{};
    }

    halvet::testing::TempDir temp;
    fs::path dir = temp.path();
};

TEST_F(ResumedMeetingsTest, AResumedRunKeepsEachVoicesId) {
    const fs::path saved = dir / "speakers.json";
    const auto before = labels(talk(0), {"--session-clusters-out", saved.string()});
    ASSERT_EQ(before.size(), 2u);
    ASSERT_NE(before.at("awb"), before.at("kal16"));
    // Resumed with the other voice speaking first: without the saved speakers it would be speaker-1.
    const auto after =
        labels(talk(8, "kal16"), {"--session-clusters", saved.string(), "--session-clusters-out", saved.string()});
    EXPECT_EQ(after, before);
}

TEST_F(ResumedMeetingsTest, SpeakersProvenDistinctAreNeverMerged) {
    const fs::path saved = dir / "speakers.json";
    const auto before = labels(talk(0), {"--session-clusters-out", saved.string()});
    ASSERT_EQ(before.size(), 2u);

    // So conservative a setting that the resumed run takes the two voices for one...
    const std::vector<std::string> lax = {"--session-clusters", saved.string(), "--speaker-threshold", "0.9999"};
    const auto merged = labels(talk(8), lax);
    ASSERT_EQ(merged.at("awb"), merged.at("kal16")) << "the voices were not alike enough to merge";

    // ...unless the application proved them distinct.
    CannotLinkGraph graph;
    const auto decision = graph.observe({.source_range = {1000, 2000},
                                         .source = "test",
                                         .speaker_ids = {before.at("awb"), before.at("kal16")},
                                         .confidence = 0.95f,
                                         .evidence_quality = EvidenceQuality::Mixed,
                                         .integrity = IndependentCoactivity{}},
                                        0.8f);
    ASSERT_TRUE(decision && decision->outcome == CannotLinkOutcome::Established);
    const fs::path links = dir / "cannot-links.json";
    std::ofstream(links) << cannot_link::write_snapshot(graph.snapshot());
    std::vector<std::string> apart = lax;
    apart.insert(apart.end(), {"--cannot-links", links.string()});
    const auto kept = labels(talk(8), apart);
    EXPECT_EQ(kept, before);
}

}  // namespace
}  // namespace halvet::sidecar
