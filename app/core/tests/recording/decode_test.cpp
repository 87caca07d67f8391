/*
 * Checks how a meeting's four route FLACs become float tracks in memory while a player may already
 * be reading them. Opening yields the shared audio and a separate job. Running or stepping the job
 * fills the tracks and moves the frontier, the point below which every route is final. A wanted
 * position changes the order of the work but must not change the result. The later tests put the
 * playback fill function and the whole meeting decode on top, with services that record what is
 * saved and reported.
 */
#include "app/core/recording/envelope.h"
#include "app/core/recording/playback_controller.h"
#include "app/core/recording/playback_fill.h"
#include "app/core/recording/recorder.h"
#include "app/core/recording/session_audio.h"
#include "app/core/tests/recording/recording_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace halvet::test {
namespace {

class SessionAudioTest : public RecordingTest {
protected:
    std::filesystem::path dir() const { return root() / "meeting"; }

    // Lists all four routes whether or not their files exist, each at its route_index, so a test
    // leaves a route out by not writing its file.
    std::array<std::filesystem::path, kRouteCount> paths() const {
        std::array<std::filesystem::path, kRouteCount> out;
        for (Route route : kRoutes) {
            out[route_index(route)] = dir() / route_file_name(route);
        }
        return out;
    }

    // Writes the route's track and returns its samples.
    std::vector<std::int16_t> write_track(Route route, std::size_t count) {
        std::filesystem::create_directories(dir());
        auto samples = signal(route_index(route), 0, count);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
        EXPECT_TRUE(recorder::encode_flac(dir() / route_file_name(route), samples));
        return samples;
    }
};

// Dividing by 32768, a power of two, is exact in float: -32768 becomes -1.0 and 16384 becomes 0.5.
// That is why the tests can compare decoded tracks with == and no tolerance.
std::vector<float> scaled(const std::vector<std::int16_t>& samples) {
    std::vector<float> out;
    for (auto s : samples) {
        out.push_back(static_cast<float>(s) / 32768.0f);
    }
    return out;
}

// A span has no operator==, so tracks are copied into vectors to be compared.
std::vector<float> as_vector(std::span<const float> samples) {
    return {samples.begin(), samples.end()};
}

struct OpenCase {
    const char* name;
    std::array<std::size_t, kRouteCount> lengths;  // 0: no file
    bool has_source;
    bool has_tts;
    std::uint64_t frontier_at_open;
};

TEST_F(SessionAudioTest, DecodesTracksExactlyAndReportsWhatTheyHold) {
    const std::vector<OpenCase> cases = {
        // The two missing TTS tracks count as finished, so the frontier follows the real ones.
        {"self and peer only", {300'000, 250'000, 0, 0}, true, false, 0},
        {"translated speech only", {0, 0, 5000, 130'000}, false, true, 0},
        {"all four, unequal", {130'001, 4096, 1, 240'000}, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the files of the previous case; otherwise a route whose length is 0 here would
        // still find its old track.
        std::filesystem::remove_all(dir());
        std::array<std::vector<std::int16_t>, kRouteCount> sent;
        for (Route route : kRoutes) {
            if (c.lengths[route_index(route)] > 0) {
                sent[route_index(route)] = write_track(route, c.lengths[route_index(route)]);
            }
        }
        auto opened = SessionAudio::open(paths(), false);
        ASSERT_TRUE(opened) << opened.error();
        auto [audio, job] = std::move(*opened);
        EXPECT_EQ(audio->has_source(), c.has_source);
        EXPECT_EQ(audio->has_tts(), c.has_tts);
        // The total is the longest route, not the sum: 240'000 in the last case, although another
        // track there holds a single sample.
        EXPECT_EQ(audio->total_samples(), *std::max_element(c.lengths.begin(), c.lengths.end()));
        EXPECT_EQ(audio->decoded_samples(), c.frontier_at_open);
        EXPECT_FALSE(audio->decode_done());
        EXPECT_FALSE(audio->peaks_snapshot());
        std::move(job).run();
        EXPECT_TRUE(audio->decode_done());
        // Short and missing routes must not hold the frontier back; it reaches the end of the
        // longest one.
        EXPECT_EQ(audio->decoded_samples(), audio->total_samples());
        for (Route route : kRoutes) {
            EXPECT_EQ(as_vector(audio->track(route)), scaled(sent[route_index(route)])) << route_stem(route);
        }
        // Four bytes for each float sample, and nothing for a missing route: the first case holds
        // 550'000 samples, so 2'200'000 bytes.
        EXPECT_EQ(audio->accounted_bytes(), 4 * (c.lengths[0] + c.lengths[1] + c.lengths[2] + c.lengths[3]));
    }
}

TEST_F(SessionAudioTest, EmptyFolderHasNoDecodableAudio) {
    std::filesystem::create_directories(dir());
    // The temporary stream is destroyed at the end of this statement, so the text is on disk
    // before the open. A file that is not FLAC counts like the three missing ones, and the open
    // fails because no route is left.
    std::ofstream(dir() / "self.flac") << "not audio";
    auto opened = SessionAudio::open(paths(), true);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "no decodable audio in any of the four route FLACs");
}

TEST_F(SessionAudioTest, OversizeHeaderMakesTheTrackUndecodable) {
    write_track(Route::SelfMic, 5000);
    const auto peer = write_track(Route::Peer, 5000);
    // STREAMINFO's 36-bit sample count (file bytes 21..25) rewritten to a day and one sample.
    const std::uint64_t count = kMaxTrackSamples + 1;
    const int fd = ::open((dir() / "self.flac").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned char bytes[5];
    ASSERT_EQ(::pread(fd, bytes, 5, 21), 5);
    // The count starts in the low half of byte 21. The high half belongs to the field before it
    // and is kept, so the sample count is the one thing in the header that changes.
    bytes[0] = static_cast<unsigned char>((bytes[0] & 0xf0) | ((count >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i) {
        // The other 32 bits go in big-endian order, with shifts of 24, 16, 8 and 0.
        bytes[1 + i] = static_cast<unsigned char>((count >> (24 - 8 * i)) & 0xff);
    }
    ASSERT_EQ(::pwrite(fd, bytes, 5, 21), 5);
    ::close(fd);

    auto opened = SessionAudio::open(paths(), false);
    ASSERT_TRUE(opened) << opened.error();
    auto [audio, job] = std::move(*opened);
    // The refused track is empty and adds nothing to the total, while the open still succeeds on
    // the peer track alone.
    EXPECT_TRUE(audio->track(Route::SelfMic).empty());
    EXPECT_EQ(audio->total_samples(), 5000u);
    std::move(job).run();
    EXPECT_EQ(as_vector(audio->track(Route::Peer)), scaled(peer));
}

TEST_F(SessionAudioTest, UnknownLengthIsDecodedAtOpenAndStereoAveraged) {
    std::filesystem::create_directories(dir());
    // Mono of unknown length: a recording's in-progress stream, which never got its sample count.
    const auto mono = signal(1, 0, 3 * kTrackBlockSize);
    auto written = mono;
    written.resize(mono.size() + 100, 9);  // held by the encoder, never written
    ASSERT_TRUE(write_unfinished(dir() / "self.flac", written));
    // Stereo of unknown length, from the reference encoder writing to a pipe.
    std::vector<std::int16_t> stereo;
    for (int i = 0; i < 1000; ++i) {
        stereo.push_back(static_cast<std::int16_t>(i * 3));
        // Left is 3i and right is -i, so the average is i: at i = 10 the pair 30 and -10 must
        // decode to 10 / 32768. Taking one channel or the plain sum would give another value.
        stereo.push_back(static_cast<std::int16_t>(-i));
    }
    {
        // The inner scope closes the stream, so all 4000 bytes are in the file before the encoder
        // reads it.
        std::ofstream raw(root() / "stereo.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(stereo.data()), static_cast<std::streamsize>(stereo.size() * 2));
    }
    // The script's $0 and $1 are the two paths after it. Because the output goes through cat, the
    // encoder cannot seek back to fill in the sample count, and the header keeps 0.
    const auto encoded = run_tool({"sh", "-c",
                                   "flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                                   "--sample-rate=24000 -c - < \"$0\" | cat > \"$1\"",
                                   (root() / "stereo.raw").string(), (dir() / "peer.flac").string()},
                                  root());
    ASSERT_EQ(encoded.exit_code, 0) << encoded.output;
    // Makes sure the file has the shape this test is about, a count of 0 and two channels, before
    // the result is judged.
    auto peer_reader = FlacReader::open(dir() / "peer.flac");
    ASSERT_TRUE(peer_reader);
    ASSERT_EQ((*peer_reader)->total_samples(), 0u);
    ASSERT_EQ((*peer_reader)->channels(), 2u);

    auto opened = SessionAudio::open(paths(), false);
    ASSERT_TRUE(opened) << opened.error();
    auto [audio, job] = std::move(*opened);
    // Everything was decoded at open.
    EXPECT_TRUE(audio->decode_done());
    // Three whole blocks come back; the 100 extra samples of value 9 must not appear.
    EXPECT_EQ(audio->decoded_samples(), mono.size());
    EXPECT_EQ(as_vector(audio->track(Route::SelfMic)), scaled(mono));
    const auto peer = audio->track(Route::Peer);
    ASSERT_EQ(peer.size(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(peer[i], static_cast<float>((i * 3.0 - i) / 2.0 / 32768.0)) << i;
    }
}

TEST_F(SessionAudioTest, FrontierNeverShowsUnwrittenSamples) {
    // Every sample is non-zero, so a zero below the frontier would be one not yet written.
    std::array<std::vector<std::int16_t>, kRouteCount> sent;
    for (Route route : kRoutes) {
        // Lengths run from 700'000 to 703'000 in steps of 1000, so the tracks end at different
        // points and the frontier has to pass the end of the shorter ones.
        sent[route_index(route)] = write_track(route, 700'000 + 1000 * route_index(route));
    }
    auto opened = SessionAudio::open(paths(), true);
    ASSERT_TRUE(opened);
    auto [audio, job] = std::move(*opened);
    // The job moves into the thread's closure. The lambda is mutable because a captured job would
    // otherwise be const and could not be moved from for run.
    std::thread decoder([job = std::move(job)]() mutable { std::move(job).run(); });
    std::uint64_t checked = 0;
    while (checked < audio->total_samples()) {
        // The frontier is read before the samples, so everything below this value must already be
        // final, whatever the decoder writes meanwhile.
        const std::uint64_t frontier = audio->decoded_samples();
        for (Route route : kRoutes) {
            const auto track = audio->track(route);
            // Starts where the last round stopped, so each sample is compared once, soon after it
            // is published. The second bound is for tracks shorter than the frontier.
            for (std::uint64_t i = checked; i < frontier && i < track.size(); ++i) {
                ASSERT_EQ(track[i], static_cast<float>(sent[route_index(route)][i]) / 32768.0f)
                    << route_stem(route) << " sample " << i << " frontier " << frontier;
            }
        }
        checked = frontier;
        std::this_thread::yield();  // polling the other thread's progress
    }
    // The loop waits for the samples alone; the join waits for run to return, so the envelope is
    // read after the job has finished.
    decoder.join();
    // The rebuilt envelope equals the one computed from the samples.
    EXPECT_EQ(audio->peaks_snapshot(), recorder::compute_peaks(sent[0], sent[1]));
}

// A seek ahead of the decoder: the wanted chunk is final after one step, what follows it comes next, the start last,
// and the filled cache is exactly a straight decode. The peer track comes from the reference encoder with blocks of
// 1152 samples, so blocks straddle chunk ends, and some of them end in a chunk already final.
TEST_F(SessionAudioTest, WantedChunkComesFirstAndTheFilledCacheEqualsAStraightDecode) {
    constexpr std::uint64_t kChunk = kDecodeChunkSamples;
    // Ten chunks, numbered 0 to 9, the last one just 777 samples long.
    constexpr std::size_t kLength = 9 * kChunk + 777;
    std::array<std::vector<std::int16_t>, kRouteCount> sent;
    sent[0] = write_track(Route::SelfMic, kLength);
    // Ends inside chunk 3, so later chunks must become final without any samples from this route.
    sent[2] = write_track(Route::SelfTts, 3 * kChunk + 500);
    sent[3] = write_track(Route::PeerTts, kLength - 5000);
    sent[1] = signal(1, 0, kLength);
    {
        std::ofstream raw(root() / "peer.raw", std::ios::binary);
        raw.write(reinterpret_cast<const char*>(sent[1].data()), static_cast<std::streamsize>(sent[1].size() * 2));
    }
    const auto encoded = run_tool(
        {"flac", "-s", "-b", "1152", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=1",
         "--bps=16", "--sample-rate=24000", "-o", (dir() / "peer.flac").string(), (root() / "peer.raw").string()},
        root());
    ASSERT_EQ(encoded.exit_code, 0) << encoded.output;

    auto opened = SessionAudio::open(paths(), true);
    ASSERT_TRUE(opened) << opened.error();
    auto [audio, job] = std::move(*opened);
    // Only states the position; the next step does the decoding. The position lies inside chunk 6,
    // and the whole chunk must become final, including the 1000 samples before it.
    audio->want(6 * kChunk + 1000);
    ASSERT_TRUE(job.step());
    EXPECT_EQ(audio->decoded_end(6 * kChunk + 1000), 7 * kChunk);
    EXPECT_EQ(audio->decoded_end(6 * kChunk), 7 * kChunk);
    // For a position that is not final, decoded_end returns the position itself, an empty run.
    EXPECT_EQ(audio->decoded_end(5 * kChunk), 5 * kChunk) << "not final yet";
    // The frontier counts from the start of the meeting, so a final chunk further on does not move
    // it.
    EXPECT_EQ(audio->decoded_samples(), 0u);

    // A later seek back, inside a frame: its chunk, then everything after it, then the start.
    audio->want(2 * kChunk + 5);
    ASSERT_TRUE(job.step());
    EXPECT_EQ(audio->decoded_end(2 * kChunk + 5), 3 * kChunk);
    // Six steps for the rest of the tail: chunk 6 is already final and must not cost another step.
    // The number serves as a label if a step fails.
    for (int chunk : {3, 4, 5, 7, 8, 9}) {
        SCOPED_TRACE(chunk);
        ASSERT_TRUE(job.step());
    }
    // Chunks 2 to 9 now form one run across the earlier chunk 6, so it ends at the end of the
    // meeting.
    EXPECT_EQ(audio->decoded_end(2 * kChunk), kLength);
    EXPECT_EQ(audio->decoded_samples(), 0u);
    EXPECT_FALSE(audio->decode_done());
    ASSERT_TRUE(job.step());
    EXPECT_EQ(audio->decoded_samples(), kChunk);
    // Chunk 1 closes the last gap, and the frontier jumps from the end of chunk 0 straight to the
    // total. With this step all ten chunks have taken exactly ten steps.
    ASSERT_TRUE(job.step());
    EXPECT_TRUE(audio->decode_done());
    EXPECT_EQ(audio->decoded_samples(), kLength);
    EXPECT_FALSE(job.step());

    for (Route route : kRoutes) {
        EXPECT_EQ(as_vector(audio->track(route)), scaled(sent[route_index(route)])) << route_stem(route);
    }
    EXPECT_EQ(audio->peaks_snapshot(), recorder::compute_peaks(sent[0], sent[1]));
}

// A header that states more than the file holds: a seek into the missing part fails, the route is decoded from the
// start instead, and the cache is what a straight decode gives.
TEST_F(SessionAudioTest, SeekThatFailsDecodesFromTheStartLikeAStraightDecode) {
    write_track(Route::SelfMic, 6 * kDecodeChunkSamples);
    write_track(Route::Peer, 6 * kDecodeChunkSamples);
    // The header still states six chunks, but two fifths of the bytes remain.
    std::filesystem::resize_file(dir() / "peer.flac", std::filesystem::file_size(dir() / "peer.flac") * 2 / 5);
    // Each call opens the files afresh, so no decoded state carries over between positions. The
    // tracks are returned as copies because the audio is local to the call.
    auto decode = [&](std::optional<std::uint64_t> wanted) {
        auto opened = SessionAudio::open(paths(), false);
        EXPECT_TRUE(opened) << opened.error();
        auto [audio, job] = std::move(*opened);
        if (wanted) {
            audio->want(*wanted);
        }
        std::move(job).run();
        EXPECT_TRUE(audio->decode_done());
        return std::array{as_vector(audio->track(Route::SelfMic)), as_vector(audio->track(Route::Peer))};
    };
    const auto straight = decode(std::nullopt);
    // Shows that the cut left more than two chunks of real samples, so the comparisons below are
    // not between two silent tracks.
    ASSERT_GT(std::ranges::count_if(straight[1], [](float x) { return x != 0.0f; }), 2 * kDecodeChunkSamples);
    EXPECT_EQ(straight[1].back(), 0.0f) << "the missing part is silent";
    // Position 0 is present in the file; the start of chunk 5 and a point 3 samples into it lie
    // past the cut.
    for (std::uint64_t wanted : {std::uint64_t{0}, 5 * kDecodeChunkSamples, 5 * kDecodeChunkSamples + 3}) {
        SCOPED_TRACE(wanted);
        const auto sought = decode(wanted);
        EXPECT_TRUE(sought[0] == straight[0]);
        EXPECT_TRUE(sought[1] == straight[1]);
    }
}

// The player's side of a seek: a slice that finds its position not decoded yet is silent and asks the decoder for
// it; one step later the next slice plays, at 1x from the track itself and stretched at 2x.
TEST_F(SessionAudioTest, PlayerStarvedAfterASeekAsksForItsPositionAndPlaysAfterOneStep) {
    constexpr std::uint64_t kSeekTo = 6 * kDecodeChunkSamples + 10;
    const auto peer = write_track(Route::Peer, 8 * kDecodeChunkSamples);
    for (double speed : {1.0, 2.0}) {
        SCOPED_TRACE(speed);
        auto opened = SessionAudio::open(paths(), false);
        ASSERT_TRUE(opened) << opened.error();
        auto [audio, job] = std::move(*opened);
        auto state = std::make_shared<SharedPlayState>(
            PlayState{.position = static_cast<double>(kSeekTo), .speed = speed, .mode = kMixSource, .playing = true});
        auto fill = playback::make_fill_callback(audio, state, 24000);
        // Filled with 9 so that silence has to be written by the callback, not left over from the
        // buffer.
        std::vector<float> out(480, 9.0f);
        fill(out);
        EXPECT_TRUE(state->with([](const PlayState& s) { return s.starved; }));
        EXPECT_EQ(out, std::vector<float>(out.size(), 0.0f));

        ASSERT_TRUE(job.step());
        // The starved slice must not have moved the position: at 1x this slice starts exactly at
        // kSeekTo.
        fill(out);
        EXPECT_FALSE(state->with([](const PlayState& s) { return s.starved; }));
        EXPECT_EQ(audio->decoded_samples(), 0u) << "the start is still to come";
        if (speed == 1.0) {
            for (std::size_t k = 0; k < out.size(); ++k) {
                ASSERT_EQ(out[k], static_cast<float>(peer[kSeekTo + k]) / 32768.0f) << k;
            }
        } else {
            // Stretched sound has no single source sample to compare with, so it is enough that
            // more than 400 of the 480 values are not zero.
            EXPECT_GT(std::ranges::count_if(out, [](float x) { return x != 0.0f; }), 400);
        }
    }
}

class DecodeMeeting : public SessionAudioTest {
protected:
    // Services that know one meeting, "7", and return the given envelope as the stored one; an
    // empty vector means none is stored. They capture the fixture, so they must not outlive it.
    PlaybackServices services(std::vector<float> stored = {}) {
        PlaybackServices s;
        s.find_audio_dir = [this](const std::string& id) -> std::optional<std::filesystem::path> {
            return id == "7" ? std::optional(dir()) : std::nullopt;
        };
        s.load_peaks = [stored](const std::string&) -> Result<std::vector<float>> { return stored; };
        s.save_peaks = [this](const std::string& id, const std::vector<float>& peaks) -> Result<Ok> {
            std::lock_guard lock(m_mutex);
            // Recorded before the result is chosen, so a save that is made to fail is still
            // listed.
            m_saved.emplace_back(id, peaks);
            return m_save_error.empty() ? Result<Ok>(Ok{}) : err(m_save_error);
        };
        s.report = [this](std::string_view line) {
            std::lock_guard lock(m_mutex);
            m_reports.emplace_back(line);
        };
        return s;
    }

    std::mutex m_mutex;
    std::vector<std::pair<std::string, std::vector<float>>> m_saved;
    std::vector<std::string> m_reports;
    // Empty means that saving succeeds; any other text is returned as the error.
    std::string m_save_error;
};

TEST_F(DecodeMeeting, RebuildsAndStoresTheEnvelopeOnlyWhenMissingAndNotCancelled) {
    const auto self = write_track(Route::SelfMic, 300'000);
    const auto peer = write_track(Route::Peer, 300'000);
    std::atomic<bool> stale{false};
    struct Run {
        const char* name;
        std::vector<float> stored;
        bool cancel_on_delivery;
        bool stored_expected;
    };
    for (const Run& run : {Run{"missing envelope", {}, false, true}, Run{"stored envelope", {0.5f}, false, false},
                           Run{"cancelled", {}, true, false}}) {
        SCOPED_TRACE(run.name);
        m_saved.clear();
        std::shared_ptr<SessionAudio> delivered;
        // The call returns when its work is over, so the checks below need no waiting. The audio
        // is delivered before decoding ends, which is why cancelling inside the callback can still
        // leave decode_done false and nothing saved.
        playback::decode_meeting_audio("7", services(run.stored), stale, [&](playback::DecodeResult result) {
            ASSERT_TRUE(result) << result.error();
            delivered = *result;
            if (run.cancel_on_delivery) {
                delivered->cancel();
            }
        });
        // A failed assertion inside the callback leaves just the callback, so delivery is checked
        // again here.
        ASSERT_TRUE(delivered);
        EXPECT_EQ(delivered->decode_done(), !run.cancel_on_delivery);
        if (run.stored_expected) {
            ASSERT_EQ(m_saved.size(), 1u);
            EXPECT_EQ(m_saved[0].first, "7");
            EXPECT_EQ(m_saved[0].second, recorder::compute_peaks(self, peer));
        } else {
            EXPECT_TRUE(m_saved.empty());
        }
    }
}

TEST_F(DecodeMeeting, ReportsAFailedStoreAndAMissingFolder) {
    write_track(Route::Peer, 1000);
    m_save_error = "save peaks: disk I/O error";
    std::atomic<bool> stale{false};
    playback::decode_meeting_audio("7", services(), stale, [](playback::DecodeResult) {});
    EXPECT_EQ(m_reports,
              std::vector<std::string>{"[halvet-playback] backfill peaks for 7: save peaks: disk I/O error"});

    // The optional tells a callback that never ran from one that ran with an error.
    std::optional<playback::DecodeResult> missing;
    playback::decode_meeting_audio("8", services(), stale, [&](playback::DecodeResult r) { missing = std::move(r); });
    ASSERT_TRUE(missing && !*missing);
    EXPECT_EQ(missing->error(), "audio directory not found");
}

TEST_F(DecodeMeeting, RecoversAKilledRecordingBeforeReading) {
    std::filesystem::create_directories(dir());
    const auto sent = signal(4, 0, 2 * kTrackBlockSize);
    auto written = sent;
    // These ten extra samples do not fill a block, so they never reach the file and must be absent
    // from the recovered track.
    written.resize(sent.size() + 10, 5);
    ASSERT_TRUE(write_unfinished(dir() / "peer_tts.flac.part", written));
    std::atomic<bool> stale{false};
    std::shared_ptr<SessionAudio> delivered;
    playback::decode_meeting_audio("7", services(), stale, [&](playback::DecodeResult r) {
        ASSERT_TRUE(r) << r.error();
        delivered = *r;
    });
    ASSERT_TRUE(delivered);
    EXPECT_EQ(as_vector(delivered->track(Route::PeerTts)), scaled(sent));
    // Recovery must also remove the partial file, not just read from it.
    EXPECT_FALSE(std::filesystem::exists(dir() / "peer_tts.flac.part"));
    EXPECT_TRUE(m_saved.empty()) << "no self or peer track: no envelope";
}

}  // namespace
}  // namespace halvet::test
