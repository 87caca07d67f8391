/*
 * These tests record into real FLAC files in a test folder and read them back to compare samples,
 * durations and peaks. Most go through Recorder with a hand-driven clock: frames enter through
 * taps, the clock decides where they land, and finish closes the tracks and returns the metadata.
 * The FullDisk tests use RecordingWriter directly, with a write function that can run out of room.
 * Two tests install taps in the process-wide audio slots, where the order of installing and
 * finishing two recorders is what matters. A track runs at 24 kHz, so one millisecond is 24
 * samples.
 */
#include "app/core/recording/recorder.h"

#include "app/core/audio/record_tap.h"
#include "app/core/audio/tts_record_tap.h"
#include "app/core/recording/envelope.h"
#include "app/core/tests/recording/recording_support.h"
#include "base/clock.h"
#include "testing/recording_log_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

namespace halvet::test {
namespace {

using std::chrono::milliseconds;

// One step of a recording: move the clock, pause or resume it, or deliver a frame of `count` samples of `value`.
struct Step {
    enum class Kind { Advance, Pause, Resume, Frame } kind;
    // Milliseconds for Advance and a number of samples for Frame; Pause and Resume leave it
    // unused.
    std::uint64_t ms_or_count = 0;
    Route route = Route::SelfMic;
    std::int16_t value = 0;
};
Step advance(std::uint64_t ms) {
    return {Step::Kind::Advance, ms};
}
Step pause_clock() {
    return {Step::Kind::Pause};
}
Step resume_clock() {
    return {Step::Kind::Resume};
}
Step frame(Route route, std::uint64_t count, std::int16_t value) {
    return {Step::Kind::Frame, count, route, value};
}

// A track as runs of equal values.
using Runs = std::vector<std::pair<std::int16_t, std::uint64_t>>;
// Run-length encodes a track, so that 0, 0, 7 becomes {0, 2}, {7, 1}. Equal neighbours are merged,
// so an expected table must not list the same value twice in a row.
Runs runs_of(const std::vector<std::int16_t>& samples) {
    Runs runs;
    for (auto s : samples) {
        if (!runs.empty() && runs.back().first == s) {
            ++runs.back().second;
        } else {
            runs.emplace_back(s, 1);
        }
    }
    return runs;
}

// Existing tracks of a resumed meeting, per route: runs of values.
struct Existing {
    Route route;
    Runs runs;
};

// The reverse of runs_of, used to write the old tracks of a resumed meeting.
std::vector<std::int16_t> expand(const Runs& runs) {
    std::vector<std::int16_t> out;
    for (auto [value, count] : runs) {
        out.insert(out.end(), count, value);
    }
    return out;
}

class Recording : public RecordingTest {
protected:
    // Plays the steps into a new recorder and returns what finish reports. The clock moves only on
    // Advance steps, so frames without one between them arrive at the same moment.
    RecordingMeta record(const std::vector<Step>& steps, std::uint64_t offset_secs = 0, bool append = false) {
        // Declared before the recorder, which uses it and so must be destroyed first.
        clock::ManualClock manual;
        auto recorder = Recorder::spawn(dir(), offset_secs, append, manual);
        EXPECT_TRUE(recorder) << recorder.error();
        if (!recorder) {
            return {};
        }
        std::array<RecordTap, kRouteCount> taps;
        for (Route route : kRoutes) {
            // Every route gets a tap, even one that never receives a frame; having a tap alone
            // must not create a file.
            taps[route_index(route)] = recorder->make_tap(route);
        }
        for (const Step& step : steps) {
            switch (step.kind) {
                case Step::Kind::Advance:
                    manual.advance(milliseconds(step.ms_or_count));
                    break;
                case Step::Kind::Pause:
                    recorder->pause();
                    break;
                case Step::Kind::Resume:
                    recorder->resume();
                    break;
                case Step::Kind::Frame: {
                    std::vector<std::int16_t> samples(step.ms_or_count, step.value);
                    taps[route_index(step.route)](samples, 999'999);  // the tap's own stamp is ignored
                    break;
                }
            }
        }
        taps = {};  // a tap holds the writer open, as an installed one does until finish removes it
        return std::move(*recorder).finish();
    }

    std::filesystem::path dir() const { return root() / "meeting"; }
    // Returns nullopt when the track cannot be read, which the table uses to mean that the route
    // has no file.
    std::optional<Runs> track_runs(Route route) const {
        auto samples = read_track(dir() / route_file_name(route));
        if (!samples) {
            return std::nullopt;
        }
        return runs_of(*samples);
    }
};

struct AlignmentCase {
    const char* name;
    std::vector<Existing> existing;
    // Length of the meeting so far, in seconds; 10 means that new audio belongs at sample 240000.
    std::uint64_t offset_secs;
    std::vector<Step> steps;
    // Expected runs per route; nullopt: no file.
    std::array<std::optional<Runs>, kRouteCount> tracks;
};

// A route may lag the clock by up to 2880 samples (120 ms) before silence is put in. With 480
// written and the clock at 140 ms (3360), the lag is 2880 and the next frame simply follows. With
// 479 written it is 2881, and then the whole lag is filled, not just the excess.
TEST_F(Recording, FramesArePlacedOnTheRecordingClock) {
    constexpr auto M = Route::SelfMic;
    constexpr auto P = Route::Peer;
    // One frame brings in at most 14400000 zeros, ten minutes. After 15 minutes the route is
    // 21599520 samples behind, so the first frame adds that maximum. The next, at 900020 ms, finds
    // the track at 14400960 instead of 21600480 and adds the remaining 7199520. Paused time does
    // not count towards the lag, but a frame delivered during a pause is still written.
    const std::vector<AlignmentCase> cases = {
        {"first frame at 5000 ms starts after 120000 zeros",
         {},
         0,
         {advance(5000), frame(M, 480, 7)},
         {Runs{{0, 120000}, {7, 480}}}},
        {"first frame at 100 ms starts at once", {}, 0, {advance(100), frame(M, 480, 7)}, {Runs{{7, 480}}}},
        {"2880 samples behind is no gap",
         {},
         0,
         {frame(M, 480, 1), advance(140), frame(M, 480, 2)},
         {Runs{{1, 480}, {2, 480}}}},
        {"2881 samples behind fills the whole gap",
         {},
         0,
         {frame(M, 479, 1), advance(140), frame(M, 480, 2)},
         {Runs{{1, 479}, {0, 2881}, {2, 480}}}},
        {"a 15-minute gap is closed by two frames",
         {},
         0,
         {frame(M, 480, 1), advance(900'000), frame(M, 480, 2), advance(20), frame(M, 480, 3)},
         {Runs{{1, 480}, {0, 14'400'000}, {2, 480}, {0, 7'199'520}, {3, 480}}}},
        {"a 5-minute pause adds no silence",
         {},
         0,
         {frame(M, 480, 1), advance(20), pause_clock(), advance(300'000), frame(M, 480, 2), resume_clock(), advance(20),
          frame(M, 480, 3)},
         {Runs{{1, 480}, {2, 480}, {3, 480}}}},
        {"shorter tracks are padded to the longest; silent routes get no file",
         {},
         0,
         {frame(M, 480, 1), frame(P, 960, 2)},
         {Runs{{1, 480}, {0, 480}}, Runs{{2, 960}}}},
        {"resume: a longer old track is followed directly",
         {{P, Runs{{5, 241'000}}}},
         10,
         {frame(P, 480, 6), frame(M, 480, 7)},
         {Runs{{0, 240'000}, {7, 480}, {0, 1000}}, Runs{{5, 241'000}, {6, 480}}}},
        {"resume: a shorter old track gets silence up to the stored length",
         {{P, Runs{{5, 100'000}}}},
         10,
         {frame(P, 480, 6)},
         {std::nullopt, Runs{{5, 100'000}, {0, 140'000}, {6, 480}}}},
        {"resume: an untouched old track is padded to the new length",
         {{M, Runs{{5, 1000}}}},
         10,
         {frame(P, 480, 6)},
         {Runs{{5, 1000}, {0, 239'480}}, Runs{{0, 240'000}, {6, 480}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir());
        std::filesystem::create_directories(dir());
        for (const auto& old : c.existing) {
            ASSERT_TRUE(recorder::encode_flac(dir() / route_file_name(old.route), expand(old.runs)));
        }
        // Having old tracks is what makes a case a resume. New audio then follows an old track
        // that is longer than the offset, and one that is shorter is first filled up to it: 100000
        // samples get 140000 zeros to reach 240000.
        const RecordingMeta meta = record(c.steps, c.offset_secs, !c.existing.empty());
        std::size_t files = 0;
        for (Route route : kRoutes) {
            // Routes left out of a table row are nullopt, so they are checked to have no file.
            const auto& expected = c.tracks[route_index(route)];
            EXPECT_EQ(track_runs(route), expected) << route_stem(route);
            files += expected ? 1 : 0;
            // The part file is the track's name while recording, and none may be left after
            // finish.
            EXPECT_FALSE(std::filesystem::exists(dir() / route_part_name(route)));
        }
        // The metadata must list each file once, including an old track that got nothing but
        // padding.
        ASSERT_EQ(meta.files.size(), files);
    }
}

TEST_F(Recording, OnlyTheMicrophoneGivesOnlySelfAndItsEnvelope) {
    const auto meta = record({advance(1000), frame(Route::SelfMic, 24000, 300)});
    ASSERT_EQ(meta.files.size(), 1u);
    EXPECT_EQ(meta.files[0].route, Route::SelfMic);
    EXPECT_EQ(meta.files[0].path, dir() / "self.flac");
    // One second on the clock before the frame becomes 24000 zeros, and the frame adds another
    // 24000 samples: 48000, or 2000 ms.
    EXPECT_EQ(meta.files[0].duration_ms, 2000u);
    EXPECT_EQ(meta.files[0].sample_rate, 24000u);
    for (const char* other : {"peer.flac", "self_tts.flac", "peer_tts.flac"}) {
        EXPECT_FALSE(std::filesystem::exists(dir() / other)) << other;
    }
    const auto self = read_track(dir() / "self.flac");
    ASSERT_TRUE(self);
    // The peer side is empty here, as no peer track exists.
    EXPECT_EQ(meta.peaks, recorder::compute_peaks(*self, {}));
    EXPECT_EQ(meta.peaks.size(), 600u);
    expect_independently_valid(dir() / "self.flac", 48000, root());
}

TEST_F(Recording, FourRoutesWriteValidTracksAndOneEnvelopeThreeWays) {
    clock::ManualClock manual;
    auto recorder = Recorder::spawn(dir(), 0, false, manual);
    ASSERT_TRUE(recorder) << recorder.error();
    std::array<std::vector<std::int16_t>, kRouteCount> sent;
    for (int tick = 0; tick < 250; ++tick) {  // 5 s of 20 ms frames; the TTS routes speak now and then
        for (Route route : kRoutes) {
            const auto r = route_index(route);
            // Routes 2 and 3 speak on every third tick and so lose 960 samples to the clock each
            // time. At tick 9 they are 2880 behind, which is still tolerated; at tick 12 they are
            // 3840 behind and silence is added. It therefore comes in lumps, which is why these
            // tracks are not compared with what was sent.
            if (r >= 2 && tick % 3 != 0) {
                continue;
            }
            // Starting at the number of samples already sent keeps each route's signal continuous
            // from frame to frame.
            auto samples = signal(r, sent[r].size(), 480);
            // The tap is a temporary that is gone after this statement, so none is left to hold
            // the writer open at finish.
            recorder->make_tap(route)(samples, 0);
            sent[r].insert(sent[r].end(), samples.begin(), samples.end());
        }
        manual.advance(milliseconds(20));
    }
    const auto meta = std::move(*recorder).finish();
    ASSERT_EQ(meta.files.size(), 4u);
    for (Route route : kRoutes) {
        SCOPED_TRACE(route_stem(route));
        const auto track = read_track(dir() / route_file_name(route));
        ASSERT_TRUE(track);
        // 250 ticks of 480 samples; the TTS tracks are padded at the end to the same length.
        ASSERT_EQ(track->size(), 120'000u);
        // The TTS frames are placed by the clock, with silence where they were quiet.
        if (route_index(route) < 2) {
            EXPECT_EQ(*track, sent[route_index(route)]);
        }
        expect_independently_valid(dir() / route_file_name(route), 120'000, root());
    }
    const auto self = *read_track(dir() / "self.flac");
    const auto peer = *read_track(dir() / "peer.flac");
    // Only the microphone and system tracks enter the envelope, even though the TTS tracks hold
    // sound as well.
    EXPECT_EQ(meta.peaks, recorder::compute_peaks(self, peer));
}

// A line is written by the first frame that comes at least 30 s after the previous line, and it
// counts the frames since then. At 30 s the microphone has sent at 0, 10, 20 and 30, hence 4,
// while the system route has sent 3. The peer total runs on over the whole recording: 3, 6, 10.
TEST_F(Recording, StatusLineEveryThirtySecondsOfFrames) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    std::vector<Step> steps;
    for (int second = 0; second <= 80; second += 10) {
        steps.push_back(frame(Route::SelfMic, 240, 1));
        steps.push_back(frame(Route::Peer, 240, 1));
        steps.push_back(advance(10'000));
    }
    // The loop leaves the clock at 90 s, where a line would be due but no frame arrives. The frame
    // at 95 s writes it and counts the system frames at 60, 70, 80 and 95.
    steps.push_back(advance(5000));
    steps.push_back(frame(Route::Peer, 240, 1));  // at 95 s
    record(steps);
    std::vector<std::string> status;
    for (const auto& entry : log.entries()) {
        if (entry.message.find("recorder @") != std::string::npos) {
            status.push_back((entry.level == LogLevel::Warn ? "WARN " : "INFO ") + entry.message);
        }
    }
    const std::vector<std::string> expected = {
        // Logged on the microphone frame at 30 s, before that second's system frame arrives.
        "INFO recorder @ 30s — frames/30s: self=4 peer=3 self_tts=0 peer_tts=0 (cum peer=3)",
        "INFO recorder @ 60s — frames/30s: self=3 peer=3 self_tts=0 peer_tts=0 (cum peer=6)",
        "INFO recorder @ 95s — frames/30s: self=2 peer=4 self_tts=0 peer_tts=0 (cum peer=10)",
    };
    EXPECT_EQ(status, expected);
}

TEST_F(Recording, SpawnErrors) {
    std::filesystem::create_directories(root());
    { std::ofstream(root() / "file") << "x"; }
    // A regular file stands where a folder is needed, so creating the session folder fails.
    auto blocked = Recorder::spawn(root() / "file" / "meeting", 0, false);
    ASSERT_FALSE(blocked);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // check; the system's own error text after it is left open.
    EXPECT_EQ(blocked.error().rfind("create session dir " + (root() / "file" / "meeting").string() + ": ", 0), 0u)
        << blocked.error();

    ::setenv("HALVET_CONSENTED_SYSTEM_AUDIO_FIXTURE_REQUEST", "", 1);
    // The variable is set just around this call, because it belongs to the whole process and would
    // make later spawns fail too.
    auto refused = Recorder::spawn(dir(), 0, false);
    ::unsetenv("HALVET_CONSENTED_SYSTEM_AUDIO_FIXTURE_REQUEST");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "consented system-audio fixture forbids the regular meeting recorder");
    // The refusal must come before the folder is created.
    EXPECT_FALSE(std::filesystem::exists(dir()));
}

// The session path stops being valid halfway through, yet the later audio and the final file name
// must both end up in the renamed folder.
TEST_F(Recording, FolderRenamedWhileRecordingLosesNothing) {
    clock::ManualClock manual;
    auto recorder = Recorder::spawn(dir(), 0, false, manual);
    ASSERT_TRUE(recorder);
    const auto first = signal(1, 0, 4800);
    recorder->make_tap(Route::SelfMic)(first, 0);
    // 200 ms are exactly the 4800 samples already sent, so the second frame follows the first
    // without silence.
    manual.advance(milliseconds(200));
    std::filesystem::rename(dir(), root() / "2026-12-12 Weekly #7");
    const auto second = signal(1, 4800, 4800);
    recorder->make_tap(Route::SelfMic)(second, 0);
    std::move(*recorder).finish();
    auto track = read_track(root() / "2026-12-12 Weekly #7" / "self.flac");
    ASSERT_TRUE(track);
    EXPECT_EQ(*track, signal(1, 0, 9600));
}

// A disk that takes `room` more bytes and then refuses with ENOSPC, as a full file system does; a partial write
// comes first when the room ends inside one.
class FullableDisk {
public:
    // The function holds a pointer to this disk, so the disk must outlive the writers using it,
    // and a change to room takes effect on a writer that already exists.
    FlacEncoder::WriteFn write() {
        return [this](int fd, const void* data, std::size_t size) -> ssize_t {
            if (room == 0) {
                ++refusals;
                errno = ENOSPC;
                return -1;
            }
            // A write larger than the room is cut short, not refused. With 1000 bytes left, a
            // write of 1500 returns 1000 and the next call gets ENOSPC.
            const std::size_t n = std::min<std::size_t>(size, room);
            const ssize_t written = ::write(fd, data, n);
            if (written > 0) {
                room -= static_cast<std::size_t>(written);
            }
            return written;
        };
    }
    std::size_t room = std::numeric_limits<std::size_t>::max();
    // Counts refused calls, so a test can be sure that the disk really did fill up.
    std::size_t refusals = 0;
};

class FullDisk : public Recording {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir());
        auto opened = fd::open_cloexec(dir(), O_RDONLY | O_DIRECTORY);
        ASSERT_TRUE(opened);
        folder = std::move(*opened);
    }
    // 100 ms frames of the microphone's own signal, placed one after another on the clock.
    void send(RecordingWriter& writer, int frames) {
        for (int i = 0; i < frames; ++i) {
            auto samples = signal(1, sent.size(), 2400);
            // The time stamp comes from the samples sent before this frame: after 4800 samples it
            // is 200 ms. The frames thus follow each other without gaps, whether or not the disk
            // took the earlier ones.
            writer.accept(Frame{samples, sent.size() * 1000 / kTrackSampleRate, Route::SelfMic});
            sent.insert(sent.end(), samples.begin(), samples.end());
        }
    }
    // A few seconds written, then a frame that overflows the disk's last bytes.
    void fill_up(RecordingWriter& writer) {
        // 30 frames are 72000 samples, three seconds, written while there is still room.
        send(writer, 30);
        disk.room = 1000;
        send(writer, 10);
        // A fatal assertion leaves only this helper, so the tests wrap the call in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_GT(disk.refusals, 0u);
        EXPECT_TRUE(writer.unsaved());
    }

    fd::UniqueFd folder;
    FullableDisk disk;
    // Everything handed to the writer, including what the disk refused. It is the reference for
    // the finished track, and its size serves as the clock of send.
    std::vector<std::int16_t> sent;
};

TEST_F(FullDisk, AudioRefusedByAFullDiskIsWrittenWhenSpaceReturns) {
    testing::RecordingLogSink log;
    const auto capture = log.capture_process_log();
    RecordingWriter writer(folder.get(), dir(), false, {.write = disk.write()});
    ASSERT_NO_FATAL_FAILURE(fill_up(writer));
    send(writer, 50);  // five seconds more while nothing can be written
    EXPECT_TRUE(writer.unsaved());

    disk.room = std::numeric_limits<std::size_t>::max();
    // Nothing retries on its own in this test; the next accepted frame is what writes the held
    // audio out first.
    send(writer, 1);
    EXPECT_FALSE(writer.unsaved()) << "the held audio went out with the next frame";
    send(writer, 10);
    const RecordingMeta meta = writer.finish();

    ASSERT_EQ(meta.files.size(), 1u);
    // The test sends 30 + 10 + 50 + 1 + 10 frames of 100 ms, so the track lasts 10100 ms, as if
    // the disk had never been full.
    EXPECT_EQ(meta.files[0].duration_ms, sent.size() * 1000 / kTrackSampleRate);
    EXPECT_EQ(read_track(dir() / "self.flac"), sent) << "every sample, in place";
    EXPECT_FALSE(std::filesystem::exists(dir() / "self.flac.part"));
    expect_independently_valid(dir() / "self.flac", sent.size(), root());
    const auto lines = log.formatted();
    // Many writes fail during the outage, but they must give a single warning, and a single line
    // when writing works again.
    EXPECT_EQ(std::ranges::count_if(lines,
                                    [](const std::string& line) {
                                        return line.find("No space left") != std::string::npos &&
                                               line.find("holding SelfMic audio") != std::string::npos;
                                    }),
              1)
        << "one warning when the disk fills";
    EXPECT_EQ(std::ranges::count(lines, "INFO audio: recorder: writing SelfMic again"), 1);
}

TEST_F(FullDisk, AStopWhileTheDiskIsFullKeepsWhatWasWrittenAsAPlayableTrack) {
    RecordingWriter writer(folder.get(), dir(), false, {.write = disk.write()});
    ASSERT_NO_FATAL_FAILURE(fill_up(writer));
    const RecordingMeta meta = writer.finish();

    EXPECT_FALSE(std::filesystem::exists(dir() / "self.flac.part"));
    const auto kept = read_track(dir() / "self.flac");
    ASSERT_TRUE(kept) << "no track";
    // Whole blocks up to the one the disk tore.
    EXPECT_GE(kept->size(), 30u * 2400 - kTrackBlockSize);
    EXPECT_LT(kept->size(), sent.size());
    // A block that was only partly written is cut off, so that the file ends on a block boundary
    // and can still be decoded.
    EXPECT_EQ(kept->size() % kTrackBlockSize, 0u);
    EXPECT_TRUE(std::equal(kept->begin(), kept->end(), sent.begin()));
    ASSERT_EQ(meta.files.size(), 1u);
    // The duration follows the samples kept in the file, not those that were sent.
    EXPECT_EQ(meta.files[0].duration_ms, kept->size() * 1000 / kTrackSampleRate);
    expect_independently_valid(dir() / "self.flac", kept->size(), root());
}

TEST_F(FullDisk, HeldAudioIsBoundedAndWhatDidNotFitStaysSilentInPlace) {
    constexpr std::uint64_t kHeld = 24000;  // one second
    RecordingWriter writer(folder.get(), dir(), false, {.write = disk.write(), .max_held_samples = kHeld});
    ASSERT_NO_FATAL_FAILURE(fill_up(writer));
    // The samples sent before the room was limited; the 10 frames that follow inside fill_up
    // already use up the last bytes and then the held second.
    const std::size_t filled_at = 30 * 2400;
    send(writer, 40);
    disk.room = std::numeric_limits<std::size_t>::max();
    send(writer, 10);
    writer.finish();

    const auto track = read_track(dir() / "self.flac");
    ASSERT_TRUE(track);
    ASSERT_EQ(track->size(), sent.size()) << "the timeline keeps its length";
    // Everything up to the filling and the held second after it; then silence until space returned; then the
    // audio that came after, in place.
    const auto after = static_cast<std::ptrdiff_t>(sent.size() - 10 * 2400);
    // Index of the first sample that differs from what was sent. It must lie at 96000 (72000 plus
    // the held 24000) or at most three blocks later.
    const auto differs = std::mismatch(track->begin(), track->end(), sent.begin()).first - track->begin();
    EXPECT_GE(differs, static_cast<std::ptrdiff_t>(filled_at + kHeld));
    EXPECT_LE(differs, static_cast<std::ptrdiff_t>(filled_at + kHeld + 3 * kTrackBlockSize));
    EXPECT_TRUE(std::all_of(track->begin() + differs, track->begin() + after, [](std::int16_t s) { return s == 0; }));
    EXPECT_TRUE(std::equal(track->begin() + after, track->end(), sent.begin() + after));
}

// The four audio slots, fed as the capture and output paths feed them.
void feed_all_slots(std::int16_t value) {
    std::vector<std::int16_t> samples(480, value);
    std::vector<std::uint8_t> bytes(samples.size() * 2);
    std::memcpy(bytes.data(), samples.data(), bytes.size());
    // The same 480 samples go in as each entry point takes them: raw bytes for the microphone,
    // 16-bit samples for the system audio, floats for the two TTS routes.
    audio_capture::push_to_mic_tap(bytes, 0);
    scstream_capture::push_to_system_tap(samples, 0);
    std::vector<float> floats(samples.size(), static_cast<float>(value) / 32767.0f);
    audio_output::forward_to_tts_tap(true, floats);
    audio_output::forward_to_tts_tap(false, floats);
}

// Slots hold one recording at a time, and the second install replaces the first recorder's taps.
// Finishing the first must then remove only taps that are still its own, otherwise the second
// would go on recording nothing.
TEST_F(Recording, AnEndedMeetingsFinishLeavesTheNextRecordingsTaps) {
    clock::ManualClock manual;
    auto a = Recorder::spawn(root() / "a", 0, false, manual);
    ASSERT_TRUE(a);
    a->install_taps();
    feed_all_slots(100);
    auto b = Recorder::spawn(root() / "b", 0, false, manual);
    ASSERT_TRUE(b);
    b->install_taps();  // B starts while A's end is still to run
    std::move(*a).finish();
    // The slots are still filled after the first finish, so these taps can only be the second
    // recorder's.
    EXPECT_TRUE(audio_capture::mic_record_tap_slot().installed());
    EXPECT_TRUE(scstream_capture::system_record_tap_slot().installed());
    EXPECT_TRUE(audio_output::tts_record_taps().installed(true));
    EXPECT_TRUE(audio_output::tts_record_taps().installed(false));
    feed_all_slots(200);
    const auto meta = std::move(*b).finish();
    EXPECT_EQ(meta.files.size(), 4u);
    // With no later recording in the way, the second finish does empty the slots.
    EXPECT_FALSE(audio_capture::mic_record_tap_slot().installed());
    EXPECT_FALSE(audio_output::tts_record_taps().installed(false));
    for (Route route : kRoutes) {
        const auto a_track = read_track(root() / "a" / route_file_name(route));
        const auto b_track = read_track(root() / "b" / route_file_name(route));
        ASSERT_TRUE(a_track && b_track);
        // Each recorder got exactly one feed of 480 samples: a longer track here would mean that
        // the second feed leaked into the first recording.
        EXPECT_EQ(a_track->size(), 480u);
        EXPECT_EQ(b_track->size(), 480u) << "B's frames reached B";
    }
}

TEST_F(Recording, EndThenResumeOfOneMeetingKeepsBothSegments) {
    clock::ManualClock manual;
    auto first = Recorder::spawn(dir(), 0, false, manual);
    ASSERT_TRUE(first);
    first->install_taps();
    const auto one = signal(1, 0, 24000);
    scstream_capture::push_to_system_tap(one, 0);
    // One second on the clock matches the 24000 samples just sent and the offset of 1 s with which
    // the meeting is resumed.
    manual.advance(milliseconds(1000));

    // The end runs in the background while the meeting is resumed at its stored length.
    std::thread ending([recorder = std::move(*first)]() mutable { std::move(recorder).finish(); });
    // Nothing in the test orders this call against the finish on the other thread, so either may
    // come first and the result must be the same.
    auto second = Recorder::spawn(dir(), 1, true, manual);
    ASSERT_TRUE(second) << second.error();
    second->install_taps();
    const auto two = signal(2, 0, 24000);
    // The second recorder starts when the clock is already at 1000 ms and counts from there, so
    // this audio belongs at the offset, sample 24000, and not at 48000.
    scstream_capture::push_to_system_tap(two, 0);
    ending.join();
    std::move(*second).finish();

    auto track = read_track(dir() / "peer.flac");
    ASSERT_TRUE(track);
    // Two segments of 24000 samples: a larger size would mean silence between them, a smaller one
    // that a segment was overwritten or lost.
    ASSERT_EQ(track->size(), 48000u);
    std::vector<std::int16_t> both = one;
    both.insert(both.end(), two.begin(), two.end());
    EXPECT_EQ(*track, both);
}

}  // namespace
}  // namespace halvet::test
