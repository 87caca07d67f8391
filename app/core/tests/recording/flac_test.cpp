/*
 * Checks the two pieces that recording and playback share: the FLAC track writer with its reader,
 * and the peak envelope. The writer tests follow a track through a temporary file and a rename,
 * then look at what success and each kind of failure leave on disk. The envelope test computes the
 * peaks in one call and again piece by piece, and both must agree exactly.
 */
#include "app/core/recording/envelope.h"
#include "app/core/recording/flac_track.h"
#include "app/core/tests/recording/recording_support.h"

#include <gtest/gtest.h>

#include <fstream>

namespace halvet::test {
namespace {

using FlacTrack = RecordingTest;

TEST_F(FlacTrack, EncodedTrackPassesTheReferenceToolsAndDecodesToTheSamplesSent) {
    // Several blocks and a short last one; the extremes of the 16-bit range included.
    auto samples = signal(3, 0, 3 * kTrackBlockSize + 123);
    samples[10] = -32768;
    samples[11] = 32767;
    const auto target = root() / "peer.flac";
    auto written = recorder::encode_flac(target, samples);
    ASSERT_TRUE(written) << written.error();

    expect_independently_valid(target, samples.size(), root());
    EXPECT_EQ(read_track(target), samples);
    EXPECT_FALSE(std::filesystem::exists(root() / "peer.flac.tmp"));
    // The mode must be exactly 0600: the owner reads and writes, nobody else has access.
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(FlacTrack, LeftoverTemporaryIsOverwrittenAndTheTrackReplaced) {
    const auto target = root() / "peer.flac";
    ASSERT_TRUE(recorder::encode_flac(target, signal(1, 0, 5000)));
    {
        // Longer than the new track can be, since 7000 samples are 14'000 bytes even uncompressed.
        // Without truncation a tail of x would stay behind the audio.
        std::ofstream(root() / "peer.flac.tmp") << std::string(100000, 'x');  // an earlier failed run
    }
    const auto second = signal(2, 0, 7000);
    auto written = recorder::encode_flac(target, second);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_track(target), second);
    EXPECT_FALSE(std::filesystem::exists(root() / "peer.flac.tmp"));
    expect_independently_valid(target, second.size(), root());
}

TEST_F(FlacTrack, MissingFolderFailsWithTheWriteTextAndLeavesNothing) {
    const auto folder = root() / "gone";
    auto written = recorder::encode_flac(folder / "self.flac", signal(1, 0, 100));
    ASSERT_FALSE(written);
    // rfind with position 0 can match only at the start, so this is a prefix test. The system's
    // own error text follows the prefix.
    EXPECT_EQ(written.error().rfind("write " + (folder / "self.flac.tmp").string() + ": ", 0), 0u) << written.error();
    EXPECT_NE(written.error().find("No such file or directory"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_F(FlacTrack, FailedRenameKeepsThePreviousTrack) {
    const auto target = root() / "self.flac";
    ASSERT_TRUE(recorder::encode_flac(target, signal(1, 0, 100)));
    // A folder in the track's place cannot be replaced by a file.
    const auto blocked = root() / "peer.flac";
    // With a folder as the target, the temporary can be written and the failure comes at the
    // rename, the last step.
    std::filesystem::create_directories(blocked / "inside");
    auto written = recorder::encode_flac(blocked, signal(1, 0, 100));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("rename " + (root() / "peer.flac.tmp").string() + " -> " + blocked.string(), 0), 0u)
        << written.error();
    EXPECT_TRUE(std::filesystem::is_directory(blocked / "inside"));
}

TEST_F(FlacTrack, ReaderRefusesWhatIsNotFlac) {
    std::ofstream(root() / "noise.flac") << "RIFF....WAVEfmt ";
    EXPECT_FALSE(FlacReader::open(root() / "noise.flac"));
    EXPECT_FALSE(FlacReader::open(root() / "missing.flac"));
}

struct EnvelopeCase {
    const char* name;
    std::vector<std::int16_t> self;
    std::vector<std::int16_t> peer;
    // The longer track's length, capped at 600.
    std::size_t entries;
    // (bucket, value) pairs to check.
    std::vector<std::pair<std::size_t, float>> expected;
};

TEST(PeakEnvelopeTable, BucketsFollowTheLongerTrack) {
    std::vector<std::int16_t> thousand(1000);
    for (std::size_t i = 0; i < thousand.size(); ++i) {
        // On a rising ramp each bucket's peak is its last sample. Samples 2 and 3 fall in bucket 1
        // (3 * 600 / 1000 = 1), so its peak is 3 / 32768.
        thousand[i] = static_cast<std::int16_t>(i);
    }
    const std::vector<std::int16_t> half(thousand.begin(), thousand.begin() + 500);
    std::vector<std::int16_t> long_track(24'000'000, 0);
    long_track[39'999] = 16384;   // last sample of bucket 0
    long_track[40'000] = -32768;  // first of bucket 1
    // The magnitude of -32768 does not fit in 16 bits, yet it must give 1.0, while 32767 stays
    // just below.
    std::vector<std::int16_t> minimum = {-32768, 32767, 0};
    std::vector<std::int16_t> short_peer(300, 8192);
    const std::vector<EnvelopeCase> cases = {
        // At most 600 buckets: sample k of 1000 falls in bucket k * 600 / 1000.
        {"1000 samples", thousand, {}, 600, {{0, 1.0f / 32768}, {1, 3.0f / 32768}, {599, 999.0f / 32768}}},
        {"one sample per bucket", half, {}, 500, {{0, 0.0f}, {1, 1.0f / 32768}, {499, 499.0f / 32768}}},
        {"600 buckets of 40000", long_track, {}, 600, {{0, 0.5f}, {1, 1.0f}, {2, 0.0f}, {599, 0.0f}}},
        {"extremes", minimum, {}, 3, {{0, 1.0f}, {1, 32767.0f / 32768}, {2, 0.0f}}},
        {"both empty", {}, {}, 0, {}},
        // The peer covers only the first 300 of 500 positions, so only the leading buckets.
        {"unequal lengths",
         std::vector<std::int16_t>(500, 0),
         short_peer,
         500,
         {{0, 0.25f}, {299, 0.25f}, {300, 0.0f}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto peaks = recorder::compute_peaks(c.self, c.peer);
        // Fatal, because the loop below indexes peaks by bucket.
        ASSERT_EQ(peaks.size(), c.entries);
        for (auto [bucket, value] : c.expected) {
            EXPECT_EQ(peaks[bucket], value) << "bucket " << bucket;
        }
        // The same samples through the builder in pieces, as floats, as the decoder adds them.
        PeakEnvelope pieces(std::max(c.self.size(), c.peer.size()));
        // The tracks are added one after the other over the same positions, so a bucket must keep
        // the larger magnitude of the two.
        for (const auto* track : {&c.self, &c.peer}) {
            std::vector<float> floats(track->begin(), track->end());
            for (auto& f : floats) {
                f /= 32768.0f;
            }
            // Pieces of 7777 do not line up with the buckets: in the long track, the one starting
            // at 38'885 crosses into bucket 1 at 40'000.
            for (std::size_t at = 0; at < floats.size(); at += 7777) {
                const std::size_t n = std::min<std::size_t>(7777, floats.size() - at);
                pieces.add(at, std::span<const float>(floats.data() + at, n));
            }
        }
        EXPECT_EQ(pieces.values(), peaks);
    }
}

}  // namespace
}  // namespace halvet::test
