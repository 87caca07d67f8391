// The shipped program's voiceprints through its own files and the application's line readers: a voice exported
// from one meeting and stored is named after its voiceprint in a second meeting with other sentences, a stranger
// is not, and what the program says beside who spoke when reads back as valid records.
#include "diarization/learning.h"
#include "diarization/protocol.h"
#include "diarization/sidecar/testing/voice_pairs.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace halvet::sidecar {
namespace {

namespace fs = std::filesystem;

class VoiceprintsTest : public ::testing::Test {
protected:
    VoiceprintsTest() {
        char name[] = "/tmp/halvet-voiceprints-XXXXXX";
        dir = ::mkdtemp(name);
    }
    ~VoiceprintsTest() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static fs::path onnx_program() { return halvet::testing::diarizer_path().parent_path() / "halvet-diarizer-onnx"; }

    fs::path dir;
};

TEST_F(VoiceprintsTest, AnEnrolledVoiceIsNamedAfterItsVoiceprintAndAStrangerIsNot) {
    // Seed 3: three enrolled voices and one stranger; seed 4: one enrolled voice stays away, two strangers come.
    for (const std::uint32_t seed : {3u, 4u}) {
        auto pair = testing::make_voice_pair(seed, dir);
        ASSERT_TRUE(pair) << pair.error();
        auto outcome = testing::run_voice_pair(onnx_program(), *pair, dir);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->recognised, outcome->enrolled) << "seed " << seed;
        EXPECT_GT(outcome->strangers, 0u);
        EXPECT_EQ(outcome->strangers_named, 0u) << "seed " << seed;
    }
}

TEST_F(VoiceprintsTest, EveryRecordLineReadsBackValid) {
    auto pair = testing::make_voice_pair(5, dir);
    ASSERT_TRUE(pair) << pair.error();
    auto outcome = testing::run_voice_pair(onnx_program(), *pair, dir);
    ASSERT_TRUE(outcome) << outcome.error();
    std::size_t learned = 0;
    std::size_t checkpoints = 0;
    std::string_view rest = outcome->second_stderr;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto tagged = protocol::match_tag(line);
        if (!tagged) {
            continue;
        }
        switch (tagged->tag) {
            case protocol::LineTag::SpeakerLearning: {
                auto decision = protocol::parse_speaker_learning_observation_line(tagged->payload);
                ASSERT_TRUE(decision) << decision.error() << "\n" << line;
                learned += decision->first.action == LearningAction::Learned ? 1 : 0;
                break;
            }
            case protocol::LineTag::SpeakerCannotLink: {
                auto decision = protocol::parse_speaker_cannot_link_observation_line(tagged->payload);
                EXPECT_TRUE(decision) << decision.error() << "\n" << line;
                break;
            }
            case protocol::LineTag::SpeakerIdentitySuggestions: {
                auto revision = protocol::parse_speaker_identity_suggestions_observation_line(tagged->payload);
                EXPECT_TRUE(revision) << revision.error() << "\n" << line;
                break;
            }
            case protocol::LineTag::SpeakerFinalPipelineCheckpoint: {
                auto checkpoint = protocol::parse_final_pipeline_checkpoint_observation_line(tagged->payload);
                ASSERT_TRUE(checkpoint) << checkpoint.error() << "\n" << line;
                EXPECT_FALSE(checkpoint->timeline.revisions.empty());
                EXPECT_EQ(checkpoint->observed_sample, pair->second.samples.size());
                ++checkpoints;
                break;
            }
            default:
                break;
        }
    }
    EXPECT_GT(learned, pair->second.turns.size() / 2);
    EXPECT_EQ(checkpoints, 1u);
}

}  // namespace
}  // namespace halvet::sidecar
