/*
 * Encodes and decodes mono track files through libFLAC's callback interface, with all file access
 * kept in the callbacks. On the way out, samples are widened and handed to the encoder in chunks;
 * its bytes come back through a write callback into a queue that drains to the file as far as the
 * disk allows. Finishing needs that queue empty before the header can be patched in place. On the
 * way in, each decoder step reports through flags and a block buffer that the callbacks fill and
 * the pulling methods inspect. The free functions at the end build on both sides to count samples
 * and to replace a file atomically.
 */
#include "app/core/recording/flac_track.h"

#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvet {
namespace {

// A metadata block's first byte holds the type in its lower seven bits and the "last block" flag
// in the top bit, so the two constants can share that byte.
constexpr std::uint32_t kMetadataTypeStreaminfo = 0;
constexpr std::uint8_t kLastMetadataBlock = 0x80;

// Leaves errno and short counts as write(2) gives them; write_waiting() handles both.
ssize_t write_to_file(int fd, const void* data, std::size_t size) {
    return ::write(fd, data, size);
}

class Encoder final : public FlacEncoder {
public:
    // An empty `write` is replaced here, so m_write can be called without a check later.
    Encoder(fd::UniqueFd file, std::string label, FlacEncoder::WriteFn write)
        : m_file(std::move(file)), m_label(std::move(label)), m_write(write ? std::move(write) : write_to_file) {}
    // The encoder is deleted in the destructor's body, while the file and buffers its callbacks
    // use still exist; members are destroyed only afterwards.
    ~Encoder() override {
        if (m_encoder != nullptr) {
            FLAC__stream_encoder_delete(m_encoder);
        }
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Must succeed before any other method runs, since those use m_encoder unchecked. libFLAC
    // keeps `this` as the callbacks' client pointer, so the object must stay at its address from
    // here on; start() holds it in a unique_ptr for its whole life.
    Result<Ok> init() {
        m_encoder = FLAC__stream_encoder_new();
        if (m_encoder == nullptr) {
            return err("flac encoder config failed verification");
        }
        // Level 5 is libFLAC's default; stated so the block size below is not undone by a level's preset.
        bool ok = FLAC__stream_encoder_set_compression_level(m_encoder, 5) &&
                  FLAC__stream_encoder_set_channels(m_encoder, 1) &&
                  FLAC__stream_encoder_set_bits_per_sample(m_encoder, 16) &&
                  FLAC__stream_encoder_set_sample_rate(m_encoder, kTrackSampleRate) &&
                  FLAC__stream_encoder_set_blocksize(m_encoder, kTrackBlockSize);
        // Settings are accepted only before this call. It already emits the stream marker and
        // metadata through on_write, so the file is touched before the first sample arrives. A
        // disk that refuses those bytes does not fail the start: they wait in m_waiting.
        if (!ok || FLAC__stream_encoder_init_stream(m_encoder, &Encoder::on_write, &Encoder::on_seek, &Encoder::on_tell,
                                                    nullptr, this) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
            return err("flac encoder config failed verification");
        }
        // write() and write_silence() fill at most one block at a time, so this buffer need not
        // grow again.
        m_widened.reserve(kTrackBlockSize);
        return Ok{};
    }

    // Feeds the samples in chunks: 10000 become 4096, 4096 and 1808. A chunk need not line up with
    // a FLAC block, because libFLAC holds samples until a block is full. If a chunk fails, the
    // earlier ones stay encoded and counted in m_samples. Refused disk bytes are no error here;
    // callers learn of them from blocked().
    Result<Ok> write(std::span<const std::int16_t> samples) override {
        while (!samples.empty()) {
            const std::size_t n = std::min<std::size_t>(samples.size(), kTrackBlockSize);
            // libFLAC takes 32-bit integers whatever the sample width; the values themselves stay
            // in the 16-bit range.
            m_widened.assign(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(n));
            if (auto done = process(n); !done) {
                return done;
            }
            samples = samples.subspan(n);
        }
        return Ok{};
    }

    // One second, 24000 samples, goes out as five chunks of 4096 and one of 3520, so a long gap
    // never needs a buffer of its own length.
    Result<Ok> write_silence(std::uint64_t count) override {
        while (count > 0) {
            // The minimum is taken in 64 bits before the cast, so a huge count cannot be
            // truncated.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, kTrackBlockSize));
            m_widened.assign(n, 0);
            if (auto done = process(n); !done) {
                return done;
            }
            count -= n;
        }
        return Ok{};
    }

    Result<Ok> finish() override {
        if (m_finished) {
            return Ok{};
        }
        // Set before the encoder is closed, so process() refuses samples from here on and a
        // further finish() does nothing.
        m_finished = true;
        // Sends the held partial block through on_write, then goes back through on_seek to fill in
        // STREAMINFO.
        const bool ok = FLAC__stream_encoder_finish(m_encoder);
        // Checked before `ok`: a refused seek also makes libFLAC fail, but its state text would
        // hide the file error that caused it.
        if (!m_waiting.empty() || m_seek_refused) {
            return errf("write {}: {}", m_label, m_io_error);
        }
        if (!ok) {
            return errf("flac bitstream write: {}", state_text());
        }
        // Comes last, once the header is rewritten, so that Ok means both frames and sample count
        // were synced.
        if (::fsync(m_file.get()) != 0) {
            return errf("write {}: {}", m_label, fd::errno_text(errno));
        }
        return Ok{};
    }

    bool blocked() const override { return !m_waiting.empty(); }

    Result<Ok> flush() override {
        if (!write_waiting()) {
            return errf("write {}: {}", m_label, m_io_error);
        }
        return Ok{};
    }

    std::uint64_t samples() const override { return m_samples; }
    int fd() const override { return m_file.get(); }

private:
    // Takes the first n values of m_widened. With one channel, n counts samples and frames alike.
    // m_samples grows only after libFLAC accepts them, and includes those it still holds for an
    // unfilled block.
    Result<Ok> process(std::size_t n) {
        if (m_finished ||
            !FLAC__stream_encoder_process_interleaved(m_encoder, m_widened.data(), static_cast<std::uint32_t>(n))) {
            return errf("flac encode: {}", state_text());
        }
        m_samples += n;
        return Ok{};
    }

    // Writes what the file has not taken yet; false while some of it still waits.
    bool write_waiting() {
        std::size_t done = 0;
        while (done < m_waiting.size()) {
            const ssize_t n = m_write(m_file.get(), m_waiting.data() + done, m_waiting.size() - done);
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // A write of 0 bytes counts as a refusal too, otherwise the loop could spin forever.
            // errno means something only for a negative result, hence the fixed text for 0.
            if (n <= 0) {
                m_io_error = n < 0 ? fd::errno_text(errno) : "nothing written";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // Drops just the part the file took: with 100 bytes waiting and 60 written, the last 40
        // move to the front and the result is false.
        m_waiting.erase(m_waiting.begin(), m_waiting.begin() + static_cast<std::ptrdiff_t>(done));
        return m_waiting.empty();
    }

    // Bytes the file refuses (a full disk) wait, in order, for the next attempt instead of ending the stream.
    void put_bytes(const std::uint8_t* data, std::size_t size) {
        // New bytes join the end of the queue even when they could be written at once; writing
        // them directly would put them ahead of older bytes still waiting.
        m_waiting.insert(m_waiting.end(), data, data + size);
        // Bytes the disk refuses stay waiting for the next attempt.
        (void)write_waiting();
    }

    std::string state_text() const { return FLAC__stream_encoder_get_resolved_state_string(m_encoder); }

    // libFLAC always writes a comment block after STREAMINFO; tracks keep STREAMINFO alone, marked as the last block.
    void write_header(const FLAC__byte* data, std::size_t size) {
        // The four-byte stream marker is not a metadata block and has no length field, so it is
        // passed on before the block loop.
        if (size >= 4 && std::memcmp(data, "fLaC", 4) == 0) {
            put_bytes(data, 4);
            data += 4;
            size -= 4;
        }
        while (size >= 4) {
            // The length is 24 bits, big-endian, and excludes the four header bytes. STREAMINFO
            // has 0, 0, 34, which gives 34 and a whole block of 38 bytes.
            const std::size_t length = (std::size_t{data[1]} << 16) | (std::size_t{data[2]} << 8) | data[3];
            // Capped at what is left in the buffer, so neither the copy nor the advance runs past
            // its end.
            const std::size_t block = std::min(size, 4 + length);
            if ((data[0] & 0x7f) == kMetadataTypeStreaminfo) {
                std::vector<std::uint8_t> copy(data, data + block);
                // The block that followed is dropped, so this one must carry the flag; without it
                // a decoder would read the first audio frame as another metadata block.
                copy[0] |= kLastMetadataBlock;
                put_bytes(copy.data(), copy.size());
            }
            data += block;
            size -= block;
        }
    }

    static FLAC__StreamEncoderWriteStatus on_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                   uint32_t samples, uint32_t, void* client) {
        auto* self = static_cast<Encoder*>(client);
        // libFLAC passes a sample count of 0 for metadata. The first audio frame ends the header
        // phase for good, so later zero-sample writes, the STREAMINFO patches, are not parsed as
        // whole blocks.
        if (self->m_header_phase && samples == 0) {
            self->write_header(buffer, bytes);
        } else {
            self->m_header_phase = false;
            self->put_bytes(buffer, bytes);
        }
        // OK even when the disk refused the bytes: they are kept in m_waiting, and an error status
        // would stop the encoder for good.
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    static FLAC__StreamEncoderSeekStatus on_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* client) {
        auto* self = static_cast<Encoder*>(client);
        // Seeks only come with the closing rewrite of STREAMINFO, whose bytes pass unfiltered. It would land amid
        // bytes that still wait for the disk: the stream stays unfinished instead.
        self->m_header_phase = false;
        // Waiting bytes belong at the current end of the file, so they must be out before the
        // offset moves.
        if (!self->write_waiting()) {
            // Lets finish() report the file's error rather than libFLAC's state.
            self->m_seek_refused = true;
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        if (::lseek(self->m_file.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
            self->m_io_error = fd::errno_text(errno);
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    // libFLAC notes from this where STREAMINFO lies, to find it again at the end. If the file has
    // taken the 4-byte marker and the 38 bytes of STREAMINFO still wait, the answer is 42, the
    // place where the next byte will end up.
    static FLAC__StreamEncoderTellStatus on_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* client) {
        auto* self = static_cast<Encoder*>(client);
        const off_t at = ::lseek(self->m_file.get(), 0, SEEK_CUR);
        if (at < 0) {
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        }
        // Where the stream stands, the bytes still waiting for the file included.
        *offset = static_cast<FLAC__uint64>(at) + self->m_waiting.size();
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }

    fd::UniqueFd m_file;
    std::string m_label;
    FLAC__StreamEncoder* m_encoder = nullptr;
    FlacEncoder::WriteFn m_write;
    std::vector<FLAC__int32> m_widened;
    std::uint64_t m_samples = 0;
    std::vector<std::uint8_t> m_waiting;  // encoded bytes the file has not taken yet
    std::string m_io_error;
    bool m_header_phase = true;
    bool m_finished = false;
    bool m_seek_refused = false;
};

// Callbacks cannot return data to next() or seek() directly, so they leave it in members: m_frames
// above 0 means a block arrived, m_failed that the stream broke.
class Reader final : public FlacReader {
public:
    explicit Reader(fd::UniqueFd file) : m_file(std::move(file)) {}
    ~Reader() override {
        if (m_decoder != nullptr) {
            FLAC__stream_decoder_delete(m_decoder);
        }
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    Result<Ok> init() {
        m_decoder = FLAC__stream_decoder_new();
        if (m_decoder == nullptr || FLAC__stream_decoder_init_stream(
                                        m_decoder, &Reader::on_read, &Reader::on_seek, &Reader::on_tell,
                                        &Reader::on_length, &Reader::on_eof, &Reader::on_write, &Reader::on_metadata,
                                        &Reader::on_error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            return err("flac decoder init failed");
        }
        // on_metadata runs inside this call and sets m_have_info. A file without a STREAMINFO, or
        // with damage before the audio, ends in the same error.
        if (!FLAC__stream_decoder_process_until_end_of_metadata(m_decoder) || !m_have_info || m_failed) {
            return err("not a FLAC stream");
        }
        return Ok{};
    }

    std::uint64_t total_samples() const override { return m_total; }
    std::uint32_t channels() const override { return m_channels; }
    std::uint32_t bits_per_sample() const override { return m_bits; }
    std::uint32_t sample_rate() const override { return m_rate; }

    Status next() override {
        // Hands over the block that seek() already decoded, exactly once; decoding on here would
        // skip it.
        if (std::exchange(m_seek_block, false)) {
            return Status::Block;
        }
        // Cleared so that a value above 0 below can only come from a frame delivered during this
        // call.
        m_frames = 0;
        // One decoder step may yield no audio, for instance when it reads metadata again after a
        // reset, so it repeats until a block, the end or an error. With m_failed already set, the
        // loop is skipped and the result is Error again.
        while (!m_failed) {
            const bool ok = FLAC__stream_decoder_process_single(m_decoder);
            // Looked at before `ok`, so the text from on_error is not replaced by the decoder's
            // general state.
            if (m_failed) {
                break;
            }
            if (!ok) {
                m_failed = true;
                m_error = FLAC__stream_decoder_get_resolved_state_string(m_decoder);
                break;
            }
            // Tested before the end state, so a final frame is returned as Block and End follows
            // on the next call.
            if (m_frames > 0) {
                FLAC__uint64 position = 0;
                if (FLAC__stream_decoder_get_decode_position(m_decoder, &position)) {
                    m_decoded_bytes = position;
                }
                return Status::Block;
            }
            if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_END_OF_STREAM) {
                return Status::End;
            }
        }
        return Status::Error;
    }

    Result<Ok> seek(std::uint64_t sample) override {
        m_frames = 0;
        // A block left from an earlier seek must not be returned after this one.
        m_seek_block = false;
        if (FLAC__stream_decoder_seek_absolute(m_decoder, sample)) {
            // The decoder hands over the frame holding the target while it seeks, cut to start there.
            m_seek_block = m_frames > 0;
            // Damage met earlier, or while searching for the target, would otherwise make next()
            // fail at once.
            m_failed = false;
            m_error.clear();
            return Ok{};
        }
        // Copied before the reset, which changes the state this text describes.
        std::string cause = FLAC__stream_decoder_get_resolved_state_string(m_decoder);
        m_frames = 0;
        // A failed seek leaves the decoder unusable until it is reset, which rewinds it to the stream's start.
        if (!FLAC__stream_decoder_reset(m_decoder)) {
            m_failed = true;
            m_error = FLAC__stream_decoder_get_resolved_state_string(m_decoder);
        }
        return errf("seek to sample {}: {}", sample, cause);
    }

    // Sized by the channel count of the frame itself, not the header's: 4096 stereo frames give
    // 8192 values. Empty while m_frames is 0.
    std::span<const std::int32_t> block() const override {
        return {m_block.data(), std::size_t{m_frames} * m_block_channels};
    }
    std::uint32_t block_frames() const override { return m_frames; }
    const std::string& error() const override { return m_error; }
    std::uint64_t decoded_bytes() const override { return m_decoded_bytes; }

private:
    // `bytes` carries the buffer's capacity in and the number of bytes read out. A short read is
    // normal and simply continues; only 0 means the end.
    static FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* client) {
        auto* self = static_cast<Reader*>(client);
        while (true) {
            const ssize_t n = ::read(self->m_file.get(), buffer, *bytes);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                *bytes = 0;
                return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
            }
            *bytes = static_cast<size_t>(n);
            return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
        }
    }

    static FLAC__StreamDecoderSeekStatus on_seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* client) {
        auto* self = static_cast<Reader*>(client);
        return ::lseek(self->m_file.get(), static_cast<off_t>(offset), SEEK_SET) < 0
                   ? FLAC__STREAM_DECODER_SEEK_STATUS_ERROR
                   : FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus on_length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* client) {
        auto* self = static_cast<Reader*>(client);
        struct stat info {};
        if (::fstat(self->m_file.get(), &info) != 0) {
            return FLAC__STREAM_DECODER_LENGTH_STATUS_ERROR;
        }
        *length = static_cast<FLAC__uint64>(info.st_size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    // Seeking needs all four file callbacks; a read that returns nothing still ends the stream as before.
    static FLAC__bool on_eof(const FLAC__StreamDecoder*, void* client) {
        auto* self = static_cast<Reader*>(client);
        struct stat info {};
        const off_t at = ::lseek(self->m_file.get(), 0, SEEK_CUR);
        // A failed lseek or fstat answers "not at the end", leaving it to the next read to report
        // the real problem.
        return at >= 0 && ::fstat(self->m_file.get(), &info) == 0 && at >= info.st_size;
    }

    static FLAC__StreamDecoderTellStatus on_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* client) {
        auto* self = static_cast<Reader*>(client);
        const off_t at = ::lseek(self->m_file.get(), 0, SEEK_CUR);
        if (at < 0) {
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        }
        *offset = static_cast<FLAC__uint64>(at);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* client) {
        auto* self = static_cast<Reader*>(client);
        const std::uint32_t channels = std::max<std::uint32_t>(frame->header.channels, 1);
        const std::uint32_t n = frame->header.blocksize;
        // libFLAC's buffers are valid only during this callback, so the samples are copied. It
        // delivers one array per channel; they are interleaved here, so in stereo frame 2 of
        // channel 1 lands at index 2 * 2 + 1 = 5.
        self->m_block.resize(std::size_t{n} * channels);
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t c = 0; c < channels; ++c) {
                self->m_block[std::size_t{i} * channels + c] = buffer[c][i];
            }
        }
        self->m_block_channels = channels;
        self->m_frames = n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    // A total of 0 is stored as it is and means that the length is unknown.
    static void on_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* client) {
        auto* self = static_cast<Reader*>(client);
        if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO) {
            const auto& info = metadata->data.stream_info;
            self->m_have_info = true;
            self->m_total = info.total_samples;
            self->m_channels = std::max<std::uint32_t>(info.channels, 1);
            self->m_bits = info.bits_per_sample;
            self->m_rate = info.sample_rate;
        }
    }

    static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
        auto* self = static_cast<Reader*>(client);
        // The first damaged frame ends the stream: what came before is kept, nothing after a gap is.
        self->m_failed = true;
        self->m_error = FLAC__StreamDecoderErrorStatusString[status];
    }

