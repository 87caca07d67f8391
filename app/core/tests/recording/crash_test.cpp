// A recording killed with SIGKILL in a child process, then recovered and resumed by the test process.
#include "app/core/recording/recorder.h"
#include "app/core/tests/process_support.h"
#include "app/core/tests/recording/recording_support.h"
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace halvet::test {
namespace {

// Both the switch and the argument of the child mode: when set, the process acts as the recording
// child and uses the value as its meeting folder.
constexpr const char* kChildDir = "HALVET_TEST_RECORDER_CHILD_DIR";
constexpr int kChildReadyFd = 3;
constexpr std::uint64_t kChildSamples = 20 * 24000;  // 20 s per route, in 20 ms frames

// Decodable samples of an in-progress track, read beside the writer.
std::uint64_t decodable(const std::filesystem::path& part) {
    // A part file that cannot be read yet counts as 0, so a caller can poll from the start.
    auto samples = read_track(part);
    return samples ? samples->size() : 0;
}

using RecorderCrash = RecordingTest;

TEST_F(RecorderCrash, KilledRecordingIsRecoveredAndResumed) {
    const auto dir = root() / "meeting";
    std::string program = "/proc/self/exe";
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
        env_text.emplace_back(*e);
    }
    // env_text has to be complete before envp is filled: a later push_back could move the strings
    // and leave dangling pointers.
    env_text.push_back(std::string(kChildDir) + "=" + dir.string());
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    int ready[2];
    // Close-on-exec drops both original ends in the child, while the copy made on kChildReadyFd
    // does not carry the flag and survives.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ready[1], kChildReadyFd);
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ready[1]);
    char byte = 0;
    // With the parent's write end closed, a child that exits early ends the pipe, and the read
    // returns 0 instead of blocking.
    const bool child_ready = ::read(ready[0], &byte, 1) == 1 && byte == 'R';
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Checked after the kill and the wait, so a failed start leaves no child behind.
    ASSERT_TRUE(child_ready);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The next open recovers each route to within a block of the kill.
    recorder::recover_tracks(dir);
    std::array<std::uint64_t, kRouteCount> recovered{};
    for (Route route : kRoutes) {
        SCOPED_TRACE(route_stem(route));
        EXPECT_FALSE(std::filesystem::exists(dir / route_part_name(route)));
        const auto track = read_track(dir / route_file_name(route));
        ASSERT_TRUE(track);
        recovered[route_index(route)] = track->size();
        EXPECT_GE(track->size(), kChildSamples - kTrackBlockSize);
        EXPECT_LE(track->size(), kChildSamples);
        EXPECT_EQ(*track, signal(route_index(route), 0, track->size()));
        expect_independently_valid(dir / route_file_name(route), track->size(), root());
    }

    // Resuming at the stored length appends after the recovered audio.
    clock::ManualClock manual;
    auto resumed = Recorder::spawn(dir, 20, true, manual);
    ASSERT_TRUE(resumed) << resumed.error();
    for (Route route : kRoutes) {
        // Seeds from 10 up differ from the child's, so appended audio cannot be mistaken for
        // recovered audio.
        resumed->make_tap(route)(signal(10 + route_index(route), 0, 480), 0);
    }
    std::move(*resumed).finish();
    for (Route route : kRoutes) {
        SCOPED_TRACE(route_stem(route));
        const std::uint64_t kept = recovered[route_index(route)];
        auto expected = signal(route_index(route), 0, kept);
        // Silence is expected only where more than 2880 samples are missing before the 20 s mark.
        // With 477000 kept the gap is 3000, so zeros fill up to 480000 before the tail; with
        // 478000 it is 2000 and the tail follows directly.
        if (kChildSamples > kept + 2880) {
            expected.resize(kChildSamples, 0);
        }
        const auto tail = signal(10 + route_index(route), 0, 480);
        expected.insert(expected.end(), tail.begin(), tail.end());
        const auto track = read_track(dir / route_file_name(route));
        ASSERT_TRUE(track);
        // Shorter tracks are padded to the longest at the end.
        expected.resize(track->size(), 0);
        EXPECT_EQ(*track, expected);
    }
}

struct PartCase {
    const char* name;
    std::size_t existing;  // 0: no track
    std::size_t part;
    std::size_t kept;  // samples of the track afterwards
    bool from_part;
};

