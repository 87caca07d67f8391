/*
 * Turns a FLAC clip held in memory into 16-bit samples by driving libFLAC's stream decoder through
 * callbacks. The callbacks share one ClipDecode: the reader advances its offset, the frame writer
 * appends samples, and the metadata and error callbacks record faults. Header faults and frame
 * faults are kept apart, since the first reject the whole clip while the second only end it early.
 * decode_flac_bytes runs the header phase, checks the recorded state and then pulls frames;
 * decode_clip adds loading and logging.
 */
#include "app/core/session_io/demo_clips.h"

#include "app/core/shell/demo_assets.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace halvet::demo_session {
namespace {

constexpr std::size_t kClipReadChunk = 2048;

// What the callbacks share: the bytes still to hand over, the samples so far and the first fault.
struct ClipDecode {
    std::span<const char> bytes;
    std::size_t offset = 0;
    std::vector<std::int16_t> samples;
    int stream_infos = 0;
    int comment_blocks = 0;
    std::string open_error;  // the header is unusable
    bool damaged = false;    // a frame failed after the header
    bool in_frames = false;
};

// On entry *bytes is the room in libFLAC's buffer, on return the count delivered; zero goes
// together with the end-of-stream status.
FLAC__StreamDecoderReadStatus read_clip_bytes(const FLAC__StreamDecoder*, FLAC__byte buffer[], std::size_t* bytes,
                                              void* client) {
    auto& d = *static_cast<ClipDecode*>(client);
    const std::size_t left = d.bytes.size() - d.offset;
    if (left == 0) {
        *bytes = 0;
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    // The smallest of the three limits keeps the copy inside both libFLAC's buffer and the clip;
    // with 5000 bytes left and room for 8192, 2048 are handed over.
    const std::size_t n = std::min({*bytes, left, kClipReadChunk});
    std::memcpy(buffer, d.bytes.data() + d.offset, n);
    d.offset += n;
    *bytes = n;
    return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus write_clip_frame(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
    auto& d = *static_cast<ClipDecode*>(client);
    // Set before the check below, so that later errors count as frame damage whatever the header
    // phase recorded.
    d.in_frames = true;
    // libFLAC hands a frame that failed its CRC over as silence after the error callback: it is not audio.
    if (d.damaged || !d.open_error.empty()) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const unsigned channels = frame->header.channels;
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        for (unsigned c = 0; c < channels; ++c) {
            // libFLAC gives one array per channel; the loops interleave them, sample by sample.
            // Only the low 16 bits are kept and read as signed, so -1 becomes 0xFFFF and then -1
            // again.
            d.samples.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(buffer[c][i] & 0xFFFF)));
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void read_clip_metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* client) {
    auto& d = *static_cast<ClipDecode*>(client);
    // The first fault wins: a reason already in open_error is not replaced by a later one.
    if (block->type == FLAC__METADATA_TYPE_STREAMINFO && ++d.stream_infos > 1 && d.open_error.empty()) {
        d.open_error = "second stream info block";
    }
    if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT && ++d.comment_blocks > 1 && d.open_error.empty()) {
        d.open_error = "second comment block";
    }
}

void note_clip_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
    auto& d = *static_cast<ClipDecode*>(client);
    // Once a stream info block has been seen, an error is damage that ends the clip; before that,
    // it makes the clip unopenable and its libFLAC name becomes the reason.
    if (d.in_frames || d.stream_infos > 0) {
        d.damaged = true;
    } else if (d.open_error.empty()) {
        d.open_error = FLAC__StreamDecoderErrorStatusString[status];
    }
}

struct DecoderDelete {
    void operator()(FLAC__StreamDecoder* decoder) const { FLAC__stream_decoder_delete(decoder); }
};

}  // namespace

std::string demo_path(std::string_view name) {
    std::string path = "demo/";
    path += name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// On an open failure this sets `error` and returns no samples. Frame damage leaves `error`
// untouched, so a caller sees it only as a shorter result, and must pass in an empty string if it
// tests that string afterwards.
std::vector<std::int16_t> decode_flac_bytes(std::span<const char> bytes, std::string& error) {
    // libFLAC would skip an ID3 tag and read on; a clip must start the stream itself.
    if (bytes.size() >= 3 && std::string_view(bytes.data(), 3) == "ID3") {
        error = "ID3 header instead of FLAC";
        return {};
    }
    if (bytes.size() < 4 || std::string_view(bytes.data(), 4) != "fLaC") {
        error = "not a FLAC stream";
        return {};
    }
    std::unique_ptr<FLAC__StreamDecoder, DecoderDelete> decoder(FLAC__stream_decoder_new());
    if (!decoder) {
        error = "no decoder";
        return {};
    }
    ClipDecode d{.bytes = bytes};
    FLAC__stream_decoder_set_md5_checking(decoder.get(), false);
    // libFLAC reports only the stream info block by default; without this call comment_blocks
    // would stay 0 and a second comment block would go unnoticed.
    FLAC__stream_decoder_set_metadata_respond(decoder.get(), FLAC__METADATA_TYPE_VORBIS_COMMENT);
    const auto init =
        FLAC__stream_decoder_init_stream(decoder.get(), read_clip_bytes, nullptr, nullptr, nullptr, nullptr,
                                         write_clip_frame, read_clip_metadata, note_clip_error, &d);
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        error = FLAC__StreamDecoderInitStatusString[init];
        return {};
    }
    // Its outcome is read from the decoder's state just below.
    (void)FLAC__stream_decoder_process_until_end_of_metadata(decoder.get());
    // The bytes ran out before the last header block ended.
    if (d.open_error.empty() && FLAC__stream_decoder_get_state(decoder.get()) == FLAC__STREAM_DECODER_END_OF_STREAM) {
        d.open_error = "truncated header";
    }
    if (d.open_error.empty() && d.stream_infos == 0) {
        d.open_error = "no stream info block";
    }
    if (!d.open_error.empty()) {
        error = d.open_error;
        return {};
    }
    // Each step decodes one frame or metadata block. The loop ends on damage, a failed step, the
    // end of the bytes or an abort from write_clip_frame, and the samples gathered up to then are
    // kept.
    while (!d.damaged) {
        if (!FLAC__stream_decoder_process_single(decoder.get())) {
            break;
        }
        const auto state = FLAC__stream_decoder_get_state(decoder.get());
        if (state == FLAC__STREAM_DECODER_END_OF_STREAM || state == FLAC__STREAM_DECODER_ABORTED) {
            break;
        }
    }
    return std::move(d.samples);
}

std::vector<std::int16_t> decode_clip(const DemoData& data, std::string_view name) {
    auto loaded = data.store.load(demo_path(name));
    // A load error and a store without that file are treated alike: both warn and give silence, so
    // one lost clip does not stop the demo.
    if (!loaded || !*loaded) {
        log_to(data.log, LogLevel::Warn, "demo", "demo clip missing: {}", name);
        return {};
    }
    std::string error;
    auto samples = decode_flac_bytes(**loaded, error);
    if (!error.empty()) {
        log_to(data.log, LogLevel::Warn, "demo", "demo clip {}: {}", name, error);
    }
    return samples;
}

DemoData embedded_data() {
    // DemoData holds only a reference to the store, so the store has to outlive this call; being
    // static, it does, and its initialization is thread-safe.
    static const assets::DemoAssets store;
    return DemoData{.store = store, .log = process_log()};
}

}  // namespace halvet::demo_session
