/*
 * Checks the WAV writer, the choice and preparation of the dump folder, and the queue that turns
 * audio blocks into one WAV file per stream name. The tests work on real files in temporary
 * folders and compare their bytes, sizes or modes through the small readers at the top. For the
 * dump itself, blocks are queued by send and written once it has been started, so files are read
 * back only after a flush.
 */
#include "app/core/audio/audio_dump.h"
#include "testing/recording_log_sink.h"
#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <unistd.h>

namespace halvet {
namespace {

namespace fs = std::filesystem;
using audio_dump::AudioDump;
using audio_dump::DumpEnvironment;
using audio_dump::Msg;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using testing::TempDir;

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian value without a bounds check, so the buffer must hold at least at + 4
// bytes. The last byte is widened first because a uint8_t promotes to int, where shifting 0x80 or
// more by 24 leaves the signed range. Bytes e6 12 00 00 give 0xe6 + 0x1200 = 4838.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Uses lstat so that a symlink reports its own mode, not its target's. The mask drops the file
// type but keeps the sticky and set-id bits, and the zeroed struct makes a failed lstat yield 0,
// which matches no mode expected here.
mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// The size is in bytes, not samples: at 24000 Hz, 16-bit mono, 2400 bytes are 1200 samples or 50
// ms.
Msg pcm_msg(std::string_view name, std::size_t bytes, std::uint64_t at_ms, std::uint8_t fill = 0x11) {
    return Msg{.samples = std::vector<std::uint8_t>(bytes, fill), .name = name, .rate = 24000, .at_ms = at_ms};
}

TEST(WavWriter, HeaderBytesAndSizesRewrittenAfterEachAppend) {
    // clang-format off
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
        'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0,
        0xc0, 0x5d, 0, 0,         // 24000 Hz
        0x80, 0xbb, 0, 0,         // 48000 bytes per second
        2, 0, 16, 0,
        'd', 'a', 't', 'a', 0, 0, 0, 0};
    // clang-format on
    EXPECT_EQ(wav_header(24000, 0), expected);

    TempDir dir;
    const auto path = dir.path() / "x.wav";
    auto writer = WavWriter::create(path, 24000);
    ASSERT_TRUE(writer) << writer.error();
    // The header is already complete on disk before the first append, so a stream without audio
    // still leaves a readable WAV.
    EXPECT_EQ(read_file(path), expected);
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(writer->append(std::vector<std::uint8_t>(4800, 7)));
    // A second, short append with another fill value shows that sizes accumulate and that data
    // lands at the end: the last byte must be 9.
    ASSERT_TRUE(writer->append(std::vector<std::uint8_t>(2, 9)));
    auto bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u + 4802u);
    // The RIFF size leaves out its own first 8 bytes, so it is 44 + 4802 - 8 = 4838, while the
    // data size at offset 40 counts samples' bytes alone.
    EXPECT_EQ(u32_at(bytes, 4), 4802u + 36u);
    EXPECT_EQ(u32_at(bytes, 40), 4802u);
    EXPECT_EQ(bytes.back(), 9);
}