// Only whole blocks of the part file count: 3 blocks and 100 samples yield 3 blocks, and 100
// samples alone yield no track. The part file is gone afterwards in every case, also when the
// existing track wins.
TEST_F(RecorderCrash, PartFilesAreKeptOnlyWhenAtLeastAsLong) {
    const std::vector<PartCase> cases = {
        {"no track yet", 0, 3 * kTrackBlockSize + 100, 3 * kTrackBlockSize, true},
        {"longer than the track", 4096, 3 * kTrackBlockSize + 100, 3 * kTrackBlockSize, true},
        {"shorter than the track", 5 * kTrackBlockSize, 3 * kTrackBlockSize + 100, 5 * kTrackBlockSize, false},
        {"nothing decodable", 0, 100, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dir = root() / "meeting";
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        if (c.existing > 0) {
            ASSERT_TRUE(recorder::encode_flac(dir / "peer.flac", signal(1, 0, c.existing)));
        }
        ASSERT_TRUE(write_unfinished(dir / "peer.flac.part", signal(2, 0, c.part)));
        recorder::recover_tracks(dir);
        EXPECT_FALSE(std::filesystem::exists(dir / "peer.flac.part"));
        const auto track = read_track(dir / "peer.flac");
        if (c.kept == 0) {
            EXPECT_FALSE(track);
            continue;
        }
        ASSERT_TRUE(track);
        // The part file and the existing track carry different signals, 2 and 1, so the content
        // shows which one was kept.
        EXPECT_EQ(*track, signal(c.from_part ? 2 : 1, 0, c.kept));
        expect_independently_valid(dir / "peer.flac", c.kept, root());
    }
}

TEST_F(RecorderCrash, RecoveryLeavesAFolderThatARecorderHolds) {
    const auto dir = root() / "meeting";
    clock::ManualClock manual;
    auto recorder = Recorder::spawn(dir, 0, false, manual);
    ASSERT_TRUE(recorder);
    // Two full blocks would be enough to recover, so it is the recorder's hold on the folder that
    // keeps this file in place. finish() comes last to keep that hold during recovery.
    ASSERT_TRUE(write_unfinished(dir / "self_tts.flac.part", signal(1, 0, 2 * kTrackBlockSize + 5)));
    recorder::recover_tracks(dir);
    EXPECT_TRUE(std::filesystem::exists(dir / "self_tts.flac.part"));
    EXPECT_FALSE(std::filesystem::exists(dir / "self_tts.flac"));
    std::move(*recorder).finish();
}

}  // namespace

// Has to be called before the tests run: the child is this same program without arguments and
// would otherwise run the tests itself. Gives nullopt in a normal run, 2 when the recorder cannot
// start and 3 when a file does not reach the expected length in time; once ready, it does not
// return.
std::optional<int> run_recorder_crash_child_if_asked() {
    const char* dir = std::getenv(kChildDir);
    if (dir == nullptr) {
        return std::nullopt;
    }
    ::unsetenv(kChildDir);
    clock::ManualClock manual;
    auto recorder = Recorder::spawn(dir, 0, false, manual);
    if (!recorder) {
        return 2;
    }
    std::array<RecordTap, kRouteCount> taps;
    for (Route route : kRoutes) {
        taps[route_index(route)] = recorder->make_tap(route);
    }
    // Feeds 1000 frames of 480 samples. Each continues the signal at its offset, so the parent can
    // compare a whole track with one signal from 0.
    for (std::uint64_t at = 0; at < kChildSamples; at += 480) {
        for (Route route : kRoutes) {
            taps[route_index(route)](signal(route_index(route), at, 480), 0);
        }
        // 480 samples at 24000 a second are 20 ms, so the manual clock keeps pace with the audio
        // without real waiting.
        manual.advance(std::chrono::milliseconds(20));
    }
    // Ready once the writer has streamed everything but the block its encoder still holds.
    for (Route route : kRoutes) {
        const auto part = std::filesystem::path(dir) / route_part_name(route);
        if (!testing_shell::eventually([&] { return decodable(part) >= kChildSamples - kTrackBlockSize; })) {
            return 3;
        }
    }
    const char ready = 'R';
    (void)!::write(kChildReadyFd, &ready, 1);
    // Staying here keeps the recorder from being finished or destroyed, so the kill hits a
    // recording in progress.
    while (true) {
        ::pause();  // until the parent's SIGKILL
    }
}

}  // namespace halvet::test
