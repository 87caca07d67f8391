/*
 * Checks how the diarizer's command line is read: the embedding length that follows from the
 * program's name, the options and their defaults, the exact error texts, and the mapping from the
 * speaker threshold to the similarity needed to join a speaker. The parser takes the program name
 * apart from the arguments and gives back either options or an error text, so the tests check for
 * success before they read a field.
 */
#include "diarization/sidecar/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace halvet::sidecar {
namespace {

TEST(CommandLineTest, TheProgramNameGivesTheEmbeddingLength) {
    struct Case {
        std::string_view program;
        std::size_t dims;
    };
    // The name may come with a directory before it and a platform after it. "onnx" counts only as
    // a whole part of the name: with "onnxx" the length stays 256, as it does for an empty name.
    const Case cases[] = {
        {"halvet-diarizer", 256},
        {"/opt/halvet/bin/halvet-diarizer", 256},
        {"halvet-diarizer-aarch64-apple-darwin", 256},
        {"halvet-diarizer-onnx", 192},
        {"/usr/lib/halvet/halvet-diarizer-onnx", 192},
        {"halvet-diarizer-onnx-aarch64-apple-darwin", 192},
        {"halvet-diarizer-onnxx", 256},
        {"", 256},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(embedding_dims_of_program(c.program), c.dims) << c.program;
    }
}

TEST(CommandLineTest, OptionsAreReadAndTheSeedsAccepted) {
    const std::vector<std::string_view> args = {"--sample-rate",
                                                "16000",
                                                "--backend",
                                                "lseend",
                                                "--speaker-threshold",
                                                "0.45",
                                                "--embedding-model",
                                                "campplus",
                                                "--cannot-links",
                                                "/tmp/seed.json",
                                                "--known-speakers",
                                                "/tmp/known.json",
                                                "--profiles-out",
                                                "/tmp/profiles.json",
                                                "--session-clusters",
                                                "/tmp/in.json",
                                                "--session-clusters-out",
                                                "/tmp/out.json"};
    // Not each option is compared below; for the seed files, the backend and the embedding model
    // the test only shows that the parse accepts them.
    const auto options = parse_command_line("halvet-diarizer-onnx", args);
    ASSERT_TRUE(options) << options.error();
    EXPECT_EQ(options->sample_rate, 16000u);
    // Exact equality holds when the text is converted to the nearest double, which is also what
    // the literal 0.45 is.
    EXPECT_EQ(options->speaker_threshold, 0.45);
    EXPECT_EQ(options->embedding_dims, 192u);
    EXPECT_EQ(options->profiles_out, std::filesystem::path("/tmp/profiles.json"));
    EXPECT_EQ(options->session_clusters_out, std::filesystem::path("/tmp/out.json"));

    // With no arguments the fields show their defaults, and an output path that wasn't given stays
    // unset, which the last check tells apart from a path.
    const auto defaults = parse_command_line("halvet-diarizer", {});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->sample_rate, 24000u);
    EXPECT_EQ(defaults->speaker_threshold, kDefaultSpeakerThreshold);
    EXPECT_FALSE(defaults->profiles_out);
}

TEST(CommandLineTest, BadOptionsAreRefusedWithTheirText) {
    struct Case {
        std::vector<std::string_view> args;
        std::string error;
    };
    // Covers a missing value, text after a number, numbers out of range and an unknown name. 4000
    // is a valid number but refused as a rate, and both 0 and 1.5 are refused as thresholds. "nan"
    // needs its own case because it compares false with any bound, so a check for too low or too
    // high alone would let it through.
    const Case cases[] = {
        {{"--sample-rate"}, "--sample-rate needs a value"},
        {{"--sample-rate", "24k"}, "bad --sample-rate 24k"},
        {{"--sample-rate", "4000"}, "bad --sample-rate 4000"},
        {{"--speaker-threshold", "1.5"}, "bad --speaker-threshold 1.5"},
        {{"--speaker-threshold", "0"}, "bad --speaker-threshold 0"},
        {{"--speaker-threshold", "nan"}, "bad --speaker-threshold nan"},
        {{"--speaker-threshold", "0.6x"}, "bad --speaker-threshold 0.6x"},
        {{"--verbose", "1"}, "unknown option --verbose"},
    };
    for (const Case& c : cases) {
        const auto options = parse_command_line("halvet-diarizer", c.args);
        ASSERT_FALSE(options) << c.error;
        // The whole text is compared, so changing the wording of an error means changing this
        // table too.
        EXPECT_EQ(options.error(), c.error);
    }
}

}  // namespace
// The settings' values as the application sends them: "Conservative" (0.8) keeps one person one speaker, so a chunk
// joins a speaker at a lower similarity than with "Balanced" (0.6, the tuned default), and "Sensitive" (0.45) at a
// higher one.
TEST(CommandLineTest, AMoreConservativeSettingJoinsSpeakersMoreReadily) {
    // The default is the fixed point of the mapping: at this setting the similarity equals the
    // threshold itself.
    EXPECT_DOUBLE_EQ(join_similarity(kDefaultSpeakerThreshold), kDefaultSpeakerThreshold);
    // The order turns round: the higher setting must give the lower similarity. Passing the
    // threshold straight through would satisfy the check above but fail these two.
    EXPECT_LT(join_similarity(0.8), join_similarity(0.6));
    EXPECT_LT(join_similarity(0.6), join_similarity(0.45));
}

}  // namespace halvet::sidecar