    fd::UniqueFd m_file;
    FLAC__StreamDecoder* m_decoder = nullptr;
    std::vector<std::int32_t> m_block;
    std::uint32_t m_block_channels = 1;
    std::uint32_t m_frames = 0;
    std::uint64_t m_total = 0;
    std::uint32_t m_channels = 1;
    std::uint32_t m_bits = 0;
    std::uint32_t m_rate = 0;
    std::uint64_t m_decoded_bytes = 0;
    bool m_have_info = false;
    bool m_failed = false;
    bool m_seek_block = false;  // the block delivered by the last seek, not yet returned by next()
    std::string m_error;
};

}  // namespace

// On failure the half-built encoder is destroyed on return, and the file it took over goes with
// it.
Result<std::unique_ptr<FlacEncoder>> FlacEncoder::start(fd::UniqueFd file, std::string label, WriteFn write) {
    auto encoder = std::make_unique<Encoder>(std::move(file), std::move(label), std::move(write));
    if (auto ready = encoder->init(); !ready) {
        // Copied, not moved: GCC 12 at -O2 reports a false array-bounds error on moving this string.
        return err(ready.error());
    }
    return std::unique_ptr<FlacEncoder>(std::move(encoder));
}

Result<std::unique_ptr<FlacReader>> FlacReader::open(fd::UniqueFd file) {
    auto reader = std::make_unique<Reader>(std::move(file));
    if (auto ready = reader->init(); !ready) {
        return err(ready.error());
    }
    return std::unique_ptr<FlacReader>(std::move(reader));
}

