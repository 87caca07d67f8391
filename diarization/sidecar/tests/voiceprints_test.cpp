// The shipped program's voiceprints through its own files and the application's readers: a voice exported from one
// meeting and stored is named after its voiceprint in a second meeting with other sentences, a stranger is not, a
// voice only near a stored one is suggested, the exported evidence passes the learning policy for long clean speech
// and not for short words, and what the program says beside who spoke when reads back as valid records.
#include "base/file_io.h"
#include "base/json/json.h"
#include "diarization/learning.h"
#include "diarization/protocol.h"
#include "diarization/sidecar/testing/voice_pairs.h"
#include "diarization/voiceprint_learning.h"
#include "testing/temp_dir.h"
#include "testing/test_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace halvet::sidecar {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so the tests share no directory, seed file or
// exported profile.
class VoiceprintsTest : public ::testing::Test {
protected:
    // The ONNX program is expected in the same directory as the diarizer that the other tests run.
    static fs::path onnx_program() { return halvet::testing::diarizer_path().parent_path() / "halvet-diarizer-onnx"; }

    // The record lines of one tag in a standard error, their payloads in order.
    static std::vector<std::string> payloads(std::string_view standard_error, protocol::LineTag tag) {
        std::vector<std::string> out;
        while (!standard_error.empty()) {
            // Without a newline `find` gives npos, which is cut to the size, so an unfinished last
            // line is still read.
            const std::size_t end = std::min(standard_error.find('\n'), standard_error.size());
            const auto tagged = protocol::match_tag(standard_error.substr(0, end));
            if (tagged && tagged->tag == tag) {
                // Copied into a string because the tagged payload is a view, while the result may
                // outlive the text it was cut from.
                out.emplace_back(tagged->payload);
            }
            // The newline goes too, but removing more than is left would be undefined, hence the
            // limit when the last line has none.
            standard_error.remove_prefix(std::min(end + 1, standard_error.size()));
        }
        return out;
    }

    // The program's exported voices after a run over `talk`, and the label each voice of it ended with.
    struct Exported {
        json::Value voices;
        std::map<std::string, std::string> label_of_voice;
        std::string standard_error;
    };
    // Runs the diarizer with an export path and gathers file, labels and standard error from that
    // one run, so that they can be matched with each other. It returns a value and so can only
    // EXPECT: after a failure it goes on with an empty array, map or string, and the caller's own
    // count checks stop the test.
    Exported export_voices(const testing::Conversation& talk) {
        const fs::path out = dir / "profiles.json";
        auto run =
            testing::run_program(halvet::testing::diarizer_path(), talk.samples, {"--profiles-out", out.string()});
        EXPECT_TRUE(run) << run.error();
        auto text = file_io::read_file(out);
        EXPECT_TRUE(text) << text.error();
        auto voices = json::parse(text ? *text : "[]");
        EXPECT_TRUE(voices && voices->is_array());
        return {voices ? std::move(*voices) : json::Value::array(),
                run ? testing::label_of_voices(talk, testing::lines_of(*run)) : std::map<std::string, std::string>{},
                run ? *run : std::string()};
    }

    // Must stay declared before `dir`, whose initialiser reads it: members are initialised in
    // declaration order.
    halvet::testing::TempDir temp;
    fs::path dir = temp.path();
};

// The policy's verdict on an exported voice, linked to a person by the user, as the application judges it.
VoiceprintLearningDecision assess(const json::Value& voice) {
    // Exported ids lack the "speaker-" prefix that labels in the program's output carry, so it is
    // put back here and wherever the two are compared.
    const std::string speaker = "speaker-" + voice["id"].get<std::string>();
    auto evidence = json::from_value<std::vector<VoiceprintObservation>>(voice["halvetVoiceprintEvidence"]);
    EXPECT_TRUE(evidence) << evidence.error();
    // Everything outside the voice itself is set in its favour: a confirmed person, no other
    // speakers of that person and an empty cannot-link graph. A refusal therefore comes from the
    // voice's model space or its evidence.
    VoiceprintLearningInput input{
        .speaker_id = speaker,
        .candidate_model_space = voice["halvetVoiceprintModelSpace"].get<std::string>(),
        .expected_model_space = "wespeaker-256",
        .observations = evidence ? std::move(*evidence) : std::vector<VoiceprintObservation>{},
        .same_person_speaker_ids = {},
        .person_id = 1,
        .identity_confirmed = true};
    return VoiceprintLearningPolicy{}.assess(std::move(input), CannotLinkGraph{});
}

