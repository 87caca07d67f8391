// Meeting track files: mono 16-bit 24 kHz FLAC with a fixed block size of 4096 and STREAMINFO as the only metadata
// block. One streaming encoder serves the recorder's in-progress tracks and recorder::encode_flac; one reader serves
// the recorder's append and recovery passes and the playback decoder.
//
//   auto encoder = FlacEncoder::start(std::move(file), "self.flac.part");
//   encoder->write(samples);            // encoded blocks reach the file as they fill (at most 4096 samples held)
//   encoder->write_silence(gap);
//   if (encoder->blocked()) encoder->flush();   // bytes a full disk refused wait in order; write no more meanwhile
//   encoder->finish();                  // last block, STREAMINFO rewritten with the sample count and MD5, fsync
//
//   auto reader = FlacReader::open(std::move(file));
//   while (reader->next() == FlacReader::Status::Block) use(reader->block(), reader->channels());
//   reader->seek(24000 * 60);           // the next block starts one minute in
//
//   recorder::encode_flac(dir / "peer.flac", samples);   // "peer.flac.tmp", then renamed over "peer.flac"
//
// Thread rule: each object is used by one thread at a time; the free functions are safe on any thread.
#pragma once

#include "base/fd.h"
#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include <sys/types.h>

namespace halvet {

inline constexpr std::uint32_t kTrackSampleRate = 24000;
inline constexpr std::uint32_t kTrackBlockSize = 4096;
// No track holds more than 24 hours: a header stating more is refused, and decoding of unknown length stops there.
inline constexpr std::uint64_t kMaxTrackSamples = std::uint64_t{24} * 3600 * kTrackSampleRate;

class FlacEncoder {
public:
    // write(2) by default; tests put a disk that refuses writes in its place.
    using WriteFn = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

    // Starts the stream on `file` (seekable, empty, owned); `label` names the file in error texts.
    static Result<std::unique_ptr<FlacEncoder>> start(fd::UniqueFd file, std::string label, WriteFn write = {});
    virtual ~FlacEncoder() = default;

    // Encoded bytes that the file refuses are kept, in order, and written before any later ones: the stream stays
    // whole across a full disk. Errors are the encoder's own ("flac encode: {}").
    virtual Result<Ok> write(std::span<const std::int16_t> samples) = 0;
    virtual Result<Ok> write_silence(std::uint64_t count) = 0;
    // Encoded bytes wait for the file.
    virtual bool blocked() const = 0;
    // Writes the waiting bytes; "write {}: {}" while some still wait.
    virtual Result<Ok> flush() = 0;
    // Encodes the held remainder, rewrites STREAMINFO and syncs the file to disk. Nothing may be written after it.
    // Fails with "write {}: {}" when bytes still wait: the file then holds the frames written so far, the last one
    // perhaps torn, and no sample count.
    virtual Result<Ok> finish() = 0;
    virtual std::uint64_t samples() const = 0;
    virtual int fd() const = 0;
};

class FlacReader {
public:
    enum class Status { Block, End, Error };

    // Reads the stream header. Error "not a FLAC stream" when the file does not start one.
    static Result<std::unique_ptr<FlacReader>> open(fd::UniqueFd file);
    static Result<std::unique_ptr<FlacReader>> open(const std::filesystem::path& path);
    static Result<std::unique_ptr<FlacReader>> open_at(int dir_fd, const std::string& name);
    virtual ~FlacReader() = default;

    // 0 when the header does not state it.
    virtual std::uint64_t total_samples() const = 0;
    virtual std::uint32_t channels() const = 0;
    virtual std::uint32_t bits_per_sample() const = 0;
    virtual std::uint32_t sample_rate() const = 0;

    // Decodes the next frame. After Error, error() holds the decoder's description and the stream is done.
    virtual Status next() = 0;
    // The next block starts at `sample`; a decode error before it no longer counts. On failure the reader is back
    // at the stream's start. Error: "seek to sample {}: {}".
    virtual Result<Ok> seek(std::uint64_t sample) = 0;
    // The last decoded frame, channels() samples per frame, interleaved; reused by the next call.
    virtual std::span<const std::int32_t> block() const = 0;
    virtual std::uint32_t block_frames() const = 0;
    virtual const std::string& error() const = 0;
    // Byte offset just past the last decoded frame.
    virtual std::uint64_t decoded_bytes() const = 0;
};

// Samples a track holds: the header's count, else the decodable ones (up to kMaxTrackSamples); 0 for a file that
// is missing or not FLAC.
std::uint64_t track_sample_count(int dir_fd, const std::string& name);

namespace recorder {

// Writes `samples` as the FLAC file `target` through "<stem>.flac.tmp" and a rename. Errors: "flac encoder config
// failed verification", "flac encode: {}", "flac bitstream write: {}", "write {}: {}", "rename {} -> {}: {}".
Result<Ok> encode_flac(const std::filesystem::path& target, std::span<const std::int16_t> samples);

}  // namespace recorder
}  // namespace halvet