Result<std::unique_ptr<FlacReader>> FlacReader::open(const std::filesystem::path& path) {
    auto file = fd::open_cloexec(path, O_RDONLY);
    if (!file) {
        return err(std::move(file.error()));
    }
    return open(std::move(*file));
}

Result<std::unique_ptr<FlacReader>> FlacReader::open_at(int dir_fd, const std::string& name) {
    const int raw = ::openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (raw < 0) {
        return errf("open {}: {}", name, fd::errno_text(errno));
    }
    return open(fd::UniqueFd(raw));
}

std::uint64_t track_sample_count(int dir_fd, const std::string& name) {
    auto reader = FlacReader::open_at(dir_fd, name);
    if (!reader) {
        return 0;
    }
    // A track whose finish() never completed has no count in its header, so its frames are decoded
    // and added up instead.
    if ((*reader)->total_samples() > 0) {
        return (*reader)->total_samples();
    }
    std::uint64_t count = 0;
    // Error ends the loop just like End, so the frames before the damage still count. The limit is
    // tested before each block, so the last one may overshoot it; the minimum below trims that.
    while (count < kMaxTrackSamples && (*reader)->next() == FlacReader::Status::Block) {
        count += (*reader)->block_frames();
    }
    return std::min(count, kMaxTrackSamples);
}