TEST_F(VoiceprintsTest, LongCleanSpeechIsEvidenceThePolicyAcceptsAndShortWordsAreNot) {
    const auto s = testing::meeting_sentences();
    // The voice slt says only "Yes." and "Right.", so a voice learned from short words would show
    // up as a third export beside awb and rms.
    auto talk = testing::make_conversation({{"awb", std::string(s[0]) + " " + std::string(s[1])},
                                            {"slt", "Yes."},
                                            {"rms", std::string(s[2]) + " " + std::string(s[3])},
                                            {"slt", "Right."},
                                            {"awb", std::string(s[4])},
                                            {"rms", std::string(s[5])}},
                                           dir);
    ASSERT_TRUE(talk) << talk.error();
    const Exported exported = export_voices(*talk);
    ASSERT_EQ(exported.voices.size(), 2u) << "the short words found no voice of their own";
    for (const auto& voice : exported.voices) {
        EXPECT_EQ(voice["currentEmbedding"].size(), 256u);
        const auto verdict = assess(voice);
        EXPECT_TRUE(verdict.allowed()) << voice["id"].get<std::string>();
    }
    const std::string_view origin_line = "[timeline_origin] ts_ms=";
    const std::size_t at = exported.standard_error.find(origin_line);
    ASSERT_NE(at, std::string::npos);
    // `stoull` stops at the first character that is not a digit, so whatever follows the number on
    // the line does no harm.
    const std::uint64_t origin = std::stoull(exported.standard_error.substr(at + origin_line.size()));
    // The short words were withheld from learning, and no exported voice took them as evidence.
    auto on_words = [&](const AudioRange& range) {
        // Turns 1 and 3 are the two short words. Their times count from the start of the talk,
        // while ranges include the origin: with origin 1000, words at 200 to 500 lie at 1200 to
        // 1500. Ranges are half-open, so one that starts at 1500 doesn't touch them.
        return std::ranges::any_of(std::vector<std::size_t>{1, 3}, [&](std::size_t turn) {
            const auto& words = talk->turns[turn];
            return range.start_ms < origin + words.end_ms && origin + words.start_ms < range.end_ms;
        });
    };
    std::size_t withheld = 0;
    for (const auto& payload : payloads(exported.standard_error, protocol::LineTag::SpeakerLearning)) {
        auto decision = protocol::parse_speaker_learning_observation_line(payload);
        ASSERT_TRUE(decision) << decision.error();
        if (on_words(decision->first.range)) {
            EXPECT_NE(decision->first.action, LearningAction::Learned) << payload;
            ++withheld;
        }
    }
    // Without this count the loop would also pass if the program had said nothing about the short
    // words.
    EXPECT_GE(withheld, 2u);
    for (const auto& voice : exported.voices) {
        auto evidence = json::from_value<std::vector<VoiceprintObservation>>(voice["halvetVoiceprintEvidence"]);
        ASSERT_TRUE(evidence) << evidence.error();
        for (const auto& observation : *evidence) {
            EXPECT_FALSE(on_words(observation.source_range)) << observation.observation_id;
        }
    }
}

TEST_F(VoiceprintsTest, AVoiceOnlyNearAStoredOneIsSuggestedAndNotNamed) {
    const auto s = testing::meeting_sentences();
    // Six sentences from `first` on, awb taking the even turns and slt the odd ones. Called with 0
    // and then 6, the two meetings share no sentence index.
    auto talk = [&](std::size_t first) {
        std::vector<testing::TurnSpec> turns;
        for (std::size_t i = 0; i < 6; ++i) {
            turns.push_back({i % 2 == 0 ? "awb" : "slt", std::string(s[first + i])});
        }
        return testing::make_conversation(turns, dir);
    };
    auto first = talk(0);
    ASSERT_TRUE(first) << first.error();
    const Exported exported = export_voices(*first);
    std::map<std::string, json::Value> voice_of;
    for (const auto& voice : exported.voices) {
        // The export knows only ids and the talk only voice names; the label is what links them.
        for (const auto& [name, label] : exported.label_of_voice) {
            if (label == "speaker-" + voice["id"].get<std::string>()) {
                voice_of[name] = voice;
            }
        }
    }
    // Needed before the lookups below, since `operator[]` on the map would quietly insert an empty
    // value for a missing name.
    ASSERT_EQ(voice_of.size(), 2u);
    // The stored voice is mostly awb's with some of slt's in it: near awb, but not close enough to name him.
    const double share = 0.65;
    // A copy of awb's export, so every field not blended or replaced below stays his.
    json::Value stored = voice_of["awb"];
    // Both arrays are blended with the same share, so that they go on describing one mixture.
    // Where awb has 1.0 and slt 0.0, the stored value becomes 0.65.
    for (const char* key : {"currentEmbedding", "halvetEmbeddingSquares"}) {
        for (std::size_t i = 0; i < stored[key].size(); ++i) {
            stored[key][i] =
                share * voice_of["awb"][key][i].get<double>() + (1 - share) * voice_of["slt"][key][i].get<double>();
        }
    }
    // The 7 in this id is the person the suggestion has to name at the end of the test.
    stored["id"] = "vp-7-300";
    json::Value seed = json::Value::array();
    seed.push_back(stored);
    // The seed is an array even for one voice, the same form the export has. Mode 0600 lets only
    // the owner read and write it.
    ASSERT_TRUE(file_io::write_atomic(dir / "seed.json", json::write_compact(seed), 0600));

    auto second = talk(6);
    ASSERT_TRUE(second) << second.error();
    auto run = testing::run_program(halvet::testing::diarizer_path(), second->samples,
                                    {"--known-speakers", (dir / "seed.json").string()});
    ASSERT_TRUE(run) << run.error();
    const auto labels = testing::label_of_voices(*second, testing::lines_of(*run));
    // A voice named after a stored one gets a label starting with "speaker-vp-". `at` throws if
    // awb got no label, which fails the test.
    EXPECT_FALSE(labels.at("awb").starts_with("speaker-vp-")) << labels.at("awb");
    const auto revisions = payloads(*run, protocol::LineTag::SpeakerIdentitySuggestions);
    ASSERT_FALSE(revisions.empty());
    // Only the last revision is judged; what earlier ones suggested doesn't matter.
    auto last = protocol::parse_speaker_identity_suggestions_observation_line(revisions.back());
    ASSERT_TRUE(last) << last.error();
    // Exactly one: slt makes up 0.35 of the stored voice, but that must not bring a suggestion for
    // that speaker as well.
    ASSERT_EQ(last->first.suggestions.size(), 1u);
    const halvet::IdentitySuggestion& suggestion = last->first.suggestions.front();
    EXPECT_EQ(suggestion.person_id, 7);
    EXPECT_EQ(suggestion.speaker_id, labels.at("awb"));
    EXPECT_GE(suggestion.evidence.size(), 2u);
}