TEST(WavWriter, RefusesToFollowASymlink) {
    TempDir dir;
    const auto target = dir.path() / "elsewhere";
    { std::ofstream(target) << "keep"; }
    fs::create_symlink(target, dir.path() / "mic-raw.wav");
    auto writer = WavWriter::create(dir.path() / "mic-raw.wav", 24000);
    EXPECT_FALSE(writer);
    // Refusal alone is not enough: the unchanged text proves the target was not truncated through
    // the link before the error came back.
    EXPECT_EQ(read_file(target), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST(AudioDumpDir, ResolvesFromTheEnvironment) {
    struct Case {
        const char* name;
        // Filled by position; the rows depend on the order switch value, runtime folder, state
        // folder, home.
        DumpEnvironment env;
        std::optional<fs::path> expected;
    };
    // An on-switch picks the runtime folder if it is absolute, then the state folder, then
    // .local/state under home, and gives nothing if none is set. Other text, even "yes", is taken
    // as the path itself, unless it is not valid UTF-8.
    const Case cases[] = {
        {"unset", {std::nullopt, "/run/user/1000", std::nullopt, "/home/u"}, std::nullopt},
        {"1", {"1", "/run/user/1000", std::nullopt, "/home/u"}, "/run/user/1000/halvet-audio-dump"},
        {"TRUE", {"TRUE", "/run/user/1000", std::nullopt, "/home/u"}, "/run/user/1000/halvet-audio-dump"},
        {"true, no runtime folder", {"true", std::nullopt, "/state", "/home/u"}, "/state/Halvet/halvet-audio-dump"},
        {"relative runtime folder",
         {"1", "run", std::nullopt, "/home/u"},
         "/home/u/.local/state/Halvet/halvet-audio-dump"},
        {"no folder at all", {"1", std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {"a path", {"/data/dumps", "/run/user/1000", std::nullopt, "/home/u"}, "/data/dumps"},
        {"yes is a path", {"yes", "/run/user/1000", std::nullopt, "/home/u"}, "yes"},
        {"not valid text", {"/tmp/\xff", "/run/user/1000", std::nullopt, "/home/u"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(audio_dump::resolve_dump_dir(c.env), c.expected) << c.name;
    }
}

TEST(AudioDumpDir, CreatedOwnerOnlyAndSharedFoldersRefused) {
    TempDir dir;
    const auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(audio_dump::prepare_dump_dir(nested));
    // The intermediate folder is checked as well, since a looser mode on the parent would let
    // others swap the folder below it.
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_EQ(mode_of(nested), 0700u);

    const auto shared = dir.path() / "shared";
    // The mode is set in a separate step because the umask would strip the write bits at creation.
    // The sticky bit in 01777 does not make the folder acceptable.
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    auto refused = audio_dump::prepare_dump_dir(shared);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "writable by other users");

    // The link leads to a folder that was just accepted, so the refusal can only come from the
    // link.
    fs::create_directory_symlink(nested, dir.path() / "link");
    EXPECT_FALSE(audio_dump::prepare_dump_dir(dir.path() / "link"));
}

TEST(AudioDump, StreamsShareOneOriginWithLeadInSilence) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    TempDir dir;
    {
        AudioDump dump(dir.path());
        ASSERT_TRUE(dump.start());
        // The first block sets the shared origin at 1000 ms. The block at 4000 ms therefore needs
        // 3000 ms * 48 bytes = 144000 bytes of silence in front, while the mic block at 1050 ms
        // follows directly on the 50 ms already written.
        dump.send(pcm_msg("mic-raw", 2400, 1'000));
        dump.send(pcm_msg("system-in", 2400, 4'000));  // 3 s after the first block
        dump.send(
            Msg{.samples = std::vector<float>{0.5f, -2.0f, 1.0f}, .name = "mic-raw", .rate = 24000, .at_ms = 1'050});
        dump.send(pcm_msg("peer-tts", 0, 900));  // before the origin: no lead-in, empty block
        dump.flush();
    }
    auto mic = read_file(dir.path() / "mic-raw.wav");
    ASSERT_EQ(mic.size(), 44u + 2400u + 6u);
    EXPECT_EQ(u32_at(mic, 40), 2406u);
    // Float blocks become trunc(clamp(x) * 32767).
    EXPECT_THAT(std::vector<std::uint8_t>(mic.end() - 6, mic.end()), ElementsAre(0xff, 0x3f, 0x01, 0x80, 0xff, 0x7f));

    auto system = read_file(dir.path() / "system-in.wav");
    ASSERT_EQ(system.size(), 44u + 144'000u + 2400u);
    EXPECT_EQ(u32_at(system, 40), 146'400u);
    EXPECT_TRUE(std::all_of(system.begin() + 44, system.begin() + 44 + 144'000, [](auto b) { return b == 0; }));
    EXPECT_EQ(system.back(), 0x11);
    EXPECT_EQ(read_file(dir.path() / "peer-tts.wav").size(), 44u);

    const auto lines = log.formatted();
    EXPECT_THAT(lines, Contains(HasSubstr("system-in.wav (24000 Hz, +3000ms lead-in)")));
    // A time 100 ms before the origin must count as zero, since an unsigned subtraction would wrap
    // to a huge lead-in.
    EXPECT_THAT(lines, Contains(HasSubstr("peer-tts.wav (24000 Hz, +0ms lead-in)")));
}

TEST(AudioDump, FullQueueDropsAndWarnsAtPowersOfTwo) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    TempDir dir;
    AudioDump dump(dir.path(), 4);  // the writer is not started yet: the queue stays full
    for (int i = 0; i < 20; ++i) {
        dump.send(pcm_msg("mic-sent", 2, 0));
    }
    // Four of the twenty blocks fit, so 16 are dropped. The exact list that follows also rules out
    // extra log lines between the powers of two.
    EXPECT_EQ(dump.dropped_blocks(), 16u);
    EXPECT_THAT(log.formatted(), ElementsAre("WARN audio: audio dump: queue full — 1 blocks dropped so far",
                                             "WARN audio: audio dump: queue full — 2 blocks dropped so far",
                                             "WARN audio: audio dump: queue full — 4 blocks dropped so far",
                                             "WARN audio: audio dump: queue full — 8 blocks dropped so far",
                                             "WARN audio: audio dump: queue full — 16 blocks dropped so far"));
    ASSERT_TRUE(dump.start());
    dump.flush();
    // The four queued blocks survive the late start: 4 * 2 bytes after the header.
    EXPECT_EQ(read_file(dir.path() / "mic-sent.wav").size(), 44u + 8u);
}

TEST(AudioDump, CreateFailureDropsTheBlockAndTheNextOneRetries) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    TempDir dir;
    const auto missing = dir.path() / "later";
    AudioDump dump(missing);
    ASSERT_TRUE(dump.start());
    dump.send(pcm_msg("self-tts", 4, 0));
    dump.flush();
    // Only the text up to the colon is compared, because the rest is the reason for the failure.
    EXPECT_THAT(log.formatted(), Contains(HasSubstr("WARN audio: audio dump: create " +
                                                    (missing / "self-tts.wav").string() + " failed: ")));
    fs::create_directory(missing);
    dump.send(pcm_msg("self-tts", 4, 0));
    dump.flush();
    // 44 + 4 bytes: the first block is gone for good, as keeping it would have given 52.
    EXPECT_EQ(read_file(missing / "self-tts.wav").size(), 48u);
}

}  // namespace
}  // namespace halvet