namespace recorder {

// The target changes only in the rename, after every sample is encoded and synced; a failure
// before that leaves an existing target as it was.
Result<Ok> encode_flac(const std::filesystem::path& target, std::span<const std::int16_t> samples) {
    std::filesystem::path temp = target;
    // "peer.flac" becomes "peer.flac.tmp" in the same folder, which keeps the rename within one
    // file system.
    temp.replace_extension("flac.tmp");
    const int raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (raw < 0) {
        return errf("write {}: {}", temp.string(), fd::errno_text(errno));
    }
    auto encoder = FlacEncoder::start(fd::UniqueFd(raw), temp.string());
    if (!encoder) {
        return err(std::move(encoder.error()));
    }
    if (auto written = (*encoder)->write(samples); !written) {
        return written;
    }
    // A refused write would otherwise hold the whole encoded rest in memory.
    if (auto flushed = (*encoder)->flush(); !flushed) {
        return flushed;
    }
    if (auto finished = (*encoder)->finish(); !finished) {
        return finished;
    }
    // Must follow finish(): renaming earlier could leave the target's name on a file without its
    // final header after a crash.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return errf("rename {} -> {}: {}", temp.string(), target.string(), fd::errno_text(errno));
    }
    // A bare file name has an empty parent path, which cannot be opened, so the current directory
    // stands in.
    const auto folder = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    // Syncing the folder makes the rename itself last through a power loss. It is best effort: the
    // target is already in place, so a failure here does not change the result.
    if (auto dir = fd::open_cloexec(folder, O_RDONLY | O_DIRECTORY)) {
        ::fsync(dir->get());
    }
    return Ok{};
}

}  // namespace recorder
}  // namespace halvet