TEST_F(VoiceprintsTest, EveryRecordLineReadsBackValid) {
    auto pair = testing::make_voice_pair(5, dir);
    ASSERT_TRUE(pair) << pair.error();
    auto outcome = testing::run_voice_pair(onnx_program(), *pair, dir);
    ASSERT_TRUE(outcome) << outcome.error();
    std::size_t learned = 0;
    std::size_t cannot_links = 0;
    std::size_t checkpoints = 0;
    // A view into the outcome's own string, which has to stay alive and unchanged while the loop
    // cuts lines off the front.
    std::string_view rest = outcome->second_stderr;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        const auto tagged = protocol::match_tag(line);
        if (!tagged) {
            continue;
        }
        // The cases that go on to read the parsed record use ASSERT, because reading a failed
        // result would be invalid; the others use EXPECT and let the loop check the remaining
        // lines.
        switch (tagged->tag) {
            case protocol::LineTag::SpeakerLearning: {
                auto decision = protocol::parse_speaker_learning_observation_line(tagged->payload);
                ASSERT_TRUE(decision) << decision.error() << "\n" << line;
                // Decisions with another action must parse too but aren't counted.
                learned += decision->first.action == LearningAction::Learned ? 1 : 0;
                break;
            }
            case protocol::LineTag::SpeakerCannotLink: {
                // The reader accepts only what an empty graph accepts.
                auto decision = protocol::parse_speaker_cannot_link_observation_line(tagged->payload);
                EXPECT_TRUE(decision) << decision.error() << "\n" << line;
                ++cannot_links;
                break;
            }
            case protocol::LineTag::SpeakerIdentitySuggestions: {
                // No count is kept for suggestions, so a run that prints none passes as well.
                auto revision = protocol::parse_speaker_identity_suggestions_observation_line(tagged->payload);
                EXPECT_TRUE(revision) << revision.error() << "\n" << line;
                break;
            }
            case protocol::LineTag::SpeakerFinalPipelineCheckpoint: {
                auto checkpoint = protocol::parse_final_pipeline_checkpoint_observation_line(tagged->payload);
                ASSERT_TRUE(checkpoint) << checkpoint.error() << "\n" << line;
                EXPECT_FALSE(checkpoint->timeline.revisions.empty());
                // The final checkpoint must have taken in the second talk to its last sample, not
                // stopped at some earlier point.
                EXPECT_EQ(checkpoint->observed_sample, pair->second.samples.size());
                ++checkpoints;
                break;
            }
            default:
                break;
        }
    }
    // Integer division: with 9 turns the bound is 4, so at least 5 learned decisions are needed.
    // It counts decisions, not distinct turns.
    EXPECT_GT(learned, pair->second.turns.size() / 2);
    // Makes sure the cannot-link case above ran at least once; with no such line its check would
    // pass unseen.
    EXPECT_GT(cannot_links, 0u);
    // One run gives one final checkpoint: none would leave its checks unrun, and a second would
    // mean the final pass was reported twice.
    EXPECT_EQ(checkpoints, 1u);
}

}  // namespace
}  // namespace halvet::sidecar
